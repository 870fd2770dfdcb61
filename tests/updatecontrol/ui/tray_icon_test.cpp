// The notification-area icon: the process-wide added flag and frame counter, the tooltip, and
// (with a display) the status icon and its "退出" menu.
#include "updatecontrol/ui/tray_icon.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "tests/updatecontrol/ui/gui_support.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/ui/tray_frames.h"

namespace kwoupgrade::test {

namespace {

// The added flag and the frame counter are process-wide. Resetting them before and after each test
// stops one test's state from leaking into another.
class TrayIcon : public ::testing::Test {
 protected:
  void SetUp() override { tray::ResetSharedForTesting(); }
  void TearDown() override { tray::ResetSharedForTesting(); }
};

TEST_F(TrayIcon, ShowingTwiceAddsOnceThenModifies) {
  // With false as the third argument, the tests watch only the recorded calls and state. The
  // display tests further down use the two-argument form, which draws a status icon.
  kwoupgrade::TrayIcon icon("Firmco", {}, false);
  icon.UpdateTrayIcon(tray::kShow, "");
  EXPECT_TRUE(icon.Present());
  EXPECT_EQ(icon.Icon(), tray::kIdleIcon);
  EXPECT_TRUE(tray::Shared().added);
  // Shared().added is already true, so the second show counts as a modify, not a second add.
  icon.UpdateTrayIcon(tray::kShow, "");
  EXPECT_EQ(icon.calls().adds, 1);
  EXPECT_EQ(icon.calls().modifies, 1);
  EXPECT_EQ(icon.calls().failed, 0);
  EXPECT_EQ(icon.Icon(), tray::kIdleIcon);
}

// 16 frames, 201 to 216, then a wrap back to 201. The frame shown is 201 plus the counter before
// the call, and the counter then steps modulo 16. After 17 calls the counter is 17 mod 16 = 1.
TEST_F(TrayIcon, SeventeenAnimateCallsWrapTheFrames) {
  kwoupgrade::TrayIcon icon("Firmco", {}, false);
  icon.UpdateTrayIcon(tray::kShow, "");
  std::vector<int> shown;
  for (int i = 0; i < 17; ++i) {
    icon.UpdateTrayIcon(tray::kAnimate, "");
    shown.push_back(icon.Icon());
  }
  std::vector<int> expected;
  for (int id = 201; id <= 216; ++id) expected.push_back(id);
  expected.push_back(201);
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(tray::Shared().counter, 1);
  // All 17 animate calls are modifies; the only add came from the show.
  EXPECT_EQ(icon.calls().modifies, 17);
}

TEST_F(TrayIcon, RemovingThenShowingAddsAnewAndKeepsTheCounter) {
  kwoupgrade::TrayIcon icon("Firmco", {}, false);
  icon.UpdateTrayIcon(tray::kShow, "");
  for (int i = 0; i < 3; ++i) icon.UpdateTrayIcon(tray::kAnimate, "");
  icon.UpdateTrayIcon(tray::kRemove, "");
  EXPECT_FALSE(icon.Present());
  EXPECT_FALSE(tray::Shared().added);
  // Removing keeps the counter at 3, so the next animate after showing again shows 201 + 3 = 204.
  EXPECT_EQ(tray::Shared().counter, 3);
  EXPECT_EQ(icon.calls().deletes, 1);

  icon.UpdateTrayIcon(tray::kShow, "");
  EXPECT_TRUE(icon.Present());
  EXPECT_EQ(icon.Icon(), tray::kIdleIcon);
  EXPECT_EQ(icon.calls().adds, 2);
  icon.UpdateTrayIcon(tray::kAnimate, "");
  EXPECT_EQ(icon.Icon(), 204);
}

TEST_F(TrayIcon, AnimatingAnIconNeverShownFailsButStillAdvances) {
  kwoupgrade::TrayIcon icon("Firmco", {}, false);
  // Animating before any add fails, and the tooltip stays empty. The shared counter still moves
  // from 0 to 1.
  icon.UpdateTrayIcon(tray::kAnimate, "文件 a.dll 进度 5%");
  EXPECT_FALSE(icon.Present());
  EXPECT_EQ(icon.calls().failed, 1);
  EXPECT_EQ(icon.Tooltip(), "");
  EXPECT_EQ(tray::Shared().counter, 1);
  icon.UpdateTrayIcon(tray::kRemove, "");  // nothing to delete
  EXPECT_EQ(icon.calls().failed, 2);
  // An unknown mode is ignored outright: it neither counts as a failure nor moves the counter.
  icon.UpdateTrayIcon(7, "");  // unknown mode: nothing at all
  EXPECT_EQ(icon.calls().failed, 2);
  EXPECT_EQ(tray::Shared().counter, 1);
}

// Two controls share one flag and one counter.
TEST_F(TrayIcon, FlagAndCounterAreSharedByTheControlsOfTheProcess) {
  kwoupgrade::TrayIcon first("Firmco", {}, false);
  kwoupgrade::TrayIcon second("Firmco", {}, false);
  first.UpdateTrayIcon(tray::kShow, "");
  first.UpdateTrayIcon(tray::kAnimate, "");
  // The flag says added, so the second control only modifies, and its icon was never added.
  second.UpdateTrayIcon(tray::kShow, "");
  EXPECT_FALSE(second.Present());
  EXPECT_EQ(second.calls().failed, 1);
  // The shared counter goes from 1 to 2 here, so the first control's next animate shows 201 + 2 =
  // 203.
  second.UpdateTrayIcon(tray::kAnimate, "");  // takes frame 202 from the shared counter
  first.UpdateTrayIcon(tray::kAnimate, "");
  EXPECT_EQ(first.Icon(), 203);
}

// The tooltip is the product name and a fixed suffix. Non-empty text goes on a second line after a
// newline; empty text drops that line again.
TEST_F(TrayIcon, TooltipFollowsEachCall) {
  kwoupgrade::TrayIcon icon("Firmco", {}, false);
  icon.UpdateTrayIcon(tray::kShow, "");
  EXPECT_EQ(icon.Tooltip(), "Firmco 自动升级");
  icon.UpdateTrayIcon(tray::kAnimate, "文件 kwo.dll 进度 42%");
  EXPECT_EQ(icon.Tooltip(), "Firmco 自动升级\n文件 kwo.dll 进度 42%");
  icon.UpdateTrayIcon(tray::kAnimate, "");
  EXPECT_EQ(icon.Tooltip(), "Firmco 自动升级");
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The prefix takes 12 of the 127 UTF-16 units, which leaves 115 for the text. Each Chinese
// character is one unit, so 200 are cut to 115. The emoji is two units: after 114 letters it would
// need units 115 and 116, so it is dropped whole along with what follows. After 113 letters it
// ends exactly at 115. A malformed byte becomes the three-byte U+FFFD, and a zero byte ends the
// text.
TEST(TrayTooltip, IsCutTo127Utf16UnitsOnCharacterBoundaries) {
  const std::string prefix = "Firmco 自动升级\n";  // 12 units
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"empty text: no second line", "", "Firmco 自动升级"},
      {"text on a second line", "文件 a 进度 1%", prefix + "文件 a 进度 1%"},
      {"exactly 127 units", repeat("a", 115), prefix + repeat("a", 115)},
      {"Chinese characters count one unit each", repeat("文", 200), prefix + repeat("文", 115)},
      {"a character outside the basic plane is not split", repeat("a", 114) + "😀b", prefix + repeat("a", 114)},
      {"a character outside the basic plane that fits", repeat("a", 113) + "😀b", prefix + repeat("a", 113) + "😀"},
      {"malformed UTF-8 becomes U+FFFD", "a\xff" "b", prefix + "a\xEF\xBF\xBD" "b"},
      {"a zero byte ends the text", std::string("ab\0cd", 5), prefix + "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tray::BuildTooltip("Firmco", c.text), c.expected) << c.name;
  }
}

// With a display the state shows as a GtkStatusIcon.
TEST_F(TrayIcon, StatusIconMirrorsTheStateOnADisplay) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (DISPLAY unset or not reachable)";
  // The two-argument constructor creates the GtkStatusIcon, but nothing is drawn until the first
  // add.
  kwoupgrade::TrayIcon icon("Firmco", {});
  EXPECT_FALSE(icon.Drawn());  // nothing until the icon is added
  icon.UpdateTrayIcon(tray::kShow, "");
  ASSERT_TRUE(icon.Drawn());
  GtkStatusIcon* status = icon.StatusIcon();
  // GtkStatusIcon is deprecated in GTK 3, so the warnings for these calls are turned off.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(gtk_status_icon_get_visible(status));
  // Comparing pointers shows that the same pixbuf object is used for the same icon id each time.
  EXPECT_EQ(gtk_status_icon_get_pixbuf(status), tray::TrayIconPixbuf(tray::kIdleIcon));
  // The tooltip text returned is a newly allocated copy, which is why it is freed with g_free.
  gchar* tip = gtk_status_icon_get_tooltip_text(status);
  EXPECT_STREQ(tip, "Firmco 自动升级");
  g_free(tip);

