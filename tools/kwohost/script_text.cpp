/*
 * Reads a script file of bounded size and turns its bytes into UTF-8 text. readScriptText accepts
 * regular files only and hands the bytes to decodeScriptBytes. That function picks the encoding
 * from a byte order mark, then by whether the bytes are valid UTF-8, and otherwise falls back to
 * the ANSI code page.
 */
#include "tools/kwohost/script_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text/text.h"

namespace kwohost {

namespace {

bool isValidUtf8(std::string_view bytes) {
  char32_t ignored = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = platform::decodeUtf8Character(bytes.substr(at), ignored);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string fromUtf16Bytes(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto first = static_cast<unsigned char>(bytes[2 * i]);
    auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    // Little-endian pairs put the second byte high, so the bytes 0x41 0x00 give the unit 0x0041.
    units[i] = static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  }
  // An odd last byte is no character.
  std::string text = platform::fromUtf16(units);
  // The unit loop leaves an odd last byte out, so the replacement character stands in for it.
  if (bytes.size() % 2 != 0) text += "\xEF\xBF\xBD";
  return text;
}

}  // namespace

std::string decodeScriptBytes(std::string_view bytes) {
  // The UTF-16 marks are tested before the UTF-8 mark, and empty input passes the UTF-8 test and
  // comes back empty.
  if (bytes.substr(0, 2) == "\xFF\xFE") return fromUtf16Bytes(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return fromUtf16Bytes(bytes.substr(2), true);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (isValidUtf8(bytes)) return std::string(bytes);
  return platform::fromAnsi(bytes);
}

bool readScriptText(const std::string& path, std::string& text, std::string& error) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // When fstat fails, st stays zeroed, so the message is "not a regular file".
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? "is a folder, not a script file" : "not a regular file";
    ::close(fd);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxScriptBytes) {
    error = "larger than 64 MiB";
    ::close(fd);
    return false;
  }
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    // The size was checked up front, but the file can grow while it is read, so the total is
    // checked again.
    if (bytes.size() > kMaxScriptBytes) {  // grew while being read
      error = "larger than 64 MiB";
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  text = decodeScriptBytes(bytes);
  return true;
}

}  // namespace kwohost
