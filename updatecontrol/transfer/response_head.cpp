#include "updatecontrol/transfer/response_head.h"

#include <climits>

namespace kwoupgrade {

namespace {

// atoi as the header numbers are read: leading white space, a sign, the leading digits;
// 0 without digits; clamped to the 32-bit range.
int32_t readDecimal(std::string_view token) {
  std::size_t i = 0;
  while (i < token.size() && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int64_t value = 0;
  for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
    value = value * 10 + (token[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// strtok over one line with the header separators " ,=".
class Tokens {
 public:
  explicit Tokens(std::string_view line) : line_(line) {}
  // The next token, or nothing.
  bool next(std::string_view& token) {
    while (pos_ < line_.size() && isSeparator(line_[pos_])) ++pos_;
    if (pos_ >= line_.size()) return false;
    std::size_t start = pos_;
    while (pos_ < line_.size() && !isSeparator(line_[pos_])) ++pos_;
    token = line_.substr(start, pos_ - start);
    if (pos_ < line_.size()) ++pos_;  // the separator that ended the token is used up
    return true;
  }
  // What follows the last token and its separator.
  std::string_view rest() const { return line_.substr(pos_); }

 private:
  static bool isSeparator(char c) { return c == ' ' || c == ',' || c == '='; }
  std::string_view line_;
  std::size_t pos_ = 0;
};

// The line buffer of the head walk: 511 bytes and a terminator.
constexpr std::size_t kLineBufferSize = 512;

}  // namespace

std::size_t HeadEndSearch::find(std::string_view received) {
  std::size_t blank = received.find("\r\n\r\n", searchFrom_);
  if (blank != std::string_view::npos) return blank + 4;
  // The blank line may be split over two receives: the last three bytes are looked at again.
  searchFrom_ = received.size() >= 3 ? received.size() - 3 : 0;
  return std::string_view::npos;
}

ResponseHead parseResponseHead(std::string_view head) {
  ResponseHead result;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t lineEnd = head.find('\n', pos);
    if (lineEnd == std::string_view::npos) lineEnd = head.size();
    std::string_view line = head.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    // CR and LF become terminators, so the line ends at its first CR; a longer line than the
    // buffer holds is cut there.
    line = line.substr(0, line.find('\r'));
    if (line.size() > kLineBufferSize - 1) line = line.substr(0, kLineBufferSize - 1);
    if (line.empty()) break;  // the blank line ends the head

    Tokens tokens(line);
    std::string_view first;
    if (!tokens.next(first)) continue;
    if (first == "HTTP/1.1" || first == "HTTP/1.0") {
      // A status line without a number reads as status 0 and refuses the response.
      std::string_view statusToken;
      int32_t status = tokens.next(statusToken) ? readDecimal(statusToken) : 0;
      if (status < 200 || status >= 400) {
        result.accepted = false;
        result.status = status;
        result.reason = std::string(tokens.rest());
        return result;
      }
    } else if (first == "Content-Length:") {
      // "Content-Length:" with no value reads as 0: no length announced.
      std::string_view value;
      result.contentLength = tokens.next(value) ? readDecimal(value) : 0;
      break;
    }
  }
  return result;
}

}  // namespace kwoupgrade
