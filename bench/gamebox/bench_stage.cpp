/*
 * Builds the one shared benchmark setup: the constructor picks an X display (the caller's $DISPLAY
 * or a private server), starts the portal HTTP server and the UDP collector, then stages the
 * default "program/" folder. That folder's plumo.conf needs both servers' addresses, so the
 * servers come first. env then gives each start its own numbered home inside the same temporary
 * folder.
 */
#include "bench_stage.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace benchstage {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Stage::Stage() : dir(folder.path()) {
  if (const char* d = std::getenv("DISPLAY"); d && *d) {
    display = d;
  } else {
    xserver = std::make_unique<testsupport::XServer>();
    display = xserver->name();
  }
  http = std::make_unique<plumo::test::HttpServer>(std::string(KWO_SOURCE_DIR) + "/demo/portal/");
  udp = std::make_unique<testsupport::UdpCollector>();
  // stageProgram reads http and udp, so this call must follow their creation.
  stageProgram("program/");
}

Stage::~Stage() {
  http.reset();
  xserver.reset();
}

std::string Stage::stageProgram(const std::string& name, const std::string& portalExtra) {
  std::string program = dir + name;
  fs::create_directories(program);
  fs::copy_file(PLUMO_PATH, program + "plumo", fs::copy_options::overwrite_existing);
  fs::copy(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview", program + "leftview",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // portalExtra is written before "[log]", so its lines land inside [portal], and each must end
  // with a newline.
  std::ofstream(program + "plumo.conf") << "[portal]\nbase=" << http->url("/") << "\n"
                                        << portalExtra << "[log]\nport=" << udp->port() << "\n";
  return program;
}

testsupport::Environment Stage::env(const std::string& stateFile) {
  // The counter is incremented before use, so the first call gets home1/, the next home2/, and no
  // start reuses a home.
  std::string home = dir + "home" + std::to_string(++run) + "/";
  fs::create_directories(home + "runtime");
  // XDG_RUNTIME_DIR must be private to its owner, so the mode is set to 0700.
  fs::permissions(home + "runtime", fs::perms::owner_all);
  testsupport::Environment e;
  for (const char* keep : {"PATH", "LANG", "TZ"})
    if (const char* v = std::getenv(keep)) e[keep] = v;
  e["DISPLAY"] = display;
  e["HOME"] = home;
  e["XDG_RUNTIME_DIR"] = home + "runtime";
  e["XDG_CACHE_HOME"] = home + ".cache";
  e["XDG_DATA_HOME"] = home + ".local/share";
  e["XDG_CONFIG_HOME"] = home + ".config";
  e.insert_or_assign("GSETTINGS_BACKEND", std::string("memory"));
  e.insert_or_assign("NO_AT_BRIDGE", std::string("1"));
  e["PLUMO_TEST_STATE_FILE"] = stateFile;
  e["MINIMAL_STATE_FILE"] = stateFile;
  return e;
}

Stage& stage() {
  static Stage s;
  return s;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace benchstage
