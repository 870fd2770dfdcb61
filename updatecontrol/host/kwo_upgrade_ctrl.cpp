/*
 * Implements the scripting control. Its methods forward to the global update engine functions,
 * always passing the control's current state, and its window-side handlers turn worker requests,
 * timer ticks and the tray exit into events on its one connection point. Each UpdateControlState
 * gets its own ControlSiteImpl that shares this control's window and link, which is how worker
 * requests come back to this object. A replacement state comes from renewState, which carries six
 * settings and the UpdateLog over from the previous state. Destruction clears the link first, so
 * site requests stop before Cancel and the tray removal run directly.
 */
#include "updatecontrol/host/kwo_upgrade_ctrl.h"

#include "updatecontrol/engine/descriptors.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/version_query.h"
#include "updatecontrol/engine/versions.h"
#include "updatecontrol/host/about_box.h"
#include "updatecontrol/host/control_drawing.h"
#include "updatecontrol/host/control_site.h"
#include "updatecontrol/host/display.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/host/prop_page.h"
#include "updatecontrol/host/taskbar_notifier.h"
#include "updatecontrol/host/tray_icon.h"
#include "updatecontrol/host/type_info.h"
#include "updatecontrol/host/window_thread.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/system/machine_ids.h"
#include "updatecontrol/system/process_control.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/update_log.h"

using namespace platform::com;

namespace {

constexpr uint32_t kSafeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
constexpr int32_t kControlVersion = 0x00010000;  // 1.0: major in the high word

}  // namespace

CKwoUpgradeCtrl::CKwoUpgradeCtrl()
    : lock_(&KwoModule()),
      events_(this, kDKwoUpgradeEventsIid),
      window_(std::make_shared<ControlWindow>()),
      link_(std::make_shared<ControlLink>(this)) {
  // The first state must exist before the tray icon, because the icon takes its companyName.
  entry_.state = NewState(nullptr);
  // renewState builds a state from the previous one. The local descriptor path and remote URL are
  // not carried over.
  entry_.renewState = [this](const UpdateControlState& previous) { return NewState(&previous); };
  // The tray's exit callback routes to OnTrayExit. The last argument is false when
  // HeadlessForced() is true.
  tray_ = std::make_unique<TrayIcon>(entry_.state->companyName, [this] { OnTrayExit(); }, !HeadlessForced());
}

CKwoUpgradeCtrl::~CKwoUpgradeCtrl() {
  // The notifier is released before the link is cleared and the run is cancelled.
  notifier_.reset();
  // From here on the site does nothing for this control: what Cancel asks of the window side
  // is done directly below.
  link_->control.store(nullptr);
  ::Cancel(*entry_.state, entry_.run);
  tray_->UpdateTrayIcon(tray::kRemove, "");
  events_.disconnectAll();
}

// With previous null, the state gets a fresh UpdateLog. Otherwise it copies six settings and
// shares the same log, so telemetry keeps one UpdateLog across renewals.
std::shared_ptr<UpdateControlState> CKwoUpgradeCtrl::NewState(const UpdateControlState* previous) {
  auto state = std::make_shared<UpdateControlState>();
  // The site holds its state weakly while the state holds the site strongly, so there is no
  // ownership cycle between them.
  state->site = std::make_shared<ControlSiteImpl>(window_, link_, state);
  // A downloader of its own: a stopped worker may still be inside the previous one.
  state->downloader = std::make_shared<HttpDownloader>();
  state->log = previous ? previous->log : std::make_shared<UpdateLog>();
  if (previous) {
    state->detailUrl = previous->detailUrl;
    state->parentFullPathName = previous->parentFullPathName;
    state->mode = previous->mode;
    state->restartMediaPrograms = previous->restartMediaPrograms;
    state->controlFolder = previous->controlFolder;
    state->iniFolder = previous->iniFolder;
  }
  return state;
}

// The cast holds because NewState always installs a ControlSiteImpl.
ControlSiteImpl& CKwoUpgradeCtrl::Site() { return static_cast<ControlSiteImpl&>(*entry_.state->site); }

bool CKwoUpgradeCtrl::Update(const std::string& localIni, const std::string& remoteUrl, const std::string& detailUrl,
                             int16_t mode) {
  // StartUpdate decides whether a run starts, and its bool is returned to the script unchanged.
  return StartUpdate(entry_, localIni, remoteUrl, detailUrl, mode);
}

