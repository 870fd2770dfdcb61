// FileVersionString and the format dispatch of the version block readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/text/text.h"
#include "platform/version/version.h"
#include "platform/version/version_readers.h"

namespace platform {
namespace version_detail {

// Opens the file read-only and keeps it only if it is a regular file, so size_ from fstat is a
// real byte count; on any failure fd_ stays negative and every read fails.
FileBytes::FileBytes(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st{};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

FileBytes::~FileBytes() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileBytes::read(uint64_t offset, void* out, std::size_t n) const {
  // All or nothing: n is checked against size_ - offset only after offset <= size_ holds, so a
  // huge offset or length cannot wrap the sum.
  if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
  std::string bytes = readUpTo(offset, n);
  if (bytes.size() != n) return false;
  std::memcpy(out, bytes.data(), n);
  return true;
}

std::string FileBytes::readUpTo(uint64_t offset, std::size_t n) const {
  std::string out;
  if (fd_ < 0 || offset >= size_) return out;
  if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
  out.resize(n);
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::pread(fd_, out.data() + done, n - done, static_cast<off_t>(offset + done));
    // A read error or end of file, as with a file that shrank, ends the loop, and the result is
    // cut to the bytes actually read.
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  out.resize(done);
  return out;
}

FixedFileInfo fixedInfoAt(const char* p) {
  FixedFileInfo f;
  uint32_t* words[] = {&f.signature,      &f.strucVersion,     &f.fileVersionMS, &f.fileVersionLS, &f.productVersionMS,
                       &f.productVersionLS, &f.fileFlagsMask,  &f.fileFlags,     &f.fileOS,        &f.fileType,
                       &f.fileSubtype,    &f.fileDateMS,       &f.fileDateLS};
  // Thirteen little-endian words in field order, so p must point at 52 readable bytes.
  for (int i = 0; i < 13; ++i) *words[i] = le32(p + 4 * i);
  return f;
}

}  // namespace version_detail

std::string FileVersionInfo::field(std::string_view name) const {
  for (const auto& [key, value] : strings) {
    // The first case-insensitive match wins; a missing key and an empty value both give an empty
    // string.
    if (equalsIgnoreCase(key, name)) return value;
  }
  return {};
}

FileVersionInfo readFileVersionInfo(const std::string& path) {
  using namespace version_detail;
  FileBytes file(path);
  char magic[4];
  if (!file.isOpen() || !file.read(0, magic, sizeof magic)) return {};
  // The magic alone picks the reader; any other file, or one shorter than four bytes, yields a
  // default-constructed info.
  if (std::memcmp(magic, "\x7f" "ELF", 4) == 0) return readElfVersionInfo(file);
  if (magic[0] == 'M' && magic[1] == 'Z') return readPeVersionInfo(file);
  return {};
}

std::string FileVersionField(const std::string& path, std::string_view name) {
  return readFileVersionInfo(path).field(name);
}

std::string FileVersionString(const std::string& path) {
  FileVersionInfo info = readFileVersionInfo(path);
  switch (info.state) {
    case FileVersionInfo::State::kNone:
      return {};
    case FileVersionInfo::State::kUnreadable:
      // A version block that exists but cannot be parsed still yields a version string, unlike a
      // file that has no block.
      return "0.0.0.0";
    case FileVersionInfo::State::kOk:
      break;
  }
  const FixedFileInfo& f = info.fixed;
  char text[48];
  // Each 32-bit word holds two 16-bit parts, high half first: MS 0x00020005 and LS 0x00010000 give
  // 2.5.1.0.
  std::snprintf(text, sizeof text, "%i.%i.%i.%i", static_cast<int>(f.fileVersionMS >> 16),
                static_cast<int>(f.fileVersionMS & 0xFFFF), static_cast<int>(f.fileVersionLS >> 16),
                static_cast<int>(f.fileVersionLS & 0xFFFF));
  return text;
}

}  // namespace platform
