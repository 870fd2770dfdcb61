/*
 * Gives engine tests a whole update control in one process. FakeSite turns each call the engine
 * makes on its window side into a text event, kept in order. TelemetryCapture deciphers the
 * datagrams that the loopback log servers receive into upgrade records. UpdateFixture builds the
 * folders, configuration, clock and shared state, writes descriptors and cabinets into the web
 * root, and drives RunUpdate on a worker thread. A test writes descriptors and the local version
 * first, then calls run (or prepare, startRun and waitForRun), then checks site(), telemetry(),
 * the trace and the registry.
 */
#include "support/update_fixture.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/process/module_path.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_mutex.h"
#include "platform/text/text.h"
#include "support/child_process.h"
#include "support/tab_fields.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/integrity.h"
#include "updatecontrol/transfer/record_cipher.h"
#include "updatecontrol/transfer/update_log.h"

namespace testsupport {

using namespace kwoupgrade;

namespace reg = platform::registry;

// ---------------------------------------------------------------------------------------------
// FakeSite

void FakeSite::record(const std::string& event) {
  {
    // The lock covers only the append. onEvent runs after it is released, so a callback may call
    // events() or eventsOf() without locking the same non-recursive mutex twice.
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event);
  }
  if (onEvent) onEvent(event);
}

void FakeSite::RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) {
  // Only three kinds get a named form. Any other kind is kept as "Event" plus its number, so an
  // unexpected event still shows in events().
  switch (kind) {
    case kEventUpdateSelf:
      record("UpdateSelf:" + text1 + "|" + text2);
      break;
    case kEventSendStatus:
      record("SendStatus:" + text1);
      break;
    case kEventUpdateResult:
      record("UpdateResult:" + std::to_string(number));
      break;
    default:
      record("Event" + std::to_string(kind));
  }
}

void FakeSite::RaiseDownloadProgress(long progress, const std::string& fileName) {
  record("DownloadProgress:" + std::to_string(progress) + ":" + fileName);
}

void FakeSite::UpdateTrayIcon(int mode, const std::string& text) {
  record("Tray:" + std::to_string(mode) + ":" + text);
}

ControlSite::Answer FakeSite::ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons) {
  record("MessageBox:" + text + "|" + caption);
  // Only a Yes/No box gets the configurable restartAnswer; every other button set is answered Ok.
  return buttons == Buttons::YesNo ? restartAnswer : Answer::Ok;
}

// The three timing arguments are ignored. The result tells the engine whether a notifier window
// exists.
bool FakeSite::ShowNotifier(const std::string& text, uint32_t, uint32_t, uint32_t) {
  record("Notifier:" + text);
  return notifierShown;
}

void FakeSite::StartProgressTimer() { record("TimerStart"); }
void FakeSite::StopProgressTimer() { record("TimerStop"); }
void FakeSite::KillVeltraPlayer() { record("KillPlayer"); }

std::vector<std::string> FakeSite::events() const {
  std::lock_guard<std::mutex> hold(lock_);
  // Returns a copy taken under the lock, so callers can scan it while the worker keeps recording.
  return events_;
}

std::vector<std::string> FakeSite::eventsOf(const std::string& prefix) const {
  std::vector<std::string> out;
  // rfind(prefix, 0) can only match at position 0, so it returns 0 exactly when the event starts
  // with prefix.
  for (const std::string& e : events())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

std::vector<std::string> FakeSite::pageEvents() const {
  std::vector<std::string> out;
  // Keeps the four page event kinds in their recorded order and drops tray, notifier, message box,
  // timer and player events.
  for (const std::string& e : events())
    if (e.rfind("SendStatus:", 0) == 0 || e.rfind("UpdateResult:", 0) == 0 || e.rfind("UpdateSelf:", 0) == 0 ||
        e.rfind("DownloadProgress:", 0) == 0)
      out.push_back(e);
  return out;
}

void FakeSite::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  events_.clear();
}

// ---------------------------------------------------------------------------------------------
// TelemetryCapture

void TelemetryCapture::drain(int waitMs) {
  // Each datagram received within waitMs is cut to a whole number of 8-byte blocks before
  // deciphering (27 bytes become 24). The plaintext is then cut at its first NUL, converted from
  // ANSI and split on tabs.
  for (const Datagram& d : servers_.primary().receive(std::chrono::milliseconds(waitMs))) {
    std::vector<uint8_t> bytes(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(d.bytes.size() / 8 * 8));
    std::vector<uint8_t> plain(bytes.size(), 0);
    recordcipher::decipherRecord(recordcipher::makeRecordKey(), bytes.data(), plain.data(), bytes.size());
    std::string ansi(plain.begin(), plain.end());
    std::vector<std::string> fields = splitTabs(platform::fromAnsi(ansi.substr(0, ansi.find('\0'))));
    // Only upgrade records are kept: at least four fields, with field 1 beginning "upgradeinfo#".
    // The tag is field 1 after those 12 characters, the extra text is field 3 and the product
    // version is field 2.
    if (fields.size() < 4 || fields[1].rfind("upgradeinfo#", 0) != 0) continue;
    received_.push_back({fields[1].substr(12), fields[3], fields[2]});
  }
  // What the secondary received is the same again.
  servers_.secondary().receive();
}

