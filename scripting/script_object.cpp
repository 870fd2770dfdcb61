#include "tools/kwohost/script_object.h"

#include <climits>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "platform/text/text.h"
#include "tools/kwohost/event_sink.h"
#include "tools/kwohost/variant_convert.h"

namespace kwohost {
using namespace platform::com;

namespace {

// What the class's callbacks get as their instance.
struct ScriptObject {
  std::shared_ptr<ComRef> ref;
  // Member functions handed out, by name. Held weakly: a strong reference from here would
  // keep the script object itself from ever being collected.
  std::unordered_map<std::string, JSCWeakValue*> functions;

  ~ScriptObject() {
    for (auto& [name, fn] : functions) g_object_unref(fn);
  }
};

// A member function taken from a script object. It holds the component itself, so it keeps
// working when the script keeps only the function.
struct MethodBinding {
  std::shared_ptr<ComRef> ref;
  DISPID id;
  std::string name;
};

// Reading this name from a script object reveals its instance to comRefOf (no script name
// starts with a control character).
constexpr const char* kProbeName = "\x01kwohost-instance";
ScriptObject* g_probed = nullptr;

// Names every script object has; they never go to the component.
std::unordered_set<std::string>& scriptNames() {
  static std::unordered_set<std::string> names;
  return names;
}

bool isScriptName(const char* name) {
  return std::strncmp(name, "Symbol.", 7) == 0 || scriptNames().count(name) > 0;
}

struct InvokeResult {
  HRESULT hr = S_OK;
  Variant value;
  EXCEPINFO excep{};
  uint32_t argErr = UINT_MAX;
  uint32_t argCount = 0;

