/*
 * Splits a command line into words by the quoting rules its header describes, and quotes one
 * argument so that the argument part of the split gives it back unchanged.
 */
#include "platform/process/command_line.h"

namespace platform::process {
namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> splitCommandLine(std::string_view s) {
  std::vector<std::string> words;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n && blank(s[i])) ++i;
  if (i >= n) return words;

  std::string program;
  if (s[i] == '"') {
    for (++i; i < n && s[i] != '"'; ++i) program += s[i];
    // With no closing quote the program name runs to the end of the text.
    if (i < n) ++i;  // the closing quote
  } else {
    for (; i < n && !blank(s[i]); ++i) program += s[i];
  }
  words.push_back(std::move(program));
  while (i < n && blank(s[i])) ++i;
  if (i >= n) return words;

  std::string word;
  // Counts the quotes of the current run: after a run, 2 means the quoted part was closed, and a
  // third quote becomes a literal one.
  int quotes = 0;              // 1 inside a quoted part
  std::size_t backslashes = 0;  // run of backslashes just copied to `word`
  while (i < n) {
    char c = s[i];
    if (blank(c) && quotes == 0) {
      words.push_back(std::move(word));
      word.clear();
      backslashes = 0;
      while (i < n && blank(s[i])) ++i;
      if (i >= n) return words;
    } else if (c == '\\') {
      word += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      // Example: two backslashes then '"' drop one backslash and toggle quoting; three backslashes
      // then '"' drop two, leaving one, and add a literal quote.
      if (backslashes % 2 == 0) {
        word.resize(word.size() - backslashes / 2);
        ++quotes;
      } else {
        word.resize(word.size() - backslashes / 2 - 1);
        word += '"';
      }
      ++i;
      backslashes = 0;
      for (; i < n && s[i] == '"'; ++i) {
        if (++quotes == 3) {
          word += '"';
          quotes = 0;
        }
      }
      if (quotes == 2) quotes = 0;
    } else {
      word += c;
      backslashes = 0;
      ++i;
    }
  }
  // The last word is kept even when empty, so `prog ""` gives {"prog", ""}.
  words.push_back(std::move(word));
  return words;
}

std::string quoteArgument(std::string_view argument) {
  // An empty argument is still quoted, so it stays a word of its own.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stay.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Example: `a b\` becomes `"a b\\"`, so the closing quote is not escaped.
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

}  // namespace platform::process
