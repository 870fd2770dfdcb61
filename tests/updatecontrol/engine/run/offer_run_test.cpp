// The offer in the notifier: made at most once per process, answered by the notifier's click,
// and ending the run with result 5 when nobody answers within 11 seconds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/update_fixture.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/update_run.h"

namespace kwoupgrade::test {

namespace {

using testsupport::UpdateFixture;
using testing::Contains;
using testing::ElementsAre;

TEST(OfferRun, UnansweredOfferCancelsAndIsNotMadeAgain) {
  UpdateFixture f;
  f.site().notifierShown = true;
  f.writeDescriptor("player_update.ini",
                    {"TotalVersion=2.0", "ShowTask=1", "shortcutURL=http://x/", "shortcutName=Box"},
                    {{"a.dll", "2.0", "a"}});

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunCancelled));
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("UpdateResult:5"));
  EXPECT_THAT(f.site().events(),
              ElementsAre("TimerStart", "Notifier:发现新版本，点击升级.", "TimerStop", "Tray:2:", "UpdateResult:5"));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1", "3"));
  EXPECT_EQ(f.telemetry().records()[2].extra, "2.0");
  EXPECT_THAT(f.clock().waits(), Contains(11000u));
  EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "a.dll"));
  EXPECT_FALSE(testsupport::fileExists(f.desktopFolder() + "Box.url"));

  // The second run of the process goes straight on without the notifier.
  f.site().clear();
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_TRUE(f.site().eventsOf("Notifier:").empty());
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "a.dll"), "a");
}

TEST(OfferRun, ClickOnTheNotifierLetsTheRunGoOn) {
  UpdateFixture f;
  f.site().notifierShown = true;
  // A click that comes while nobody waits is dropped, like a pulse.
  PulseOfferAnswer();
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {{"a.dll", "2.0", "a"}});
  // The user clicks some real time after the notifier appeared; the wait lets that time pass.
  f.clock().setAutoWaitGrace(std::chrono::seconds(10));
  std::atomic<bool> offered{false};
  f.site().onEvent = [&](const std::string& e) {
    if (e.rfind("Notifier:", 0) == 0) offered = true;
  };
  std::atomic<bool> done{false};
  std::thread user([&] {
    while (!done) {
      if (offered) PulseOfferAnswer();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<long> results = f.run("player_update.ini", 1);
  done = true;
  user.join();
  f.site().onEvent = nullptr;
  f.clock().setAutoWaitGrace(std::chrono::milliseconds(20));

  EXPECT_THAT(results, ElementsAre(kRunInstalled));
  // The run waited for the answer and got it before its 11 seconds ran out.
  EXPECT_THAT(f.clock().waits(), Contains(11000u));
  EXPECT_LT(f.clock().elapsed(), 11000u);
  EXPECT_TRUE(f.telemetry().waitForTag("0"));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1", "0"));
}

// force and mode 0 make no offer, and leave it for a later run.
TEST(OfferRun, NoOfferWithForceOrInSilentMode) {
  struct Case {
    int16_t mode;
    int force;
  };
  for (const Case& c : std::vector<Case>{{1, 1}, {0, 0}}) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " force " + std::to_string(c.force));
    UpdateFixture f;
    f.site().notifierShown = true;
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "force=" + std::to_string(c.force)},
                      {{"a.dll", "2.0", "a"}});
    EXPECT_THAT(f.run("player_update.ini", c.mode), ElementsAre(kRunInstalled));
    EXPECT_TRUE(f.site().eventsOf("Notifier:").empty());
    // The offer is still to be made in this process.
    f.writeDescriptor("player_update.ini", {"TotalVersion=3.0"}, {{"a.dll", "3.0", "a3"}});
    f.site().clear();
    EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunCancelled));
    EXPECT_EQ(f.site().eventsOf("Notifier:").size(), 1u);
  }
}

}  // namespace

}  // namespace kwoupgrade::test
