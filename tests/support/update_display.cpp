/*
 * Starts a private Xvfb server and learns its display name, then runs every xdotool query against
 * that display: window searches yield ids as text, geometry reads one window, and the waits repeat
 * a search every 50 ms until it succeeds or the limit passes. A missing program sets skipReason_
 * and a failed start sets error_.
 */
#include "support/update_display.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace updateit {

TestDisplay::TestDisplay(const std::string& scratch, int width, int height) : scratch_(scratch) {
  const std::string xvfb = testsupport::findInPath("Xvfb");
  xdotool_ = testsupport::findInPath("xdotool");
  if (xvfb.empty() || xdotool_.empty()) {
    skipReason_ = "Xvfb or xdotool is not installed (scripts/bootstrap installs them)";
    return;
  }
  // Xvfb picks a free display number and writes it to its standard output (a file here) once
  // it accepts clients.
  const std::string out = scratch_ + "xvfb.out";
  server_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{xvfb, "-displayfd", "1", "-screen", "0",
                               std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                               "-noreset"},
      out, scratch_ + "xvfb.err");
  // At most 1000 rounds of up to 10 ms bound the start to about ten seconds; the loop stops early
  // when Xvfb ends.
  for (int i = 0; i < 1000 && server_->started() && !server_->ended(); ++i) {
    const std::string text = testsupport::readFile(out);
    // A number is complete only once its newline is written; e.g. 99 followed by a newline gives
    // the name :99.
    if (!text.empty() && text.back() == '\n') {
      name_ = ":" + text.substr(0, text.size() - 1);
      return;
    }
    server_->wait(std::chrono::milliseconds(10));
  }
  error_ = "Xvfb did not start: " + testsupport::readFile(scratch_ + "xvfb.err");
  server_.reset();
}

TestDisplay::~TestDisplay() {
  if (server_) server_->kill();
}

testsupport::ProgramRun TestDisplay::xdotool(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{xdotool_};
  argv.insert(argv.end(), args.begin(), args.end());
  // Each run gets DISPLAY set to this server and a ten-second limit.
  return testsupport::runProgram(argv, {"DISPLAY=" + name_}, std::chrono::seconds(10));
}

std::vector<std::string> TestDisplay::findWindows(const std::string& pattern) const {
  std::vector<std::string> ids;
  // xdotool prints one id per line for each visible window whose name matches; no match prints
  // nothing, giving no ids.
  std::stringstream out(xdotool({"search", "--onlyvisible", "--name", pattern}).out);
  std::string id;
  while (std::getline(out, id))
    if (!id.empty()) ids.push_back(id);
  return ids;
}

std::string TestDisplay::waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> ids = findWindows(pattern);
    // Searches at least once even with a zero limit; an empty result means the deadline passed
    // first.
    if (!ids.empty()) return ids.front();
    if (std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TestDisplay::waitUntilGone(const std::string& pattern, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (findWindows(pattern).empty()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool TestDisplay::geometry(const std::string& window, int& x, int& y, int& width, int& height) const {
  // --shell prints WINDOW=, X=, Y=, WIDTH=, HEIGHT=, SCREEN= lines.
  testsupport::ProgramRun f = xdotool({"getwindowgeometry", "--shell", window});
  if (f.exitCode != 0) return false;
  int found = 0;
  std::stringstream out(f.out);
  std::string line;
  while (std::getline(out, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // atoi gives 0 for a value that is not a number.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") x = value, ++found;
    if (key == "Y") y = value, ++found;
    if (key == "WIDTH") width = value, ++found;
    if (key == "HEIGHT") height = value, ++found;
  }
  // True only when all four keys appeared; values found before a failure are already written.
  return found == 4;
}

}  // namespace updateit
