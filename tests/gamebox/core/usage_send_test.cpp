// Real datagrams to UDP listeners on loopback: two per event, one to each server, and the
// caller never waits for resolution or sending.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "gamebox/core/usage_log.h"
#include "platform/net/adapters.h"
#include "platform/net/resolve.h"
#include "platform/text/text.h"
#include "support/tab_fields.h"
#include "support/udp_collector.h"

namespace plumo::test {
namespace {

using namespace std::chrono_literals;
using testsupport::splitTabs;
using testsupport::UdpCollector;

const std::string kTail = plumo::MakeLogTail("222", "1.0.1.5", "111", "2009/03/27 17:15:21|2009/03/27 17:15:21|2010/01/02 03:04:05|");
const std::string kAdapter = "001122AABBCC893D97F";

class UsageSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One adapter whose six MAC bytes match the start of kAdapter, so the adapter field of every
    // record is known in advance.
    platform::setAdapterSourceForTesting([](std::vector<platform::NetworkAdapter>& out) {
      out = {{"eth0", 2, {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}}};
      return true;
    });
    ASSERT_TRUE(listener_.ok());
    // Only the port comes from the listener; the hosts stay the config's defaults.
    config_.usageLogPort = listener_.portText();
  }
  // Both hooks are reset so a case's fake adapter or resolver never carries over into the next
  // case.
  void TearDown() override {
    platform::setAdapterSourceForTesting({});
    plumo::setUsageResolverForTesting({});
  }

  UdpCollector listener_;
  plumo::BoxConfig config_;  // default hosts: localhost and 127.0.0.1, both this listener
};

TEST_F(UsageSendTest, EveryEventGivesExactlyTwoIdenticalDatagrams) {
  struct Case {
    const char* event;
    const char* detail;
  } cases[] = {
      {"start", ""},
      {"show_begin", "http://127.0.0.1:8080/box/"},
      {"show_end", "http://127.0.0.1:8080/games/棋牌.html"},
      {"stop", ""},
  };
  std::size_t total = 0;
  for (const auto& c : cases) {
    plumo::SendUsageEvent(c.event, c.detail, kTail, config_);
    // waitFor counts every datagram received so far, so the target grows by two per event and the
    // newest two belong to this event.
    total += 2;
    const auto& got = listener_.waitFor(total, 5s);
    ASSERT_EQ(got.size(), total) << c.event;
    std::string expected = platform::toAnsi(std::string("Plumo\t") + c.event + "\t" + c.detail + "\t" + kTail +
                                            "\t" + kAdapter + "\t");
    EXPECT_EQ(got[total - 2], expected) << c.event;
    EXPECT_EQ(got[total - 1], expected) << c.event;
  }
  // A late third datagram for any event would raise this count above two per event.
  EXPECT_EQ(listener_.drain(200ms).size(), total) << "no datagram beyond two per event";
}

TEST_F(UsageSendTest, EachServerGetsItsOwnDatagram) {
  // A second listener on another loopback address with the same port, so the config's single port
  // reaches both hosts.
  UdpCollector second("127.0.0.2", listener_.port());
  if (!second.ok()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  config_.primaryLogHost = "127.0.0.1";
  config_.secondaryLogHost = "127.0.0.2";
  plumo::SendUsageEvent("start", "", kTail, config_);
  EXPECT_EQ(listener_.waitFor(1, 5s).size(), 1u);
  EXPECT_EQ(second.waitFor(1, 5s).size(), 1u);
  // After a short extra wait each listener still holds one, so neither host got both datagrams.
  EXPECT_EQ(listener_.drain(100ms).size(), 1u);
  EXPECT_EQ(second.drain(100ms).size(), 1u);
}

TEST_F(UsageSendTest, UnresolvableHostDoesNotStopTheOther) {
  for (bool badFirst : {true, false}) {
    // Names under .invalid do not resolve; both orders are tried, so a failed primary must not
    // stop the secondary, nor the reverse.
    config_.primaryLogHost = badFirst ? "x.invalid" : "127.0.0.1";
    config_.secondaryLogHost = badFirst ? "127.0.0.1" : "x.invalid";
    std::size_t before = listener_.received().size();
    plumo::SendUsageEvent("stop", "", kTail, config_);
    ASSERT_EQ(listener_.waitFor(before + 1, 5s).size(), before + 1);
    EXPECT_EQ(splitTabs(listener_.received().back())[1], "stop");
  }
  // Two passes, each with one deliverable datagram.
  EXPECT_EQ(listener_.drain(100ms).size(), 2u);
}

TEST_F(UsageSendTest, TabsAndLineBreaksInTheDetailCannotShiftTheFields) {
  plumo::SendUsageEvent("show_begin", "http://h/a\tb\r\nc", kTail, config_);
  const auto& got = listener_.waitFor(2, 5s);
  ASSERT_EQ(got.size(), 2u);
  auto f = splitTabs(got[0]);
  ASSERT_EQ(f.size(), 8u);
  // The TAB, CR and LF arrive percent-encoded, so the record still splits into eight fields.
  EXPECT_EQ(f[2], "http://h/a%09b%0D%0Ac");
  EXPECT_EQ(f[6], kAdapter);
}

TEST_F(UsageSendTest, OverLongRecordArrivesAsOneFullDatagram) {
  // The URL alone is far past the limit; each datagram must still be exactly full, with the tail
  // and adapter intact.
  std::string url = "http://127.0.0.1:8080/data?" + std::string(100000, 'z');
  plumo::SendUsageEvent("show_begin", url, kTail, config_);
  const auto& got = listener_.waitFor(2, 5s);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& d : got) {
    EXPECT_EQ(d.size(), plumo::kMaxUsageDatagram);
    auto f = splitTabs(d);
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(url.compare(0, f[2].size(), f[2]), 0);
    EXPECT_EQ(f[6], kAdapter);
  }
}

