#include "scripting/script_site.h"

#include <cstdio>

#include "scripting/script_object.h"

namespace scripting {

ScriptSite::ScriptSite(JSCContext* context)
    : context_(JSC_CONTEXT(g_object_ref(context))),
      mainContext_(g_main_context_ref_thread_default()),
      thread_(std::this_thread::get_id()) {}

ScriptSite::~ScriptSite() {
  close();
  g_main_context_unref(mainContext_);
}

void ScriptSite::install() { objectClass_ = registerObjectClass(*this); }

bool ScriptSite::mayCreate(const char*) { return !closed_; }

void ScriptSite::handlerFailed(JSCException* exception) {
  char* text = jsc_exception_report(exception);
  std::fprintf(stderr, "%s", text ? text : "uncaught exception in an event handler\n");
  g_free(text);
}

void ScriptSite::releaseComponents() {
  // Connections first: a component that raises an event from its destructor must find no
  // sink of ours any more.
  std::vector<Releasable*> all(live_.begin(), live_.end());
  for (Releasable* r : all) r->disconnect();
  for (Releasable* r : all) r->release();
}

void ScriptSite::close() {
  if (closed_) return;
  closed_ = true;
  releaseComponents();
  if (idleSource_) {
    if (GSource* s = g_main_context_find_source_by_id(mainContext_, idleSource_)) g_source_destroy(s);
    idleSource_ = 0;
  }
  std::vector<std::pair<void (*)(void*), void*>> batch;
  batch.swap(deferred_);
  for (auto& [destroy, p] : batch) destroy(p);
  objectClass_ = nullptr;
  if (context_) g_object_unref(context_);
  context_ = nullptr;
}

void ScriptSite::deferDestroy(void (*destroy)(void*), void* p) {
  // A host that is leaving keeps everything: it is about to exit anyway.
  if (ending_) return;
  if (closed_) {
    destroy(p);
    return;
  }
  deferred_.emplace_back(destroy, p);
  if (idleSource_) return;
  GSource* idle = g_idle_source_new();
  auto* self = new std::weak_ptr<ScriptSite>(weak_from_this());
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        if (auto site = static_cast<std::weak_ptr<ScriptSite>*>(data)->lock()) {
          site->idleSource_ = 0;
          site->runDeferred();
        }
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::weak_ptr<ScriptSite>*>(data); });
  idleSource_ = g_source_attach(idle, mainContext_);
  g_source_unref(idle);
}

void ScriptSite::destroyDeferred() {
  // A component's destructor counts as a component on the stack: a handler it lets run may
  // ask to end the host, which then happens only after it has returned.
  if (ending_) return;
  std::vector<std::pair<void (*)(void*), void*>> batch;
  batch.swap(deferred_);
  enterEvent();
  for (auto& [destroy, p] : batch) destroy(p);
  leaveEvent();
}

JSCException* ScriptSite::takeException() {
  if (!context_) return nullptr;
  JSCException* e = jsc_context_get_exception(context_);
  if (!e) return nullptr;
  g_object_ref(e);
  jsc_context_clear_exception(context_);
  return e;
}

namespace {

// The context running the callback that throws (a left-over script object of a closed site is
// called from some other context), else the site's own.
JSCContext* throwingContext(JSCContext* own) {
  JSCContext* current = jsc_context_get_current();
  return current ? current : own;
}

}  // namespace

void ScriptSite::throwError(const std::string& message) { throwIn(throwingContext(context_), message); }

void ScriptSite::throwTypeError(const std::string& message) { throwTypeIn(throwingContext(context_), message); }

void throwIn(JSCContext* context, const std::string& message) {
  if (context) jsc_context_throw(context, message.c_str());
}

void throwTypeIn(JSCContext* context, const std::string& message) {
  if (context) jsc_context_throw_with_name(context, "TypeError", message.c_str());
}

}  // namespace scripting
