#include "platform/process/command_line.h"

#include <gtest/gtest.h>

namespace {

using platform::process::quoteArgument;
using platform::process::splitCommandLine;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      // The examples of CommandLineToArgvW's documentation, after a program name.
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\b d"e f"g h)", {"p", R"(a\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      // A doubled quote inside quotes is a literal quote that ends the quoted part.
      {R"(p a"b"" c d)", {"p", "ab\"", "c", "d"}},
      {R"(p "a""b")", {"p", "a\"b"}},
      {R"(p """")", {"p", "\""}},
      {R"(p "" x)", {"p", "", "x"}},
      {"p\ta  \t b  ", {"p", "a", "b"}},
      {R"(p a\b\ c)", {"p", R"(a\b\)", "c"}},
      // The program name: up to a blank, or between quotes whatever it holds.
      {R"("C:\Program Files\Veltra\player.exe" -x)", {R"(C:\Program Files\Veltra\player.exe)", "-x"}},
      {R"(C:\dir\"odd\" arg)", {R"(C:\dir\"odd\")", "arg"}},
      {R"("prog"arg more)", {"prog", "arg", "more"}},
      {R"("unterminated program)", {"unterminated program"}},
      {"   /usr/bin/true", {"/usr/bin/true"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.words) << c.line;
}

TEST(QuoteArgument, SplitsBackUnchanged) {
  const char* args[] = {"plain", "", "two words", "quote\"inside", R"(trailing\)", R"(back\slash)",
                        R"(spaced trailing\ )", R"(\\"\\)", "tab\there", R"(\)"};
  for (const char* a : args) {
    Words words = splitCommandLine("p " + quoteArgument(a));
    ASSERT_EQ(words.size(), 2u) << a;
    EXPECT_EQ(words[1], a);
  }
  EXPECT_EQ(quoteArgument("plain"), "plain");
}

}  // namespace
