// One JavaScript context that scripts components: a kwohost run, or one document of a page in
// plumo. The site owns what the binding hands to that context (the "ActiveXObject" class, every
// component reference, the deferred destruction of script objects) and decides what the host
// decides: whether the context may create components at all, what happens to an error in an
// event handler, and when events stop being delivered.
//
// The host owns its sites; component references and script objects hold them weakly, so a
// script object that outlives its document (a reference kept by another frame) finds no site
// and a released component, never a dangling pointer, and nothing keeps a document alive.
// close() is how a document goes away: the event connections go first (a component that raises
// an event from its destructor must find no sink of ours), then the component references (their
// destructors run there, on the site's thread, while nothing of theirs is on the stack), then the
// context. After that every call through a left-over script object throws "the object has been
// released".
//
// Threads: a site is used on the thread that made it (the page's thread). Events raised on other
// threads are posted to the main context that was the thread-default one of that thread.
#pragma once

#include <jsc/jsc.h>

#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace scripting {

// Something that holds component references and can let them go when the site closes.
class Releasable {
 public:
  // Drops the event connections (first pass) / the component references (second pass).
  virtual void disconnect() = 0;
  virtual void release() = 0;

 protected:
  ~Releasable() = default;
};

class ScriptSite : public std::enable_shared_from_this<ScriptSite> {
 public:
  // Takes a reference to `context`, which must belong to the calling thread. install() must be
  // called once the site is owned by a shared_ptr.
  explicit ScriptSite(JSCContext* context);
  virtual ~ScriptSite();
  ScriptSite(const ScriptSite&) = delete;
  ScriptSite& operator=(const ScriptSite&) = delete;

  // Registers the class and the global constructor "ActiveXObject" in the context.
  void install();

  // nullptr once the site is closed.
  JSCContext* context() const { return context_; }
  JSCClass* objectClass() const { return objectClass_; }
  GMainContext* mainContext() const { return mainContext_; }
  std::thread::id thread() const { return thread_; }
  bool onThread() const { return std::this_thread::get_id() == thread_; }
  bool closed() const { return closed_; }

  void track(Releasable* r) { live_.insert(r); }
  void untrack(Releasable* r) { live_.erase(r); }

  // Event handlers running right now (a component is below them on the stack).
  int eventDepth() const { return eventDepth_; }
  void enterEvent() { ++eventDepth_; }
  void leaveEvent() { --eventDepth_; }

  // Whether creating a component is allowed here; when it is not, the refusal has been thrown
  // in the context. `caller` names the function in the message.
  virtual bool mayCreate(const char* caller);
  // False once events must no longer reach the script (closed, or the host is ending).
  virtual bool deliversEvents() const { return !closed_; }
  // A check point after every call into a component has returned.
  virtual void afterCall() {}
  // An uncaught exception thrown by an event handler.
  virtual void handlerFailed(JSCException* exception);

  // Drops every event connection, then every component reference, then the context. Runs what
  // was deferred. Idempotent.
  void close();

  // Runs destroy(p) later, outside the garbage collector: script objects die during a
  // collection, and releasing a component there could run its destructor, which may raise
  // events or spin the main loop, in the middle of it. Done at the next idle moment of the
  // main loop or the next call into a component, whichever comes first. On a closed site the
  // components are already released, so it is done at once.
  void deferDestroy(void (*destroy)(void*), void* p);
  void runDeferred() {
    if (!deferred_.empty()) destroyDeferred();
  }

  // The pending exception of the context, cleared; nullptr when there is none.
  JSCException* takeException();
  // Throws an Error / a TypeError in the context (returns for the caller to return its own
  // failure value).
  void throwError(const std::string& message);
  void throwTypeError(const std::string& message);

 protected:
  // For hosts that leave without closing: nothing may go away under their last pass.
  void setEnding() { ending_ = true; }
  bool ending() const { return ending_; }
  // Drops the connections / the references of every live component, in that order.
  void releaseComponents();

 private:
  void destroyDeferred();

  JSCContext* context_ = nullptr;
  JSCClass* objectClass_ = nullptr;
  GMainContext* mainContext_ = nullptr;
  std::thread::id thread_;
  std::unordered_set<Releasable*> live_;
  int eventDepth_ = 0;
  bool closed_ = false;
  bool ending_ = false;
  std::vector<std::pair<void (*)(void*), void*>> deferred_;
  guint idleSource_ = 0;
};

// Throws in `context` (nothing when it is null).
void throwIn(JSCContext* context, const std::string& message);
void throwTypeIn(JSCContext* context, const std::string& message);

}  // namespace scripting
