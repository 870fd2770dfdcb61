#include "tools/kwohost/host.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/com/activation.h"

namespace kwohost {

Host& Host::instance() {
  static Host host;
  return host;
}

void Host::start(const std::string& scriptPath) {
  mainThread_ = std::this_thread::get_id();
  scriptPath_ = scriptPath;
  context_ = jsc_context_new();
}

void Host::requestExit(int code) {
  if (!exitCode_) exitCode_ = code;
}

void Host::exitIfRequested() {
  if (exitCode_ && eventDepth_ == 0) finish(*exitCode_);
}

void Host::finish(int code) {
  closing_ = true;
  // Connections first: a component that raises an event from its destructor must find no
  // sink of ours any more.
  std::vector<Releasable*> all(live_.begin(), live_.end());
  for (Releasable* r : all) r->disconnect();
  for (Releasable* r : all) r->release();
  platform::com::freeUnusedModules();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code & 0xFF);
}

void Host::deferDestroy(void (*destroy)(void*), void* p) {
  // While the run ends, finish() holds the list of live components: nothing may go away
  // under it (the process leaves right after anyway).
  if (closing_) return;
  deferred_.emplace_back(destroy, p);
  if (idleScheduled_) return;
  idleScheduled_ = true;
  g_idle_add(
      [](gpointer) -> gboolean {
        Host& host = Host::instance();
        host.idleScheduled_ = false;
        host.runDeferred();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void Host::destroyDeferred() {
  // A component's destructor counts as a component on the stack: a handler it lets run may
  // ask to quit, but the run ends only after it has returned.
  if (closing_) return;
  std::vector<std::pair<void (*)(void*), void*>> batch;
  batch.swap(deferred_);
  enterEvent();
  for (auto& [destroy, p] : batch) destroy(p);
  leaveEvent();
}

JSCException* Host::takeException() {
  JSCException* e = jsc_context_get_exception(context_);
  if (!e) return nullptr;
  g_object_ref(e);
  jsc_context_clear_exception(context_);
  return e;
}

void Host::reportException(JSCException* exception) {
  const char* uri = jsc_exception_get_source_uri(exception);
  const std::string file = uri && *uri ? uri : scriptPath_;
  const unsigned line = jsc_exception_get_line_number(exception);
  char* text = jsc_exception_to_string(exception);
  const std::string message = text ? text : "uncaught exception";
  g_free(text);
  // A thrown value that is no Error object carries no position.
  if (line > 0)
    std::fprintf(stderr, "%s:%u: %s\n", file.c_str(), line, message.c_str());
  else
    std::fprintf(stderr, "%s: uncaught exception: %s\n", file.c_str(), message.c_str());
  std::fflush(stderr);
}

void throwError(const std::string& message) { jsc_context_throw(ctx(), message.c_str()); }

void throwTypeError(const std::string& message) { jsc_context_throw_with_name(ctx(), "TypeError", message.c_str()); }

}  // namespace kwohost
