// Text conversions. Inside the programs text is UTF-8; code page 936 ("ANSI") bytes appear
// wherever the other side counts or sends bytes (datagrams, trace lines, HTTP requests, INI
// files), UTF-16 only at the advertising engine and the scripting bridge.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 -> code page 936. A character the code page cannot hold becomes '?', as the Windows
// conversion does; an invalid UTF-8 byte becomes '?' too.
std::string toAnsi(std::string_view utf8);

// Code page 936 -> UTF-8. A byte sequence that is not valid code page 936 becomes U+FFFD.
std::string fromAnsi(std::string_view ansi);

// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD; never throws.
std::u16string toUtf16(std::string_view utf8);
std::string fromUtf16(std::u16string_view utf16);

// Bytes of the valid UTF-8 character at the start of `utf8`, with its code point in
// `codePoint`; 0 when it does not start with one (a stray or missing continuation byte, an
// overlong form, a surrogate, past U+10FFFF, empty).
std::size_t decodeUtf8Character(std::string_view utf8, char32_t& codePoint);
std::size_t utf8SequenceLength(std::string_view utf8);

// Number of Unicode characters in valid UTF-8 text (invalid bytes count one each).
std::size_t utf8Length(std::string_view utf8);

// The first `count` characters of UTF-8 text (never splits a character).
std::string utf8Prefix(std::string_view utf8, std::size_t count);

// The value of a hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

// Every "%XX" (two hex digits) turned into its byte; a '%' without two digits stays as it is.
std::string percentDecode(std::string_view text);

// Every byte for which ENCODE says yes written as "%XX" (upper-case hex digits), the rest as
// they are.
template <typename Predicate>
std::string percentEncode(std::string_view text, Predicate encode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (encode(b)) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// ASCII-only case folding for names compared "without regard to case".
std::string asciiLower(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace platform
