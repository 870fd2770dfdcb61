// The installation identity read from PlumoReg.ini: defaults, code page 936 values and the
// three times with their format.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "gamebox/core/reg_info.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

// Runs the test body in a fixed time zone so file times convert predictably.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

class ReadRegInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  void TearDown() override { platform::setClock(nullptr); }

  // 2010-01-02 03:04:05.678 on the virtual machine's clock (its local time is UTC).
  platform::VirtualClock clock_{1000, 1262401445678};
  testsupport::TempDir dir_;
};

TEST(FormatRegTime, PadsEveryFieldAndUsesTheTwentyFourHourClock) {
  struct Case {
    platform::LocalTime t;
    const char* text;
  } cases[] = {
      {{2009, 3, 7, 5, 4, 9, 999}, "2009/03/07 05:04:09"},
      {{2023, 12, 31, 23, 59, 59, 0}, "2023/12/31 23:59:59"},
      {{2000, 1, 1, 0, 0, 0, 0}, "2000/01/01 00:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(plumo::FormatRegTime(c.t), c.text);
}

TEST_F(ReadRegInfoTest, MissingFileGivesDefaultsAndThreeBars) {
  plumo::RegInfo info = plumo::ReadRegInfo(dir_.file("PlumoReg.ini"));
  EXPECT_EQ(info.id, "111");
  EXPECT_EQ(info.ver, "222");
  EXPECT_EQ(info.times, "|||");
}

TEST_F(ReadRegInfoTest, FileWithoutTheKeysStillGivesItsTimes) {
  testsupport::writeFile(dir_.file("PlumoReg.ini"), "[other]\r\nid=5\r\n");
  plumo::RegInfo info = plumo::ReadRegInfo(dir_.file("PlumoReg.ini"));
  EXPECT_EQ(info.id, "111");
  EXPECT_EQ(info.ver, "222");
  EXPECT_TRUE(std::regex_match(info.times, std::regex(R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\|){2}2010/01/02 03:04:05\|)")))
      << info.times;
}

TEST_F(ReadRegInfoTest, ReadsCodePage936ValuesAndConvertsFileTimesToLocalTime) {
  ScopedTimeZone tz("CST-8");  // China Standard Time, UTC+8
  std::string path = dir_.file("PlumoReg.ini");
  testsupport::writeFile(path, platform::toAnsi("[Main]\r\nID = 渠道甲001\r\nver=\"版本 2\"\r\n"));
  const int64_t written = 1238145321;  // 2009-03-27 09:15:21 UTC
  timespec times[2] = {{written, 0}, {written, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  plumo::RegInfo info = plumo::ReadRegInfo(path);
  EXPECT_EQ(info.id, "渠道甲001");
  EXPECT_EQ(info.ver, "版本 2");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(info.times, m, std::regex(R"(([^|]*)\|([^|]*)\|([^|]*)\|)"))) << info.times;
  EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << m[1];
  EXPECT_EQ(m[2].str(), "2009/03/27 17:15:21");  // last write, in local time
  EXPECT_EQ(m[3].str(), "2010/01/02 03:04:05");  // the moment of reading, from the clock
}

}  // namespace
}  // namespace plumo::test
