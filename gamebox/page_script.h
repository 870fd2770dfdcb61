// Page script access on a web view, waited for: call a page's global function with string
// arguments. The evaluation runs in WebKit's web
// process; the caller waits in a nested main loop (the window keeps drawing and answering) for
// at most a bounded time.
//
// Never call these on a view from inside its own decide-policy handler before the navigation
// has been decided: the evaluation would stall until the wait runs out.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plumo {

struct PageScriptResult {
  bool ok = false;
  std::string error;  // why it failed: undefined name, script error, refused name, timeout
};

inline constexpr std::chrono::milliseconds kPageScriptWait{5000};

PageScriptResult CallPageFunction(WebKitWebView* view, std::string_view name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit = kPageScriptWait);

class PageScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// CallPageFunction for handlers whose failures end them: throws PageScriptError.
void CallPageFunctionOrThrow(WebKitWebView* view, std::string_view name, const std::vector<std::string>& args);

}  // namespace plumo