// received_ grows across calls, so each call returns every record seen so far, with newly drained
// ones at the end.
std::vector<UpgradeRecord> TelemetryCapture::records(int waitMs) {
  drain(waitMs);
  return received_;
}

std::vector<std::string> TelemetryCapture::tags(int waitMs) {
  std::vector<std::string> out;
  for (const UpgradeRecord& r : records(waitMs)) out.push_back(r.tag);
  return out;
}

bool TelemetryCapture::waitForTag(const std::string& tag, int limitMs) {
  return waitUntil(
      [&] {
        // Each poll drains for only 5 ms, so waitUntil can check its own limit often.
        for (const UpgradeRecord& r : records(5))
          if (r.tag == tag) return true;
        return false;
      },
      limitMs);
}

// ---------------------------------------------------------------------------------------------
// UpdateFixture

UpdateFixture::UpdateFixture() {
  namespace fs = std::filesystem;
  for (const std::string& folder : {controlFolder(), productFolder(), webRoot(), desktopFolder()})
    fs::create_directories(folder);
  // The trace file of the "host program" in the temporary folder, switched on.
  platform::setExecutablePathForTesting(root() + "host.exe");
  // host.ini beside the host.exe path set just above switches the trace on; traceText reads the
  // trace back as host.log in the same folder.
  writeFile(root() + "host.ini", "[Log]\r\nLog=1\r\n");
  // Both log-server ports are the single loopback port TelemetryCapture listens on. The common
  // desktop is redirected into the temporary folder.
  writeFile(controlFolder() + "KwoUpgrade.conf",
                         "[LogServers]\r\nPrimary=127.0.0.1\r\nSecondary=127.0.0.2\r\nInstallPort=" +
                             std::to_string(telemetry_.port()) + "\r\nUpgradePort=" + std::to_string(telemetry_.port()) +
                             "\r\n[Desktop]\r\nCommonDesktop=" + desktopFolder() + "\r\n");
  // Platform time comes from the fixture's virtual clock until the destructor unsets it, which
  // happens before clock_ itself is destroyed.
  platform::setClock(&clock_);
  ResetOfferForTesting();
  ResetProgressTimerForTesting();

  // The state is held by shared pointer because the worker lambda in startRun keeps its own copy.
  // The log takes the control folder and a fixed version string from the context.
  site_ = std::make_shared<FakeSite>();
  state_ = std::make_shared<UpdateControlState>();
  state_->downloader = std::make_shared<HttpDownloader>();
  ControlContext context;
  context.folder = controlFolder();
  context.version = [] { return std::string("3.0.2.61"); };
  state_->log = std::make_shared<UpdateLog>(context);
  state_->site = site_;
}

// Teardown runs in order. Stop is requested and the downloader aborted, so a run blocked in a
// transfer can return. The worker is joined before the log thread is stopped and before the clock
// and executable path are unset.
UpdateFixture::~UpdateFixture() {
  if (handles_.updateThread) {
    handles_.updateThread->RequestStop();
    if (state_->downloader) state_->downloader->Abort();
    handles_.updateThread->Join();
  }
  if (state_->log) state_->log->StopLogThread(0);
  // Waits up to 5 s of real time until no log thread is alive.
  waitUntil([] { return UpdateLog::liveLogThreads() == 0; }, 5000);
  nginx_.reset();
  platform::setClock(nullptr);
  platform::setExecutablePathForTesting("");
}

NginxSite& UpdateFixture::nginx() {
  // nginx starts only on first use, serving the web root with /slow/ limited to "256k".
  if (!nginx_) nginx_ = std::make_unique<NginxSite>(webRoot(), "256k");
  return *nginx_;
}

std::string UpdateFixture::url(const std::string& name) { return nginx().url("/" + name); }

bool UpdateFixture::makeCabinet(const std::string& name, const std::vector<std::pair<std::string, std::string>>& members,
                                bool compress) {
  namespace fs = std::filesystem;
  // Each cabinet gets its own work folder, cleared first ("cab-A.cab/" for name "A.cab"). gcab
  // runs inside that folder, so the member names stored in the cabinet are the relative paths
  // given.
  std::string work = root() + "cab-" + name + "/";
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<std::string> gcab{"gcab", compress ? "-cz" : "-c", webRoot() + name};
  for (const auto& [member, bytes] : members) {
    fs::create_directories(fs::path(work + member).parent_path());
    writeFile(work + member, bytes);
    gcab.push_back(member);
  }
  // gcab gets one minute. The work folder is removed whatever the outcome, and only exit code 0
  // counts as success.
  const int made = runProgram(gcab, {}, std::chrono::minutes(1), work).exitCode;
  fs::remove_all(work);
  return made == 0;
}

