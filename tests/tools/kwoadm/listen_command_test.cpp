// kwoadm listen: a real telemetry datagram from UdpLogSender and a usage datagram, read back
// from the tool's output; its exit codes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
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
  explicit Listener(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KWOADM_PATH, "listen"};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<testsupport::ChildProcess>(argv, dir_.file("out"), dir_.file("err"));
  }

  // Waits until standard error holds `marker` (false when the program ends first, or 10 s pass).
  bool waitForError(const std::string& marker) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (error().find(marker) == std::string::npos) {
      if (process_->ended() || std::chrono::steady_clock::now() >= end) return false;
      process_->wait(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits for the end and reaps the child; its exit code, -1 when it did not end within 10 s.
  int finish() { return process_->exitCodeWithin(std::chrono::seconds(10)); }
  std::string output() const { return testsupport::readFile(dir_.file("out")); }
  std::string error() const { return testsupport::readFile(dir_.file("err")); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<testsupport::ChildProcess> process_;
};

// A port that is free on 127.0.0.1 right now.
uint16_t freePort() {
  testsupport::UdpCollector probe("127.0.0.1", 0);
  return probe.port();
}

void sendPlain(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(fd);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

}  // namespace

TEST(KwoadmListen, DecodesTelemetryFromTheSenderAndShowsUsageRecords) {
  testsupport::TempDir dir;
  FakeAdapters adapters({{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}});
  testsupport::writeFile(dir.file("p.ini"), platform::toAnsi("[Config]\r\nInstallName=网吧\r\n"));
  uint16_t telemetryPort = freePort(), usagePort = freePort();
  ASSERT_NE(telemetryPort, usagePort);
  Listener listener({"--decipher", std::to_string(telemetryPort), "--port", std::to_string(usagePort), "--count",
                     "3", "--timeout", "20"});
  ASSERT_TRUE(listener.waitForError("listening on")) << listener.error();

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
  std::string record = "VeltraUpdate\\tupgradeinfo#8-http://h/a.cab\\t2.1\\t路径 C:\\\\x\\t3.0.2.61\\t" +
                       osVersionOfThisMachine() + "\\t网吧\\t001122aabbcc\\t";
  // Lines of different ports may come in either order.
  std::vector<std::vector<std::string>> telemetry, usage;
  for (const auto& line : got) {
    auto f = splitTabs(line);
    ASSERT_EQ(f.size(), 3u) << line;
    EXPECT_EQ(f[1].rfind("127.0.0.1:", 0), 0u) << f[1];
    (f[0] == std::to_string(telemetryPort) ? telemetry : usage).push_back(f);
  }
  ASSERT_EQ(telemetry.size(), 2u);
  for (const auto& f : telemetry) EXPECT_EQ(f[2], record);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0][0], std::to_string(usagePort));
  EXPECT_EQ(usage[0][2], "Plumo\\tstart\\t\\t版本\\x01\\t");
}

TEST(KwoadmListen, ExitCodes) {
  // Nothing arrives: the timeout ends it normally.
  {
    Listener listener({"--port", std::to_string(freePort()), "--timeout", "0.1"});
    EXPECT_EQ(listener.finish(), 0);
    EXPECT_EQ(listener.output(), "");
  }
  // A port already taken.
  {
    testsupport::UdpCollector taken("127.0.0.1", 0);
    Listener listener({"--port", std::to_string(taken.port()), "--timeout", "5"});
    EXPECT_EQ(listener.finish(), 1);
    EXPECT_NE(listener.error().find("cannot listen"), std::string::npos) << listener.error();
  }
  for (std::vector<std::string> bad : {std::vector<std::string>{"--port", "0"}, {"--port", "70000"}, {"--count", "0"},
                                       {"--timeout", "-1"}, {"--port"}, {"--colour", "1"}, {"stray"}}) {
    Listener listener(bad);
    EXPECT_EQ(listener.finish(), 2) << bad[0];
  }
}

}  // namespace kwoadm::test
