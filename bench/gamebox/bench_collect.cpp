// The time from a click on the top bar's "收藏" to the list page showing the favourite: plumo
// with a game (the demo portal's 连连看) open in its tab, beside the reference window of
// minimal_command_window.cpp, which only ignores the navigation and calls the list page's
// set_xml. Both load the shipped top bar and list pages with two changes made for measuring:
// the "收藏" button sits in the bar's top-left corner (so the pointer finds it without looking),
// and set_xml, once the list page has shown the item, requests "/shown?<n>" from the loopback
// portal. The time runs from the button press (XTest) to that request arriving. plumo also
// saves the list file and opens its message box, which is closed between clicks (not timed).
// The first click is new to the list, the others save the same game again (an update in
// place: the same file write and the same page call). The programs take turns, a round of
// clicks each, two rounds.
//
// Runs on $DISPLAY, or on a private Xvfb when there is none.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "bench_stage.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using benchstage::readAll;
using benchstage::stage;

constexpr int kRounds = 2;
constexpr int kClicksPerRound = 12;

std::string stateValue(const std::string& stateFile, const std::string& key) {
  std::istringstream lines(readAll(stateFile));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (done()) return true;
  return done();
}

// The shipped pages with the two changes for measuring, written into PROGRAM's leftview/.
void measuringPages(const std::string& program) {
  const std::string leftview = program + "leftview/";
  std::string top = readAll(leftview + "top.html");
  top.replace(top.find("</style>"), 8,
              "  a[href=\"#Collect\"] { position: fixed; left: 0; top: 0; width: 120px; height: 40px; margin: 0;"
              " box-sizing: border-box; }\n</style>");
  std::ofstream(leftview + "top.html") << top;
  std::string left = readAll(leftview + "leftbak.html");
  left.replace(left.rfind("</body>"), 7,
               "<script>\nvar shownCount = 0;\nvar shownFirst = set_xml;\n"
               "set_xml = function (file, listName, txt, url) {\n  shownFirst(file, listName, txt, url);\n"
               "  new Image().src = '" + stage().http->url("/shown?") + "' + (++shownCount);\n};\n</script>\n</body>");
  std::ofstream(leftview + "leftbak.html") << left;
}

int shownRequests() {
  int n = 0;
  for (const auto& r : stage().http->requests()) n += r.rfind("/shown?", 0) == 0;
  return n;
}

// Presses and releases the first button at X Y, after moving there; returns when the press was sent.
Clock::time_point clickAt(Display* dpy, int x, int y) {
  XTestFakeMotionEvent(dpy, -1, x, y, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(300ms);
  XTestFakeMotionEvent(dpy, -1, x + 1, y, 0);
  XFlush(dpy);
  std::this_thread::sleep_for(300ms);
  auto t0 = Clock::now();
  XTestFakeButtonEvent(dpy, 1, True, 0);
  XTestFakeButtonEvent(dpy, 1, False, 0);
  XFlush(dpy);
  return t0;
}

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::function<bool(const std::string& stateFile)> ready;
  bool messageBox;
};

std::map<std::string, std::vector<double>> results;  // milliseconds per click
std::map<std::string, std::string> failures;

