// The window side of one control as its update run sees it (ControlSite). Every request from
// a worker goes to the window thread through the hand-off (window_thread.h) and obeys the stop
// token of the calling thread's run; a request made on the window thread runs at once. The
// site refers to its control only weakly: once the control is gone, requests do nothing and
// return their defaults.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "updatecontrol/model/control_state.h"
#include "updatecontrol/host/window_thread.h"

namespace kwoupgrade {

class KwoUpgradeControl;

// The weak reference: set while the control lives, cleared by its destructor. Read on the
// window thread only, except for the "gone" test of a worker before it posts.
struct ControlLink {
  explicit ControlLink(KwoUpgradeControl* c) : control(c) {}
  std::atomic<KwoUpgradeControl*> control;
};

class ControlSiteImpl final : public ControlSite {
 public:
  ControlSiteImpl(std::shared_ptr<ControlWindow> window, std::shared_ptr<ControlLink> link,
                  std::weak_ptr<UpdateControlState> state);
  ~ControlSiteImpl() override;

  void RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) override;
  void RaiseDownloadProgress(long progress, const std::string& fileName) override;
  void UpdateTrayIcon(int mode, const std::string& text) override;
  Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons) override;
  bool ShowNotifier(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) override;
  void StartProgressTimer() override;
  void StopProgressTimer() override;
  void KillVeltraPlayer() override;

  bool ProgressTimerRunning() const;
  const std::shared_ptr<ControlWindow>& window() const { return window_; }

 private:
  // Runs `fn(control)` on the window thread while the control lives; false when it did not run.
  template <class F>
  bool OnWindow(F fn, const char* what);

  std::shared_ptr<ControlWindow> window_;
  std::shared_ptr<ControlLink> link_;
  std::weak_ptr<UpdateControlState> state_;
  mutable std::mutex timerLock_;
  uint64_t timer_ = 0;
};

}  // namespace kwoupgrade
