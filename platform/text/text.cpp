/*
 * Converts between UTF-8, UTF-16 and code page 936, and offers small UTF-8 and ASCII helpers. The
 * strict decoder decodeUtf8 underlies every UTF-8 routine. The code page conversions pass ASCII
 * bytes straight through and hand every other character to iconv one at a time, so a failure costs
 * only that character.
 */
#include "platform/text/text.h"

#include <glib.h>
#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1 and sets `len`.
long decodeUtf8(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  int extra;
  long cp;
  if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
  else return -1;
  // The continuation bytes sit at i+1 to i+extra, so i+extra must be a valid index: a lead byte
  // 0xE4 with only one byte after it fails here.
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms: C0 80 decodes to 0, but a two-byte form needs at least 0x80.
  // Surrogates and values past U+10FFFF fail too. Because len stays 1 on every failure, callers
  // skip exactly one byte.
  static const long minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = static_cast<std::size_t>(extra) + 1;
  return cp;
}

void appendUtf8(std::string& out, long cp) {
  char buf[6];
  // The buffer has the six bytes g_unichar_to_utf8 may write; the callers here pass at most
  // 0x10FFFF, so four are used.
  int n = g_unichar_to_utf8(static_cast<gunichar>(cp), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Converts the whole input; returns false on the first sequence it cannot convert and
  // leaves `in`/`inLeft` pointing at it.
  bool convert(const char*& in, std::size_t& inLeft, std::string& out) {
    char buf[1024];
    while (inLeft > 0) {
      char* o = buf;
      std::size_t oLeft = sizeof buf;
      std::size_t r = iconv(cd_, const_cast<char**>(&in), &inLeft, &o, &oLeft);
      out.append(buf, static_cast<std::size_t>(o - buf));
      // On E2BIG the full buffer has already been appended and the loop goes round for more
      // output. Any other error resets the converter's shift state and stops.
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string toAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  Iconv cv("CP936", "UTF-8");
  std::size_t i = 0;
  while (i < utf8.size()) {
    // Plain ASCII runs need no conversion.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len;
    long cp = decodeUtf8(utf8, i, len);
    // An invalid sequence or a converter that failed to open yields one '?' and skips len bytes.
    // For invalid input len is 1, so the next byte is tried as a fresh lead.
    if (cp < 0 || !cv.ok()) {
      out.push_back('?');
      i += len;
      continue;
    }
    // Only this character's bytes go to iconv, so a character that CP936 lacks fails alone and
    // becomes a single '?'.
    const char* in = utf8.data() + i;
    std::size_t left = len;
    std::string piece;
    if (cv.convert(in, left, piece))
      out += piece;
    else
      out.push_back('?');
    i += len;
  }
  return out;
}

std::string fromAnsi(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 3 / 2);
  Iconv cv("UTF-8", "CP936");
  std::size_t i = 0;
  while (i < ansi.size()) {
    unsigned char c = static_cast<unsigned char>(ansi[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A lead byte takes one trail byte; 0x80 and 0xFF stand alone.
    std::size_t len = (c > 0x80 && c < 0xFF && i + 1 < ansi.size()) ? 2 : 1;
    const char* in = ansi.data() + i;
    std::size_t left = len;
    std::string piece;
    if (cv.ok() && cv.convert(in, left, piece)) {
      out += piece;
      i += len;
    } else {
      // A well-formed pair the table does not hold (user-defined areas) is one character:
      // stepping only past its lead byte would read its trail byte as the next lead and
      // garble the text after it.
      unsigned char trail = len == 2 ? static_cast<unsigned char>(ansi[i + 1]) : 0;
      bool pair = trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
      // U+FFFD written as UTF-8 bytes.
      out += "\xEF\xBF\xBD";
      i += pair ? 2 : 1;
    }
  }
  return out;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t len;
    long cp = decodeUtf8(utf8, i, len);
    if (cp < 0) cp = 0xFFFD;
    // Above the BMP the code point becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
    // giving 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    long cp = s[i];
    // A high surrogate followed by a low one joins into one code point; a lone surrogate of either
    // kind becomes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::size_t decodeUtf8Character(std::string_view utf8, char32_t& codePoint) {
  if (utf8.empty()) return 0;
  std::size_t len;
  long cp = decodeUtf8(utf8, 0, len);
  if (cp < 0) return 0;
  codePoint = static_cast<char32_t>(cp);
  return len;
}

std::size_t utf8SequenceLength(std::string_view utf8) {
  char32_t cp;
  return decodeUtf8Character(utf8, cp);
}

std::size_t utf8Length(std::string_view utf8) {
  std::size_t n = 0;
  // Each step advances at least one byte, since decodeUtf8 leaves len at 1 on failure; that is why
  // an invalid byte counts as one character.
  for (std::size_t i = 0; i < utf8.size(); ++n) {
    std::size_t len;
    decodeUtf8(utf8, i, len);
    i += len;
  }
  return n;
}

std::string utf8Prefix(std::string_view utf8, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < utf8.size(); ++n) {
    std::size_t len;
    decodeUtf8(utf8, i, len);
    i += len;
  }
  // i ends on a character boundary or at the end, so a count beyond the text returns all of it.
  return std::string(utf8.substr(0, i));
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex, so "%4G" and a trailing "%4" are copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
      // Together with the loop's ++i this skips both digits, so "%41" becomes 'A'.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace platform
