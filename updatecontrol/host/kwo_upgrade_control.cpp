/*
 * Implements the scripting control. Its methods forward to the update engine with the control's
 * UpdateEntry, and its window-side handlers turn worker requests, timer ticks and the tray exit
 * into events on its one connection point. Each UpdateControlState gets its own ControlSiteImpl
 * that shares this control's window and link, which is how worker requests come back to this
 * object. A run's state is made from the page's state through newRunState. Destruction clears the
 * link first, then cancels the active run directly, removes the tray icon and disconnects the
 * sinks.
 */
#include "updatecontrol/host/kwo_upgrade_control.h"

#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/version_query.h"
#include "updatecontrol/engine/versions.h"
#include "updatecontrol/ui/about_box.h"
#include "updatecontrol/ui/control_drawing.h"
#include "updatecontrol/host/control_site.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/ui/property_page.h"
#include "updatecontrol/ui/taskbar_notifier.h"
#include "updatecontrol/ui/tray_icon.h"
#include "updatecontrol/host/type_info.h"
#include "updatecontrol/host/window_thread.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/system/machine_ids.h"
#include "updatecontrol/system/process_control.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

using namespace platform::com;

namespace {

constexpr uint32_t kSafeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
constexpr int32_t kControlVersion = 0x00010000;  // 1.0: major in the high word

}  // namespace

KwoUpgradeControl::KwoUpgradeControl()
    : lock_(&KwoModule()),
      events_(this, kDKwoUpgradeEventsIid),
      window_(std::make_shared<ControlWindow>()),
      link_(std::make_shared<ControlLink>(this)) {
  // The page's own state has to exist before the tray icon below, because the icon takes its
  // companyName. Later runs get their state through newRunState, which copies from the page's
  // state.
  entry_.state = NewState(nullptr);
  entry_.newRunState = [this](const UpdateControlState& page) { return NewState(&page); };
  // The tray's exit callback routes to OnTrayExit. The last argument is false when
  // HeadlessForced() is true.
  tray_ = std::make_unique<TrayIcon>(entry_.state->companyName, [this] { OnTrayExit(); }, !HeadlessForced());
}

KwoUpgradeControl::~KwoUpgradeControl() {
  notifier_.reset();
  // From here on the site does nothing for this control: what Cancel asks of the window side
  // is done directly below.
  link_->control.store(nullptr);
  // Cancel acts on the active state, meaning the last run's state or else the page's. Because the
  // link is already cleared, any site requests it makes do nothing.
  kwoupgrade::Cancel(entry_.activeState(), entry_.run);
  tray_->UpdateTrayIcon(tray::kRemove, "");
  events_.disconnectAll();
}

// With page null, the state gets a fresh UpdateLog and default settings. With a page, it copies
// eight settings from it and shares its log.
std::shared_ptr<UpdateControlState> KwoUpgradeControl::NewState(const UpdateControlState* page) {
  auto state = std::make_shared<UpdateControlState>();
  // The site holds its state weakly while the state holds the site strongly, so there is no
  // ownership cycle between them.
  state->site = std::make_shared<ControlSiteImpl>(window_, link_, state);
  state->downloader = std::make_shared<HttpDownloader>();
  // For example, two runs started from the same page both report through the page's single
  // UpdateLog.
  state->log = page ? page->log : std::make_shared<UpdateLog>();
  if (page) {
    state->localIniPath = page->localIniPath;
    state->remoteIniUrl = page->remoteIniUrl;
    state->detailUrl = page->detailUrl;
    state->parentFullPathName = page->parentFullPathName;
    state->mode = page->mode;
    state->restartMediaPrograms = page->restartMediaPrograms;
    state->controlFolder = page->controlFolder;
    state->iniFolder = page->iniFolder;
  }
  return state;
}

// The cast holds because NewState always installs a ControlSiteImpl.
ControlSiteImpl& KwoUpgradeControl::Site() { return static_cast<ControlSiteImpl&>(*entry_.activeState().site); }

bool KwoUpgradeControl::Update(const std::string& localIni, const std::string& remoteUrl, const std::string& detailUrl,
                             int16_t mode) {
  // StartUpdate decides whether a run starts, and its bool is returned to the script unchanged.
  return StartUpdate(entry_, localIni, remoteUrl, detailUrl, mode);
}