std::string CKwoUpgradeCtrl::CheckNewVersion(const std::string& localIni, const std::string& remoteUrl, int16_t mode) {
  // This runs synchronously on the window thread, so the status callback raises SendStatus
  // directly.
  return ::CheckNewVersion(*entry_.state, localIni, remoteUrl, mode,
                           [this](const std::string& status) { FireSendStatus(status); });
}

int32_t CKwoUpgradeCtrl::UpdateLocal(const std::string& remoteUrl) {
  return static_cast<int32_t>(::UpdateLocal(*entry_.state, remoteUrl));
}

// This cancels through the current state and the run handles.
void CKwoUpgradeCtrl::Cancel() { ::Cancel(*entry_.state, entry_.run); }

int32_t CKwoUpgradeCtrl::RegisterReplaceFile(const std::string& remoteUrl, int16_t runMode) {
  return static_cast<int32_t>(::RegisterReplaceFile(*entry_.state, remoteUrl, runMode));
}

// Every state made by NewState shares this log.
int32_t CKwoUpgradeCtrl::SendLog(const std::string& text) { return static_cast<int32_t>(entry_.state->log->SendLog(text)); }

int32_t CKwoUpgradeCtrl::UpdateLocalEx(const std::string& localIni, const std::string& remoteUrl) {
  return static_cast<int32_t>(::UpdateLocalEx(*entry_.state, localIni, remoteUrl));
}

std::string CKwoUpgradeCtrl::GetMacID() { return ::GetMacID(); }

std::string CKwoUpgradeCtrl::GetHDID() { return ::GetHDID(); }

bool CKwoUpgradeCtrl::KillZovAviv() { return ::KillZovAviv(*entry_.state); }

// The base version is read from the control folder that ControlFolderOf derives from the current
// state.
std::string CKwoUpgradeCtrl::GetLocalBaseVersion() { return ::GetLocalBaseVersion(ControlFolderOf(*entry_.state)); }

void CKwoUpgradeCtrl::SetParentFullPathName(const std::string& fullFileName) {
  entry_.state->parentFullPathName = fullFileName;
}

void CKwoUpgradeCtrl::AboutBox() { ShowAboutBox(); }

HRESULT CKwoUpgradeCtrl::EnumConnectionPoints(IEnumConnectionPoints**) { return E_NOTIMPL; }

HRESULT CKwoUpgradeCtrl::FindConnectionPoint(const IID& riid, IConnectionPoint** out) {
  return findConnectionPoint({&events_}, riid, out);
}

