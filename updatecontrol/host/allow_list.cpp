#include "updatecontrol/host/allow_list.h"

#include "platform/text/text.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/transfer/url_parts.h"

namespace kwoupgrade {

namespace {

bool isHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool wellFormedHost(std::string_view host) {
  if (host.empty() || host.front() == '.' || host.back() == '.') return false;
  if (host.find("..") != std::string_view::npos) return false;
  for (char c : host)
    if (!isHostChar(c)) return false;
  return true;
}

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::optional<std::string> DescriptorUrlHost(std::string_view url) {
  std::string copy(url);
  for (char& c : copy)
    if (c == '\\') c = '/';
  std::string_view rest = copy;
  if (std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  std::size_t end = rest.find_first_of("/?#");
  if (end == std::string_view::npos || rest[end] != '/') return std::nullopt;
  std::string host = platform::asciiLower(rest.substr(0, end));
  // A port, or user information in front of the host, is refused outright.
  if (!wellFormedHost(host)) return std::nullopt;

  // The downloader reads the URL as written; when it can, it must be headed for exactly this
  // host. A name that goes on with '\' is no exception: the resolver takes '\' as an escape, so
  // "localhost\x.evil.example" is looked up as "localhostx.evil.example", which evil.example's
  // servers answer for.
  if (auto parts = splitUrl(url)) {
    if (platform::asciiLower(parts->host) != host) return std::nullopt;
  }
  return host;
}

bool CheckUrlAllowed(std::string_view url, std::string_view entry) {
  std::string wanted = platform::asciiLower(entry);
  if (wanted.empty() || wanted == ".") return false;
  std::optional<std::string> host = DescriptorUrlHost(url);
  if (!host) return false;
  if (wanted.front() == '.') return host->size() > wanted.size() && endsWith(*host, wanted);
  return *host == wanted || endsWith(*host, "." + wanted);
}

AllowList AllowList::load(const std::string& controlFolder) {
  AllowList list;
  list.entries = ReadAllowList(controlFolder, list.entries);
  return list;
}

bool AllowList::allows(std::string_view url) const {
  for (const std::string& entry : entries)
    if (CheckUrlAllowed(url, entry)) return true;
  return false;
}

}  // namespace kwoupgrade
