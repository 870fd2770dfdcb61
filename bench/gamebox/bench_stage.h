// What the game box benchmarks run on: a private Xvfb (or $DISPLAY), the demo portal served on
// loopback, a UDP port for the usage records, program folders holding plumo with its pages, and
// a fresh home for every start.
#pragma once

#include <memory>
#include <string>

#include "gui_servers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace benchstage {

struct Stage {
  testsupport::TempDir folder;
  std::string dir;  // folder's path, with trailing '/'
  std::string display;
  std::unique_ptr<testsupport::XServer> xserver;  // when there is no $DISPLAY
  std::unique_ptr<plumo::test::HttpServer> http;
  std::unique_ptr<testsupport::UdpCollector> udp;
  int run = 0;

  Stage();
  ~Stage();

  // A program folder NAME (with trailing '/') holding plumo, its shipped pages and a plumo.conf
  // whose [portal] section is the demo portal plus PORTAL_EXTRA lines.
  std::string stageProgram(const std::string& name, const std::string& portalExtra = {});

  // A fresh home for one start (empty caches, a private runtime folder), the program's state
  // written to STATE_FILE.
  testsupport::Environment env(const std::string& stateFile);
};

// The one stage of the benchmark program, made at first use.
Stage& stage();

std::string readAll(const std::string& path);

}  // namespace benchstage
