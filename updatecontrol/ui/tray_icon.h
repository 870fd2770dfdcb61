// The update control's notification-area icon: shown while a run downloads, its tooltip tells
// the progress, its right-button menu "退出" stops the run.
//
// The added flag and the frame counter are process-wide, shared by every control of the
// process, exactly as the icon calls use them: mode 0 adds the icon when the flag is clear and
// otherwise only modifies it, mode 1 modifies it with the next frame whether or not it was
// added, mode 2 deletes it and clears the flag. The icon itself belongs to one control (its
// TrayIcon); an add of an icon that is already there, or a modify or delete of one that is
// not, fails and changes nothing, like the shell's icon calls.
//
// With a display it is a GtkStatusIcon (X11 system tray); without one the state and the
// tooltip are kept and nothing is drawn.
//
// Threads: the window thread only (the thread that created the control and runs its GLib main
// context); the process-wide values are locked so controls on other threads stay consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef union _GdkEvent GdkEvent;

namespace kwoupgrade {

namespace tray {

inline constexpr unsigned kTrayIconId = 7810;
inline constexpr unsigned kTrayExitCommand = 0xFFFF;
inline constexpr const char* kExitText = "退出";
// The tooltip field holds 128 UTF-16 units including the terminating zero.
inline constexpr std::size_t kTooltipUnits = 127;

enum Mode : int { kShow = 0, kAnimate = 1, kRemove = 2 };

// "<company> 自动升级", then "\n" and the text when the text is not empty; cut to
// kTooltipUnits UTF-16 units without splitting a character (a character outside the basic
// plane counts two units and goes whole or not at all). Malformed UTF-8 becomes U+FFFD.
std::string BuildTooltip(const std::string& companyName, const std::string& text);

// The longest whole-character prefix of `utf8` that fits in `units` UTF-16 units.
std::string CutToUtf16Units(const std::string& utf8, std::size_t units);

// The icon's mouse messages, as the status icon reports them.
enum class Mouse { Move, LeftDown, LeftUp, LeftDouble, RightDown, RightUp, RightDouble, MiddleDown, MiddleUp };

struct SharedState {
  bool added = false;
  int counter = 0;  // 0..15: the frame the next animate call shows
};
SharedState Shared();
void ResetSharedForTesting();

}  // namespace tray

class TrayIcon {
 public:
  // `onExit` runs when the user chooses "退出" in the icon's menu (the control cancels the run
  // and raises UpdateResult 5). `draw` false keeps the state only, even with a display.
  TrayIcon(std::string companyName, std::function<void()> onExit, bool draw = true);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Mode 0 show (idle icon), 1 next animation frame, 2 remove; `text` goes into the tooltip.
  void UpdateTrayIcon(int mode, const std::string& text);

  // The icon's callback: the right button's release opens the menu at the pointer; other
  // messages, and messages for another icon id, do nothing. `trigger` is the GDK event that
  // caused it, when there is one.
  void OnTrayNotify(unsigned iconId, tray::Mouse message, const GdkEvent* trigger = nullptr);
  // The menu's "退出" (command 0xFFFF).
  void OnTrayExit();

  // What the icon shows now, drawn or not.
  bool Present() const { return present_; }
  int Icon() const { return icon_; }  // 217 idle, 201..216 frames, 0 before the first add
  const std::string& Tooltip() const { return tooltip_; }
  struct Calls {
    int adds = 0, modifies = 0, deletes = 0;  // successful icon calls
    int failed = 0;                           // calls that found the icon in the wrong state
  };
  const Calls& calls() const { return calls_; }

  // The status icon and the open menu, when drawn (tests look at and click them).
  bool Drawn() const { return status_ != nullptr; }
  GtkStatusIcon* StatusIcon() const { return status_; }
  GtkWidget* OpenMenu() const { return menu_; }

 private:
  bool add(int icon, const std::string& tip);
  bool modify(int icon, const std::string& tip);
  bool remove();
  void mirror();
  void popUpMenu(const GdkEvent* trigger);
  void closeMenu();

  std::string companyName_;
  std::function<void()> onExit_;
  bool draw_;

  bool present_ = false;
  int icon_ = 0;
  std::string tooltip_;
  Calls calls_;

  GtkStatusIcon* status_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace kwoupgrade
