/*
 * Keeps the process's single Host in g_host and routes every way a run ends through requestExit,
 * exitIfRequested and finish. A request only records the first code, and exitIfRequested calls
 * finish only when no event handler is running.
 */
#include "tools/kwohost/host.h"

#include <unistd.h>

#include <cstdio>

#include "platform/com/activation.h"

namespace kwohost {

namespace {
std::shared_ptr<Host> g_host;
}

Host& Host::start(const std::string& scriptPath) {
  JSCContext* context = jsc_context_new();
  g_host = std::make_shared<Host>(context, scriptPath);
  // The local reference from jsc_context_new is dropped once the Host has been made with the
  // context.
  g_object_unref(context);
  // install runs after g_host is set, so instance() already answers during it.
  g_host->install();
  return *g_host;
}

// Valid only after start; before that g_host is empty.
Host& Host::instance() { return *g_host; }

Host::Host(JSCContext* context, std::string scriptPath) : ScriptSite(context), scriptPath_(std::move(scriptPath)) {}

void Host::requestExit(int code) {
  if (!exitCode_) exitCode_ = code;
}

void Host::exitIfRequested() {
  if (exitCode_ && eventDepth() == 0) finish(*exitCode_);
}

void Host::finish(int code) {
  // Nothing goes away under the release below; the process leaves right after it.
  setEnding();
  releaseComponents();
  platform::com::freeUnusedModules();
  std::fflush(stdout);
  std::fflush(stderr);
  // _exit skips stdio flushing, hence the flushes above; the status keeps only the low eight bits,
  // so 257 leaves as 1.
  _exit(code & 0xFF);
}

void Host::handlerFailed(JSCException* exception) {
  reportException(exception);
  requestExit(1);
}

void Host::reportException(JSCException* exception) {
  const char* uri = jsc_exception_get_source_uri(exception);
  // A null or empty source URI falls back to the script path.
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

}  // namespace kwohost
