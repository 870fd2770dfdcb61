// Version strings read with "%d.%d.%d.%d" scan semantics, and their comparison.
#include <gtest/gtest.h>

#include <climits>

#include "platform/version/version.h"

namespace {

struct ParseCase {
  const char* text;
  int32_t parts[4];
};

const ParseCase kParseCases[] = {
    {"", {0, 0, 0, 0}},
    {"0", {0, 0, 0, 0}},
    {"3.0.2.61", {3, 0, 2, 61}},
    {"1.2", {1, 2, 0, 0}},
    {"1.10", {1, 10, 0, 0}},
    {"2.5b.7", {2, 5, 0, 0}},
    {"2.x", {2, 0, 0, 0}},
    {"1.2.3.4.5", {1, 2, 3, 4}},
    {"1.2.3.4garbage", {1, 2, 3, 4}},
    {"1..2", {1, 0, 0, 0}},
    {"v1.2", {0, 0, 0, 0}},
    {"0012.0x5", {12, 0, 0, 0}},
    // Whitespace may precede each number, but not a dot.
    {" 1. 2.\t3.\n4", {1, 2, 3, 4}},
    {"1 .2", {1, 0, 0, 0}},
    // Signs belong to the numbers; a sign without digits stops the scan.
    {"-1.+2.-3.4", {-1, 2, -3, 4}},
    {"1.-.3", {1, 0, 0, 0}},
    {"+.5", {0, 0, 0, 0}},
    {"1.- 2", {1, 0, 0, 0}},
    // Numbers beyond 32 bits saturate, however many digits they have.
    {"2147483647.2147483648", {INT32_MAX, INT32_MAX, 0, 0}},
    {"-2147483648.-2147483649", {INT32_MIN, INT32_MIN, 0, 0}},
    {"99999999999999999999999999.1", {INT32_MAX, 1, 0, 0}},
    {"-99999999999999999999999999.1", {INT32_MIN, 1, 0, 0}},
};

TEST(ParseVersion, ReadsLikeTheScanPattern) {
  for (const ParseCase& c : kParseCases) {
    platform::FourPartVersion v = platform::parseVersion(c.text);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v.part[i], c.parts[i]) << "\"" << c.text << "\" part " << i;
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  int sign;
};

const CompareCase kCompareCases[] = {
    {"1.2", "1.2.0.0", 0},
    {"1.10", "1.9", 1},
    {"", "0.0.0.1", -1},
    {"2.x", "2", 0},
    {"2.5b.7", "2.5", 0},
    {"0", "", 0},
    {" 1.2", "1.2", 0},
    {"3.0.2.61", "3.0.2.60", 1},
    {"3.0.2.9", "3.0.10.0", -1},
    {"1.0.0.1", "0.9.9.9", 1},
    {"-1", "0", -1},
    // Saturated numbers of opposite sign: the difference does not fit 32 bits.
    {"99999999999", "-99999999999", 1},
    {"-99999999999", "99999999999", -1},
    {"1.2147483647", "1.-2147483648", 1},
    {"1.-2147483648", "1.2147483647", -1},
    {"99999999999", "2147483647", 0},
};

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(CompareVersions, OrdersByTheFirstDifferingNumber) {
  for (const CompareCase& c : kCompareCases) {
    EXPECT_EQ(sign(platform::CompareVersions(c.a, c.b)), c.sign) << "\"" << c.a << "\" vs \"" << c.b << "\"";
    EXPECT_EQ(sign(platform::CompareVersions(c.b, c.a)), -c.sign) << "\"" << c.b << "\" vs \"" << c.a << "\"";
  }
}

TEST(CompareVersions, IsTheDifferenceWhenItFits) {
  EXPECT_EQ(platform::CompareVersions("1.7.9", "1.2.100"), 5);
  EXPECT_EQ(platform::CompareVersions("1.2.3.4", "1.2.3.10"), -6);
}

}  // namespace
