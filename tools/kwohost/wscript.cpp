/*
 * Builds the global WScript object inside the host's JavaScriptCore context. Each method is a
 * variadic native function that gets its arguments as a GPtrArray of JSCValue; it reports failure
 * by throwing in the context and returning null. Sleep goes through runMainLoopFor, which spins
 * the default GLib main context and checks the host's exit request after every pass, so component
 * events arrive and a Quit takes effect while the script waits. CreateObject and ConnectObject
 * share connect, which checks the object and the prefix before adding the prefix to the object's
 * event connection. installWScript needs ctx() to exist already, as every helper here uses it.
 */
#include "tools/kwohost/wscript.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "scripting/event_sink.h"
#include "scripting/script_object.h"
#include "tools/kwohost/host.h"

namespace kwohost {
using scripting::comRefOf;
using scripting::EventConnection;

namespace {

// An index past the end gives nullptr instead of reading beyond len, so a missing argument and a
// null one are tested the same way.
JSCValue* arg(GPtrArray* args, guint i) { return i < args->len ? JSC_VALUE(args->pdata[i]) : nullptr; }

// jsc_value_to_string returns newly allocated memory that must go back through g_free; a null
// result becomes "".
std::string text(JSCValue* v) {
  char* s = jsc_value_to_string(v);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

JSCValue* undefinedValue() { return jsc_value_new_undefined(ctx()); }

JSCValue* echo(GPtrArray* args, gpointer) {
  std::string line;
  // Arguments are joined with single spaces: Echo("a", 1) writes "a 1\n", and Echo() with no
  // arguments writes a lone newline.
  for (guint i = 0; i < args->len; ++i) {
    if (i) line += ' ';
    line += text(arg(args, i));
    // A toString that throws: let the exception reach the script.
    if (jsc_context_get_exception(ctx())) return nullptr;
  }
  line += '\n';
  // The output is flushed at once, so a reader on a pipe sees each line as soon as it is echoed.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return undefinedValue();
}

JSCValue* sleep(GPtrArray* args, gpointer) {
  JSCValue* ms = arg(args, 0);
  // The negated comparison also rejects NaN, because NaN >= 0 is false; the upper bound keeps the
  // cast to unsigned defined.
  if (!ms || !jsc_value_is_number(ms) || !(jsc_value_to_double(ms) >= 0) ||
      jsc_value_to_double(ms) > static_cast<double>(UINT_MAX)) {
    throwTypeError("WScript.Sleep: a number of milliseconds (0 or more) is expected");
    return nullptr;
  }
  // Fractions are truncated by the cast: Sleep(2.7) waits 2 ms.
  runMainLoopFor(static_cast<unsigned>(jsc_value_to_double(ms)));
  return undefinedValue();
}

JSCValue* quit(GPtrArray* args, gpointer) {
  JSCValue* code = arg(args, 0);
  int exitCode = 0;
  // With no argument or undefined, the exit code stays 0.
  if (code && !jsc_value_is_undefined(code)) {
    if (!jsc_value_is_number(code) || !std::isfinite(jsc_value_to_double(code))) {
      throwTypeError("WScript.Quit: the exit code must be a number");
      return nullptr;
    }
    // ToInt32 semantics apply: 2.5 gives 2, and 4294967297 wraps to 1.
    exitCode = jsc_value_to_int32(code);
  }
  Host& host = Host::instance();
  host.requestExit(exitCode);
  host.exitIfRequested();
  // Still here: a component is raising the event this handler runs for. Unwind the handler;
  // the run ends when the component has returned.
  throwError("WScript.Quit");
  return nullptr;
}

// obj and prefix as ConnectObject takes them; false with an exception thrown otherwise.
bool connect(JSCValue* object, JSCValue* prefix, const char* caller) {
  auto ref = comRefOf(object);
  if (!ref) {
    throwTypeError(std::string(caller) + ": a component object is expected");
    return false;
  }
  if (!prefix || !jsc_value_is_string(prefix)) {
    throwTypeError(std::string(caller) + ": a prefix string is expected");
    return false;
  }
  EventConnection* events = ref->events(caller);
  if (!events) return false;
  events->addPrefix(text(prefix));
  return true;
}

JSCValue* connectObject(GPtrArray* args, gpointer) {
  return connect(arg(args, 0), arg(args, 1), "WScript.ConnectObject") ? undefinedValue() : nullptr;
}

JSCValue* disconnectObject(GPtrArray* args, gpointer) {
  auto ref = arg(args, 0) ? comRefOf(arg(args, 0)) : nullptr;
  if (!ref) {
    throwTypeError("WScript.DisconnectObject: a component object is expected");
    return nullptr;
  }
  ref->dropEvents();
  return undefinedValue();
}

JSCValue* createObject(GPtrArray* args, gpointer) {
  JSCValue* progId = arg(args, 0);
  if (!progId || !jsc_value_is_string(progId)) {
    throwTypeError("WScript.CreateObject: a ProgID string is expected");
    return nullptr;
  }
  JSCValue* object = scripting::createScriptObject(Host::instance(), text(progId), "WScript.CreateObject");
  if (!object) return nullptr;
  JSCValue* prefix = arg(args, 1);
  // A missing prefix, undefined or "" means no connection is made; any other value, a non-string
  // among them, goes to connect, which rejects it with a TypeError.
  if (prefix && !jsc_value_is_undefined(prefix) && !(jsc_value_is_string(prefix) && text(prefix).empty())) {
    if (!connect(object, prefix, "WScript.CreateObject")) {
      // On a failed connection the new object is released, so the failed call leaks nothing, and
      // null passes the thrown exception on.
      g_object_unref(object);
      return nullptr;
    }
  }
  return object;
}

void setFunction(JSCValue* target, const char* name, GCallback callback) {
  // Being variadic, the callback receives every argument in one GPtrArray, which is why each
  // method reads them through arg().
  JSCValue* fn = jsc_value_new_function_variadic(ctx(), name, callback, nullptr, nullptr, JSC_TYPE_VALUE);
  jsc_value_object_set_property(target, name, fn);
  // The property holds its own reference, so the local one is dropped.
  g_object_unref(fn);
}

void setString(JSCValue* target, const char* name, const std::string& value) {
  JSCValue* v = jsc_value_new_string(ctx(), value.c_str());
  jsc_value_object_set_property(target, name, v);
  g_object_unref(v);
}

// The argument collection, callable and indexable like the one scripts know.
constexpr const char* kArgumentsFactory = R"JS((function (list) {
  var args = function (i) { return args.Item(i); };
  args.Item = function (i) {
    if (typeof i !== 'number' || i !== Math.floor(i) || i < 0 || i >= list.length)
      throw new RangeError('WScript.Arguments: subscript out of range: ' + i);
    return list[i];
  };
  args.Count = function () { return list.length; };
  Object.defineProperty(args, 'length', { value: list.length });
  for (var i = 0; i < list.length; i++) args[i] = list[i];
  return args;
}))JS";

