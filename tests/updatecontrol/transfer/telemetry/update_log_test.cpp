// UpdateLog: SendLog's choice of INI file and its once-only install record, and the rules of
// SendUpdateLog's log thread: who sends, when a thread is ended, and that an ended thread
// sends nothing.
#include "updatecontrol/transfer/update_log.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "support/temp_dir.h"
#include "telemetry_fixture.h"
#include "updatecontrol/transfer/udp_log_sender.h"

namespace kwoupgrade::test {

namespace {

constexpr const char* kForcedEnd = "强制结束发送log线程.";

// Stands in for name resolution: "localhost" is 127.0.0.1, anything else fails. While `hold`
// is set, the first resolution blocks until release(), keeping its thread busy.
class HeldResolver {
 public:
  explicit HeldResolver(bool hold) : holding_(hold) {
    UdpLogSender::setResolverForTesting([this](const std::string& host, in_addr& address) {
      {
        std::unique_lock<std::mutex> lock(m_);
        callers_.push_back(std::this_thread::get_id());
        if (holding_ && callers_.size() == 1) {
          entered_ = true;
          changed_.notify_all();
          changed_.wait(lock, [&] { return !holding_; });
        }
      }
      if (host != "localhost") return false;
      return inet_pton(AF_INET, "127.0.0.1", &address) == 1;
    });
  }
  ~HeldResolver() {
    release();
    // A thread left alone may still be inside the hook; it must finish before the hook goes.
    waitUntil([] { return UpdateLog::liveLogThreads() == 0; });
    UdpLogSender::setResolverForTesting({});
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> lock(m_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m_);
    holding_ = false;
    changed_.notify_all();
  }
  std::vector<std::thread::id> callers() {
    std::lock_guard<std::mutex> lock(m_);
    return callers_;
  }

 private:
  std::mutex m_;
  std::condition_variable changed_;
  bool holding_;
  bool entered_ = false;
  std::vector<std::thread::id> callers_;
};

// Time passes at once for the code under test: a wait of 1000 ms ends immediately.
class InstantClock : public platform::Clock {
 public:
  uint32_t tickCount() override { return ticks_ += 10; }
  int64_t unixTime() override { return 1700000000; }
  platform::LocalTime localTime() override { return {2024, 1, 2, 3, 4, 5, 6}; }
  bool sleepFor(uint32_t, std::stop_token stop) override { return !stop.stop_requested(); }

 private:
  std::atomic<uint32_t> ticks_{0};
};

class UpdateLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captures.writeConfig(dir.path());
    testsupport::writeFile(ini, "[Global]\r\nTotalVersion=2.1.0.7\r\n[Config]\r\nInstallName=box\r\n");
  }
  ControlContext context() {
    ControlContext c;
    c.folder = dir.path();
    c.version = [] { return std::string("3.0.2.61"); };
    return c;
  }
  // The status tags (field 2 after "upgradeinfo#") of the records received, in order.
  std::vector<std::string> tagsReceived(int waitMs) {
    std::vector<std::string> tags;
    for (const auto& r : captures.collect(waitMs)) tags.push_back(r.fields.size() > 1 ? r.fields[1] : "");
    return tags;
  }
  std::size_t forcedEndLines() {
    std::string t = trace.text();
    std::size_t n = 0;
    for (std::size_t at = t.find(kForcedEnd); at != std::string::npos; at = t.find(kForcedEnd, at + 1)) ++n;
    return n;
  }

  testsupport::TempDir dir;
  LogServerCaptures captures;
  TraceCapture trace{dir.path()};
  FakeAdapters adapters{{{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}}};
  std::string ini = dir.file("product_update.ini");
};

}  // namespace

