// Text conversions between UTF-8, code page 936 and UTF-16.
#include <gtest/gtest.h>

#include <random>

#include "platform/text/text.h"

namespace {
using namespace platform;

TEST(Ansi, RoundTripsChineseText) {
  struct Case {
    std::string utf8, ansi;
  } cases[] = {
      {"连接中断", "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF"},
      {"获取服务器版本失败.", "\xBB\xF1\xC8\xA1\xB7\xFE\xCE\xF1\xC6\xF7\xB0\xE6\xB1\xBE\xCA\xA7\xB0\xDC."},
      {"a=版本\r\n", "a=\xB0\xE6\xB1\xBE\r\n"},
      {"", ""},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"€", "\x80"},                 // code page 936's single-byte euro sign
      {"丄乤乚", "\x81\x41\x81\x61\x81\x5D"},  // second bytes that look like ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toAnsi(c.utf8), c.ansi) << c.utf8;
    EXPECT_EQ(fromAnsi(c.ansi), c.utf8) << c.utf8;
  }
}

TEST(Ansi, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  EXPECT_EQ(toAnsi("한국"), "??");
  EXPECT_EQ(toAnsi("a😀b"), "a?b");
  EXPECT_EQ(toAnsi("连😀接"), "\xC1\xAC?\xBD\xD3");
}

TEST(Ansi, InvalidInputIsReplacedNotFatal) {
  struct Case {
    std::string in, out;
  } toAnsiCases[] = {
      {"\xFF", "?"},
      {"a\x80z", "a?z"},            // lone continuation byte
      {"\xE8\xBF", "??"},           // sequence cut short at the end
      {"\xE8\xBFz", "??z"},         // cut short before ASCII
      {"\xC0\xAF", "??"},           // overlong '/'
      {"\xED\xA0\x80", "???"},      // UTF-8-encoded surrogate
      {"\xF4\x90\x80\x80", "????"}, // beyond U+10FFFF
  };
  for (const Case& c : toAnsiCases) EXPECT_EQ(toAnsi(c.in), c.out) << testing::PrintToString(c.in);

  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  struct Case2 {
    std::string in, out;
  } fromAnsiCases[] = {
      {"\xC1", bad},                       // lead byte at the end
      {"\xC1" "A", "\xE7\xBD\x99"},        // C1 41 is a real GBK character
      {"\xC1\x7F", bad + "\x7F"},          // 0x7F is never a second byte
      {"\xC1\x30", bad + "0"},             // nor is a digit: the digit stays
      {"\xFF", bad},
      {"a\xFF" "b", "a" + bad + "b"},
      // A well-formed pair outside the table is one unknown character; what follows it
      // still reads ("版本" after a user-defined-area character).
      {"\xAA\xA1\xB0\xE6\xB1\xBE", bad + "版本"},
      {"\xA2\xA0" "ab", bad + "ab"},
  };
  for (const Case2& c : fromAnsiCases) EXPECT_EQ(fromAnsi(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Ansi, RandomBytesNeverHang) {
  // Every byte string converts, terminates and gives valid UTF-8 / only code page bytes back.
  std::mt19937 random(42);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(static_cast<std::size_t>(random() % 64), '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    std::string utf8 = fromAnsi(bytes);
    EXPECT_EQ(fromUtf16(toUtf16(utf8)), utf8);  // fromAnsi only makes valid UTF-8
    std::string ansi = toAnsi(bytes);
    EXPECT_LE(ansi.size(), bytes.size());
  }
}

TEST(Utf16, SurrogatePairs) {
  EXPECT_EQ(toUtf16("😀"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(fromUtf16(u"\xD83D\xDE00"), "😀");
  EXPECT_EQ(toUtf16("a连😀"), u"a连😀");
  EXPECT_EQ(fromUtf16(u"a连😀"), "a连😀");
  const std::string bad = "\xEF\xBF\xBD";
  EXPECT_EQ(fromUtf16(std::u16string(u"\xD83D" u"a")), bad + "a");  // high surrogate alone
  EXPECT_EQ(fromUtf16(std::u16string(u"a\xDE00")), "a" + bad);     // low surrogate alone
  EXPECT_EQ(fromUtf16(std::u16string(u"\xD83D")), bad);             // high surrogate at the end
  EXPECT_EQ(fromUtf16(std::u16string(u"\xDE00\xD83D")), bad + bad); // reversed pair
  EXPECT_EQ(toUtf16("\xF0\x9F\x98"), std::u16string(u"\xFFFD\xFFFD\xFFFD"));  // cut four-byte sequence
  EXPECT_EQ(toUtf16("\xED\xA0\xBD"), std::u16string(u"\xFFFD\xFFFD\xFFFD")); // encoded surrogate
}

TEST(Utf8, CountsAndCutsWholeCharacters) {
  EXPECT_EQ(utf8Length("连接中断"), 4u);
  EXPECT_EQ(utf8Length("a😀b"), 3u);
  EXPECT_EQ(utf8Length("\xE8\xBF"), 2u);  // invalid bytes count one each
  EXPECT_EQ(utf8Prefix("连接中断", 2), "连接");
  EXPECT_EQ(utf8Prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8Prefix("ab", 5), "ab");
  EXPECT_EQ(utf8Prefix("连接", 0), "");
}

TEST(Utf8, DecodesTheFirstCharacter) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
    char32_t codePoint;  // when length > 0
  } cases[] = {
      {"a连", 1, U'a'},
      {"连a", 3, U'连'},
      {"😀", 4, U'😀'},
      {"\xC3\xA9", 2, 0xE9},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"", 0, 0},
      {"\xE8\xBF", 0, 0},          // cut short
      {"\xE8\x41\x41", 0, 0},      // not a continuation byte
      {"\x80", 0, 0},              // a continuation byte first
      {"\xC0\xAF", 0, 0},          // overlong '/'
      {"\xED\xA0\x80", 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0},  // past U+10FFFF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    char32_t cp = 0xABCD;
    EXPECT_EQ(decodeUtf8Character(c.bytes, cp), c.length);
    if (c.length > 0) {
      EXPECT_EQ(cp, c.codePoint);
    }
    EXPECT_EQ(utf8SequenceLength(c.bytes), c.length);
  }
}

TEST(AsciiCase, FoldsOnlyAscii) {
  EXPECT_EQ(asciiLower("TotalVersion 连接 É"), "totalversion 连接 É");
  EXPECT_TRUE(equalsIgnoreCase("GLOBAL", "global"));
  EXPECT_FALSE(equalsIgnoreCase("Global", "Globa"));
  EXPECT_FALSE(equalsIgnoreCase("É", "é"));
  EXPECT_FALSE(equalsIgnoreCase("[", "{"));  // '[' and '{' differ by the case bit, but are no letters
}

}  // namespace

