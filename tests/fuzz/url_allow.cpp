// Descriptor URLs and the allow-list (updatecontrol/host/allow_list, transfer/url_parts): the
// host of a URL the list allows, as GLib's URI parser and the downloader's own split read it,
// is one the entry allows.
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <optional>
#include <string>

#include "platform/text/text.h"
#include "support/fuzz_check.h"
#include "updatecontrol/host/allow_list.h"
#include "updatecontrol/transfer/url_parts.h"

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The entry's rule, stated on its own: ".domain" takes hosts below it, "name" the name itself
// and the hosts below it.
bool hostPasses(std::string_view host, const std::string& entry) {
  const std::string wanted = platform::asciiLower(entry);
  if (wanted.empty() || wanted == ".") return false;
  if (wanted.front() == '.') return host.size() > wanted.size() && endsWith(host, wanted);
  return host == wanted || endsWith(host, "." + wanted);
}

// The host GLib finds in the URL, in lower case; nothing when GLib cannot parse it.
std::optional<std::string> glibHost(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  std::optional<std::string> result;
  if (host) result = platform::asciiLower(host);
  g_uri_unref(uri);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string entry = input.ConsumeRandomLengthString(32);
  const std::string url = input.ConsumeRemainingBytesAsString();
  if (url.find('\0') != std::string::npos) return 0;  // a URL from a page is a C string

  // What the allow-list lets through must name an allowed host as the downloader and GLib
  // read the URL.
  const kwoupgrade::AllowList list;
  auto checkAllowed = [&url](const std::string& e) {
    if (!kwoupgrade::CheckUrlAllowed(url, e)) return;
    FUZZ_CHECK(kwoupgrade::DescriptorUrlHost(url).has_value());
    if (std::optional<kwoupgrade::UrlParts> parts = kwoupgrade::splitUrl(url)) {
      FUZZ_CHECK(hostPasses(platform::asciiLower(parts->host), e));
      FUZZ_CHECK(parts->port == 80 || parts->port == 443 || parts->port == 21);  // no port given
      if (std::optional<std::string> theirs = glibHost(url)) FUZZ_CHECK(hostPasses(*theirs, e));
    }
  };
  for (const std::string& e : list.entries) checkAllowed(e);
  checkAllowed(entry);
  if (list.allows(url)) FUZZ_CHECK(kwoupgrade::DescriptorUrlHost(url).has_value());
  return 0;
}
