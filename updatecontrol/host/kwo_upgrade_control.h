// KwoUpgradeControl: the update control that pages create by its ProgID and script. It carries
// the scripting interface _DKwoUpgrade (by name and by DISPID), the events of
// _DKwoUpgradeEvents on one connection point, IProvideClassInfo2 and IObjectSafety.
//
// Threads: the control lives on the thread that created it (its window thread, whose
// thread-default GLib main context is its window). Every scripting method and every event
// runs there; workers reach it only through its site (control_site.h).
//
// Fields of the control shared with its run are in UpdateControlState (model); the worker
// thread and the guard are its run handles.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/com/com.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/host/update_entry.h"

typedef struct _cairo cairo_t;

namespace kwoupgrade {

class TaskbarNotifier;
class TrayIcon;
class ControlWindow;
class ControlSiteImpl;
struct ControlLink;

// What property exchange moves: named numbers, saved or loaded.
struct PropertyExchange {
  bool loading = false;
  std::map<std::string, int32_t> values;
};

class KwoUpgradeControl final
    : public platform::com::ComObject<KwoUpgradeControl, platform::com::DispatchImpl<KwoUpgradeControl>,
                                      platform::com::IConnectionPointContainer,
                                      platform::com::ProvideClassInfoImpl<KwoUpgradeControl>,
                                      platform::com::IObjectSafety> {
 public:
  KwoUpgradeControl();
  ~KwoUpgradeControl() override;

  // The scripting interface, in DISPID order.
  bool Update(const std::string& localIni, const std::string& remoteUrl, const std::string& detailUrl, int16_t mode);
  std::string CheckNewVersion(const std::string& localIni, const std::string& remoteUrl, int16_t mode);
  int32_t UpdateLocal(const std::string& remoteUrl);
  void Cancel();
  int32_t RegisterReplaceFile(const std::string& remoteUrl, int16_t runMode);
  int32_t SendLog(const std::string& text);
  int32_t UpdateLocalEx(const std::string& localIni, const std::string& remoteUrl);
  std::string GetMacID();
  std::string GetHDID();
  bool KillZovAviv();
  std::string GetLocalBaseVersion();
  void SetParentFullPathName(const std::string& fullFileName);
  void AboutBox();

  // IConnectionPointContainer
  platform::com::HRESULT EnumConnectionPoints(platform::com::IEnumConnectionPoints** out) override;
  platform::com::HRESULT FindConnectionPoint(const platform::com::IID& riid,
                                             platform::com::IConnectionPoint** out) override;

  // IObjectSafety: the control is safe for untrusted callers and data on every interface it
  // has; nothing is stored.
  platform::com::HRESULT GetInterfaceSafetyOptions(const platform::com::IID& riid, uint32_t* supported,
                                                   uint32_t* enabled) override;
  platform::com::HRESULT SetInterfaceSafetyOptions(const platform::com::IID& riid, uint32_t optionSetMask,
                                                   uint32_t enabledOptions) override;

  // Window side, on the window thread.
  // The hand-off's receiving end: kind 1 raises UpdateSelf(text1, text2), 2 SendStatus(text1),
  // 4 UpdateResult(number); any other kind raises nothing.
  void OnWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number);
  // Timer id 1 is the run's progress timer; other ids do nothing.
  void OnTimer(uint32_t id);
  // The tray menu's "退出": Cancel, then UpdateResult 5.
  void OnTrayExit();
  // The "Properties" verb: the property page, modally.
  void ShowProperties();
  // Paints the control into (0, 0, width, height).
  void OnDraw(cairo_t* cr, double width, double height);
  // Moves the control's version (1.0, as "_Version" = 0x00010000); no other property persists.
  void DoPropExchange(PropertyExchange& px);
  // The offer of the update run: shows the notifier (created on first use) with the run's
  // detail page behind its link; false when there is no window to show it in.
  bool ShowOffer(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs);
  TrayIcon& Tray() { return *tray_; }

  void FireUpdateSelf(const std::string& fromFile, const std::string& toFile);
  void FireSendStatus(const std::string& status);
  void FireDownloadProgress(long progress, const std::string& fileName);
  void FireUpdateResult(long result);

  // For tests and the host: the page's state, the last run's own (null before the first run),
  // the run handles, the window, and the site of the state the timer and Cancel act on.
  const std::shared_ptr<UpdateControlState>& State() const { return entry_.state; }
  const std::shared_ptr<UpdateControlState>& RunState() const { return entry_.runState; }
  RunHandles& Run() { return entry_.run; }
  ControlWindow& Window() { return *window_; }
  ControlSiteImpl& Site();

  static const platform::com::TypeDesc& dispatchType();
  static const platform::com::TypeDesc& classType();
  static const platform::com::TypeLibrary* typeLibrary();
  static platform::com::ModuleState* moduleState();
  static const platform::com::DispatchTable<KwoUpgradeControl>& dispatchTable();

 private:
  // A state with a site and a downloader of its own; with `page`, a run's copy of what the page
  // set (the telemetry reports stay the control's one UpdateLog).
  std::shared_ptr<UpdateControlState> NewState(const UpdateControlState* page);

  platform::com::ModuleLock lock_;
  platform::com::ConnectionPoint events_;
  std::shared_ptr<ControlWindow> window_;
  std::shared_ptr<ControlLink> link_;
  UpdateEntry entry_;
  std::unique_ptr<TaskbarNotifier> notifier_;
  std::unique_ptr<TrayIcon> tray_;
};

// The class factory's creation function.
platform::com::HRESULT CreateKwoUpgradeControl(const platform::com::IID& riid, void** out);

}  // namespace kwoupgrade