TEST(Percent, DecodesOnlyWholeEscapes) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%E8%BF%9E.swf", "连.swf"},
      {"%e8%bf%9e", "连"},
      {"%41", "A"},            // an escape that ends the text
      {"100%", "100%"},        // a '%' without digits stays
      {"%4", "%4"},            // one digit is not an escape
      {"%zz%2", "%zz%2"},
      {"%2520", "%20"},        // decoded once
      {"%00x", std::string("\0x", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::percentDecode(c.in), c.out) << c.in;
}

TEST(Percent, EncodesTheChosenBytesAndDecodesBack) {
  auto controlOrPercent = [](unsigned char b) { return b <= 0x20 || b == 0x7F || b == '%'; };
  const struct {
    std::string in, out;
  } cases[] = {
      {"a b", "a%20b"},
      {"tab\there\r\n", "tab%09here%0D%0A"},
      {"100%", "100%25"},                  // the escape character itself, so decoding gives it back
      {"连.swf", "连.swf"},                 // bytes above 0x7F are not chosen here
      {std::string("\0\x7F\x1F", 3), "%00%7F%1F"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string encoded = platform::percentEncode(c.in, controlOrPercent);
    EXPECT_EQ(encoded, c.out) << c.in;
    EXPECT_EQ(platform::percentDecode(encoded), c.in) << c.in;
  }
  EXPECT_EQ(platform::percentEncode("\xE8\xBF\x9E", [](unsigned char b) { return b >= 0x80; }), "%E8%BF%9E");
}
