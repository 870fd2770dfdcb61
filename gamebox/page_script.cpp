/*
 * Calls a page's global function in a WebKit view and blocks the caller until the page answers or
 * a time limit passes, while a nested GLib main loop keeps dispatching events. CallPageFunction
 * builds the script with ScriptCallExpression and hands it to evaluate. evaluate starts the
 * evaluation and a timer, then runs the loop until evaluated or timedOut quits it. Both callbacks
 * share one Evaluation record, and its done flag lets only the first of them decide the result.
 */
#include "gamebox/page_script.h"

#include <memory>

#include "gamebox/core/script_call.h"

namespace plumo {
namespace {

// Shared between the waiting caller and WebKit's callback: after a timeout the caller is gone
// but the callback may still come.
struct Evaluation {
  GMainLoop* loop = nullptr;
  bool done = false;
  PageScriptResult result;
};

void evaluated(GObject* source, GAsyncResult* res, gpointer data) {
  // The heap shared_ptr made in evaluate is adopted here and freed on every return, releasing this
  // callback's share of the record.
  std::unique_ptr<std::shared_ptr<Evaluation>> holder(static_cast<std::shared_ptr<Evaluation>*>(data));
  Evaluation& e = **holder;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  // The finish call above runs in every case, so the value and error it hands over can be released
  // even when nobody waits.
  if (e.done) {  // the caller stopped waiting
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    return;
  }
  if (error) {
    e.result.error = error->message ? error->message : "script failed";
    g_error_free(error);
  } else {
    e.result.ok = true;
  }
  if (value) g_object_unref(value);
  // done is set before quitting so a timer firing later leaves the result alone.
  e.done = true;
  g_main_loop_quit(e.loop);
}

gboolean timedOut(gpointer data) {
  auto* e = static_cast<Evaluation*>(data);
  if (!e->done) {
    e->done = true;
    e->result.error = "the page did not answer in time";
    g_main_loop_quit(e->loop);
  }
  return G_SOURCE_REMOVE;
}

PageScriptResult evaluate(WebKitWebView* view, const std::string& script, std::chrono::milliseconds limit) {
  PageScriptResult refused;
  if (!view) {
    refused.error = "no page";
    return refused;
  }
  auto e = std::make_shared<Evaluation>();
  e->loop = g_main_loop_new(nullptr, FALSE);
  GCancellable* cancel = g_cancellable_new();
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      cancel, evaluated, new std::shared_ptr<Evaluation>(e));
  guint timer = g_timeout_add(static_cast<guint>(limit.count()), timedOut, e.get());
  // Skips the wait if a callback already decided.
  if (!e->done) g_main_loop_run(e->loop);
  // A failed result always carries a message.
  if (!e->result.ok && e->result.error.empty()) e->result.error = "script failed";
  g_source_remove(timer);
  // Cancelling a still-pending evaluation makes it finish as cancelled; evaluated then sees done
  // and only frees what it got.
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  g_main_loop_unref(e->loop);
  e->loop = nullptr;
  e->done = true;
  return e->result;
}

}  // namespace

PageScriptResult CallPageFunction(WebKitWebView* view, std::string_view name, const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) {
  std::optional<std::string> script = ScriptCallExpression(name, args);
  // A refused name never reaches the page, and the error names it.
  if (!script) return {false, "not a script name: " + std::string(name)};
  return evaluate(view, *script, limit);
}

void CallPageFunctionOrThrow(WebKitWebView* view, std::string_view name, const std::vector<std::string>& args) {
  PageScriptResult r = CallPageFunction(view, name, args);
  if (!r.ok) throw PageScriptError(std::string(name) + ": " + r.error);
}

}  // namespace plumo
