// A machine for one test, in a temporary folder: the built KwoUpgrade.ocx and its restart
// helper copied into a control folder of their own (its folder is the control's folder), the
// control registered there with kwoadm, in a registry store of its own; kwohost copied beside
// with its trace switched on; a session folder of its own for the single-run guard; the
// control's configuration (KwoUpgrade.conf) pointing the allow-list at the update server's
// loopback address, the log servers at a `kwoadm listen` child and the shared desktop into the
// folder; the update server (LoopbackSite) serving a web root in which tests write descriptors
// and cabinets.
//
// The environment of the test process carries the registry store, the session folder and the
// marker of the regserver fixture while the machine lives, so kwohost, kwoadm and the test's
// own registry reads all see the same machine.
//
// The built programs and the folder of the test program's scripts come from the macros
// KWOUPGRADE_OCX_PATH, KWOHOST_PATH and UPDATE_SCRIPTS_DIR of the test program that includes
// this header (its CMakeLists.txt defines them), or are given to the constructor.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"
#include "support/update_loopback_site.h"
#include "support/update_module.h"

namespace testsupport {

// An upgrade-information record as `kwoadm listen` deciphered it.
struct TelemetryRecord {
  std::string tag;             // after "upgradeinfo#"
  std::string productVersion;  // field 2
  std::string extra;           // field 3
  std::string controlVersion;  // field 4
  std::string installName;     // field 6
};

struct ScriptRun {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
  // The output lines that start with `prefix`, in order, without it.
  std::vector<std::string> linesOf(const std::string& prefix) const;
};

// The run as a failure message shows it: its exit code (and whether it was killed after its
// time limit), then its stdout and stderr.
std::string describe(const ScriptRun& run);

// The built programs a machine copies, and the folder of the scripts it runs.
struct MachinePrograms {
  std::string ocx;      // KwoUpgrade.ocx
  std::string kwohost;  // the script host
  std::string scripts;  // folder of the test program's scripts, without a trailing '/'
};

class UpdateMachine {
 public:
#if defined(KWOUPGRADE_OCX_PATH) && defined(KWOHOST_PATH) && defined(UPDATE_SCRIPTS_DIR)
  UpdateMachine() : UpdateMachine(MachinePrograms{KWOUPGRADE_OCX_PATH, KWOHOST_PATH, UPDATE_SCRIPTS_DIR}) {}
#endif
  explicit UpdateMachine(MachinePrograms programs);
  ~UpdateMachine();
  UpdateMachine(const UpdateMachine&) = delete;
  UpdateMachine& operator=(const UpdateMachine&) = delete;

  // Set up completely; otherwise skipReason() (the machine cannot run an update server on port
  // 80) or error() says why.
  bool ready() const { return error_.empty() && skipReason_.empty(); }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }

  // Folders, each ending in '/'.
  std::string root() const { return dir_.path(); }
  std::string controlFolder() const { return root() + "control/"; }
  std::string productFolder() const { return root() + "product/"; }
  std::string desktopFolder() const { return root() + "desktop/"; }
  std::string webRoot() const { return root() + "www/"; }

  LoopbackSite& site() { return *site_; }

  // Writes the remote descriptor `name` into the web root: [Global] from `global`
  // ("key=value"), [Add] and a section per module, and the cabinet "<key>.cab" of each module
  // without a URL of its own (packed with gcab; a slow module's stored uncompressed, so its
  // download takes time).
  // False when a cabinet could not be made.
  bool writeDescriptor(const std::string& name, const std::vector<std::string>& global,
                       const std::vector<Module>& modules);

  // Runs kwohost --headless on scripts/`script` with `args`, killed after `limit`.
  ScriptRun runScript(const std::string& script, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit = std::chrono::seconds(90));
  // The same, started and left running; its output goes to root() + `name` + ".out"/".err".
  std::unique_ptr<ChildProcess> startScript(const std::string& script, const std::vector<std::string>& args,
                                            const std::string& name);
  // The same, run by a parent program: `parent` (its argv) followed by "--" and the kwohost
  // command, as the hostprogram fixture takes a child to start (a page in the program's own
  // web process). The parent gets the environment kwohost would.
  std::unique_ptr<ChildProcess> startScriptUnder(const std::vector<std::string>& parent, const std::string& script,
                                                 const std::vector<std::string>& args, const std::string& name);
  // From now on scripts run with a display: kwohost without --headless, DISPLAY set to
  // `display` (":N"), so the control shows its real windows there. "" goes back to headless.
  void useDisplay(const std::string& display) { display_ = display; }

  // What the log servers received so far, in order of arrival: the fields of each record
  // (split at its tabs; the empty field after the last tab is left out).
  std::vector<std::vector<std::string>> datagrams() const;
  // The upgrade-information records among them.
  std::vector<TelemetryRecord> telemetry() const;
  std::vector<std::string> telemetryTags() const;
  // Waits (real time, bounded) until `count` records with `tag` have arrived.
  bool waitForTelemetry(const std::string& tag, int count = 1, int limitMs = 5000) const;

  // The trace file beside the host program, as UTF-8.
  std::string traceText() const;
  // What the regserver fixture recorded: one line per call of its registration entries.
  std::string registrations() const { return readFile(root() + "registrations.log"); }

  // HKEY_LOCAL_MACHINE in the machine's registry store.
  static bool registryKeyExists(const std::string& path);
  static std::vector<std::string> registryValueNames(const std::string& path);

 private:
  bool startTelemetry();
  void setEnvironment(const char* name, const std::string& value);
  std::vector<std::string> hostCommand(const std::string& script, const std::vector<std::string>& args) const;
  std::vector<std::string> hostEnvironment() const;

  MachinePrograms programs_;
  std::string display_;
  TempDir dir_;
  PrivateRegistry registry_{dir_.file("registry.db")};
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnvironment_;
  std::unique_ptr<ChildProcess> listener_;
  std::unique_ptr<LoopbackSite> site_;
  uint16_t telemetryPort_ = 0;
  std::string skipReason_;
  std::string error_;
};

}  // namespace testsupport
