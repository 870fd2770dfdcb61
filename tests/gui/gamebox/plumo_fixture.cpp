/*
 * Builds a private world for each GUI test inside a temporary folder: a program folder holding
 * plumo and its pages, a site folder served over loopback HTTP, a UDP listener for log records,
 * and a private X server with a session bus. SetUp must run before any helper, since every path
 * and server comes from it. TearDown keeps a screenshot and the state file of a failed test, then
 * stops plumo before dropping the servers and the folder. Tests read plumo's key=value state file
 * through state() and the waiting helpers, and drive it with xdotool through clickAt, pressKeys
 * and the tray menu helper.
 */
#include "plumo_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace plumo::test {
namespace {

// A missing or unreadable file yields an empty string, which state() turns into an empty State.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::string& path, const std::string& content) {
  // Parent folders are created first, so writeSite("box/index.html") works before site/box exists.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Truncation replaces earlier content, so a test can overwrite the default portal pages or
  // plumo.conf that SetUp wrote.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Checks F before any sleep, so a condition that already holds returns at once. The deadline is
// tested only after a failed check, so F runs at least once even with a zero limit; after that it
// is retried every 20 ms.
template <class F>
bool pollUntil(F f, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

void PlumoTest::SetUp() {
  temp_ = std::make_unique<testsupport::TempDir>();
  // All paths are joined onto temp_->path() by plain concatenation, as with "site/". programDir_
  // keeps its trailing slash so file names can be appended directly.
  programDir_ = temp_->path() + programFolderName() + "/";
  siteDir_ = temp_->path() + "site/";
  stateFile_ = temp_->path() + "state.txt";
  std::filesystem::create_directories(programDir_);
  // runtime is made owner-only because plumoEnv hands it to plumo as XDG_RUNTIME_DIR.
  for (const char* d : {"site", "home", "runtime", "work"}) std::filesystem::create_directories(temp_->path() + d);
  ::chmod((temp_->path() + "runtime").c_str(), 0700);

  // The program folder: plumo and the shipped pages and lists beside it.
  copyIntoProgram(PLUMO_PATH, "plumo");
#ifndef KWO_SANITIZED_BUILD
  // Its web-process extension, as it lies beside the built program.
  std::filesystem::copy(std::filesystem::path(PLUMO_PATH).parent_path() / "web-extensions",
                        programDir_ + "web-extensions", std::filesystem::copy_options::recursive);
#endif
  std::filesystem::copy(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview", programDir_ + "leftview",
                        std::filesystem::copy_options::recursive);

  // A private X server and session bus.
  xserver_ = std::make_unique<testsupport::XServer>(testsupport::XServerOptions{.sessionBus = true, .xdotool = true});
  // A failed ASSERT in SetUp ends SetUp here, leaving display_ empty; TearDown relies on that to
  // skip the snapshot.
  ASSERT_TRUE(xserver_->ok()) << xserver_->skipReason() << xserver_->error();
  display_ = xserver_->name();
  busAddress_ = xserver_->busAddress();

  http_ = std::make_unique<HttpServer>(siteDir_);
  udp_ = std::make_unique<UsageListener>();
  // A zero port means the server did not bind, and plumo.conf below would then point at nothing.
  ASSERT_NE(http_->port(), 0);
  ASSERT_NE(udp_->port(), 0);

  // Default portal: a home page without a title (its caption stays "盒子首页") and a login page.
  writeSite("box/index.html", "<html><body><p>box home</p></body></html>");
  writeSite("box/login.html", "<html><body><p>login</p></body></html>");
  // Both log hosts name the loopback and share the listener's one port, so every record plumo
  // sends to its two log servers arrives twice at udp_. This is why tests expect pairs of start
  // and stop records.
  writeProgramFile("plumo.conf", "[portal]\nbase=" + http_->url("/") +
                                     "\n[log]\nprimary=localhost\nsecondary=127.0.0.1\nport=" +
                                     std::to_string(udp_->port()) + "\n");
}

void PlumoTest::TearDown() {
  if (HasFailure()) {
    // Leave a picture and the last state of a failed test in the build's artifacts.
    std::string dir = std::string(KWO_BINARY_DIR) + "/artifacts/";
    std::filesystem::create_directories(dir);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    if (!display_.empty()) snapshot(dir + name + ".png");
    // The state file may never have been written, for example if plumo did not start. The error
    // code swallows that, so TearDown still goes on to stop everything.
    std::error_code ignored;
    std::filesystem::copy_file(stateFile_, dir + name + ".state.txt",
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
  // plumo is stopped first, while its display, bus and servers still exist. The temp folder goes
  // last because every other part uses paths inside it.
  plumo_.stop(10s);
  http_.reset();
  udp_.reset();
  xserver_.reset();  // the tray, the bus and the server
  temp_.reset();
}

void PlumoTest::writeSite(const std::string& path, const std::string& content) { writeAll(siteDir_ + path, content); }

void PlumoTest::writeProgramFile(const std::string& name, const std::string& content) {
  writeAll(programDir_ + name, content);
}

void PlumoTest::copyIntoProgram(const std::string& from, const std::string& name) {
  // Overwriting lets a test replace or add a program file after SetUp, as Shutdown does when it
  // installs an engine library.
  std::filesystem::copy_file(from, programDir_ + name, std::filesystem::copy_options::overwrite_existing);
}

// Starts from an empty environment, so only the listed variables pass from the test's own
// environment. Variables that are unset are left out rather than set empty. EXTRA is applied last
// and overrides anything, as the second-instance test does when it redirects
// PLUMO_TEST_STATE_FILE.
Env PlumoTest::plumoEnv(const Env& extra) const {
  Env env;
  // Sanitizer options pass through, so a sanitizer build of plumo is run as asked.
  for (const char* keep : {"PATH", "LANG", "LC_ALL", "TZ", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env[keep] = v;
  }
  env["DISPLAY"] = display_;
  env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  env["XDG_RUNTIME_DIR"] = temp_->path() + "runtime";
  env["HOME"] = temp_->path() + "home";
  env["XDG_CONFIG_HOME"] = temp_->path() + "home/.config";
  env["XDG_DATA_HOME"] = temp_->path() + "home/.local/share";
  env["XDG_CACHE_HOME"] = temp_->path() + "home/.cache";
  env["GSETTINGS_BACKEND"] = "memory";
  env["NO_AT_BRIDGE"] = "1";
  env["PLUMO_TEST_STATE_FILE"] = stateFile_;
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

void PlumoTest::startPlumo(const Env& extra, const std::string& cwd) {
  plumo_.keepSignalMask(true);  // a test may keep a signal pending for plumo's start
  // plumo's output goes to plumo.log in the temp folder, the file that waitStateValue and
  // waitStarted print when they fail.
  ASSERT_TRUE(plumo_.start({programDir_ + "plumo"}, plumoEnv(extra), cwd.empty() ? temp_->path() + "work" : cwd,
                           temp_->path() + "plumo.log"));
}

int PlumoTest::stopPlumo(std::chrono::milliseconds limit) {
  plumo_.signal(SIGTERM);
  return plumo_.exitCodeWithin(limit);
}

void PlumoTest::clickAt(const std::string& xy) {
  // XY is split on whitespace. A single number leaves y empty and fails the assertion; the parts
  // are passed to xdotool as text without checking that they are numbers.
  std::istringstream p(xy);
  std::string x, y;
  p >> x >> y;
  ASSERT_FALSE(y.empty()) << "no position";
  xdotool({"mousemove", x, y, "click", "1"});
}

// Re-reads the whole file on every call. Each line is split at its first '=', so a value may
// itself contain '='. Lines without '=' are skipped, and a repeated key keeps its last value.
State PlumoTest::state() const {
  State s;
  std::istringstream lines(readAll(stateFile_));
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) s[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return s;
}

bool PlumoTest::waitState(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit,
                          State* last) {
  State s;
  bool ok = pollUntil(
      [&] {
        s = state();
        // An empty state counts as not ready, so PRED never sees a file that is missing or not yet
        // written. LAST receives the final read whether the wait succeeds or not.
        return !s.empty() && pred(s);
      },
      limit);
  if (last) *last = s;
  return ok;
}

bool PlumoTest::waitStateValue(const std::string& key, const std::string& value, std::chrono::milliseconds limit) {
  State last;
  // count is checked before at, so an absent key simply fails the predicate instead of throwing.
  bool ok = waitState([&](const State& s) { return s.count(key) && s.at(key) == value; }, limit, &last);
  // ADD_FAILURE is non-fatal; callers wrap the result in ASSERT_TRUE to stop the test.
  if (!ok)
    ADD_FAILURE() << "state " << key << " is '" << (last.count(key) ? last[key] : "(none)") << "', not '" << value
                  << "'\n" << readAll(temp_->path() + "plumo.log");
  return ok;
}

bool PlumoTest::waitStarted(std::chrono::milliseconds limit) {
  State last;
  bool ok = waitState(
      [](const State& s) {
        // A missing key reads as an empty string. tab0.loaded must be present and not "0", while
        // tab0.close only needs to be present.
        auto at = [&](const char* k) { return s.count(k) ? s.at(k) : std::string(); };
        return at("window") == "shown" && at("panes.loaded") == "3" && !at("tab0.loaded").empty() &&
               at("tab0.loaded") != "0" && !at("tab0.close").empty();
      },
      limit, &last);
  if (!ok) {
    std::string dump;
    for (const auto& [k, v] : last) dump += k + "=" + v + "\n";
    ADD_FAILURE() << "plumo did not finish starting; last state:\n" << dump << readAll(temp_->path() + "plumo.log");
  }
  return ok;
}

std::string PlumoTest::xdotool(const std::vector<std::string>& args, int* exit) const {
  testsupport::ProgramRun run = xserver_->xdotool(args);
  // The exit code is optional; pressKeys uses it to detect a failed key run.
  if (exit) *exit = run.exitCode;
  return run.out;
}

void PlumoTest::chooseCloseInTrayMenu() {
  ASSERT_TRUE(waitStateValue("tray", "xembed"));
  std::istringstream g(state()["tray.geometry"]);
  int x = 0, y = 0, w = 0, h = 0;
  // The geometry is "x y w h" and the click lands at its centre. For example, "1000 0 24 24" gives
  // a right click at 1012 12. A missing geometry leaves all four at zero and clicks at 0 0.
  g >> x >> y >> w >> h;
  xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "3"});
  ASSERT_TRUE(waitStateValue("menu", "shown"));
  pressKeys({"Down", "Down", "Return"});  // the second item, "关闭"
}

void PlumoTest::pressKeys(const std::vector<std::string>& keys) {
  // gtest builds a fresh fixture for each test, so this flag resets per test.
  if (!keyboardUsed_) {
    xdotool({"key", "shift"});
    keyboardUsed_ = true;
  }
  std::vector<std::string> args = {"key"};
  args.insert(args.end(), keys.begin(), keys.end());
  int exit = -1;
  xdotool(args, &exit);
  EXPECT_EQ(exit, 0) << "xdotool key failed";
}

std::vector<std::string> PlumoTest::visibleWindows(const std::string& title) const {
  // The title is placed into a regular expression anchored at both ends, so only exact titles
  // match. The title is used as a pattern unchanged.
  return xserver_->findWindows("^" + title + "$");
}

void PlumoTest::startTray() {
  ASSERT_GT(xserver_->run({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--transparent", "false", "--SetDockType", "true"},
                          temp_->path() + "trayer.log"),
            0);
}

bool PlumoTest::snapshot(const std::string& path) const {
  // The snapshot program sees only DISPLAY and gets 10 s; only an exit code of 0 counts as
  // success.
  return testsupport::runProgram({PLUMO_SNAPSHOT_PATH, path}, {"DISPLAY=" + display_}, 10s).exitCode == 0;
}

}  // namespace plumo::test