  InvokeResult() = default;
  InvokeResult(const InvokeResult&) = delete;
  ~InvokeResult() { clearExcepInfo(&excep); }
};

std::string failureText(const std::string& member, const InvokeResult& r) {
  std::string text = member + ": ";
  if (r.hr == DISP_E_EXCEPTION && r.excep.bstrDescription) {
    text += bstrToUtf8(r.excep.bstrDescription);
    text += " (" + describeHResult(r.excep.scode ? r.excep.scode : r.hr) + ")";
  } else {
    text += describeHResult(r.hr);
  }
  const bool aboutArgument = r.hr == DISP_E_TYPEMISMATCH || r.hr == DISP_E_OVERFLOW || r.hr == DISP_E_PARAMNOTFOUND;
  if (aboutArgument && r.argErr < r.argCount) text += ", argument " + std::to_string(r.argCount - r.argErr);
  return text;
}

// Calls member `id` with the script values `args` (declaration order). False with a
// JavaScript exception thrown when an argument cannot be passed or the object is gone; the
// component's own result is in r.hr.
bool invoke(ComRef& ref, DISPID id, const std::string& name, uint16_t flags, JSCValue* const* args, uint32_t count,
            InvokeResult& r) {
  Host::instance().runDeferred();
  ComPtr<IDispatch> object(ref.dispatch());
  if (!object) {
    throwError(name + ": the object has been released");
    return false;
  }
  std::vector<Variant> reversed(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string why;
    if (!toVariant(args[i], reversed[count - 1 - i], &why)) {
      throwTypeError(name + ": argument " + std::to_string(i + 1) + " is " + why +
                     ", which cannot be passed to a component");
      return false;
    }
  }
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params;
  params.rgvarg = count ? reversed.data() : nullptr;
  params.cArgs = count;
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  r.argCount = count;
  r.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &r.value, &r.excep, &r.argErr);
  if (r.hr == DISP_E_EXCEPTION && r.excep.pfnDeferredFillIn) r.excep.pfnDeferredFillIn(&r.excep);
  // An event handler that ran during the call may have ended the run.
  Host::instance().exitIfRequested();
  return true;
}

JSCValue* callMember(GPtrArray* args, MethodBinding* binding) {
  InvokeResult r;
  if (!invoke(*binding->ref, binding->id, binding->name, DISPATCH_METHOD,
              reinterpret_cast<JSCValue* const*>(args->pdata), args->len, r))
    return nullptr;
  if (FAILED(r.hr)) {
    throwError(failureText(binding->name, r));
    return nullptr;
  }
  return fromVariant(r.value);
}

// The function handed out before for `name` while it lives (so obj.M === obj.M), else a new one.
JSCValue* cachedFunction(ScriptObject* so, const std::string& name) {
  auto it = so->functions.find(name);
  return it == so->functions.end() ? nullptr : jsc_weak_value_get_value(it->second);
}

JSCValue* memberFunction(ScriptObject* so, const std::string& name, DISPID id) {
  if (JSCValue* fn = cachedFunction(so, name)) return fn;
  auto* binding = new MethodBinding{so->ref, id, name};
  JSCValue* fn = jsc_value_new_function_variadic(
      ctx(), name.c_str(), G_CALLBACK(callMember), binding,
      [](gpointer p) {
        Host::instance().deferDestroy([](void* b) { delete static_cast<MethodBinding*>(b); }, p);
      },
      JSC_TYPE_VALUE);
  auto [it, added] = so->functions.try_emplace(name, nullptr);
  if (!added) g_object_unref(it->second);
  it->second = jsc_weak_value_new(fn);
  return fn;
}

std::string unknownNameText(const std::string& name) {
  return "'" + name + "': the object doesn't support this property or method (" + describeHResult(DISP_E_UNKNOWNNAME) +
         ")";
}

JSCValue* getProperty(JSCClass*, JSCContext*, gpointer instance, const char* name) {
  auto* so = static_cast<ScriptObject*>(instance);
  if (std::strcmp(name, kProbeName) == 0) {
    g_probed = so;
    return nullptr;
  }
  if (isScriptName(name)) return nullptr;
  const std::string key = name;
  if (JSCValue* fn = cachedFunction(so, key)) return fn;
  auto member = so->ref->member(key);
  if (!member) {
    throwError(unknownNameText(key));
    return nullptr;
  }
  if (member->method) return memberFunction(so, key, member->id);
  InvokeResult r;
  if (!invoke(*so->ref, member->id, key, DISPATCH_PROPERTYGET, nullptr, 0, r)) return nullptr;
  if (r.hr == DISP_E_MEMBERNOTFOUND || r.hr == DISP_E_BADPARAMCOUNT) {
    so->ref->markMethod(key);
    return memberFunction(so, key, member->id);
  }
  if (FAILED(r.hr)) {
    throwError(failureText(key, r));
    return nullptr;
  }
  return fromVariant(r.value);
}

gboolean setProperty(JSCClass*, JSCContext*, gpointer instance, const char* name, JSCValue* value) {
  auto* so = static_cast<ScriptObject*>(instance);
  if (std::strcmp(name, kProbeName) == 0 || isScriptName(name)) return FALSE;
  const std::string key = name;
  auto member = so->ref->member(key);
  if (!member) {
    throwError(unknownNameText(key));
    return TRUE;
  }
  InvokeResult r;
  if (!invoke(*so->ref, member->id, key, DISPATCH_PROPERTYPUT, &value, 1, r)) return TRUE;
  if (FAILED(r.hr)) throwError(failureText(key, r));
  return TRUE;
}

// The component registered as `progId`, or nullptr with a JavaScript exception thrown.
std::shared_ptr<ComRef> create(const std::string& progId, const char* caller) {
  ComPtr<IDispatch> object;
  std::string error;
  HRESULT hr = createInstanceByProgId(progId, object, &error);
  if (FAILED(hr) || !object) {
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    throwError(std::string(caller) + ": cannot create '" + progId + "': " + (error.empty() ? "" : error + ": ") +
               describeHResult(hr));
    return nullptr;
  }
  return std::make_shared<ComRef>(std::move(object));
}

gpointer construct(GPtrArray* args, gpointer) {
  if (args->len < 1 || !jsc_value_is_string(JSC_VALUE(args->pdata[0]))) {
    throwTypeError("ActiveXObject: a ProgID string is expected");
    return nullptr;
  }
  char* progId = jsc_value_to_string(JSC_VALUE(args->pdata[0]));
  const std::string id = progId ? progId : "";
  g_free(progId);
  auto ref = create(id, "ActiveXObject");
  return ref ? new ScriptObject{std::move(ref), {}} : nullptr;
}

gboolean attachEvent(ScriptObject* so, GPtrArray* args, gpointer) { return attachHandler(*so->ref, args, true); }
gboolean detachEvent(ScriptObject* so, GPtrArray* args, gpointer) { return attachHandler(*so->ref, args, false); }

}  // namespace

