// The exact bytes of a usage record and the datagram size limit.
#include <gtest/gtest.h>

#include "gamebox/core/usage_log.h"
#include "platform/text/text.h"
#include "support/tab_fields.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

using testsupport::splitTabs;

// Passed through unchanged as the record's last field before the final TAB; the tests read it back
// from field 6.
const std::string kAdapter = "001122AABBCC893D97F";

TEST(UsageRecord, StartRecordWithoutRegistrationFile) {
  testsupport::TempDir dir;
  // The temp directory is empty, so no registration file exists; the expected record shows what
  // that gives: ver 222, id 111 and times |||.
  plumo::RegInfo reg = plumo::ReadRegInfo(dir.file("PlumoReg.ini"));
  std::string tail = plumo::MakeLogTail(reg.ver, "1.0.1.5", reg.id, reg.times);
  // The second argument is the detail and the tail joined by a TAB, so an empty detail is just the
  // empty text before that TAB.
  std::string record = plumo::BuildUsageRecord("start", "\t" + tail, kAdapter);

  EXPECT_EQ(record, "Plumo\tstart\t\t222|1.0.1.5\t111\t|||\t001122AABBCC893D97F\t");
  auto f = splitTabs(record);
  ASSERT_EQ(f.size(), 8u);  // seven fields and the empty text after the final TAB
  EXPECT_EQ(f[0], "Plumo");
  EXPECT_EQ(f[1], "start");
  EXPECT_EQ(f[2], "");
  EXPECT_EQ(f[3], "222|1.0.1.5");
  EXPECT_EQ(f[4], "111");
  EXPECT_EQ(f[5], "|||");
  EXPECT_EQ(f[6], kAdapter);
  EXPECT_EQ(f[7], "");
}

TEST(UsageRecord, ChineseTextTravelsAsCodePage936) {
  std::string tail = plumo::MakeLogTail("版本二", "1.0.1.5", "渠道甲",
                                        "2009/03/27 17:15:21|2009/03/27 17:15:21|2010/01/02 03:04:05|");
  std::string expectedUtf8 =
      "Plumo\tshow_begin\thttp://127.0.0.1:8080/游戏/页.html?q=棋牌\t版本二|1.0.1.5\t渠道甲\t"
      "2009/03/27 17:15:21|2009/03/27 17:15:21|2010/01/02 03:04:05|\t\t";
  // An empty adapter still keeps its field, which is why the expected text ends in two TABs.
  std::string record = plumo::BuildUsageRecord("show_begin", "http://127.0.0.1:8080/游戏/页.html?q=棋牌\t" + tail, "");

  // The record holds code page 936 bytes, not UTF-8, and converting it back must give the UTF-8
  // text unchanged.
  EXPECT_EQ(record, platform::toAnsi(expectedUtf8));
  EXPECT_EQ(platform::fromAnsi(record), expectedUtf8);
  EXPECT_NE(record.find("\xD3\xCE\xCF\xB7"), std::string::npos);  // 游戏 in code page 936
}

TEST(UsageRecord, OverLongDetailIsCutToOneDatagramOnACharacterBoundary) {
  const std::string tail = plumo::MakeLogTail("222", "1.0.1.5", "111", "|||");
  // Two detail shapes: one-byte characters, and two-byte characters offset by one byte so that
  // for one of the parities the limit falls inside a character.
  for (std::string prefix : {"", "x"}) {
    std::string detail = "http://127.0.0.1/" + prefix;
    for (int i = 0; i < 40000; ++i) detail += "游";
    std::string record = plumo::BuildUsageRecord("show_end", detail + "\t" + tail, kAdapter);

    ASSERT_LE(record.size(), plumo::kMaxUsageDatagram);
    // One byte short is allowed: when the limit falls inside a two-byte character, the whole
    // character is dropped.
    EXPECT_GE(record.size(), plumo::kMaxUsageDatagram - 1);
    std::string text = platform::fromAnsi(record);
    // A half character converted back to UTF-8 becomes U+FFFD, whose bytes are searched for here.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "a character was split";
    auto f = splitTabs(text);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1], "show_end");
    EXPECT_EQ(detail.compare(0, f[2].size(), f[2]), 0) << "the detail must be a prefix of the URL";
    EXPECT_EQ(f[3], "222|1.0.1.5");
    EXPECT_EQ(f[6], kAdapter);
  }

  // With one-byte characters every length is a character boundary, so the cut lands exactly on the
  // limit.
  std::string ascii(plumo::kMaxUsageDatagram * 2, 'a');
  EXPECT_EQ(plumo::BuildUsageRecord("show_end", ascii + "\t" + tail, kAdapter).size(), plumo::kMaxUsageDatagram);
}

TEST(UsageRecord, DetailThatFitsIsNeverCut) {
  const std::string tail = plumo::MakeLogTail("222", "1.0.1.5", "111", "|||");
  // An empty detail gives the fixed size of a show_end record with this tail and adapter, and the
  // detail fills exactly the rest.
  std::string fixed = plumo::BuildUsageRecord("show_end", "\t" + tail, kAdapter);
  std::string detail(plumo::kMaxUsageDatagram - fixed.size(), 'b');  // exactly fills the datagram
  std::string record = plumo::BuildUsageRecord("show_end", detail + "\t" + tail, kAdapter);
  EXPECT_EQ(record.size(), plumo::kMaxUsageDatagram);
  EXPECT_EQ(splitTabs(record)[2], detail);
}

TEST(UsageRecord, TailTooLongForAnyDatagramGivesNoRecord) {
  // The id alone is as long as a datagram, so even an empty detail cannot fit and the builder
  // returns an empty string.
  std::string hugeId(plumo::kMaxUsageDatagram, '1');
  std::string tail = plumo::MakeLogTail("222", "1.0.1.5", hugeId, "|||");
  EXPECT_EQ(plumo::BuildUsageRecord("start", "\t" + tail, kAdapter), "");
}

}  // namespace
}  // namespace plumo::test
