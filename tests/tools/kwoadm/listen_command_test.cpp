// kwoadm listen: a real telemetry datagram from UdpLogSender and a usage datagram, read back
// from the tool's output; its exit codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/udp_collector.h"
#include "tests/updatecontrol/transfer/telemetry/telemetry_fixture.h"
#include "updatecontrol/transfer/udp_log_sender.h"

namespace kwoadm::test {

namespace {

// The update control's sender builds the records, its telemetry fixture reads them back.
using namespace kwoupgrade;
using namespace kwoupgrade::test;

// kwoadm listen as a child process, its output and error streams in files read here.
class Listener {
 public:
  // The child's argv is the tool's path, listen, then the options. dir_ is declared before
  // process_, so the temp dir exists when the child starts and is removed only after process_.
  explicit Listener(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KWOADM_PATH, "listen"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<testsupport::ChildProcess>(argv, dir_.file("out"), dir_.file("err"));
  }

  // Waits until standard error holds `marker` (false when the program ends first, or 10 s pass).
  bool waitForError(const std::string& marker) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The whole error file is reread each turn, about every 10 ms.
    while (error().find(marker) == std::string::npos) {
      if (process_->ended() || std::chrono::steady_clock::now() >= end) return false;
      process_->wait(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits for the end and reaps the child; its exit code, -1 when it did not end within 10 s.
  int finish() { return process_->exitCodeWithin(std::chrono::seconds(10)); }
  // Each call reads the file anew, so it shows whatever the child has written so far.
  std::string output() const { return testsupport::readFile(dir_.file("out")); }
  std::string error() const { return testsupport::readFile(dir_.file("err")); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// A port that is free on 127.0.0.1 right now.
uint16_t freePort() {
  // Port 0 lets the system pick one; the probe closes on return and leaves that port unbound for
  // the listener.
  testsupport::UdpCollector probe("127.0.0.1", 0);
  return probe.port();
}

void sendPlain(uint16_t port, const std::string& bytes, const char* address = "127.0.0.1") {
  // Sends one datagram from a fresh socket, closes it, and waits for no reply.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Only text ended by a newline counts, so a line still being written is not returned.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

}  // namespace

TEST(KwoadmListen, DecodesTelemetryFromTheSenderAndShowsUsageRecords) {
  testsupport::TempDir dir;
  // The adapter address and the ANSI-encoded InstallName go into the sender's record and appear in
  // the expected line below.
  FakeAdapters adapters({{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}});
  testsupport::writeFile(dir.file("p.ini"), platform::toAnsi("[Config]\r\nInstallName=网吧\r\n"));
  uint16_t telemetryPort = freePort(), usagePort = freePort();
  // Two probes can hand back the same free port.
  ASSERT_NE(telemetryPort, usagePort);
  // --count 3 ends the tool after three datagrams; the --decipher port's datagrams come out as the
  // plain record the sender built.
  Listener listener({"--decipher", std::to_string(telemetryPort), "--port", std::to_string(usagePort), "--count",
                     "3", "--timeout", "20"});
  // Datagrams sent before the ports are bound would be lost.
  ASSERT_TRUE(listener.waitForError("listening on")) << listener.error();

  // Both names reach this listener, and the test expects the record twice on the telemetry port.
  LogServers servers;
  servers.primary = "localhost";
  servers.secondary = "127.0.0.1";
  servers.upgradePort = telemetryPort;
  {
    UdpLogSender sender(dir.file("p.ini"), 1024, servers);
    sender.SendUpgradeInfo("8-http://h/a.cab", "2.1", "路径 C:\\x", "3.0.2.61");
  }
  sendPlain(usagePort, "Plumo\tstart\t\t" + platform::toAnsi("版本") + "\x01\t");

  ASSERT_EQ(listener.finish(), 0) << listener.error();
  auto got = lines(listener.output());
  ASSERT_EQ(got.size(), 3u) << listener.output();
  // Output escapes tab as \t and backslash as \\, shows ANSI text as UTF-8, and writes the adapter
  // as lower-case hex.
  std::string record = "VeltraUpdate\\tupgradeinfo#8-http://h/a.cab\\t2.1\\t路径 C:\\\\x\\t3.0.2.61\\t" +
                       osVersionOfThisMachine() + "\\t网吧\\t001122aabbcc\\t";
  // Lines of different ports may come in either order.
  std::vector<std::vector<std::string>> telemetry, usage;
  for (const auto& line : got) {
    auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 3u) << line;
    // Each line is port, sender address:port and the escaped datagram, split by tabs.
    EXPECT_EQ(f[1].rfind("127.0.0.1:", 0), 0u) << f[1];
    (f[0] == std::to_string(telemetryPort) ? telemetry : usage).push_back(f);
  }
  ASSERT_EQ(telemetry.size(), 2u);
  for (const auto& f : telemetry) EXPECT_EQ(f[2], record);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0][0], std::to_string(usagePort));
  // The 0x01 byte becomes the four characters \x01, and the ANSI text becomes UTF-8.
  EXPECT_EQ(usage[0][2], "Plumo\\tstart\\t\\t版本\\x01\\t");
}

TEST(KwoadmListen, ExitCodes) {
  // Nothing arrives: the timeout ends it normally.
  {
    // --timeout takes fractional seconds; with nothing received, the tool exits 0 and prints
    // nothing.
    Listener listener({"--port", std::to_string(freePort()), "--timeout", "0.1"});
    EXPECT_EQ(listener.finish(), 0);
    EXPECT_EQ(listener.output(), "");
  }
  // A port already taken.
  {
    // The collector holds the port for the whole block, so the tool cannot bind it.
    testsupport::UdpCollector taken("127.0.0.1", 0);
    Listener listener({"--port", std::to_string(taken.port()), "--timeout", "5"});
    EXPECT_EQ(listener.finish(), 1);
    EXPECT_NE(listener.error().find("cannot listen"), std::string::npos) << listener.error();
  }
  // Each must exit 2: port 0 or above 65535, count 0, a negative timeout, a missing value, an
  // unknown option, a stray argument, or a --bind that is a host name, a bad IPv4 address or IPv6.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "0"},
                                       {"--port", "70000"},
                                       {"--count", "0"},
                                       {"--timeout", "-1"},
                                       {"--port"},
                                       {"--colour", "1"},
                                       {"stray"},
                                       {"--bind", "localhost"},
                                       {"--bind", "300.1.2.3"},
                                       {"--bind", "::1"},
                                       {"--bind"}}) {
    Listener listener(bad);
    EXPECT_EQ(listener.finish(), 2) << bad[0];
  }
}

// --json: one object per datagram, the record's fields named, and valid JSON whatever bytes
// arrive (quotes, backslashes, control bytes, bytes that are not code page 936).
TEST(KwoadmListen, JsonLinesNameTheFieldsAndEscapeWhateverArrives) {
  testsupport::TempDir dir;
  FakeAdapters adapters({{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}});
  testsupport::writeFile(dir.file("p.ini"), platform::toAnsi("[Config]\r\nInstallName=网吧\r\n"));
  uint16_t telemetryPort = freePort(), usagePort = freePort();
  ASSERT_NE(telemetryPort, usagePort);
  Listener listener({"--json", "--decipher", std::to_string(telemetryPort), "--port", std::to_string(usagePort),
                     "--count", "5", "--timeout", "20"});
  // Without --bind the tool listens on 127.0.0.1.
  ASSERT_TRUE(listener.waitForError("listening on 127.0.0.1")) << listener.error();
  const auto sentAt = std::chrono::system_clock::now();

  LogServers servers;
  servers.primary = "127.0.0.1";
  servers.secondary = "127.0.0.1";
  servers.upgradePort = telemetryPort;
  {
    UdpLogSender sender(dir.file("p.ini"), 1024, servers);
    sender.SendUpgradeInfo("4-a \"b\".dll", "2.1", "路径 C:\\x", "3.0.2.61");
  }
  // One at a time, so the lines come in the order sent.
  ASSERT_TRUE(waitUntil([&] { return lines(listener.output()).size() == 2; }));
  sendPlain(usagePort, "Plumo\tstart\t\t222|1.0.1.5\t111\t2024/01/02 03:04:05|||\t001122AABBCC893D97F\t");
  ASSERT_TRUE(waitUntil([&] { return lines(listener.output()).size() == 3; }));
  sendPlain(usagePort,
            "Plumo\tshow_begin\thttp://x/\"q\"\\\x01\x81 " + platform::toAnsi("版") + "\t222|1\t111\t|||\t\t");
  ASSERT_TRUE(waitUntil([&] { return lines(listener.output()).size() == 4; }));
  // The length is given because the text holds a 0x7f byte: odd, 0x7f, tab, record and the newline
  // make 12. Unknown records list their raw fields.
  sendPlain(usagePort, std::string("odd\x7f\trecord\n", 12));
  ASSERT_EQ(listener.finish(), 0) << listener.error();

  // The receive time and the sender's port vary; the rest is exact.
  const std::regex head(
      "^\\{\"time\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)\",\"port\":(\\d+),"
      "\"sender\":\"127\\.0\\.0\\.1:\\d+\",(.*)$");
  std::vector<std::string> rest;
  for (const std::string& line : lines(listener.output())) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, head)) << line;
    std::tm utc{};
    // strptime stops at the seconds, leaving .mmmZ unread, which is still success; timegm reads
    // the fields as UTC.
    ASSERT_TRUE(strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &utc)) << m[1];
    const auto received = std::chrono::system_clock::from_time_t(timegm(&utc));
    // The receive time must lie within 30 s of sentAt.
    EXPECT_LT(std::chrono::abs(received - sentAt), std::chrono::seconds(30)) << m[1];
    rest.push_back(m[2].str() + " " + m[3].str());
  }
  const std::string tp = std::to_string(telemetryPort), up = std::to_string(usagePort);
  // In JSON the record's fields are named, and the backslash of the extra text is doubled.
  const std::string upgrade = tp +
                              R"( "kind":"upgradeinfo","tag":"4-a \"b\".dll","productVersion":"2.1",)"
                              R"("extra":"路径 C:\\x","controlVersion":"3.0.2.61","osVersion":")" +
                              osVersionOfThisMachine() + R"(","installName":"网吧","adapter":"001122aabbcc"})";
  EXPECT_EQ(rest, (std::vector<std::string>{
                      upgrade,
                      upgrade,
                      up + R"( "kind":"usage","event":"start","detail":"","versions":"222|1.0.1.5",)"
                           R"("installId":"111","times":"2024/01/02 03:04:05|||","adapterId":"001122AABBCC893D97F"})",
                      up + R"( "kind":"usage","event":"show_begin","detail":"http://x/\"q\"\\\u0001\ufffd 版",)"
                           R"("versions":"222|1","installId":"111","times":"|||","adapterId":""})",
                      up + R"( "kind":"unknown","fields":["odd\u007f","record\n"]})",
                  }));
}