ComRef::ComRef(ComPtr<IDispatch> object) : object_(std::move(object)) {
  uint32_t count = 0;
  if (SUCCEEDED(object_->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo_.put())) && typeInfo_)
    type_ = typeInfo_->GetTypeDesc();
  Host::instance().track(this);
}

ComRef::~ComRef() {
  Host::instance().untrack(this);
  disconnect();
  release();
}

std::optional<ComRef::Member> ComRef::member(const std::string& name) {
  if (auto it = members_.find(name); it != members_.end()) return it->second;
  if (!object_) return std::nullopt;
  const std::u16string wide = platform::toUtf16(name);
  const char16_t* names[] = {wide.c_str()};
  DISPID id = DISPID_UNKNOWN;
  std::optional<Member> found;
  if (SUCCEEDED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)))
    found = Member{id, type_ && findMember(*type_, id) != nullptr};
  members_.emplace(name, found);
  return found;
}

void ComRef::markMethod(const std::string& name) {
  auto it = members_.find(name);
  if (it != members_.end() && it->second) it->second->method = true;
}

EventConnection* ComRef::events(const char* caller) {
  if (events_) return events_.get();
  if (!object_) {
    throwError(std::string(caller) + ": the object has been released");
    return nullptr;
  }
  std::string why;
  HRESULT hr = S_OK;
  events_ = EventConnection::connect(object_.get(), &hr, &why);
  if (!events_) throwError(std::string(caller) + ": " + why + " (" + describeHResult(hr) + ")");
  return events_.get();
}

void ComRef::dropEvents() {
  if (events_) events_->disconnect();
  events_.reset();
}

void ComRef::disconnect() { dropEvents(); }

void ComRef::release() {
  members_.clear();
  type_ = nullptr;
  typeInfo_.reset();
  object_.reset();
}

void installObjectClass() {
  static JSCClassVTable vtable{getProperty, setProperty, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr};
  JSCContext* c = ctx();
  JSCClass* cls = jsc_context_register_class(c, "ActiveXObject", nullptr, &vtable, [](gpointer p) {
    Host::instance().deferDestroy([](void* so) { delete static_cast<ScriptObject*>(so); }, p);
  });
  jsc_class_add_method_variadic(cls, "attachEvent", G_CALLBACK(attachEvent), nullptr, nullptr, G_TYPE_BOOLEAN);
  jsc_class_add_method_variadic(cls, "detachEvent", G_CALLBACK(detachEvent), nullptr, nullptr, G_TYPE_BOOLEAN);
  JSCValue* constructor =
      jsc_class_add_constructor_variadic(cls, nullptr, G_CALLBACK(construct), nullptr, nullptr, G_TYPE_POINTER);
  jsc_context_set_value(c, "ActiveXObject", constructor);
  g_object_unref(constructor);
  Host::instance().setObjectClass(cls);

  // The names of Object.prototype and of the class's own methods stay script names.
  auto& names = scriptNames();
  names.insert({"attachEvent", "detachEvent"});
  JSCValue* list = jsc_context_evaluate(c, "Object.getOwnPropertyNames(Object.prototype).join('\\n')", -1);
  char* text = jsc_value_to_string(list);
  char** parts = g_strsplit(text, "\n", -1);
  for (char** it = parts; *it; ++it) names.insert(*it);
  g_strfreev(parts);
  g_free(text);
  g_object_unref(list);
}

JSCValue* wrapDispatch(IDispatch* object) {
  auto* so = new ScriptObject{std::make_shared<ComRef>(ComPtr<IDispatch>(object)), {}};
  return jsc_value_new_object(ctx(), so, Host::instance().objectClass());
}

JSCValue* createScriptObject(const std::string& progId, const char* caller) {
  auto ref = create(progId, caller);
  if (!ref) return nullptr;
  return jsc_value_new_object(ctx(), new ScriptObject{std::move(ref), {}}, Host::instance().objectClass());
}

std::shared_ptr<ComRef> comRefOf(JSCValue* value) {
  if (!jsc_value_is_object(value)) return nullptr;
  g_probed = nullptr;
  JSCValue* ignored = jsc_value_object_get_property(value, kProbeName);
  if (ignored) g_object_unref(ignored);
  ScriptObject* so = std::exchange(g_probed, nullptr);
  return so ? so->ref : nullptr;
}

IDispatch* dispatchOf(JSCValue* value) {
  auto ref = comRefOf(value);
  return ref ? ref->dispatch() : nullptr;
}

}  // namespace kwohost
