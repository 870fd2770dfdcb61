// Keeps what a game tab loads in the program's URL cache (core/url_cache.h), so that
// "#Download" can find a game's Flash file after the game page has loaded it.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>

namespace plumo {

// Responses larger than this are not kept (a game file larger than that is not downloadable).
inline constexpr std::uint64_t kMaxCachedResponse = 64ull << 20;

// Every http(s) resource VIEW loads from now on is stored once it has finished loading.
// WebKit keeps the data of scripts and style sheets only, so a game file (a URL in GAME_FOLDER or
// a Flash response) loaded any other way (XMLHttpRequest, fetch, <embed>) is fetched once more
// through the view's own network session -- its cookies, its HTTP cache -- and stored then.
void FeedUrlCacheFrom(WebKitWebView* view, std::string gameFolder);

}  // namespace plumo