HRESULT CKwoUpgradeCtrl::GetInterfaceSafetyOptions(const IID& riid, uint32_t* supported, uint32_t* enabled) {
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

HRESULT CKwoUpgradeCtrl::SetInterfaceSafetyOptions(const IID& riid, uint32_t optionSetMask, uint32_t enabledOptions) {
  void* found = nullptr;
  if (FAILED(QueryInterface(riid, &found))) return E_NOINTERFACE;
  static_cast<IUnknown*>(found)->Release();
  // Any bit outside the two safe flags is refused first.
  if ((optionSetMask & ~kSafeOptions) != 0) return E_FAIL;
  // Every requested bit must also be enabled. For example, mask DATA with enabled DATA|CALLER
  // gives DATA, so S_OK, but mask DATA with enabled CALLER gives 0, so E_FAIL.
  if ((optionSetMask & enabledOptions & kSafeOptions) != optionSetMask) return E_FAIL;
  return S_OK;
}

// The kind comes from a worker's RaiseWorkerEvent through the site. Unknown kinds fall through
// without raising anything.
void CKwoUpgradeCtrl::OnWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) {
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

// Ticks from any other timer id are ignored.
void CKwoUpgradeCtrl::OnTimer(uint32_t id) {
  if (id != kProgressTimerId) return;
  ::OnTimer(*entry_.state, entry_.run, [this](long result) { FireUpdateResult(result); });
}

void CKwoUpgradeCtrl::OnTrayExit() {
  Cancel();
  // The 5 is raised after the cancel, whether or not a run was active.
  FireUpdateResult(5);
}

void CKwoUpgradeCtrl::ShowProperties() {
  // adopt takes the new page's only reference, and the page is released when this ComPtr leaves
  // scope after Show.
  ComPtr<CKwoUpgradePropPage> page = ComPtr<CKwoUpgradePropPage>::adopt(new CKwoUpgradePropPage());
  page->Show();
}

void CKwoUpgradeCtrl::OnDraw(cairo_t* cr, double width, double height) { DrawControl(cr, 0, 0, width, height); }

void CKwoUpgradeCtrl::DoPropExchange(PropertyExchange& px) {
  // Only the version is exchanged; a loaded one is accepted whatever it says.
  if (!px.loading) px.values["_Version"] = kControlVersion;
}

bool CKwoUpgradeCtrl::ShowOffer(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) {
  // The notifier is created on the first offer and reused by later ones.
  if (!notifier_) notifier_ = std::make_unique<TaskbarNotifier>(TaskbarNotifier::Look{}, !HeadlessForced());
  // The detail URL and answer handler are set again on each call, so a later detailUrl replaces an
  // earlier one.
  notifier_->SetDetailUrl(entry_.state->detailUrl);
  notifier_->onAnswer = [] { PulseOfferAnswer(); };
  return notifier_->Show(text, appearMs, stayMs, hideMs);
}

void CKwoUpgradeCtrl::FireUpdateSelf(const std::string& fromFile, const std::string& toFile) {
  events_.fire(kEventIdUpdateSelf, {Variant::fromUtf8(fromFile), Variant::fromUtf8(toFile)});
}

void CKwoUpgradeCtrl::FireSendStatus(const std::string& status) {
  events_.fire(kEventIdSendStatus, {Variant::fromUtf8(status)});
}

void CKwoUpgradeCtrl::FireDownloadProgress(long progress, const std::string& fileName) {
  // Progress is narrowed to 32 bits for the event's Variant.
  events_.fire(kEventIdDownloadProgress, {Variant(static_cast<int32_t>(progress)), Variant::fromUtf8(fileName)});
}

void CKwoUpgradeCtrl::FireUpdateResult(long result) {
  events_.fire(kEventIdUpdateResult, {Variant(static_cast<int32_t>(result))});
}

const TypeDesc& CKwoUpgradeCtrl::dispatchType() { return KwoUpgradeDispatchType(); }
const TypeDesc& CKwoUpgradeCtrl::classType() { return KwoUpgradeClassType(); }
const TypeLibrary* CKwoUpgradeCtrl::typeLibrary() { return &KwoUpgradeTypeLibrary(); }
ModuleState* CKwoUpgradeCtrl::moduleState() { return &KwoModule(); }

const DispatchTable<CKwoUpgradeCtrl>& CKwoUpgradeCtrl::dispatchTable() {
  using T = DispatchTable<CKwoUpgradeCtrl>;
  // The static table is built once, on the first call, and pairs each scripting method with its
  // DISPID.
  static const T table{
      T::method<&CKwoUpgradeCtrl::Update>(kDispUpdate),
      T::method<&CKwoUpgradeCtrl::CheckNewVersion>(kDispCheckNewVersion),
      T::method<&CKwoUpgradeCtrl::UpdateLocal>(kDispUpdateLocal),
      T::method<&CKwoUpgradeCtrl::Cancel>(kDispCancel),
      T::method<&CKwoUpgradeCtrl::RegisterReplaceFile>(kDispRegisterReplaceFile),
      T::method<&CKwoUpgradeCtrl::SendLog>(kDispSendLog),
      T::method<&CKwoUpgradeCtrl::UpdateLocalEx>(kDispUpdateLocalEx),
      T::method<&CKwoUpgradeCtrl::GetMacID>(kDispGetMacID),
      T::method<&CKwoUpgradeCtrl::GetHDID>(kDispGetHDID),
      T::method<&CKwoUpgradeCtrl::KillZovAviv>(kDispKillZovAviv),
      T::method<&CKwoUpgradeCtrl::GetLocalBaseVersion>(kDispGetLocalBaseVersion),
      T::method<&CKwoUpgradeCtrl::SetParentFullPathName>(kDispSetParentFullPathName),
      T::method<&CKwoUpgradeCtrl::AboutBox>(kDispAboutBox),
  };
  return table;
}

// createObject builds the control and hands back the riid interface through out.
HRESULT CreateKwoUpgradeCtrl(const IID& riid, void** out) { return createObject<CKwoUpgradeCtrl>(riid, out); }
