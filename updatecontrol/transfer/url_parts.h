// Splitting a download URL into what the HTTP/1.0 request needs. Nothing is decoded or
// encoded here: the object keeps every byte of the path, the query and the fragment as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kwoupgrade {

struct UrlParts {
  std::string scheme;  // lower case, e.g. "http"
  std::string host;    // as written, without user name, password and port
  uint16_t port = 0;   // the URL's port, or the scheme's default
  std::string object;  // path, query and fragment; "/" when the URL names no path
};

// "scheme://[user[:password]@]host[:port][/path][?query][#fragment]". The scheme is only used
// to pick the default port (http 80, https 443, ftp 21, anything else 80). Nothing when there
// is no "://", the host is empty, or the port is not a number from 1 to 65535.
std::optional<UrlParts> splitUrl(std::string_view url);

}  // namespace kwoupgrade
