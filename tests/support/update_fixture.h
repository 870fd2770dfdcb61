// A whole update control for engine tests, without the COM host: the shared state with a real
// downloader and telemetry sender, a fake window side that records every event in order, a
// control folder and a web root in a temporary folder, a private registry store, the trace
// file switched on, loopback log servers and a virtual clock. Descriptors are written into the
// web root (served by nginx) and modules are packed into cabinets with gcab.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/time/virtual_clock.h"
#include "support/nginx_site.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"
#include "support/udp_collector.h"
#include "support/update_module.h"
#include "support/wait_until.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/engine/progress_timer.h"

namespace testsupport {

// The window side of the control: records what the engine asks of it, as text, in order.
//   "SendStatus:<text>"  "UpdateResult:<n>"  "UpdateSelf:<from>|<to>"  "Event<kind>"
//   "DownloadProgress:<n>:<file>"  "Tray:<mode>:<text>"  "Notifier:<text>"
//   "MessageBox:<text>|<caption>"  "TimerStart"  "TimerStop"  "KillPlayer"
class FakeSite : public kwoupgrade::ControlSite {
 public:
  void RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) override;
  void RaiseDownloadProgress(long progress, const std::string& fileName) override;
  void UpdateTrayIcon(int mode, const std::string& text) override;
  Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons) override;
  bool ShowNotifier(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) override;
  void StartProgressTimer() override;
  void StopProgressTimer() override;
  void KillVeltraPlayer() override;

  // Also records an event raised directly on the window thread.
  void record(const std::string& event);

  std::vector<std::string> events() const;
  // The events that start with `prefix`.
  std::vector<std::string> eventsOf(const std::string& prefix) const;
  // The events that are page events (SendStatus, UpdateResult, UpdateSelf, DownloadProgress).
  std::vector<std::string> pageEvents() const;
  void clear();

  // What ShowNotifier returns (false: the control has no notifier window) and what the restart
  // question is answered.
  bool notifierShown = false;
  Answer restartAnswer = Answer::No;
  // Called after each recorded event, on the thread that raised it.
  std::function<void(const std::string&)> onEvent;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> events_;
};

// One upgrade-information record as the log servers receive it.
struct UpgradeRecord {
  std::string tag;    // without "upgradeinfo#"
  std::string extra;  // field 3
  std::string productVersion;
};

// The two log servers on loopback (127.0.0.1 is the primary; what the secondary, 127.0.0.2,
// receives is dropped, so each record is seen once).
class TelemetryCapture {
 public:
  uint16_t port() const { return servers_.port(); }
  // Every upgrade-information record received so far (waits up to `waitMs` real time for more).
  std::vector<UpgradeRecord> records(int waitMs = 50);
  std::vector<std::string> tags(int waitMs = 50);
  // Waits (real time, bounded) until a record with `tag` has arrived.
  bool waitForTag(const std::string& tag, int limitMs = 5000);

 private:
  void drain(int waitMs);
  UdpCollectorPair servers_;
  std::vector<UpgradeRecord> received_;
};

class UpdateFixture {
 public:
  UpdateFixture();
  ~UpdateFixture();
  UpdateFixture(const UpdateFixture&) = delete;
  UpdateFixture& operator=(const UpdateFixture&) = delete;

  // Folders, each ending in '/'.
  const std::string& root() const { return dir_.path(); }
  std::string controlFolder() const { return root() + "control/"; }
  std::string productFolder() const { return root() + "product/"; }  // local descriptor folder
  std::string webRoot() const { return root() + "www/"; }
  std::string desktopFolder() const { return root() + "desktop/"; }
  std::string localIni() const { return productFolder() + "player_update.ini"; }
  std::string stagingFolder() const { return controlFolder() + "MyTemp/player_update/"; }

  NginxSite& nginx();
  // The URL of a file of the web root.
  std::string url(const std::string& name);

  // Packs `members` (name -> bytes) into webRoot()/name with gcab, compressed unless told.
  // False when gcab failed.
  bool makeCabinet(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                   bool compress = true);
  // Writes the remote descriptor `name` into the web root: [Global] with `global` lines
  // ("key=value"), [Add] and one section per module; each module without a URL gets a cabinet
  // "<key>.cab" in the web root (a slow module's fetched through /slow/), and its hash when the
  // module asks for one.
  void writeDescriptor(const std::string& name, const std::vector<std::string>& global,
                       const std::vector<Module>& modules);
  // The local descriptor's [Global] TotalVersion.
  void setLocalVersion(const std::string& version);

  // The state of the control, set for a run of `descriptor` (a name in the web root).
  kwoupgrade::UpdateControlState& state() { return *state_; }
  std::shared_ptr<kwoupgrade::UpdateControlState> sharedState() { return state_; }
  FakeSite& site() { return *site_; }
  TelemetryCapture& telemetry() { return telemetry_; }
  platform::VirtualClock& clock() { return clock_; }
  kwoupgrade::RunHandles& handles() { return handles_; }

  // Sets the fields Update would set for `descriptor` and `mode`.
  void prepare(const std::string& descriptor, int16_t mode);
  // Takes a fresh guard and starts RunUpdate on a worker, as the host's UpdateThreadProc does:
  // the worker releases the guard when the run returns.
  void startRun();
  // Waits (real time, bounded) for the worker to end; false when it did not.
  bool waitForRun(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // prepare + startRun + waitForRun; the UpdateResult values raised.
  std::vector<long> run(const std::string& descriptor, int16_t mode);
  // Whether the worker's own guard release was the one that closed the guard.
  bool workerReleasedGuard() const { return workerReleased_->load(); }

  std::string traceText() const;

  // Registry helpers (HKEY_LOCAL_MACHINE).
  static bool keyExists(const std::string& path);
  static std::string readRegistryText(const std::string& path, const std::string& name);
  static void writeRegistryText(const std::string& path, const std::string& name, const std::string& value);

 private:
  TempDir dir_;
  PrivateRegistry registry_{dir_.file("registry.db")};
  platform::VirtualClock clock_;
  std::unique_ptr<NginxSite> nginx_;
  TelemetryCapture telemetry_;
  std::shared_ptr<FakeSite> site_;
  std::shared_ptr<kwoupgrade::UpdateControlState> state_;
  kwoupgrade::RunHandles handles_;
  std::shared_ptr<std::atomic<bool>> workerReleased_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace testsupport
