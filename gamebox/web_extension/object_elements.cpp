/*
 * Gives <object classid> elements their components and turns `<script for event>` blocks into
 * event handlers. InstallObjectElements wraps the native `create` in a script function, runs
 * kBootstrap to get the outer function, and calls it with `create`, so only the bootstrap's
 * closure can reach it. At DOMContentLoaded, caught in the capture phase, the bootstrap passes
 * each unbound element's braced GUID to `create`. For each component returned, it inserts a Proxy
 * above the element's prototype, so names the element lacks reach the component. A null from
 * createForElement leaves the element unbound, and its script blocks are skipped.
 */
#include "gamebox/web_extension/object_elements.h"

#include <cstdio>
#include <memory>

#include "scripting/script_object.h"

namespace plumo {
namespace {

// Runs in the page's context with a private `create(clsid)`; nothing here is reachable from
// the page's globals.
constexpr const char* kBootstrap = R"JS((function (create) {
  var bound = new WeakMap();
  function bind(element, component) {
    var proto = Object.getPrototypeOf(element);
    var functions = Object.create(null);
    Object.setPrototypeOf(element, new Proxy(proto, {
      get: function (target, name, receiver) {
        if (typeof name === 'symbol' || name in target) return Reflect.get(target, name, receiver);
        var value = component[name];
        if (typeof value !== 'function') return value;
        if (!functions[name]) functions[name] = value.bind(component);
        return functions[name];
      },
      set: function (target, name, value, receiver) {
        if (typeof name === 'symbol' || name in target) return Reflect.set(target, name, value, receiver);
        component[name] = value;
        return true;
      }
    }));
    bound.set(element, component);
  }
  function upgrade() {
    var objects = document.getElementsByTagName('object');
    for (var i = 0; i < objects.length; i++) {
      var element = objects[i];
      if (bound.has(element)) continue;
      var m = /^\s*clsid:\s*\{?([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\}?\s*$/i
          .exec(element.getAttribute('classid') || '');
      if (!m) continue;
      var component = create('{' + m[1] + '}');
      if (component) bind(element, component);
    }
    var scripts = document.querySelectorAll('script[for][event]');
    for (var j = 0; j < scripts.length; j++) {
      var script = scripts[j];
      var target = document.getElementById(script.getAttribute('for'));
      var comp = target && bound.get(target);
      if (!comp) continue;
      var e = /^\s*([A-Za-z_$][\w$]*)\s*(?:\(([^)]*)\))?\s*;?\s*$/.exec(script.getAttribute('event'));
      if (!e) {
        console.error('script for ' + script.getAttribute('for') + ': cannot read event "' +
                      script.getAttribute('event') + '"');
        continue;
      }
      try {
        var params = (e[2] || '').split(',').map(function (p) { return p.trim(); }).filter(Boolean);
        var handler = Function.apply(null, params.concat([script.text]));
        if (!comp.attachEvent(e[1], handler))
          console.error('script for ' + script.getAttribute('for') + ': the object has no event ' + e[1]);
      } catch (error) {
        console.error('script for ' + script.getAttribute('for') + ' event ' + e[1] + ': ' + error);
      }
    }
  }
  document.addEventListener('DOMContentLoaded', upgrade, true);
}))JS";

// DATA is the weak_ptr made in InstallObjectElements: a call after the site is destroyed finds
// nothing and yields null. The check uses allowed() rather than mayCreate(), so a refused document
// gets null and no thrown error.
JSCValue* createForElement(GPtrArray* args, gpointer data) {
  auto site = static_cast<std::weak_ptr<PageSite>*>(data)->lock();
  JSCContext* context = jsc_context_get_current();
  if (!site || !site->allowed() || args->len < 1) return jsc_value_new_null(context);
  // The bootstrap always passes one string, the matched GUID wrapped in braces; any other value is
  // converted to its string form.
  char* text = jsc_value_to_string(JSC_VALUE(args->pdata[0]));
  const std::string clsid = text ? text : "";
  g_free(text);
  JSCValue* object = scripting::createScriptObjectByClsid(*site, clsid, "<object>");
  if (object) return object;
  // The element stays inert; the page learns of it as it would have: an empty box.
  if (JSCException* e = site->takeException()) {
    char* message = jsc_exception_to_string(e);
    std::fprintf(stderr, "plumo: %s: %s\n", site->documentUrl().c_str(), message ? message : "");
    g_free(message);
    g_object_unref(e);
  }
  return jsc_value_new_null(context);
}

}  // namespace

// The site must already be owned by a shared_ptr (extension.cpp makes it with make_shared), or
// shared_from_this has no owner to share.
void InstallObjectElements(PageSite& site) {
  JSCContext* context = site.context();
  auto self = std::static_pointer_cast<PageSite>(site.shared_from_this());
  // The function keeps only a weak reference on the heap, freed by the destroy notify when the
  // function value goes, so the page's closure never keeps a closed site alive.
  JSCValue* create = jsc_value_new_function_variadic(
      context, "create", G_CALLBACK(createForElement), new std::weak_ptr<PageSite>(self),
      [](gpointer p) { delete static_cast<std::weak_ptr<PageSite>*>(p); }, JSC_TYPE_VALUE);
  // Evaluating the text yields the outer function without running it; the call just below runs it
  // once with `create`, and its undefined result is dropped.
  JSCValue* bootstrap = jsc_context_evaluate(context, kBootstrap, -1);
  JSCValue* result = jsc_value_function_call(bootstrap, JSC_TYPE_VALUE, create, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(bootstrap);
  g_object_unref(create);
}

}  // namespace plumo
