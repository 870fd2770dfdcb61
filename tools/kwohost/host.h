// The one script host of the process: the JavaScript context, the thread that owns it, every
// component reference handed to the script, and how the run ends.
//
// Ending a run: Quit, a script error or the end of the script all end up in finish(), which
// drops the event connections, releases every component (their destructors run here, on the
// main thread, while nothing of theirs is on the stack), unloads only the modules whose
// DllCanUnloadNow agrees, flushes the output and leaves with _exit, so no static destructor of
// a module that still has a thread of its own running is run behind that thread's back.
//
// While an event handler runs, a component is on the stack (it is raising the event), so an
// exit asked for there (Quit, an uncaught error) is only recorded; the host leaves at the next
// check point, once the component has returned: after the method call that raised the event,
// or in WScript.Sleep's loop.
#pragma once

#include <jsc/jsc.h>

#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kwohost {

// Something that holds component references and can let them go when the run ends.
class Releasable {
 public:
  // Drops the event connections (first pass) / the component references (second pass).
  virtual void disconnect() = 0;
  virtual void release() = 0;

 protected:
  ~Releasable() = default;
};

class Host {
 public:
  static Host& instance();

  // Makes the context on the calling thread, which becomes the main thread; `scriptPath`
  // names the script in error reports.
  void start(const std::string& scriptPath);

  JSCContext* context() const { return context_; }
  JSCClass* objectClass() const { return objectClass_; }
  void setObjectClass(JSCClass* cls) { objectClass_ = cls; }
  bool onMainThread() const { return std::this_thread::get_id() == mainThread_; }
  const std::string& scriptPath() const { return scriptPath_; }

  void track(Releasable* r) { live_.insert(r); }
  void untrack(Releasable* r) { live_.erase(r); }

  // Event handlers running right now (a component is below them on the stack).
  int eventDepth() const { return eventDepth_; }
  void enterEvent() { ++eventDepth_; }
  void leaveEvent() { --eventDepth_; }
  // True once the run is ending: no more events are delivered.
  bool closing() const { return closing_; }

  // Records the exit code of the run (the first request wins).
  void requestExit(int code);
  bool exitRequested() const { return exitCode_.has_value(); }
  // A check point: ends the run if an exit was asked for and no handler is running.
  void exitIfRequested();
  // Ends the run now (see above).
  [[noreturn]] void finish(int code);

  // Runs destroy(p) later, outside the garbage collector: script objects die during a
  // collection, and releasing a component there could run its destructor, which may raise
  // events or spin the main loop, in the middle of it. Done at the next idle moment of the
  // main loop or the next call into a component, whichever comes first.
  void deferDestroy(void (*destroy)(void*), void* p);
  void runDeferred() {
    if (!deferred_.empty()) destroyDeferred();
  }

  // Prints an uncaught exception as "FILE:LINE: message" on stderr.
  void reportException(JSCException* exception);

  // The pending exception of the context, cleared; nullptr when there is none.
  JSCException* takeException();

 private:
  Host() = default;
  void destroyDeferred();

  JSCContext* context_ = nullptr;
  JSCClass* objectClass_ = nullptr;
  std::thread::id mainThread_;
  std::string scriptPath_;
  std::unordered_set<Releasable*> live_;
  int eventDepth_ = 0;
  bool closing_ = false;
  std::optional<int> exitCode_;
  std::vector<std::pair<void (*)(void*), void*>> deferred_;
  bool idleScheduled_ = false;
};

// Throws a JavaScript Error with `message` in the host's context (returns for the caller to
// return its own failure value).
void throwError(const std::string& message);
void throwTypeError(const std::string& message);

// The host's context, for callbacks that get only their own user data.
inline JSCContext* ctx() { return Host::instance().context(); }

}  // namespace kwohost
