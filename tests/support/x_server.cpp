/*
 * Starts a private Xvfb and, when asked, a D-Bus session daemon, each as a child process whose
 * readiness is polled against a 15-second bound, and owns the programs later run on that display.
 * The constructor first checks that each needed tool is in PATH: a missing tool sets skipReason_,
 * a failed start sets error_, and ok() is simply whether name_ got filled. run() starts programs
 * with DISPLAY and the bus address from environment(), and stop() or the destructor ends them. The
 * xdotool wrappers search for, wait on and measure windows, polling every 50 ms up to the caller's
 * limit.
 */
#include "support/x_server.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

// How long Xvfb or dbus-daemon may take to become ready; kPoll is the pause between two readiness
// checks.
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

XServer::XServer(const XServerOptions& options) {
  const std::string xvfb = findInPath("Xvfb");
  if (xvfb.empty()) {
    skipReason_ = "Xvfb is not installed (scripts/bootstrap installs it)";
    return;
  }
  if (options.xdotool && findInPath("xdotool").empty()) {
    skipReason_ = "xdotool is not installed (scripts/bootstrap installs it)";
    return;
  }
  if (options.sessionBus && findInPath("dbus-daemon").empty()) {
    skipReason_ = "dbus-daemon is not installed (scripts/bootstrap installs it)";
    return;
  }
  // startServer fills error_ itself when it fails, so the constructor only has to stop here.
  if (!startServer(xvfb, options)) return;
  // A bus that fails takes the display down too: clearing name_ makes ok() false, so a test never
  // runs on a server without the bus it asked for.
  if (options.sessionBus && !startBus()) {
    name_.clear();
    server_->stop();
  }
}

bool XServer::startServer(const std::string& xvfb, const XServerOptions& options) {
  // Xvfb picks a free display number and writes it to its standard output (a file here) once
  // it accepts clients.
  const std::string out = folder_.file("xvfb.out"), err = folder_.file("xvfb.err");
  // -displayfd 1 makes Xvfb write its chosen number to stdout, which goes to the file out;
  // -noreset keeps the server from resetting when its last client leaves, and -nolisten tcp keeps
  // it on local sockets only.
  server_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0",
                               std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                               "-nolisten", "tcp", "-noreset"},
      out, err);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // Gives up as soon as the child failed to start or has exited, not only when the deadline
  // passes.
  while (server_->started() && !server_->ended() && std::chrono::steady_clock::now() < deadline) {
    const std::string text = readFile(out);
    // Only a complete line counts, so a number still being written (the "9" of "99") is never
    // taken.
    if (!text.empty() && text.back() == '\n') {
      // Drops the newline and puts ':' in front, e.g. "99\n" becomes ":99".
      name_ = text.substr(0, text.size() - 1).insert(0, 1, ':');
      return true;
    }
    server_->wait(kPoll);
  }
  error_ = "Xvfb did not start: " + readFile(err);
  server_.reset();
  return false;
}

bool XServer::startBus() {
  const std::string socket = folder_.file("bus");
  const std::string address = "unix:path=" + socket;
  // --nofork keeps the daemon as the direct child so it can be waited on and stopped; --address
  // puts its socket inside the temporary folder.
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
      folder_.file("bus.out"), folder_.file("bus.err"));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (bus_->started() && !bus_->ended() && std::chrono::steady_clock::now() < deadline) {
    // The socket file appearing is taken as the sign that the daemon accepts connections.
    if (fileExists(socket)) {
      busAddress_ = address;
      return true;
    }
    bus_->wait(kPoll);
  }
  error_ = "dbus-daemon did not start: " + readFile(folder_.file("bus.err"));
  bus_.reset();
  return false;
}

XServer::~XServer() {
  // Programs go first, then the bus, then the server, so clients end before the display and bus
  // they use.
  programs_.clear();
  if (bus_) bus_->stop();
  if (server_) server_->stop();
}

std::vector<std::string> XServer::environment() const {
  std::vector<std::string> env{"DISPLAY=" + name_};
  if (!busAddress_.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  return env;
}

pid_t XServer::run(const std::vector<std::string>& argv, const std::string& log) {
  // A program needs a running display, and an empty argv has nothing to start.
  if (!ok() || argv.empty()) return -1;
  auto program = std::make_unique<ChildProcess>();
  // The program gets the test's environment with the changes from environment() applied.
  if (!program->start(argv, changedEnvironment(environment()), {}, log)) return -1;
  const pid_t pid = program->pid();
  // Kept here so that stop() can find it by pid and the destructor ends it.
  programs_.push_back(std::move(program));
  return pid;
}

void XServer::stop(pid_t pid) {
  // Erasing the entry destroys its ChildProcess; an unknown pid changes nothing.
  auto it = std::find_if(programs_.begin(), programs_.end(), [pid](const auto& p) { return p->pid() == pid; });
  if (it != programs_.end()) programs_.erase(it);
}

void XServer::killServer() {
  if (server_) server_->kill();
}

ProgramRun XServer::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Only DISPLAY is given, since xdotool needs no session bus.
  return runProgram(argv, {"DISPLAY=" + name_}, std::chrono::seconds(10));
}

std::vector<std::string> XServer::findWindows(const std::string& pattern) const {
  std::vector<std::string> ids;
  // --onlyvisible limits matches to mapped windows; xdotool prints one id per line, and blank
  // lines are skipped below.
  std::stringstream out(xdotool({"search", "--onlyvisible", "--name", pattern}).out);
  std::string id;
  while (std::getline(out, id))
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string XServer::waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> ids = findWindows(pattern);
    // With several matches, the first id xdotool printed is returned.
    if (!ids.empty()) return ids.front();
    // The deadline is checked only after a search, so even a zero limit searches once.
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool XServer::waitUntilGone(const std::string& pattern, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // As in waitForWindow, the search comes before the deadline check, so a zero limit still looks
    // once.
    if (findWindows(pattern).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool XServer::geometry(const std::string& window, int& x, int& y, int& width, int& height) const {
  // --shell prints WINDOW=, X=, Y=, WIDTH=, HEIGHT=, SCREEN= lines.
  ProgramRun run = xdotool({"getwindowgeometry", "--shell", window});
  if (run.exitCode != 0) return false;
  int found = 0;
  std::stringstream out(run.out);
  std::string line;
  while (std::getline(out, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // atoi gives 0 for text that is not a number, and that still counts as found.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") x = value, ++found;
    if (key == "Y") y = value, ++found;
    if (key == "WIDTH") width = value, ++found;
    if (key == "HEIGHT") height = value, ++found;
  }
  // All four keys are required; output missing one returns false, possibly with some
  // out-parameters already set.
  return found == 4;
}

}  // namespace testsupport
