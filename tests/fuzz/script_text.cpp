// kwohost's script decoding (tools/kwohost/script_text): any script file gives valid UTF-8 for
// the engine; valid UTF-8 comes through unchanged, UTF-16 with a mark as GLib converts it; and
// reading the file gives what decoding its bytes gives.
#include <glib.h>

#include <algorithm>
#include <string>

#include "support/fuzz_check.h"
#include "tools/kwohost/script_text.h"

namespace {

// GLib's UTF-16 to UTF-8, when the units are valid UTF-16. GLib stops at a NUL character, so
// the text is converted piece by piece between them.
bool glibFromUtf16(std::string_view bytes, bool bigEndian, std::string& out) {
  if (bytes.size() % 2) return false;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0)));
  }
  out.clear();
  for (std::size_t start = 0; start <= units.size();) {
    const std::size_t end = std::min(units.find(u'\0', start), units.size());
    glong written = 0;
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(units.data() + start),
                                  static_cast<glong>(end - start), nullptr, &written, nullptr);
    if (!utf8) return false;
    out.append(utf8, static_cast<std::size_t>(written));
    g_free(utf8);
    if (end < units.size()) out += '\0';
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzsupport::bytesOf(data, size);
  const std::string text = kwohost::decodeScriptBytes(bytes);
  FUZZ_CHECK(fuzzsupport::validUtf8(text));

  std::string expected;
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    if (glibFromUtf16(bytes.substr(2), bytes[0] == '\xFE', expected)) FUZZ_CHECK(text == expected);
  } else {
    std::string_view rest = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
    if (fuzzsupport::validUtf8(rest)) FUZZ_CHECK(text == rest);
  }

  const std::string path = fuzzsupport::scratchFolder() + "script.js";
  fuzzsupport::writeBytes(path, bytes);
  std::string read, error;
  FUZZ_CHECK(kwohost::readScriptText(path, read, error));
  FUZZ_CHECK(read == text);
  return 0;
}