// --bind: the ports are bound on that address; the ready line names it.
TEST(KwoadmListen, BindsTheAddressItIsGiven) {
  {
    // Free on 127.0.0.1 but not on 127.0.0.2.
    testsupport::UdpCollector taken("127.0.0.2", 0);
    Listener listener({"--bind", "127.0.0.2", "--port", std::to_string(taken.port()), "--timeout", "5"});
    EXPECT_EQ(listener.finish(), 1);
    // The error names the bound address and the port.
    EXPECT_NE(listener.error().find("cannot listen on 127.0.0.2:" + std::to_string(taken.port())), std::string::npos)
        << listener.error();
  }
  uint16_t port = 0;
  {
    testsupport::UdpCollector probe("127.0.0.2", 0);
    port = probe.port();
  }
  Listener listener({"--bind", "127.0.0.2", "--port", std::to_string(port), "--count", "1", "--timeout", "20"});
  ASSERT_TRUE(listener.waitForError("listening on 127.0.0.2 ports " + std::to_string(port))) << listener.error();
  sendPlain(port, "Plumo\tstop\t", "127.0.0.2");
  ASSERT_EQ(listener.finish(), 0) << listener.error();
  auto got = lines(listener.output());
  ASSERT_EQ(got.size(), 1u) << listener.output();
  auto fields = splitTabs(got[0]);
  ASSERT_EQ(fields.size(), 3u) << got[0];
  EXPECT_EQ(fields[0], std::to_string(port));
  // Without --json or --decipher, the datagram comes out as escaped raw text.
  EXPECT_EQ(fields[2], "Plumo\\tstop\\t");
}

}  // namespace kwoadm::test
