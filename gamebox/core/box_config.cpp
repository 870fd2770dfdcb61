#include "gamebox/core/box_config.h"

#include "gamebox/core/scripting_origins.h"
#include "platform/ini/ini.h"

#include <algorithm>

namespace plumo {
namespace {

std::string withSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

// A port is 1-65535 in decimal; anything else would make every datagram go nowhere.
bool validPort(const std::string& s) {
  if (s.empty() || s.size() > 5) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  int v = std::stoi(s);
  return v >= 1 && v <= 65535;
}

}  // namespace

std::string BoxConfig::adBubbleFrameUrl() const {
  return withSlash(adServer) + "2009/kwo/qipao/swf/frame_qipao1.swf";
}

std::string BoxConfig::adExitPageUrl() const { return withSlash(adServer) + "2009/kwo/exit/exit1.htm"; }

BoxConfig ReadBoxConfig(const std::string& path) {
  BoxConfig c;
  namespace ini = platform::ini;
  try {
    std::string base = ini::readString(path, "portal", "base");
    if (!base.empty()) c.portalBase = withSlash(base);
    auto page = [&](const char* key, const char* relative) {
      std::string v = ini::readString(path, "portal", key);
      return v.empty() ? c.portalBase + relative : v;
    };
    c.homePage = page("home", "box/");
    c.loginPage = page("login", "box/login.html");
    c.downloadPage = page("download", "download/");
    c.flashFolder = withSlash(page("flash", "flash_swf/"));
    std::string ad = ini::readString(path, "ad", "server");
    c.adServer = ad.empty() ? c.portalBase : withSlash(ad);
    // A present but empty key means what it says: no page may create components.
    constexpr const char* kUnset = "\x01unset";
    std::string origins = ini::readString(path, "scripting", "origins", kUnset);
    // Values are cut at 259 characters: a cut last entry could name another host, so it goes.
    if (origins.size() >= 259) origins.erase(std::min(origins.rfind(','), origins.size()));
    c.scriptingOrigins = origins == kUnset ? ParseOrigins(OriginOf(c.portalBase)) : ParseOrigins(origins);

    std::string primary = ini::readString(path, "log", "primary");
    if (!primary.empty()) c.primaryLogHost = primary;
    std::string secondary = ini::readString(path, "log", "secondary");
    if (!secondary.empty()) c.secondaryLogHost = secondary;
    std::string port = ini::readString(path, "log", "port");
    if (validPort(port)) c.usageLogPort = port;
  } catch (...) {
    // Keep what was read; the rest stays at its default.
  }
  return c;
}

}  // namespace plumo
