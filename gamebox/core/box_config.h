// Where the game box finds its portal and its log servers: plumo.conf beside the program
// (plumo.ini is the trace switch, not this). INI format, code page 936; every key is optional
// and a missing file gives the defaults, which point at the bundled demo portal on loopback.
//
//   [portal]
//   base=http://127.0.0.1:8080/    root of the portal; the pages below default to paths under it
//   home=<base>box/                box home page, the first tab
//   login=<base>box/login.html     login pane under the game list
//   download=<base>download/       "检查新版本" link in the status bar
//   flash=<base>flash_swf/         Flash folder the game pages load their .swf files from
//
//   [ad]
//   server=<base>                  ad server root; the engine's bubble frame and exit page
//                                  live at fixed paths under it
//
//   [scripting]
//   origins=<origin of base>       comma-separated "scheme://host[:port]" list of the origins
//                                  whose pages may create scripting components (the update
//                                  control); empty: no page may
//
//   [log]
//   primary=localhost              usage log servers: every usage event goes to both
//   secondary=127.0.0.1
//   port=10130                     UDP port of both (tests point it at a free port)
//
// A base or server value without a trailing '/' gets one.
#pragma once

#include <string>
#include <vector>

namespace plumo {

inline constexpr const char* kBoxConfigFileName = "plumo.conf";

struct BoxConfig {
  std::string portalBase = "http://127.0.0.1:8080/";
  std::string homePage = "http://127.0.0.1:8080/box/";
  std::string loginPage = "http://127.0.0.1:8080/box/login.html";
  std::string downloadPage = "http://127.0.0.1:8080/download/";
  std::string flashFolder = "http://127.0.0.1:8080/flash_swf/";
  std::string adServer = "http://127.0.0.1:8080/";
  std::vector<std::string> scriptingOrigins = {"http://127.0.0.1:8080"};

  std::string primaryLogHost = "localhost";
  std::string secondaryLogHost = "127.0.0.1";
  std::string usageLogPort = "10130";

  // The advertising engine's bubble frame and exit page under `adServer`.
  std::string adBubbleFrameUrl() const;
  std::string adExitPageUrl() const;
};

// Reads PATH (normally the program folder + kBoxConfigFileName). Never fails: anything
// missing or unusable keeps its default.
BoxConfig ReadBoxConfig(const std::string& path);

}  // namespace plumo
