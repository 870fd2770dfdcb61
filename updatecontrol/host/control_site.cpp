/*
 * Carries an update run's requests from its worker threads to the control on the window thread.
 * Every event, tray, message-box and notifier request goes through OnWindow, which checks the
 * shared ControlLink and posts a closure with CallAndWait under the current run's stop token. When
 * a request needs an answer, the closure writes it into a shared slot that starts at a default, so
 * the default comes back if the closure never runs. The progress timer id is guarded by
 * timerLock_, and the timer's callback also reaches the control only through the link.
 */
#include "updatecontrol/host/control_site.h"

#include "platform/com/unknown.h"
#include "updatecontrol/engine/progress_timer.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/ui/message_box.h"
#include "updatecontrol/ui/tray_icon.h"
#include "updatecontrol/system/process_control.h"

namespace kwoupgrade {

ControlSiteImpl::ControlSiteImpl(std::shared_ptr<ControlWindow> window, std::shared_ptr<ControlLink> link,
                                 std::weak_ptr<UpdateControlState> state)
    : window_(std::move(window)), link_(std::move(link)), state_(std::move(state)) {}

// Stopping here means the window keeps no timer that this site started once the site is gone.
ControlSiteImpl::~ControlSiteImpl() { StopProgressTimer(); }

template <class F>
bool ControlSiteImpl::OnWindow(F fn, const char* what) {
  // The local copy, captured again by the closure, keeps the ControlLink alive for the
  // window-thread call even if this site is destroyed in the meantime.
  std::shared_ptr<ControlLink> link = link_;
  if (!link->control.load()) return false;
  // Shared, not on this stack: a worker that stops waiting may return while the call runs.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  HandOffResult result = window_->CallAndWait(
      [link, fn = std::move(fn), ran]() mutable {
        KwoUpgradeControl* control = link->control.load();
        // The link is read again on the window thread because the control may have been destroyed
        // between posting and running, and its destructor clears the link first.
        if (!control) return;
        // A handler may release the page's last reference; the control outlives the call.
        platform::com::ComPtr<KwoUpgradeControl> keep(control);
        fn(*control);
        ran->store(true);
      },
      CurrentRunStop(), what);
  // True only when the hand-off was delivered and the closure reached its end; a stopped run or a
  // cleared link both give false.
  return result == HandOffResult::Delivered && ran->load();
}

void ControlSiteImpl::RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) {
  OnWindow([kind, text1, text2, number](KwoUpgradeControl& c) { c.OnWorkerEvent(kind, text1, text2, number); },
           "a worker event");
}

void ControlSiteImpl::RaiseDownloadProgress(long progress, const std::string& fileName) {
  OnWindow([progress, fileName](KwoUpgradeControl& c) { c.FireDownloadProgress(progress, fileName); },
           "DownloadProgress");
}

void ControlSiteImpl::UpdateTrayIcon(int mode, const std::string& text) {
  OnWindow([mode, text](KwoUpgradeControl& c) { c.Tray().UpdateTrayIcon(mode, text); }, "the tray icon");
}

ControlSite::Answer ControlSiteImpl::ShowMessageBox(const std::string& text, const std::string& caption,
                                                    Buttons buttons) {
  // DefaultAnswer(buttons) remains the result when the box is never shown.
  auto answer = std::make_shared<std::atomic<Answer>>(DefaultAnswer(buttons));
  OnWindow([text, caption, buttons, answer](KwoUpgradeControl&) { answer->store(ShowControlMessageBox(text, caption, buttons)); },
           "a message box");
  return answer->load();
}

bool ControlSiteImpl::ShowNotifier(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) {
  auto shown = std::make_shared<std::atomic<bool>>(false);
  OnWindow([text, appearMs, stayMs, hideMs, shown](KwoUpgradeControl& c) {
    shown->store(c.ShowOffer(text, appearMs, stayMs, hideMs));
  }, "the notifier");
  return shown->load();
}

void ControlSiteImpl::StartProgressTimer() {
  std::lock_guard<std::mutex> hold(timerLock_);
  // A second start while a timer is held is ignored, so at most one id is kept.
  if (timer_ != 0) return;
  timer_ = window_->StartTimer(kProgressTimerPeriodMs, [link = link_] {
    KwoUpgradeControl* control = link->control.load();
    if (!control) return;
    platform::com::ComPtr<KwoUpgradeControl> keep(control);
    control->OnTimer(kProgressTimerId);
  });
}

void ControlSiteImpl::StopProgressTimer() {
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> hold(timerLock_);
    // The id is taken and zeroed under the lock, but StopTimer runs outside it; a concurrent stop
    // then sees 0, so each id is stopped only once.
    id = std::exchange(timer_, 0);
  }
  if (id != 0) window_->StopTimer(id);
}

bool ControlSiteImpl::ProgressTimerRunning() const {
  std::lock_guard<std::mutex> hold(timerLock_);
  return timer_ != 0;
}

void ControlSiteImpl::KillVeltraPlayer() {
  // The state is held weakly, so once it has been released this does nothing.
  if (std::shared_ptr<UpdateControlState> state = state_.lock()) kwoupgrade::KillVeltraPlayer(*state);
}

}  // namespace kwoupgrade
