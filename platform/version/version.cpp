/*
 * Parses dotted version strings of up to four numeric parts and orders them part by part. Parsing
 * is lenient: each part may have leading whitespace and a sign. It stops at the first part after a
 * dot that is not a number, and later parts keep their defaults.
 */
#include "platform/version/version.h"

#include <limits>

namespace platform {
namespace {

// This is the C locale's whitespace set, tested directly so the result does not depend on the
// current locale.
bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

FourPartVersion parseVersion(std::string_view text) {
  FourPartVersion v;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      // A missing dot ends the parse: "1.2x" keeps two parts, and "1..3" keeps only 1, since the
      // second part has no digit.
      if (pos >= text.size() || text[pos] != '.') break;
      ++pos;
    }
    std::size_t p = pos;
    while (p < text.size() && isScanSpace(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    if (p >= text.size() || !isDigit(text[p])) break;
    // Accumulate in 64 bits and stop growing past the 32-bit range, so any number of digits
    // saturates instead of wrapping.
    int64_t magnitude = 0;
    // kCap is 2^31, the magnitude of INT32_MIN; digits past it are ignored, so "99999999999"
    // saturates to 2147483647 while "-2147483648" is exact.
    constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; p < text.size() && isDigit(text[p]); ++p) {
      if (magnitude <= kCap) magnitude = magnitude * 10 + (text[p] - '0');
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) value = std::numeric_limits<int32_t>::min();
    v.part[i] = static_cast<int32_t>(value);
    pos = p;
  }
  return v;
}

int CompareVersions(std::string_view a, std::string_view b) {
  FourPartVersion x = parseVersion(a), y = parseVersion(b);
  for (int i = 0; i < 4; ++i) {
    if (x.part[i] == y.part[i]) continue;
    // a minus b, computed wide: two saturated numbers of opposite sign would overflow int.
    int64_t diff = int64_t{x.part[i]} - int64_t{y.part[i]};
    if (diff > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (diff < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(diff);
  }
  return 0;
}

}  // namespace platform
