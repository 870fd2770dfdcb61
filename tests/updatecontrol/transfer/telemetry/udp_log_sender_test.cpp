// UdpLogSender against loopback log servers: what each record holds, which datagrams go
// where and in which order, and the cases in which nothing is sent.
#include "updatecontrol/transfer/udp_log_sender.h"

#include <gtest/gtest.h>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#include "telemetry_fixture.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace kwoupgrade::test {

namespace {

// The first address is on the sender's excluded list, so records carry the second, written as
// "001122aabbcc".
const std::array<uint8_t, 6> kVmwareHostOnly = {0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
const std::array<uint8_t, 6> kRealAdapter = {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};

// Members are built in declaration order. dir exists before trace takes its path, and both hooks
// are set before a test body builds a sender.
class UdpLogSenderTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  LogServerCaptures captures;
  TraceCapture trace{dir.path()};
  FakeAdapters adapters{{kVmwareHostOnly, kRealAdapter}};
  std::string ini = dir.file("product_update.ini");

  void writeIni(const std::string& text) { testsupport::writeFile(ini, platform::toAnsi(text)); }
};

// A record is the product tag, the four caller fields, the OS version, the install name and the
// lower-case adapter address. The final tab leaves an empty last field.
std::vector<std::string> expectedFields(std::vector<std::string> first4, const std::string& name) {
  std::vector<std::string> f = {"VeltraUpdate"};
  f.insert(f.end(), first4.begin(), first4.end());
  f.insert(f.end(), {osVersionOfThisMachine(), name, "001122aabbcc", ""});
  return f;
}

}  // namespace

// The first install record for an ini file goes to the primary, then the secondary, and sets
// Config/mini=run. A later sender on the same file sends nothing.
TEST_F(UdpLogSenderTest, InstallRecordGoesToBothServersOncePerIniFile) {
  writeIni("[Global]\r\nTotalVersion=2.1.0.7\r\n[Config]\r\nInstallName=网吧甲\r\n");
  {
    UdpLogSender sender(ini, 1024, captures.servers());
    sender.SendInstallRecord("2.1.0.7", "3.0.2.61");
  }
  auto got = captures.collect(2000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].server, "127.0.0.1");  // the primary, resolved by name from "localhost"
  EXPECT_EQ(got[1].server, "127.0.0.2");
  for (const auto& r : got) {
    EXPECT_EQ(r.port, captures.install.port());
    EXPECT_EQ(r.bytes.size(), 256u);
    EXPECT_EQ(r.fields, expectedFields({"网吧甲", "0", "2.1.0.7", "3.0.2.61"}, "网吧甲"));
    // A short record travels with its terminator and the zero fill.
    EXPECT_EQ(r.plain.find_first_not_of('\0', platform::toAnsi(r.text).size()), std::string::npos);
  }
  EXPECT_EQ(platform::ini::readString(ini, "Config", "mini"), "run");
  EXPECT_NE(trace.text().find("sendudp log InstallName = 网吧甲"), std::string::npos);

  UdpLogSender again(ini, 1024, captures.servers());
  again.SendInstallRecord("2.1.0.7", "3.0.2.61");
  EXPECT_TRUE(captures.collect(0).empty());
}

// A missing ini gives install name "Unknow" and is created holding the mark. CheckAndMarkFirstRun
// then reports false because the mark is already there.
TEST_F(UdpLogSenderTest, MissingIniFileGivesUnknowAndIsCreatedWithTheMark) {
  UdpLogSender sender(ini, 1024, captures.servers());
  EXPECT_EQ(sender.InstallName(), "Unknow");
  sender.SendInstallRecord("", "3.0.2.61");
  auto got = captures.collect(2000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields, expectedFields({"Unknow", "0", "", "3.0.2.61"}, "Unknow"));
  EXPECT_EQ(platform::ini::readString(ini, "Config", "mini"), "run");
  EXPECT_FALSE(sender.CheckAndMarkFirstRun());
}

// The first field is "upgradeinfo#" plus the first argument. An empty product version is sent as
// "0".
TEST_F(UdpLogSenderTest, UpgradeInfoRecordFields) {
  struct Case {
    std::string productVersion, field2;
  } cases[] = {{"2.1.0.7", "2.1.0.7"}, {"", "0"}};
  writeIni("[Config]\r\nInstallName=box\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productVersion);
    UdpLogSender sender(ini, 1024, captures.servers());
    sender.SendUpgradeInfo("8-http://h/a.cab", c.productVersion, "额外 text", "3.0.2.61");
    auto got = captures.collect(2000);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].server, "127.0.0.1");
    EXPECT_EQ(got[1].server, "127.0.0.2");
    for (const auto& r : got) {
      EXPECT_EQ(r.port, captures.upgrade.port());
      EXPECT_EQ(r.fields, expectedFields({"upgradeinfo#8-http://h/a.cab", c.field2, "额外 text", "3.0.2.61"}, "box"));
    }
  }
  // The upgrade-information record does not touch the first-run mark.
  EXPECT_EQ(platform::ini::readString(ini, "Config", "mini"), "");
}

