// The version readers of ELF and PE files (platform/version, kwoadm ver): any file gives a
// state; a readable block carries the fixed-information signature and UTF-8 strings, and its
// version text reads back as its four numbers; any cut-short copy of it is read safely too.
#include <string>

#include "platform/version/version.h"
#include "platform/version/version_info.h"
#include "support/fuzz_check.h"

namespace {

using platform::FileVersionInfo;

void checkFile(const std::string& path) {
  const FileVersionInfo info = platform::readFileVersionInfo(path);
  const std::string text = platform::FileVersionString(path);
  switch (info.state) {
    case FileVersionInfo::State::kNone:
      FUZZ_CHECK(text.empty() && info.strings.empty());
      return;
    case FileVersionInfo::State::kUnreadable:
      FUZZ_CHECK(text == "0.0.0.0");
      return;
    case FileVersionInfo::State::kOk:
      break;
  }
  FUZZ_CHECK(info.fixed.signature == platform::FixedFileInfo::kSignature);
  for (const auto& [name, value] : info.strings) {
    FUZZ_CHECK(fuzzsupport::validUtf8(name) && fuzzsupport::validUtf8(value));
  }
  const platform::FourPartVersion read = platform::parseVersion(text);
  const uint32_t ms = info.fixed.fileVersionMS, ls = info.fixed.fileVersionLS;
  FUZZ_CHECK(read.part[0] == static_cast<int32_t>(ms >> 16) && read.part[1] == static_cast<int32_t>(ms & 0xFFFF) &&
             read.part[2] == static_cast<int32_t>(ls >> 16) && read.part[3] == static_cast<int32_t>(ls & 0xFFFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(fuzzsupport::bytesOf(data, size));
  const std::string path = fuzzsupport::scratchFolder() + "module.bin";
  fuzzsupport::writeBytes(path, bytes);
  checkFile(path);
  // The same file cut short where the input's last two bytes say.
  if (size >= 2) {
    const std::size_t cut = (data[size - 1] | data[size - 2] << 8) % size;
    fuzzsupport::writeBytes(path, bytes.substr(0, cut));
    checkFile(path);
  }
  return 0;
}
