/*
 * Turns a raw datagram into one printable line. decipherTelemetryText deciphers the datagram with
 * the record cipher and keeps the text up to the first zero byte. printableRecord converts any
 * record from the ANSI code page to UTF-8 and escapes tabs, backslashes and control bytes.
 */
#include "tools/kwoadm/datagram_text.h"

#include <cstdio>

#include "platform/text/text.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace kwoadm {

namespace recordcipher = kwoupgrade::recordcipher;

std::string decipherTelemetryText(const std::vector<uint8_t>& datagram) {
  std::vector<uint8_t> plain(datagram.size(), 0);
  // Only whole 8-byte blocks are deciphered. For a 13-byte datagram the length is 13 / 8 * 8 = 8,
  // and the last 5 bytes of `plain` stay zero.
  recordcipher::decipherRecord(recordcipher::makeRecordKey(), datagram.data(), plain.data(), datagram.size() / 8 * 8);
  // The scan stops at the first zero or at the deciphered length, so text without a terminator is
  // still bounded.
  std::size_t n = 0;
  while (n < datagram.size() / 8 * 8 && plain[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(plain.data()), n);
}

std::string printableRecord(const std::string& ansi) {
  std::string utf8 = platform::fromAnsi(ansi);
  std::string out;
  for (unsigned char c : utf8) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      // A byte 0x1b becomes the four characters \x1b, and DEL becomes \x7f.
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kwoadm