std::string KwoUpgradeControl::CheckNewVersion(const std::string& localIni, const std::string& remoteUrl, int16_t mode) {
  // This runs synchronously on the page state. Because scripting calls run on the window thread,
  // the status callback can raise SendStatus directly.
  return kwoupgrade::CheckNewVersion(*entry_.state, localIni, remoteUrl, mode,
                           [this](const std::string& status) { FireSendStatus(status); });
}

int32_t KwoUpgradeControl::UpdateLocal(const std::string& remoteUrl) {
  return static_cast<int32_t>(kwoupgrade::UpdateLocal(*entry_.state, remoteUrl));
}

// This acts on the same state the progress timer uses, so the run that is ticking is the one that
// gets cancelled.
void KwoUpgradeControl::Cancel() { kwoupgrade::Cancel(entry_.activeState(), entry_.run); }

int32_t KwoUpgradeControl::RegisterReplaceFile(const std::string& remoteUrl, int16_t runMode) {
  return static_cast<int32_t>(kwoupgrade::RegisterReplaceFile(*entry_.state, remoteUrl, runMode));
}

// All runs share this log, so a page's SendLog and a run's telemetry go through the same object.
int32_t KwoUpgradeControl::SendLog(const std::string& text) { return static_cast<int32_t>(entry_.state->log->SendLog(text)); }

int32_t KwoUpgradeControl::UpdateLocalEx(const std::string& localIni, const std::string& remoteUrl) {
  return static_cast<int32_t>(kwoupgrade::UpdateLocalEx(*entry_.state, localIni, remoteUrl));
}

std::string KwoUpgradeControl::GetMacID() { return kwoupgrade::GetMacID(); }

std::string KwoUpgradeControl::GetHDID() { return kwoupgrade::GetHDID(); }

bool KwoUpgradeControl::KillZovAviv() { return kwoupgrade::KillZovAviv(*entry_.state); }

std::string KwoUpgradeControl::GetLocalBaseVersion() { return kwoupgrade::GetLocalBaseVersion(ControlFolderOf(*entry_.state)); }

void KwoUpgradeControl::SetParentFullPathName(const std::string& fullFileName) {
  entry_.state->parentFullPathName = fullFileName;
}

void KwoUpgradeControl::AboutBox() { ShowAboutBox(); }

HRESULT KwoUpgradeControl::EnumConnectionPoints(IEnumConnectionPoints**) { return E_NOTIMPL; }

HRESULT KwoUpgradeControl::FindConnectionPoint(const IID& riid, IConnectionPoint** out) {
  return findConnectionPoint({&events_}, riid, out);
}

HRESULT KwoUpgradeControl::GetInterfaceSafetyOptions(const IID& riid, uint32_t* supported, uint32_t* enabled) {
  if (!supported || !enabled) return E_POINTER;
  void* found = nullptr;
  // QueryInterface only tests whether riid is implemented; the found reference is released at
  // once.
  HRESULT hr = QueryInterface(riid, &found);
  if (SUCCEEDED(hr)) static_cast<IUnknown*>(found)->Release();
  *supported = kSafeOptions;
  *enabled = kSafeOptions;
  // Both flags are written whatever riid was, while the return value is QueryInterface's own
  // result.
  return hr;
}

HRESULT KwoUpgradeControl::SetInterfaceSafetyOptions(const IID& riid, uint32_t optionSetMask, uint32_t enabledOptions) {
  void* found = nullptr;
  if (FAILED(QueryInterface(riid, &found))) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->Release();
  // Any bit outside the two safe flags is refused first.
  if ((optionSetMask & ~kSafeOptions) != 0) return E_FAIL;
  // Every requested bit must also be enabled. For example, mask CALLER with enabled CALLER passes,
  // giving S_OK, but mask CALLER with enabled 0 gives 0 != CALLER and so E_FAIL.
  if ((optionSetMask & enabledOptions & kSafeOptions) != optionSetMask) return E_FAIL;
  return S_OK;
}

void KwoUpgradeControl::OnWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) {
  switch (kind) {
    case kEventUpdateSelf:
      FireUpdateSelf(text1, text2);
      break;
    case kEventSendStatus:
      FireSendStatus(text1);
      break;
    case kEventUpdateResult:
      FireUpdateResult(number);
      break;
    default:
      break;
  }
}

void KwoUpgradeControl::OnTimer(uint32_t id) {
  if (id != kProgressTimerId) return;
  // The engine's timer step runs on the active state and the run handles, and its result callback
  // raises UpdateResult.
  kwoupgrade::OnTimer(entry_.activeState(), entry_.run, [this](long result) { FireUpdateResult(result); });
}

