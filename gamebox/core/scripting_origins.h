// Which documents may create scripting components (the update control) in the game box: those
// whose origin is in plumo.conf's "[scripting] origins" list. A game box shows third-party game
// pages, and a component can end processes, read the machine's identifiers and install files,
// so every other document is refused.
//
// An origin is "scheme://host[:port]": scheme and host in lower case, the scheme's default port
// (http 80, https 443) left out, nothing after the authority. A URL without a host (file:,
// about:, data:, blob:) has no origin and is never allowed.
#pragma once

#include <string>
#include <vector>

namespace plumo {

// The origin of `url`, or "" when it has none.
std::string OriginOf(const std::string& url);

// The origins of a comma-separated list; entries that are no origin (a path or a query after
// the authority counts as none) are left out and reported in *rejected.
std::vector<std::string> ParseOrigins(const std::string& list, std::vector<std::string>* rejected = nullptr);

// Whether the document at `documentUrl` may create components.
bool OriginAllowed(const std::vector<std::string>& origins, const std::string& documentUrl);

}  // namespace plumo