  icon.UpdateTrayIcon(tray::kAnimate, "文件 a 进度 50%");
  EXPECT_EQ(gtk_status_icon_get_pixbuf(status), tray::TrayIconPixbuf(201));
  tip = gtk_status_icon_get_tooltip_text(status);
  EXPECT_STREQ(tip, "Firmco 自动升级\n文件 a 进度 50%");
  g_free(tip);

  icon.UpdateTrayIcon(tray::kRemove, "");
  // Removing hides the status icon rather than destroying it, so the pointer taken earlier is
  // still queried.
  EXPECT_FALSE(gtk_status_icon_get_visible(status));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

TEST_F(TrayIcon, OnlyTheRightButtonsReleaseOnOurIconOpensTheMenu) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (DISPLAY unset or not reachable)";
  kwoupgrade::TrayIcon icon("Firmco", {});
  icon.UpdateTrayIcon(tray::kShow, "");
  // No mouse event except a right-button release opens the menu, and that release does so only for
  // this icon's id; a release for kTrayIconId + 1 is ignored.
  for (tray::Mouse m : {tray::Mouse::LeftUp, tray::Mouse::LeftDouble, tray::Mouse::RightDown, tray::Mouse::RightDouble,
                        tray::Mouse::MiddleUp}) {
    icon.OnTrayNotify(tray::kTrayIconId, m);
    EXPECT_EQ(icon.OpenMenu(), nullptr);
  }
  icon.OnTrayNotify(tray::kTrayIconId + 1, tray::Mouse::RightUp);
  EXPECT_EQ(icon.OpenMenu(), nullptr);
  icon.OnTrayNotify(tray::kTrayIconId, tray::Mouse::RightUp);
  EXPECT_NE(icon.OpenMenu(), nullptr);
}

// Right-click, then a real pointer click on "退出": the control's exit command runs once.
TEST_F(TrayIcon, ChoosingExitInTheMenuRunsTheExitCommand) {
  if (!HaveDisplay()) GTEST_SKIP() << "no X display (DISPLAY unset or not reachable)";
  if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
  int exits = 0;
  kwoupgrade::TrayIcon icon("Firmco", [&] { ++exits; });
  icon.UpdateTrayIcon(tray::kShow, "");
  ASSERT_TRUE(MovePointer(400, 300));
  Pump(50);
  icon.OnTrayNotify(tray::kTrayIconId, tray::Mouse::RightUp);
  GtkWidget* menu = icon.OpenMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(menu); }));

  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  // The menu must hold exactly one item, the exit entry.
  ASSERT_EQ(g_list_length(items), 1u);
  GtkWidget* item = GTK_WIDGET(items->data);
  g_list_free(items);
  EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "退出");
  int x = 0, y = 0;
  // RootCentre succeeds only once the item has a screen position, so the test pumps until it does.
  ASSERT_TRUE(PumpUntil([&] { return RootCentre(item, x, y); }));
  ASSERT_TRUE(ClickAt(x, y));
  ASSERT_TRUE(PumpUntil([&] { return exits > 0; }));
  EXPECT_EQ(exits, 1);
  // After the exit item is chosen, the menu is no longer reported as open.
  EXPECT_EQ(icon.OpenMenu(), nullptr);
}

}  // namespace

}  // namespace kwoupgrade::test
