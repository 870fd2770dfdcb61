/*
 * Implements the per-document gate. The site holds only a weak reference to its frame, so
 * documentUrl() reads the live frame's URI on each call and yields "" once the frame is gone.
 * allowed() combines that URI with closed() and the shared origin list. mayCreate() logs a refusal
 * and throws a page Error built by script, and handlerFailed() reports handler exceptions on
 * stderr.
 */
#include "gamebox/web_extension/page_site.h"

#include <cstdio>

#include "gamebox/core/scripting_origins.h"

namespace plumo {

PageSite::PageSite(JSCContext* context, WebKitFrame* frame, std::shared_ptr<const std::vector<std::string>> origins)
    : ScriptSite(context), origins_(std::move(origins)) {
  // A weak reference, so the site never keeps its frame alive and notices when it is finalized.
  g_weak_ref_init(&frame_, frame);
}

PageSite::~PageSite() {
  // The site is closed before the weak reference is cleared.
  close();
  g_weak_ref_clear(&frame_);
}

std::string PageSite::documentUrl() const {
  // The weak reference gives a strong reference or null; that reference is dropped once the URI
  // has been copied.
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(const_cast<GWeakRef*>(&frame_)));
  if (!frame) return "";
  const char* uri = webkit_frame_get_uri(frame);
  std::string url = uri ? uri : "";
  g_object_unref(frame);
  return url;
}

bool PageSite::allowed() const { return !closed() && OriginAllowed(*origins_, documentUrl()); }

bool PageSite::mayCreate(const char* caller) {
  if (allowed()) return true;
  std::fprintf(stderr, "plumo: %s refused for %s (origin not in [scripting] origins)\n", caller,
               documentUrl().c_str());
  // Thrown by script so that it is a real Error of the page with its `number`.
  JSCContext* context = jsc_context_get_current() ? jsc_context_get_current() : this->context();
  if (!context) return false;
  JSCValue* thrower = jsc_context_evaluate(
      context, "(function (m, n) { var e = new Error(m); e.number = n; e.description = m; throw e; })", -1);
  JSCValue* result = jsc_value_function_call(thrower, G_TYPE_STRING, kCannotCreateObjectMessage, G_TYPE_DOUBLE,
                                             kCannotCreateObjectNumber, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(thrower);
  return false;
}

void PageSite::handlerFailed(JSCException* exception) {
  char* text = jsc_exception_report(exception);
  // The format ends with no newline: the report text is printed as it is, and the fallback
  // supplies its own.
  std::fprintf(stderr, "plumo: error in an event handler of %s: %s", documentUrl().c_str(),
               text ? text : "uncaught exception\n");
  g_free(text);
}

}  // namespace plumo