// Record length is counted in code page 936 bytes, terminator included, against the 1024-byte
// buffer; only the first 256 bytes travel.
TEST_F(UdpLogSenderTest, LongRecordsAreCutOrNotSent) {
  writeIni("[Config]\r\nInstallName=n\r\n");
  UdpLogSender sender(ini, 1024, captures.servers());
  std::string head = "VeltraUpdate\tf1\t0\t";
  std::string tail = "\tf4\t" + osVersionOfThisMachine() + "\tn\t001122aabbcc\t";
  struct Case {
    std::size_t ansiLength;
    bool withChinese;  // two bytes each in code page 936, three in UTF-8
    int result;
  } cases[] = {{300, false, 256}, {1022, true, 256}, {1023, true, 0}, {1023, false, 0}, {1500, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansiLength);
    std::size_t room = c.ansiLength - head.size() - tail.size();
    std::string field3;
    if (c.withChinese) {
      for (std::size_t i = 0; i + 2 <= room; i += 2) field3 += "中";
    }
    field3 += std::string(room - platform::toAnsi(field3).size(), 'x');
    std::string record = platform::toAnsi(head + field3 + tail);
    ASSERT_EQ(record.size(), c.ansiLength);

    // SendRecord returns the bytes sent, 0 when the record is too long, and -1 on failure.
    EXPECT_EQ(sender.SendRecord("127.0.0.1", captures.upgrade.port(), "f1", "", field3, "f4"), c.result);
    auto got = captures.collect(c.result ? 2000 : 0);
    if (c.result == 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].bytes.size(), 256u);
    EXPECT_EQ(got[0].plain, record.substr(0, 256));
  }
}

// A failed lookup returns -1 and leaves resolved() false. SendUpgradeInfo still reaches the
// secondary, after which resolved() is true.
TEST_F(UdpLogSenderTest, UnresolvableHostStillLetsTheOtherBeTried) {
  LogServers servers = captures.servers();
  servers.primary = "nohost.invalid";
  UdpLogSender sender(ini, 1024, servers);
  EXPECT_EQ(sender.SendRecord("nohost.invalid", servers.upgradePort, "a", "b", "c", "d"), -1);
  EXPECT_FALSE(sender.resolved());
  sender.SendUpgradeInfo("10", "1.0", "", "3.0.2.61");
  auto got = captures.collect(2000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].server, "127.0.0.2");
  EXPECT_TRUE(sender.resolved());
  // Text that starts with a digit is an address, never a name; a malformed one fails alike.
  EXPECT_EQ(sender.SendRecord("127.0.0", servers.upgradePort, "a", "b", "c", "d"), -1);
  EXPECT_EQ(sender.SendRecord("", servers.upgradePort, "a", "b", "c", "d"), -1);
  EXPECT_TRUE(captures.collect(0).empty());
}

TEST_F(UdpLogSenderTest, FailedSendClosesTheSocketForLaterSends) {
  UdpLogSender sender(ini, 1024, captures.servers());
  // Port 0 is refused by the kernel before anything leaves.
  EXPECT_EQ(sender.SendRecord("127.0.0.1", 0, "a", "b", "c", "d"), -1);
  EXPECT_EQ(sender.SendRecord("127.0.0.1", captures.upgrade.port(), "a", "b", "c", "d"), -1);
  EXPECT_TRUE(captures.collect(0).empty());
}

TEST_F(UdpLogSenderTest, StoppedGateSendsNothingMore) {
  UdpLogSender sender(ini, 1024, captures.servers());
  SendGate gate;
  // A stopped gate blocks both SendUpgradeInfo and SendRecord, the latter returning -1.
  gate.stop();
  sender.SendUpgradeInfo("10", "1.0", "", "3.0.2.61", &gate);
  EXPECT_EQ(sender.SendRecord("127.0.0.1", captures.upgrade.port(), "a", "b", "c", "d", &gate), -1);
  EXPECT_TRUE(captures.collect(0).empty());
}

// The sender takes the first adapter not on its excluded list, as lower-case hex. No adapters, a
// failed listing, or only excluded ones give twelve '#'.
TEST(UdpLogSenderAdapters, FirstAdapterNotExcludedElseHashes) {
  using A = std::array<uint8_t, 6>;
  struct Case {
    const char* name;
    std::vector<A> adapters;
    bool listOk;
    const char* expected;
  } cases[] = {
      {"none", {}, true, "############"},
      {"list fails", {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}, false, "############"},
      {"excluded first, lower-case text", {kVmwareHostOnly, kRealAdapter}, true, "001122aabbcc"},
      {"upper-case entry of a lower-case list text",
       {{0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01}, {0x00, 0x50, 0x56, 0xC0, 0x00, 0x08}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
       true,
       "aabbccddeeff"},
      {"all excluded",
       {{0, 0, 0, 0, 0, 0}, {0x00, 0x53, 0x45, 0x00, 0x00, 0x00}, {0x10, 0x11, 0x11, 0x11, 0x11, 0x11}, kVmwareHostOnly},
       true,
       "############"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAdapters fake(c.adapters, c.listOk);
    // An empty ini path and default servers are enough here, since only adapterAddress is read.
    UdpLogSender sender("", 1024, LogServers{});
    EXPECT_STREQ(sender.adapterAddress(), c.expected);
  }
}

TEST(UdpLogSenderMachine, OsVersionIsKernelMajorMinor) {
  UdpLogSender sender("", 1024, LogServers{});
  // osVersion matches the kernel release's major.minor as cut by the fixture.
  EXPECT_EQ(std::string(sender.osVersion()), osVersionOfThisMachine());
}

}  // namespace kwoupgrade::test