void UpdateFixture::writeDescriptor(const std::string& name, const std::vector<std::string>& global,
                                    const std::vector<Module>& modules) {
  // CRLF text, converted to ANSI only when written. [Add] lists every module's key and version
  // before any module section.
  std::string text = "[Global]\r\n";
  for (const std::string& line : global) text += line + "\r\n";
  text += "[Add]\r\n";
  for (const Module& m : modules) text += m.key + "=" + m.version + "\r\n";
  for (const Module& m : modules) {
    std::string url = m.url;
    // A module without its own URL gets a cabinet of its content under its key, plus any extra
    // members. The cabinet is uncompressed when the module is slow and then served under slow/. A
    // gcab failure throws.
    if (url.empty()) {
      std::vector<std::pair<std::string, std::string>> members{{m.key, m.content}};
      members.insert(members.end(), m.extraMembers.begin(), m.extraMembers.end());
      if (!makeCabinet(m.key + ".cab", members, !m.slow)) throw std::runtime_error("gcab failed for " + m.key);
      url = this->url((m.slow ? "slow/" : "") + m.key + ".cab");
    }
    text += "[" + m.key + "]\r\n";
    if (!m.subPath.empty()) text += "SubPath=" + m.subPath + "\r\n";
    text += "Type=" + std::to_string(m.type) + "\r\nUrl=" + url + "\r\nreg=" + std::to_string(m.reg) + "\r\n";
    // A hash is written only for a cabinet built here. If the file cannot be hashed, the value is
    // left empty.
    if (m.withSha256 && m.url.empty())
      text += "Sha256=" + integrity::FileSha256Hex(webRoot() + m.key + ".cab").value_or("") + "\r\n";
  }
  writeFile(webRoot() + name, platform::toAnsi(text));
}

void UpdateFixture::setLocalVersion(const std::string& version) {
  writeFile(localIni(), "[Global]\r\nTotalVersion=" + version + "\r\n");
}

// Only fills state fields and starts nothing, so it may be called again before startRun.
void UpdateFixture::prepare(const std::string& descriptor, int16_t mode) {
  state_->localIniPath = localIni();
  state_->remoteIniUrl = url(descriptor);
  state_->mode = mode;
  state_->iniFolder = productFolder();
  state_->controlFolder = controlFolder();
}

void UpdateFixture::startRun() {
  // The guard name joins the process id with a counter that only rises (e.g.
  // "kwo-engine-test-4242-3"), so it differs between fixtures and between test processes.
  static std::atomic<int> serial{0};
  std::string name = "kwo-engine-test-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  handles_.guardMutex = std::make_shared<RunGuard>(platform::sync::NamedMutex::create(name, true));
  handles_.updateThread = std::make_shared<UpdateWorker>();
  // The state gets the worker's stop token before Start, so RunUpdate sees the token that the
  // destructor's RequestStop triggers.
  state_->stop = handles_.updateThread->StopToken();
  workerReleased_->store(false);
  handles_.updateThread->Start(
      [state = state_, guard = handles_.guardMutex, released = workerReleased_] {
        RunUpdate(*state);
        released->store(guard->Release());
      });
}

bool UpdateFixture::waitForRun(std::chrono::milliseconds limit) {
  if (!handles_.updateThread) return true;
  std::shared_ptr<UpdateWorker> worker = handles_.updateThread;
  // Joins only after Ended(). On timeout the worker is left running and the destructor stops it.
  bool ended = waitUntil([&] { return worker->Ended(); }, static_cast<int>(limit.count()));
  if (ended) worker->Join();
  return ended;
}

std::vector<long> UpdateFixture::run(const std::string& descriptor, int16_t mode) {
  prepare(descriptor, mode);
  startRun();
  if (!waitForRun()) throw std::runtime_error("the run did not end");
  std::vector<long> results;
  // Parses each "UpdateResult:<n>" from position 13, the prefix's length ("UpdateResult:0" gives
  // 0). std::stol throws if the rest is not a number.
  for (const std::string& e : site_->eventsOf("UpdateResult:")) results.push_back(std::stol(e.substr(13)));
  return results;
}

std::string UpdateFixture::traceText() const {
  return platform::fromAnsi(readFile(root() + "host.log"));
}

bool UpdateFixture::keyExists(const std::string& path) {
  reg::Key key;
  return reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Query, key) == reg::kSuccess;
}

std::string UpdateFixture::readRegistryText(const std::string& path, const std::string& name) {
  reg::Key key;
  // Returns marker texts instead of throwing, so a test can compare them directly: "<no key>" when
  // the key cannot be opened, "<no value>" when the value cannot be read.
  if (reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Query, key) != reg::kSuccess) return "<no key>";
  std::string value;
  if (key.queryString(name, value) != reg::kSuccess) return "<no value>";
  return value;
}

void UpdateFixture::writeRegistryText(const std::string& path, const std::string& name, const std::string& value) {
  reg::Key key;
  // Creates the key when absent. Any failure throws, so a test never goes on with a value that was
  // not written.
  if (reg::Key::create(reg::Hive::LocalMachine, path, reg::Access::Full, key) != reg::kSuccess ||
      key.setString(name, value) != reg::kSuccess)
    throw std::runtime_error("cannot write the registry store");
}

}  // namespace testsupport