// A resolver that holds one host name until the test lets it go (bounded, so a broken sender
// that resolves on the calling thread fails the test instead of hanging it).
struct SlowResolver {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, released = false, finished = false;

  bool resolve(const std::string& host, const std::string& port, platform::SocketAddress& out) {
    if (host != "slow.test") return platform::resolveDatagramDestination(host, port, out);
    std::unique_lock lock(m);
    // entered tells the test that a sender is now stuck inside resolution.
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return released; });
    finished = true;
    return platform::resolveDatagramDestination("127.0.0.1", port, out);
  }
  void release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};

TEST_F(UsageSendTest, SlowNameResolutionNeverBlocksTheCaller) {
  // Held by shared_ptr and captured by the resolver, so a sender thread still inside resolve keeps
  // it alive after the test returns.
  auto slow = std::make_shared<SlowResolver>();
  plumo::setUsageResolverForTesting(
      [slow](const std::string& h, const std::string& p, platform::SocketAddress& out) { return slow->resolve(h, p, out); });
  config_.primaryLogHost = "slow.test";
  config_.secondaryLogHost = "127.0.0.1";

  plumo::SendUsageEvent("show_begin", "http://127.0.0.1:8080/box/", kTail, config_);
  {
    std::lock_guard lock(slow->m);
    // Checked as soon as SendUsageEvent returns; a caller that resolved on its own thread would
    // have waited for release or the 10 s bound, setting finished.
    EXPECT_FALSE(slow->finished) << "the caller waited for the resolver";
  }
  // The other server's datagram goes out while the slow name is still being resolved.
  ASSERT_EQ(listener_.waitFor(1, 5s).size(), 1u);
  {
    std::unique_lock lock(slow->m);
    ASSERT_TRUE(slow->cv.wait_for(lock, 5s, [&] { return slow->entered; }));
    EXPECT_FALSE(slow->finished);
  }
  // Only after release can the slow host's datagram go out as the second arrival.
  slow->release();
  ASSERT_EQ(listener_.waitFor(2, 5s).size(), 2u);
  EXPECT_EQ(listener_.received()[0], listener_.received()[1]);
}

// The program's exit waits for the records still under way: a send whose name is still being
// resolved counts until its datagram has gone out.
TEST_F(UsageSendTest, ExitWaitCoversSendsStillUnderWay) {
  // Earlier cases may leave sends running; waiting here makes the later zero-timeout check see
  // only this case's send.
  ASSERT_TRUE(plumo::WaitForUsageSends(10s)) << "sends of an earlier case still running";
  auto slow = std::make_shared<SlowResolver>();
  plumo::setUsageResolverForTesting(
      [slow](const std::string& h, const std::string& p, platform::SocketAddress& out) { return slow->resolve(h, p, out); });
  config_.primaryLogHost = "slow.test";
  config_.secondaryLogHost = "127.0.0.1";

  plumo::SendUsageEvent("stop", "", kTail, config_);
  {
    std::unique_lock lock(slow->m);
    ASSERT_TRUE(slow->cv.wait_for(lock, 5s, [&] { return slow->entered; }));
  }
  // With a zero timeout the wait returns false while the held send still counts as under way.
  EXPECT_FALSE(plumo::WaitForUsageSends(0ms)) << "a send still resolving was not counted";
  slow->release();
  // Once released, the held send finishes and the wait succeeds.
  EXPECT_TRUE(plumo::WaitForUsageSends(10s));
  EXPECT_EQ(listener_.waitFor(2, 5s).size(), 2u);
}

}  // namespace
}  // namespace plumo::test