void KwoUpgradeControl::OnTrayExit() {
  Cancel();
  // The 5 is raised after the cancel, whether or not a run was active.
  FireUpdateResult(5);
}

void KwoUpgradeControl::ShowProperties() {
  ComPtr<KwoUpgradePropertyPage> page =
      ComPtr<KwoUpgradePropertyPage>::adopt(new KwoUpgradePropertyPage(moduleState()));
  page->Show();
}

void KwoUpgradeControl::OnDraw(cairo_t* cr, double width, double height) { DrawControl(cr, 0, 0, width, height); }

void KwoUpgradeControl::DoPropExchange(PropertyExchange& px) {
  // Only the version is exchanged; a loaded one is accepted whatever it says.
  if (!px.loading) px.values["_Version"] = kControlVersion;
}

bool KwoUpgradeControl::ShowOffer(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) {
  // The notifier is created on the first offer and reused by later ones.
  if (!notifier_) notifier_ = std::make_unique<TaskbarNotifier>(TaskbarNotifier::Look{}, !HeadlessForced());
  // The detail URL and answer handler are set again on each call, so a newer run's detailUrl
  // replaces an older one.
  notifier_->SetDetailUrl(entry_.activeState().detailUrl);
  notifier_->onAnswer = [] { PulseOfferAnswer(); };
  return notifier_->Show(text, appearMs, stayMs, hideMs);
}

void KwoUpgradeControl::FireUpdateSelf(const std::string& fromFile, const std::string& toFile) {
  events_.fire(kEventIdUpdateSelf, {Variant::fromUtf8(fromFile), Variant::fromUtf8(toFile)});
}

void KwoUpgradeControl::FireSendStatus(const std::string& status) {
  events_.fire(kEventIdSendStatus, {Variant::fromUtf8(status)});
}

void KwoUpgradeControl::FireDownloadProgress(long progress, const std::string& fileName) {
  // Progress is narrowed to 32 bits for the event's Variant.
  events_.fire(kEventIdDownloadProgress, {Variant(static_cast<int32_t>(progress)), Variant::fromUtf8(fileName)});
}

void KwoUpgradeControl::FireUpdateResult(long result) {
  events_.fire(kEventIdUpdateResult, {Variant(static_cast<int32_t>(result))});
}

const TypeDesc& KwoUpgradeControl::dispatchType() { return KwoUpgradeDispatchType(); }
const TypeDesc& KwoUpgradeControl::classType() { return KwoUpgradeClassType(); }
const TypeLibrary* KwoUpgradeControl::typeLibrary() { return &KwoUpgradeTypeLibrary(); }
ModuleState* KwoUpgradeControl::moduleState() { return &KwoModule(); }

const DispatchTable<KwoUpgradeControl>& KwoUpgradeControl::dispatchTable() {
  using T = DispatchTable<KwoUpgradeControl>;
  // The static table is built once, on the first call, and pairs each scripting method with its
  // DISPID.
  static const T table{
      T::method<&KwoUpgradeControl::Update>(kDispUpdate),
      T::method<&KwoUpgradeControl::CheckNewVersion>(kDispCheckNewVersion),
      T::method<&KwoUpgradeControl::UpdateLocal>(kDispUpdateLocal),
      T::method<&KwoUpgradeControl::Cancel>(kDispCancel),
      T::method<&KwoUpgradeControl::RegisterReplaceFile>(kDispRegisterReplaceFile),
      T::method<&KwoUpgradeControl::SendLog>(kDispSendLog),
      T::method<&KwoUpgradeControl::UpdateLocalEx>(kDispUpdateLocalEx),
      T::method<&KwoUpgradeControl::GetMacID>(kDispGetMacID),
      T::method<&KwoUpgradeControl::GetHDID>(kDispGetHDID),
      T::method<&KwoUpgradeControl::KillZovAviv>(kDispKillZovAviv),
      T::method<&KwoUpgradeControl::GetLocalBaseVersion>(kDispGetLocalBaseVersion),
      T::method<&KwoUpgradeControl::SetParentFullPathName>(kDispSetParentFullPathName),
      T::method<&KwoUpgradeControl::AboutBox>(kDispAboutBox),
  };
  return table;
}

HRESULT CreateKwoUpgradeControl(const IID& riid, void** out) { return createObject<KwoUpgradeControl>(riid, out); }

}  // namespace kwoupgrade
