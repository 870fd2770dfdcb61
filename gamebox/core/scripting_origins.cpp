/*
 * Turns URLs into origin strings by parsing them with GLib's GUri, lower-casing scheme and host,
 * bracketing IPv6 hosts and dropping default ports. Those strings are then used to read a
 * comma-separated allow-list and to test a document's URL against it. ParseOrigins uses the strict
 * form, which refuses entries with a path, query, fragment or user info. OriginOf accepts any URL
 * that has a host.
 */
#include "gamebox/core/scripting_origins.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace plumo {
namespace {

struct UriDeleter {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// -1 never equals a port that passes the port > 0 check, so any explicit port of another scheme
// stays in the origin.
int defaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

std::string lower(const char* s) {
  std::string out = s ? s : "";
  // g_ascii_tolower leaves non-ASCII bytes as they are, so a UTF-8 host name keeps its case.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(g_ascii_tolower(c)); });
  return out;
}

// The origin of a parsed URL; `exact` also asks that nothing follows the authority.
std::string originOf(const std::string& text, bool exact) {
  std::unique_ptr<GUri, UriDeleter> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return "";
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return "";
  if (exact) {
    const char* path = g_uri_get_path(uri.get());
    if ((path && *path && std::string(path) != "/") || g_uri_get_query(uri.get()) || g_uri_get_fragment(uri.get()) ||
        g_uri_get_userinfo(uri.get()))
      return "";
  }
  const std::string scheme = lower(g_uri_get_scheme(uri.get()));
  std::string name = lower(host);
  // GLib gives an IPv6 address without its brackets.
  if (name.find(':') != std::string::npos) name = "[" + name + "]";
  std::string origin = scheme + "://" + name;
  const int port = g_uri_get_port(uri.get());
  if (port > 0 && port != defaultPort(scheme)) origin += ":" + std::to_string(port);
  return origin;
}

}  // namespace

std::string OriginOf(const std::string& url) { return originOf(url, false); }

std::vector<std::string> ParseOrigins(const std::string& list, std::vector<std::string>* rejected) {
  std::vector<std::string> origins;
  size_t start = 0;
  // The <= lets the loop run once more after a trailing comma, on an empty entry that is then
  // skipped. "a,,b" splits into a, an empty entry, and b.
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(start, end - start);
    const size_t first = entry.find_first_not_of(" \t");
    const size_t last = entry.find_last_not_of(" \t");
    entry = first == std::string::npos ? "" : entry.substr(first, last - first + 1);
    if (!entry.empty()) {
      std::string origin = originOf(entry, true);
      if (origin.empty()) {
        if (rejected) rejected->push_back(entry);
      } else if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
        origins.push_back(origin);
      }
    }
    start = end + 1;
  }
  return origins;
}

bool OriginAllowed(const std::vector<std::string>& origins, const std::string& documentUrl) {
  const std::string origin = OriginOf(documentUrl);
  // An empty origin never matches, even if the list contained an empty string.
  return !origin.empty() && std::find(origins.begin(), origins.end(), origin) != origins.end();
}

}  // namespace plumo