JSCValue* makeArguments(const std::vector<std::string>& arguments) {
  JSCContext* c = ctx();
  std::vector<const char*> strv;
  for (const auto& a : arguments) strv.push_back(a.c_str());
  // jsc_value_new_array_from_strv expects a null-terminated list; the pointers stay valid because
  // `arguments` outlives the call.
  strv.push_back(nullptr);
  JSCValue* list = jsc_value_new_array_from_strv(c, strv.data());
  // Because the source is a parenthesised function expression, evaluating it yields the factory
  // function itself.
  JSCValue* factory = jsc_context_evaluate(c, kArgumentsFactory, -1);
  // The array is the factory's only argument; G_TYPE_NONE ends the list. The returned function
  // answers args(0), args.Item(0), args[0], args.length and args.Count(), and Item throws
  // RangeError for a non-integer or out-of-range index.
  JSCValue* args = jsc_value_function_call(factory, JSC_TYPE_VALUE, list, G_TYPE_NONE);
  g_object_unref(factory);
  g_object_unref(list);
  return args;
}

}  // namespace

void runMainLoopFor(unsigned ms) {
  Host& host = Host::instance();
  if (ms == 0) {
    // With 0 ms there is a single non-blocking pass, which dispatches only what is already
    // pending.
    g_main_context_iteration(nullptr, FALSE);
    host.exitIfRequested();
    return;
  }
  bool elapsed = false;
  // The timeout callback sets `elapsed` and removes itself. Blocking iterations also wake for
  // other sources, so the loop rechecks the flag after each one and calls exitIfRequested, letting
  // a Quit from an event handler end the wait.
  GSource* timer = g_timeout_source_new(ms);
  g_source_set_callback(
      timer,
      [](gpointer done) -> gboolean {
        *static_cast<bool*>(done) = true;
        return G_SOURCE_REMOVE;
      },
      &elapsed, nullptr);
  g_source_attach(timer, nullptr);
  while (!elapsed) {
    g_main_context_iteration(nullptr, TRUE);
    host.exitIfRequested();
  }
  g_source_destroy(timer);
  g_source_unref(timer);
}

void installWScript(const std::string& scriptPath, const std::vector<std::string>& arguments) {
  JSCContext* c = ctx();
  JSCValue* ws = jsc_value_new_object(c, nullptr, nullptr);
  setFunction(ws, "Echo", G_CALLBACK(echo));
  setFunction(ws, "Sleep", G_CALLBACK(sleep));
  setFunction(ws, "Quit", G_CALLBACK(quit));
  setFunction(ws, "CreateObject", G_CALLBACK(createObject));
  setFunction(ws, "ConnectObject", G_CALLBACK(connectObject));
  setFunction(ws, "DisconnectObject", G_CALLBACK(disconnectObject));
  JSCValue* args = makeArguments(arguments);
  jsc_value_object_set_property(ws, "Arguments", args);
  g_object_unref(args);
  // Relative paths become absolute against the current directory, and "." and ".." are removed:
  // "x/../a.js" run in /home/u gives ScriptFullName "/home/u/a.js" and ScriptName "a.js".
  char* full = g_canonicalize_filename(scriptPath.c_str(), nullptr);
  char* base = g_path_get_basename(full);
  setString(ws, "ScriptFullName", full);
  setString(ws, "ScriptName", base);
  g_free(base);
  g_free(full);
  // WScript becomes a visible global only here; the context keeps its own reference, so the local
  // one is released.
  jsc_context_set_value(c, "WScript", ws);
  g_object_unref(ws);
}

}  // namespace kwohost