TEST(SendLogIniPath, SplitsAtTheFirstBar) {
  const std::string folder = "/opt/kwo/";
  struct Case {
    const char* text;
    std::string path;
  } cases[] = {
      {"veltra_base|anything", "/opt/kwo/veltra_base_update.ini"},
      {"VELTRA_BASE|", "/opt/kwo/veltra_base_update.ini"},
      {"Veltra_Base|/srv/p.ini", "/opt/kwo/veltra_base_update.ini"},
      {"player|/srv/p.ini", "/srv/p.ini"},
      {"player|/srv/a|b.ini", "/srv/a|b.ini"},
      {"|/srv/p.ini", "/srv/p.ini"},
      {"/srv/p.ini", "/srv/p.ini"},
      {"veltra_base", "veltra_base"},  // no bar: no product word, the whole text is the path
      {"veltra_basex|/srv/p.ini", "/srv/p.ini"},
      {"player|", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpdateLog::SendLogIniPath(c.text, folder), c.path) << c.text;
}

TEST_F(UpdateLogTest, SendLogSendsTheInstallRecordOfTheNamedFileOnce) {
  testsupport::writeFile(dir.file("veltra_base_update.ini"),
                         platform::toAnsi("[Global]\r\nTotalVersion=1.2.3.4\r\n[Config]\r\nInstallName=基地\r\n"));
  UpdateLog log(context());
  struct Step {
    std::string text;
    std::vector<std::string> expectedNameAndVersion;  // empty: nothing sent
  } steps[] = {
      {"VELTRA_BASE|ignored", {"基地", "1.2.3.4"}},
      {"veltra_base|", {}},
      {"player|" + ini, {"box", "2.1.0.7"}},
      {"other|" + ini, {}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(log.SendLog(s.text), 1);
    auto got = captures.collect(s.expectedNameAndVersion.empty() ? 0 : 2000);
    if (s.expectedNameAndVersion.empty()) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 2u);
    for (const auto& r : got) {
      EXPECT_EQ(r.port, captures.install.port());
      ASSERT_EQ(r.fields.size(), 9u);
      EXPECT_EQ(r.fields[1], s.expectedNameAndVersion[0]);
      EXPECT_EQ(r.fields[3], s.expectedNameAndVersion[1]);
      EXPECT_EQ(r.fields[4], "3.0.2.61");
    }
  }
  EXPECT_EQ(platform::ini::readString(dir.file("veltra_base_update.ini"), "Config", "mini"), "run");
  EXPECT_EQ(platform::ini::readString(ini, "Config", "mini"), "run");
}

TEST_F(UpdateLogTest, SynchronousReportIsSentOnTheCallingThread) {
  HeldResolver resolver(false);
  UpdateLog log(context());
  log.SendUpdateLog("10", ini, "extra", false);
  auto got = captures.collect(0);  // already there when the call returns
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields[1], "upgradeinfo#10");
  EXPECT_EQ(got[0].fields[2], "2.1.0.7");
  EXPECT_EQ(got[0].fields[3], "extra");
  EXPECT_EQ(resolver.callers(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_FALSE(log.hasLogThread());

  log.SendUpdateLog("1", dir.file("missing.ini"), "", false);
  got = captures.collect(0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].fields[2], "0");
}

TEST_F(UpdateLogTest, OnlyTheFirstAsynchronousReportGetsAThread) {
  HeldResolver resolver(true);
  UpdateLog log(context());
  log.SendUpdateLog("10", ini, "", true);
  // The call came back while the report is still resolving, so it runs elsewhere.
  ASSERT_TRUE(resolver.waitEntered());
  EXPECT_TRUE(log.logThreadRunning());
  EXPECT_NE(resolver.callers()[0], std::this_thread::get_id());
  resolver.release();
  ASSERT_TRUE(waitUntil([&] { return !log.logThreadRunning(); }));
  EXPECT_EQ(tagsReceived(2000), (std::vector<std::string>{"upgradeinfo#10", "upgradeinfo#10"}));
  EXPECT_TRUE(log.hasLogThread());  // stays set after ending by itself

  log.SendUpdateLog("1", ini, "", true);
  EXPECT_EQ(tagsReceived(0), (std::vector<std::string>{"upgradeinfo#1", "upgradeinfo#1"}));
  EXPECT_EQ(resolver.callers().back(), std::this_thread::get_id());
  EXPECT_EQ(forcedEndLines(), 0u);
}

// A report while the log thread is still busy ends it (trace line) without waiting for it;
// the ended thread sends nothing, even after its resolution comes back.
TEST_F(UpdateLogTest, RunningThreadIsEndedByTheNextReportAndSendsNothing) {
  for (bool secondAsync : {true, false}) {
    SCOPED_TRACE(secondAsync ? "second asynchronous" : "second synchronous");
    std::size_t linesBefore = forcedEndLines();
    {
      HeldResolver resolver(true);
      UpdateLog log(context());
      log.SendUpdateLog("first", ini, "", true);
      ASSERT_TRUE(resolver.waitEntered());

      log.SendUpdateLog("second", ini, "", secondAsync);
      EXPECT_EQ(forcedEndLines(), linesBefore + 1);
      EXPECT_EQ(log.hasLogThread(), secondAsync);  // a new thread only for an asynchronous report
      ASSERT_TRUE(waitUntil([&] { return !log.logThreadRunning(); }));
      EXPECT_EQ(tagsReceived(2000), (std::vector<std::string>{"upgradeinfo#second", "upgradeinfo#second"}));

      resolver.release();
      ASSERT_TRUE(waitUntil([] { return UpdateLog::liveLogThreads() == 0; }));
    }
    EXPECT_TRUE(captures.collect(0).empty());
  }
}

TEST_F(UpdateLogTest, StopLogThreadWaitsThenEndsARunningThread) {
  InstantClock clock;
  platform::setClock(&clock);
  {
    HeldResolver resolver(true);
    UpdateLog log(context());
    EXPECT_FALSE(log.StopLogThread(1000));  // none

    log.SendUpdateLog("first", ini, "", true);
    ASSERT_TRUE(resolver.waitEntered());
    EXPECT_TRUE(log.StopLogThread(1000));
    EXPECT_FALSE(log.hasLogThread());
    EXPECT_EQ(forcedEndLines(), 1u);
    resolver.release();
    ASSERT_TRUE(waitUntil([] { return UpdateLog::liveLogThreads() == 0; }));
    EXPECT_TRUE(captures.collect(0).empty());

    // A thread that ended by itself is left recorded and no line is written.
    log.SendUpdateLog("again", ini, "", true);
    ASSERT_TRUE(waitUntil([&] { return !log.logThreadRunning(); }));
    EXPECT_FALSE(log.StopLogThread(1000));
    EXPECT_TRUE(log.hasLogThread());
    EXPECT_EQ(forcedEndLines(), 1u);
    EXPECT_EQ(tagsReceived(2000), (std::vector<std::string>{"upgradeinfo#again", "upgradeinfo#again"}));
  }
  platform::setClock(nullptr);
}

TEST_F(UpdateLogTest, DestroyingTheControlLeavesABusyThreadToEndQuietly) {
  HeldResolver resolver(true);
  {
    UpdateLog log(context());
    log.SendUpdateLog("first", ini, "", true);
    ASSERT_TRUE(resolver.waitEntered());
  }  // does not wait for the thread
  EXPECT_EQ(UpdateLog::liveLogThreads(), 1);
  resolver.release();
  ASSERT_TRUE(waitUntil([] { return UpdateLog::liveLogThreads() == 0; }));
  EXPECT_TRUE(captures.collect(0).empty());
}

}  // namespace kwoupgrade::test
