/*
 * Sets up a whole test machine for the built control and its host: a temporary root with control,
 * host, product, desktop, web and session folders, a LoopbackSite serving the web root, a `kwoadm
 * listen` process as log server, the configuration and the control's registration. Tests then
 * write descriptors and run host scripts through runScript, startScript or startScriptUnder.
 * Afterwards they read the script output, the datagrams the listener logged, the trace file and
 * the registry. The destructor restores changed environment variables in reverse order.
 */
#include "support/update_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/udp_collector.h"
#include "updatecontrol/install/restart_request.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Every separator splits, so empty parts are kept: "a\nb\n" gives "a", "b" and "", and empty text
// gives one empty part.
std::vector<std::string> splitText(const std::string& text, const std::string& separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + separator.size();
  }
}

}  // namespace

std::vector<std::string> ScriptRun::linesOf(const std::string& prefix) const {
  std::vector<std::string> found;
  // Returns each output line that starts with prefix, with the prefix removed (prefix "x=" and
  // line "x=5" give "5").
  for (const std::string& line : splitText(out, "\n"))
    if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line.substr(prefix.size()));
  return found;
}

// Builds a failure message: the exit code, a note when the time limit killed the script, then both
// outputs.
std::string describe(const ScriptRun& run) {
  return "exit " + std::to_string(run.exitCode) + (run.timedOut ? " (killed after its time limit)" : "") +
         "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

UpdateMachine::UpdateMachine(MachinePrograms programs) : programs_(std::move(programs)) {
  for (const char* folder : {"control", "host", "product", "desktop", "www", "session"})
    fs::create_directories(root() + folder);
  ::chmod((root() + "session").c_str(), 0700);

  // XDG_RUNTIME_DIR points at the session folder made owner-only (0700) just above. Each
  // setEnvironment saves the old value for the destructor.
  setEnvironment("XDG_RUNTIME_DIR", root() + "session");
  setEnvironment("KWO_REGSERVER_MARKER", root() + "registrations.log");

  site_ = std::make_unique<LoopbackSite>(webRoot(), "256k");
  // Without a web server nothing can run, so the site's skip reason and error are copied and setup
  // stops.
  if (!site_->started()) {
    skipReason_ = site_->skipReason();
    error_ = site_->error();
    return;
  }

  std::error_code failed;
  // copy_file with an error_code does not throw. Each later copy runs only while none has failed,
  // so the message reports the first failure.
  fs::copy_file(programs_.ocx, controlFolder() + "KwoUpgrade.ocx", failed);
  // The control ships with its restart helper, built beside it.
  if (!failed)
    fs::copy_file(fs::path(programs_.ocx).parent_path() / kwoupgrade::kRestartHelperFileName,
                  controlFolder() + kwoupgrade::kRestartHelperFileName, failed);
  if (!failed) fs::copy_file(programs_.kwohost, root() + "host/kwohost", failed);
  if (failed) {
    error_ = "cannot copy the control, its restart helper or the host: " + failed.message();
    return;
  }
  // kwohost.ini beside the copied host switches its trace on; traceText reads it as
  // host/kwohost.log.
  writeFile(root() + "host/kwohost.ini", "[Log]\r\nLog=1\r\n");
  // startTelemetry sets error_ itself when it fails.
  if (!startTelemetry()) return;

  // Both log ports are the one port that kwoadm listen took. The allow list names only the site's
  // own loopback address.
  writeFile(controlFolder() + "KwoUpgrade.conf",
            "[AllowList]\r\n"
            "Loopback=" +
                site_->address() +
                "\r\n"
                "[LogServers]\r\n"
                "Primary=127.0.0.1\r\n"
                // Nothing listens there: each record is received once.
                "Secondary=" +
                site_->address() +
                "\r\n"
                "InstallPort=" +
                std::to_string(telemetryPort_) +
                "\r\n"
                "UpgradePort=" +
                std::to_string(telemetryPort_) +
                "\r\n"
                "[Desktop]\r\n"
                "CommonDesktop=" +
                desktopFolder() + "\r\n");

  // Registration gets 30 s. A failure is kept in error_ with both outputs, while the rest of the
  // setup stays in place.
  ProgramRun registered =
      runProgram({KWOADM_PATH, "register", controlFolder() + "KwoUpgrade.ocx"}, {}, std::chrono::seconds(30));
  if (registered.exitCode != 0) error_ = "kwoadm register failed: " + registered.out + registered.err;
}

UpdateMachine::~UpdateMachine() {
  // The listener is killed and the site stopped before the environment is restored.
  if (listener_) listener_->kill();
  site_.reset();
  // Restores in reverse order, so a variable set twice ends with the value it had before the first
  // change. A variable absent at the start is unset again.
  for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
    if (it->second.first)
      ::setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void UpdateMachine::setEnvironment(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  savedEnvironment_.push_back({name, {old != nullptr, old ? old : ""}});
  // An empty value unsets the variable instead of setting it empty.
  if (value.empty())
    ::unsetenv(name);
  else
    ::setenv(name, value.c_str(), 1);
}

bool UpdateMachine::startTelemetry() {
  // The log servers are `kwoadm listen`, as in the demo: it deciphers the records. The port is
  // free when probed; should another process take it first, kwoadm cannot bind it and another
  // is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A temporary UdpCollector only finds a free port and releases it at the end of the statement,
    // so kwoadm can bind it.
    telemetryPort_ = UdpCollector().port();
    const std::string port = std::to_string(telemetryPort_);
    listener_ = std::make_unique<ChildProcess>(std::vector<std::string>{KWOADM_PATH, "listen", "--decipher", port},
                                               root() + "telemetry.out", root() + "telemetry.err");
    // Polls stderr every 10 ms, up to 500 times (about 5 s), for "listening on", stopping early if
    // the listener exits. On failure the listener is killed and a fresh port tried, five times in
    // all.
    for (int i = 0; i < 500 && listener_->started() && !listener_->ended(); ++i) {
      if (readFile(root() + "telemetry.err").find("listening on") != std::string::npos) return true;
      listener_->wait(std::chrono::milliseconds(10));
    }
    listener_->kill();
  }
  error_ = "kwoadm listen did not start: " + readFile(root() + "telemetry.err");
  return false;
}

// Same layout as the engine fixture's descriptor, with four differences: a gcab failure returns
// false, one "cabinet/" work folder is reused for every module, member subfolders are not created,
// and no hash is written.
bool UpdateMachine::writeDescriptor(const std::string& name, const std::vector<std::string>& global,
                                    const std::vector<Module>& modules) {
  std::string text = "[Global]\r\n";
  for (const std::string& line : global) text += line + "\r\n";
  text += "[Add]\r\n";
  for (const Module& m : modules) text += m.key + "=" + m.version + "\r\n";
  for (const Module& m : modules) {
    text += "[" + m.key + "]\r\n";
    if (!m.subPath.empty()) text += "SubPath=" + m.subPath + "\r\n";
    text += "Type=" + std::to_string(m.type) + "\r\n";
    text += "reg=" + std::to_string(m.reg) + "\r\n";
    if (!m.url.empty()) {
      text += "Url=" + m.url + "\r\n";
      continue;
    }
    const std::string work = root() + "cabinet/";
    fs::remove_all(work);
    fs::create_directories(work);
    // Slow modules are packed uncompressed ("-c") and linked through the site's /slow/ URL; others
    // are compressed ("-cz").
    std::vector<std::string> gcab{"gcab", m.slow ? "-c" : "-cz", webRoot() + m.key + ".cab"};
    std::vector<std::pair<std::string, std::string>> members{{m.key, m.content}};
    members.insert(members.end(), m.extraMembers.begin(), m.extraMembers.end());
    for (const auto& [member, bytes] : members) {
      writeFile(work + member, bytes);
      gcab.push_back(member);
    }
    const int made = runProgram(gcab, {}, std::chrono::minutes(1), work).exitCode;
    fs::remove_all(work);
    if (made != 0) return false;
    text += "Url=" + (m.slow ? site_->slowUrl(m.key + ".cab") : site_->url(m.key + ".cab")) + "\r\n";
  }
  writeFile(webRoot() + name, platform::toAnsi(text));
  return true;
}

std::vector<std::string> UpdateMachine::hostCommand(const std::string& script,
                                                    const std::vector<std::string>& args) const {
  std::vector<std::string> argv{root() + "host/kwohost"};
  // Without a display the host runs headless. The script is looked up in the scripts folder of
  // programs_.
  if (display_.empty()) argv.push_back("--headless");
  argv.push_back(programs_.scripts + "/" + script);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> UpdateMachine::hostEnvironment() const {
  // With no display the host gets no extra environment entries.
  if (display_.empty()) return {};
  // GTK on the test's own X server only; no accessibility bus to wait for.
  return {"DISPLAY=" + display_, "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "WAYLAND_DISPLAY"};
}

ScriptRun UpdateMachine::runScript(const std::string& script, const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit) {
  ProgramRun f = runProgram(hostCommand(script, args), hostEnvironment(), limit);
  return {f.exitCode, f.timedOut, f.out, f.err};
}

std::unique_ptr<ChildProcess> UpdateMachine::startScript(const std::string& script,
                                                         const std::vector<std::string>& args,
                                                         const std::string& name) {
  // Output goes to files named after `name` in the root, so a test can read them while the script
  // still runs.
  return std::make_unique<ChildProcess>(hostCommand(script, args), root() + name + ".out", root() + name + ".err",
                                        hostEnvironment());
}

std::unique_ptr<ChildProcess> UpdateMachine::startScriptUnder(const std::vector<std::string>& parent,
                                                              const std::string& script,
                                                              const std::vector<std::string>& args,
                                                              const std::string& name) {
  // The parent command comes first, then "--", then the whole host command: parent {"p", "-x"}
  // gives "p -x -- <host> ...".
  std::vector<std::string> argv = parent;
  argv.push_back("--");
  for (std::string& word : hostCommand(script, args)) argv.push_back(std::move(word));
  return std::make_unique<ChildProcess>(argv, root() + name + ".out", root() + name + ".err", hostEnvironment());
}

std::vector<std::vector<std::string>> UpdateMachine::datagrams() const {
  std::vector<std::vector<std::string>> records;
  // PORT <tab> SENDER <tab> TEXT, the record's own tabs shown as "\t".
  for (const std::string& line : splitText(readFile(root() + "telemetry.out"), "\n")) {
    // Lines without exactly three tab-separated columns are skipped. The text column is split on
    // the two-character sequence backslash-t, and one trailing empty field is dropped.
    std::vector<std::string> columns = splitText(line, "\t");
    if (columns.size() != 3) continue;
    std::vector<std::string> fields = splitText(columns[2], "\\t");
    if (!fields.empty() && fields.back().empty()) fields.pop_back();
    records.push_back(std::move(fields));
  }
  return records;
}

std::vector<TelemetryRecord> UpdateMachine::telemetry() const {
  std::vector<TelemetryRecord> records;
  const std::string kind = "upgradeinfo#";
  for (const std::vector<std::string>& fields : datagrams()) {
    // A record needs at least eight fields, the program name checked here in field 0 and
    // "upgradeinfo#" at the start of field 1. It keeps the tag after that prefix and fields 2, 3,
    // 4 and 6.
    if (fields.size() < 8 || fields[0] != "VeltraUpdate" || fields[1].compare(0, kind.size(), kind) != 0) continue;
    records.push_back({fields[1].substr(kind.size()), fields[2], fields[3], fields[4], fields[6]});
  }
  return records;
}

std::vector<std::string> UpdateMachine::telemetryTags() const {
  std::vector<std::string> tags;
  for (const TelemetryRecord& r : telemetry()) tags.push_back(r.tag);
  return tags;
}

bool UpdateMachine::waitForTelemetry(const std::string& tag, int count, int limitMs) const {
  // Re-reads the whole listener output on each 10 ms poll and counts every record with the tag,
  // including records seen before the call. A count of 0 or less is met at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    int seen = 0;
    for (const std::string& t : telemetryTags()) seen += t == tag;
    if (seen >= count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string UpdateMachine::traceText() const { return platform::fromAnsi(readFile(root() + "host/kwohost.log")); }

bool UpdateMachine::registryKeyExists(const std::string& path) {
  platform::registry::Key key;
  return platform::registry::Key::open(platform::registry::Hive::LocalMachine, path, platform::registry::Access::Query,
                                       key) == platform::registry::kSuccess;
}

// Enumerates value indices from 0 until the first failure. A key that cannot be opened gives an
// empty list.
std::vector<std::string> UpdateMachine::registryValueNames(const std::string& path) {
  std::vector<std::string> names;
  platform::registry::Key key;
  if (platform::registry::Key::open(platform::registry::Hive::LocalMachine, path, platform::registry::Access::Query,
                                    key) != platform::registry::kSuccess)
    return names;
  platform::registry::Value value;
  for (uint32_t i = 0; key.enumValue(i, value) == platform::registry::kSuccess; ++i) names.push_back(value.name);
  return names;
}

}  // namespace testsupport
