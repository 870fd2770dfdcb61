/*
 * Splits a URL into scheme, host, port and object with plain string searches. The scheme is
 * checked and lower-cased, and any user name or password is removed from the host. The port is
 * validated by hand, and the object is left exactly as written.
 */
#include "updatecontrol/transfer/url_parts.h"

#include "platform/text/text.h"

namespace kwoupgrade {

namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

uint16_t defaultPort(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "ftp") return 21;
  return 80;
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view url) {
  std::size_t sep = url.find("://");
  // A URL that begins with "://" has an empty scheme and is refused.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (char c : url.substr(0, sep)) {
    if (!isSchemeChar(c)) return std::nullopt;
  }
  UrlParts parts;
  parts.scheme = platform::asciiLower(url.substr(0, sep));

  std::string_view rest = url.substr(sep + 3);
  std::size_t authorityEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view object = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  // User name and password are not sent anywhere.
  std::size_t at = authority.rfind('@');
  // The last '@' is used, so "u:p@x@h" leaves host "h".
  if (at != std::string_view::npos) authority = authority.substr(at + 1);

  std::string_view host = authority;
  parts.port = defaultPort(parts.scheme);
  // The last colon splits off the port: "h:8080" gives 8080, while "h:" keeps the default.
  std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view digits = authority.substr(colon + 1);
    if (!digits.empty()) {
      // Limiting to five digits first keeps the unsigned sum from overflowing; "0" and "70000" are
      // then refused.
      if (digits.size() > 5) return std::nullopt;
      unsigned value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value == 0 || value > 65535) return std::nullopt;
      parts.port = static_cast<uint16_t>(value);
    }
  }
  if (host.empty()) return std::nullopt;
  parts.host = std::string(host);

  // "http://h" asks for "/", "http://h?q" for "/?q".
  if (object.empty() || object.front() != '/') parts.object.push_back('/');
  parts.object.append(object);
  return parts;
}

}  // namespace kwoupgrade