void round(const Program& p, Display* dpy) {
  benchstage::Stage& s = stage();
  std::string stateFile = s.dir + "state" + std::to_string(s.run + 1) + ".txt";
  testsupport::ChildProcess process;
  process.start(p.argv, s.env(stateFile), s.dir, s.dir + p.name + ".log");
  if (!waitUntil([&] { return p.ready(stateFile); }, 60s)) {
    failures[p.name] = "did not load within 60 s";
    process.stop(10s);
    return;
  }
  std::this_thread::sleep_for(1s);  // both lists read by the list page, everything drawn
  int x = 0, y = 0, w = 0, h = 0;
  std::istringstream(stateValue(stateFile, "top")) >> x >> y >> w >> h;
  for (int i = 0; i < kClicksPerRound; ++i) {
    int before = shownRequests();
    auto t0 = clickAt(dpy, x + 60, y + 20);
    if (!waitUntil([&] { return shownRequests() > before; }, 10s)) {
      failures[p.name] = "the list page did not show the favourite within 10 s";
      break;
    }
    results[p.name].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (p.messageBox) {
      if (!waitUntil([&] { return stateValue(stateFile, "message.open") == "1"; }, 10s)) {
        failures[p.name] = "no message box";
        break;
      }
      const std::vector<std::string> env{"DISPLAY=" + s.display};
      std::string id =
          testsupport::runProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^系统提示$"}, env, 10s).out;
      id = id.substr(0, id.find('\n'));
      testsupport::runProgram({"xdotool", "windowfocus", "--sync", id, "key", "Return"}, env, 10s);
      if (!waitUntil([&] { return stateValue(stateFile, "message.open") == "0"; }, 10s)) {
        failures[p.name] = "the message box did not close";
        break;
      }
    }
    std::this_thread::sleep_for(200ms);
  }
  process.stop(10s);
}

void collect() {
  static bool done = false;
  if (done) return;
  done = true;
  benchstage::Stage& s = stage();
  const std::string game = s.http->url("/games/llk.html");
  const std::string program = s.stageProgram("collect/", "home=" + game + "\n");
  measuringPages(program);
  std::vector<Program> programs = {
      {"minimal",
       {MINIMAL_COMMAND_WINDOW_PATH, "file://" + program + "leftview/leftbak.html",
        "file://" + program + "leftview/top.html", "连连看", game},
       [](const std::string& f) { return readAll(f).rfind("loaded\n", 0) == 0; },
       false},
      {"plumo",
       {program + "plumo"},
       [](const std::string& f) {
         return stateValue(f, "panes.loaded") == "3" && stateValue(f, "tab0.item.txt") == "连连看" &&
                !stateValue(f, "top").empty();
       },
       true},
  };
  Display* dpy = XOpenDisplay(s.display.c_str());
  if (!dpy) {
    failures["minimal"] = failures["plumo"] = "cannot open display " + s.display;
    return;
  }
  for (int r = 0; r < kRounds; ++r)
    for (const auto& p : programs) round(p, dpy);
  XCloseDisplay(dpy);
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

void report(benchmark::State& state, const std::string& name) {
  collect();
  if (failures.count(name)) {
    state.SkipWithError(failures[name].c_str());
    return;
  }
  const auto& r = results[name];
  std::size_t i = 0;
  for (auto _ : state) state.SetIterationTime(r[i++ % r.size()] / 1000);
  state.counters["median_ms"] = percentile(r, 0.5);
  state.counters["p90_ms"] = percentile(r, 0.9);
}

void BM_CollectMinimalTwoViews(benchmark::State& state) { report(state, "minimal"); }
void BM_CollectPlumo(benchmark::State& state) { report(state, "plumo"); }

BENCHMARK(BM_CollectMinimalTwoViews)->UseManualTime()->Iterations(kRounds * kClicksPerRound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectPlumo)->UseManualTime()->Iterations(kRounds * kClicksPerRound)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& m = results["minimal"];
  const auto& p = results["plumo"];
  if (!m.empty() && !p.empty()) {
    std::printf("\nclick on 收藏 to favourite shown, ms   plumo   two plain views   ratio (plumo / plain)\n");
    std::printf("median of %zu clicks                 %7.1f %17.1f   %.2f\n", p.size(), percentile(p, 0.5),
                percentile(m, 0.5), percentile(p, 0.5) / percentile(m, 0.5));
    std::printf("90th percentile                      %7.1f %17.1f   %.2f\n", percentile(p, 0.9), percentile(m, 0.9),
                percentile(p, 0.9) / percentile(m, 0.9));
  }
  benchmark::Shutdown();
  return 0;
}
