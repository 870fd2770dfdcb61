// The one script site of a kwohost run: the JavaScript context of the script, and how the run
// ends.
//
// Ending a run: Quit, a script error or the end of the script all end up in finish(), which
// closes the site (event connections dropped, every component released: their destructors run
// here, on the main thread, while nothing of theirs is on the stack), unloads only the modules
// whose DllCanUnloadNow agrees, flushes the output and leaves with _exit, so no static
// destructor of a module that still has a thread of its own running is run behind that
// thread's back.
//
// While an event handler runs, a component is on the stack (it is raising the event), so an
// exit asked for there (Quit, an uncaught error) is only recorded; the host leaves at the next
// check point, once the component has returned: after the method call that raised the event,
// or in WScript.Sleep's loop.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>

#include "scripting/script_site.h"

namespace kwohost {

class Host final : public scripting::ScriptSite {
 public:
  // Makes the context on the calling thread, which becomes the main thread; `scriptPath`
  // names the script in error reports. Once per process.
  static Host& start(const std::string& scriptPath);
  static Host& instance();

  explicit Host(JSCContext* context, std::string scriptPath);

  const std::string& scriptPath() const { return scriptPath_; }

  // Records the exit code of the run (the first request wins).
  void requestExit(int code);
  bool exitRequested() const { return exitCode_.has_value(); }
  // A check point: ends the run if an exit was asked for and no handler is running.
  void exitIfRequested();
  // Ends the run now (see above).
  [[noreturn]] void finish(int code);

  // Prints an uncaught exception as "FILE:LINE: message" on stderr.
  void reportException(JSCException* exception);

  bool deliversEvents() const override { return ScriptSite::deliversEvents() && !ending() && !exitRequested(); }
  void afterCall() override { exitIfRequested(); }
  void handlerFailed(JSCException* exception) override;

 private:
  std::string scriptPath_;
  std::optional<int> exitCode_;
};

// The host's context, for the WScript callbacks.
inline JSCContext* ctx() { return Host::instance().context(); }
inline void throwError(const std::string& message) { Host::instance().throwError(message); }
inline void throwTypeError(const std::string& message) { Host::instance().throwTypeError(message); }

}  // namespace kwohost
