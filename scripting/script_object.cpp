/*
 * Exposes IDispatch components to JavaScriptCore as instances of one registered class,
 * ActiveXObject. Each script object owns a ScriptObject sharing a ComRef; the property callbacks
 * turn reads and writes into IDispatch calls through invoke, and methods become function values
 * bound by MethodBinding and cached weakly. ComRef caches name lookups, holds the type information
 * and opens the event connection on demand. registerObjectClass installs the class and constructor
 * in a site's context and fills the shared script-name set on its first call; comRefOf recovers a
 * ComRef from any script value by reading a probe name.
 */
#include "scripting/script_object.h"

#include <climits>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/text/text.h"
#include "scripting/event_sink.h"
#include "scripting/variant_convert.h"

namespace scripting {
using namespace platform::com;

namespace {

// What the class's callbacks get as their instance.
struct ScriptObject {
  std::shared_ptr<ComRef> ref;
  // Member functions handed out, by name. Held weakly: a strong reference from here would
  // keep the script object itself from ever being collected.
  std::unordered_map<std::string, JSCWeakValue*> functions;

  // Releases only the weak wrappers; the functions themselves belong to the script engine.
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
constexpr const char* kProbeName = "\x01component-instance";
// Set only by getProperty when the probe name is read, then read and cleared by comRefOf right
// after.
ScriptObject* g_probed = nullptr;

// Names every script object has; they never go to the component.
std::unordered_set<std::string>& scriptNames() {
  // Shared by every site and filled once, by the first registerObjectClass call.
  static std::unordered_set<std::string> names;
  return names;
}

// Errors are thrown in the context running the callback: a script object can be called from
// another frame's script than the one it was made for. Function callbacks learn it from
// jsc_context_get_current(); property callbacks are handed it, and keep it here meanwhile.
JSCContext* g_propertyContext = nullptr;

class PropertyCallback {
 public:
  // Restoring the previous value on scope exit keeps the outer context when property callbacks
  // nest.
  explicit PropertyCallback(JSCContext* context) : saved_(std::exchange(g_propertyContext, context)) {}
  ~PropertyCallback() { g_propertyContext = saved_; }

 private:
  JSCContext* saved_;
};

JSCContext* callbackContext() {
  JSCContext* current = jsc_context_get_current();
  return current ? current : g_propertyContext;
}

void throwError(const std::string& message) { throwIn(callbackContext(), message); }
void throwTypeError(const std::string& message) { throwTypeIn(callbackContext(), message); }

// Deletes `p` when its site next runs what it deferred, or at once when the site is gone (its
// components are released already).
template <class T>
void destroyLater(const std::shared_ptr<ComRef>& ref, T* p) {
  auto site = ref ? ref->site() : nullptr;
  if (site)
    site->deferDestroy([](void* q) { delete static_cast<T*>(q); }, p);
  else
    delete p;
}

bool isScriptName(const char* name) {
  // Names starting with "Symbol." are always left to the engine.
  return std::strncmp(name, "Symbol.", 7) == 0 || scriptNames().count(name) > 0;
}

struct InvokeResult {
  HRESULT hr = S_OK;
  Variant value;
  EXCEPINFO excep{};
  // UINT_MAX until the component sets it, so failureText names no argument unless one was
  // reported.
  uint32_t argErr = UINT_MAX;
  uint32_t argCount = 0;

  InvokeResult() = default;
  // The destructor clears excep, so copies would clear the same strings twice.
  InvokeResult(const InvokeResult&) = delete;
  ~InvokeResult() { clearExcepInfo(&excep); }
};

std::string failureText(const std::string& member, const InvokeResult& r) {
  std::string text = member + ": ";
  if (r.hr == DISP_E_EXCEPTION && r.excep.bstrDescription) {
    text += bstrToUtf8(r.excep.bstrDescription);
    // A nonzero scode is shown instead of hr, as in "Open: description (scode's text)".
    text += " (" + describeHResult(r.excep.scode ? r.excep.scode : r.hr) + ")";
  } else {
    text += describeHResult(r.hr);
  }
  const bool aboutArgument = r.hr == DISP_E_TYPEMISMATCH || r.hr == DISP_E_OVERFLOW || r.hr == DISP_E_PARAMNOTFOUND;
  // argErr indexes the reversed rgvarg, so argCount - argErr is the declaration position: with 3
  // arguments, argErr 0 names argument 3.
  if (aboutArgument && r.argErr < r.argCount) text += ", argument " + std::to_string(r.argCount - r.argErr);
  return text;
}

// Calls member `id` with the script values `args` (declaration order). False with a
// JavaScript exception thrown when an argument cannot be passed or the object is gone; the
// component's own result is in r.hr.
bool invoke(ComRef& ref, DISPID id, const std::string& name, uint16_t flags, JSCValue* const* args, uint32_t count,
            InvokeResult& r) {
  auto site = ref.site();
  // Deletes deferred by destroyLater run here, before each call.
  if (site) site->runDeferred();
  ComPtr<IDispatch> object(ref.dispatch());
  if (!object || !site) {
    throwError(name + ": the object has been released");
    return false;
  }
  // IDispatch wants arguments last to first: with 3 arguments, args[0] lands in reversed[2].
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
  // A property put names its value with DISPID_PROPERTYPUT as the single named argument; putId
  // outlives the Invoke call.
  if (flags & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  r.argCount = count;
  r.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &r.value, &r.excep, &r.argErr);
  // The deferred fill-in completes the description before failureText reads it.
  if (r.hr == DISP_E_EXCEPTION && r.excep.pfnDeferredFillIn) r.excep.pfnDeferredFillIn(&r.excep);
  // An event handler that ran during the call may have ended the run.
  site->afterCall();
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
  auto site = binding->ref->site();
  // When the site is gone no value is made, even after a successful call.
  return site ? fromVariant(*site, r.value) : nullptr;
}

// The function handed out before for `name` while it lives (so obj.M === obj.M), else a new one.
JSCValue* cachedFunction(ScriptObject* so, const std::string& name) {
  auto it = so->functions.find(name);
  // A collected function yields null, so memberFunction builds a new one and replaces the dead
  // entry.
  return it == so->functions.end() ? nullptr : jsc_weak_value_get_value(it->second);
}

JSCValue* memberFunction(JSCContext* context, ScriptObject* so, const std::string& name, DISPID id) {
  if (JSCValue* fn = cachedFunction(so, name)) return fn;
  // The binding shares the ComRef; when the function is finalized its binding goes through
  // destroyLater rather than being deleted there.
  auto* binding = new MethodBinding{so->ref, id, name};
  JSCValue* fn = jsc_value_new_function_variadic(
      context, name.c_str(), G_CALLBACK(callMember), binding,
      [](gpointer p) {
        auto* b = static_cast<MethodBinding*>(p);
        destroyLater(b->ref, b);
      },
      JSC_TYPE_VALUE);
  auto [it, added] = so->functions.try_emplace(name, nullptr);
  // An existing entry is a weak value whose function was collected; its wrapper is released before
  // reuse.
  if (!added) g_object_unref(it->second);
  it->second = jsc_weak_value_new(fn);
  return fn;
}

std::string unknownNameText(const std::string& name) {
  return "'" + name + "': the object doesn't support this property or method (" + describeHResult(DISP_E_UNKNOWNNAME) +
         ")";
}

JSCValue* getProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name) {
  PropertyCallback scope(context);
  auto* so = static_cast<ScriptObject*>(instance);
  // Returning null for the probe and for script names leaves those lookups to the engine's default
  // handling.
  if (std::strcmp(name, kProbeName) == 0) {
    g_probed = so;
    return nullptr;
  }
  if (isScriptName(name)) return nullptr;
  const std::string key = name;
  // Checked before asking the component, so a known method keeps returning the same function
  // value.
  if (JSCValue* fn = cachedFunction(so, key)) return fn;
  auto member = so->ref->member(key);
  if (!member) {
    throwError(unknownNameText(key));
    return nullptr;
  }
  if (member->method) return memberFunction(context, so, key, member->id);
  InvokeResult r;
  if (!invoke(*so->ref, member->id, key, DISPATCH_PROPERTYGET, nullptr, 0, r)) return nullptr;
  // Members not known to be methods are first read as properties; these two errors mean the name
  // is a method, and markMethod makes later reads skip the property call.
  if (r.hr == DISP_E_MEMBERNOTFOUND || r.hr == DISP_E_BADPARAMCOUNT) {
    so->ref->markMethod(key);
    return memberFunction(context, so, key, member->id);
  }
  if (FAILED(r.hr)) {
    throwError(failureText(key, r));
    return nullptr;
  }
  auto site = so->ref->site();
  return site ? fromVariant(*site, r.value) : nullptr;
}

gboolean setProperty(JSCClass*, JSCContext* context, gpointer instance, const char* name, JSCValue* value) {
  PropertyCallback scope(context);
  auto* so = static_cast<ScriptObject*>(instance);
  // FALSE leaves probe and script names to the engine; TRUE means the write was handled, even when
  // it threw.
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

// The component registered as `name` (a ProgID, or a CLSID when byClsid), or nullptr with a
// JavaScript exception thrown.
std::shared_ptr<ComRef> create(ScriptSite& site, const std::string& name, bool byClsid, const char* caller) {
  if (!site.mayCreate(caller)) return nullptr;
  ComPtr<IDispatch> object;
  std::string error;
  // A CLSID that parseGuid rejects keeps this value with no object, so it is reported as an
  // unregistered class.
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (!byClsid) {
    hr = createInstanceByProgId(name, object, &error);
  } else if (auto clsid = parseGuid(name)) {
    hr = createInstance(*clsid, IID_IDispatch, object.putVoid(), &error);
  }
  if (FAILED(hr) || !object) {
    // Success without an object is reported as E_NOINTERFACE.
    if (SUCCEEDED(hr)) hr = E_NOINTERFACE;
    site.throwError(std::string(caller) + ": cannot create '" + name + "': " + (error.empty() ? "" : error + ": ") +
                    describeHResult(hr));
    return nullptr;
  }
  return std::make_shared<ComRef>(std::move(object), site.shared_from_this());
}

gpointer construct(GPtrArray* args, gpointer data) {
  // data is the heap weak_ptr to the registering site, so a constructor used after its page closed
  // fails here instead of touching the site.
  auto site = static_cast<std::weak_ptr<ScriptSite>*>(data)->lock();
  if (!site || site->closed()) {
    throwError("ActiveXObject: the page that made this constructor is gone");
    return nullptr;
  }
  if (args->len < 1 || !jsc_value_is_string(JSC_VALUE(args->pdata[0]))) {
    // The gate comes first: a page that may not create components learns nothing else.
    if (!site->mayCreate("ActiveXObject")) return nullptr;
    throwTypeError("ActiveXObject: a ProgID string is expected");
    return nullptr;
  }
  char* progId = jsc_value_to_string(JSC_VALUE(args->pdata[0]));
  const std::string id = progId ? progId : "";
  g_free(progId);
  auto ref = create(*site, id, false, "ActiveXObject");
  return ref ? new ScriptObject{std::move(ref), {}} : nullptr;
}

gboolean attachEvent(ScriptObject* so, GPtrArray* args, gpointer) { return attachHandler(*so->ref, args, true); }
gboolean detachEvent(ScriptObject* so, GPtrArray* args, gpointer) { return attachHandler(*so->ref, args, false); }

}  // namespace

ComRef::ComRef(ComPtr<IDispatch> object, const std::shared_ptr<ScriptSite>& site)
    : object_(std::move(object)), site_(site) {
  uint32_t count = 0;
  // Type information is optional: without it type_ stays null, every member starts as a property,
  // and getProperty's fallback finds the methods.
  if (SUCCEEDED(object_->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(object_->GetTypeInfo(0, LOCALE_USER_DEFAULT, typeInfo_.put())) && typeInfo_)
    type_ = typeInfo_->GetTypeDesc();
  site->track(this);
}

ComRef::~ComRef() {
  if (auto site = site_.lock()) site->untrack(this);
  // The event connection goes before the object and type information it was built from.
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
  // Failed lookups are cached as empty too, so an unknown name costs one GetIDsOfNames call; keys
  // use the exact spelling.
  members_.emplace(name, found);
  return found;
}

void ComRef::markMethod(const std::string& name) {
  auto it = members_.find(name);
  if (it != members_.end() && it->second) it->second->method = true;
}

EventConnection* ComRef::events(const char* caller) {
  // Connects on first use only; a failed connect leaves events_ empty, so the next call tries
  // again.
  if (events_) return events_.get();
  if (!object_) {
    throwError(std::string(caller) + ": the object has been released");
    return nullptr;
  }
  auto site = site_.lock();
  if (!site) {
    throwError(std::string(caller) + ": the page that made the object is gone");
    return nullptr;
  }
  std::string why;
  HRESULT hr = S_OK;
  events_ = EventConnection::connect(object_.get(), site, &hr, &why);
  if (!events_) throwError(std::string(caller) + ": " + why + " (" + describeHResult(hr) + ")");
  return events_.get();
}

void ComRef::dropEvents() {
  if (events_) events_->disconnect();
  events_.reset();
}

void ComRef::disconnect() { dropEvents(); }

void ComRef::release() {
  // With members_ cleared and object_ gone, member() finds nothing afterwards.
  members_.clear();
  type_ = nullptr;
  typeInfo_.reset();
  object_.reset();
}

JSCClass* registerObjectClass(ScriptSite& site) {
  static JSCClassVTable vtable{getProperty, setProperty, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr};
  JSCContext* c = site.context();
  JSCClass* cls = jsc_context_register_class(c, "ActiveXObject", nullptr, &vtable, [](gpointer p) {
    auto* so = static_cast<ScriptObject*>(p);
    // The ScriptObject is handed to destroyLater rather than deleted while the engine finalizes
    // it.
    destroyLater(so->ref, so);
  });
  jsc_class_add_method_variadic(cls, "attachEvent", G_CALLBACK(attachEvent), nullptr, nullptr, G_TYPE_BOOLEAN);
  jsc_class_add_method_variadic(cls, "detachEvent", G_CALLBACK(detachEvent), nullptr, nullptr, G_TYPE_BOOLEAN);
  JSCValue* constructor = jsc_class_add_constructor_variadic(
      cls, nullptr, G_CALLBACK(construct), new std::weak_ptr<ScriptSite>(site.weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<ScriptSite>*>(data); }, G_TYPE_POINTER);
  // The global now holds the constructor, so our own reference is dropped.
  jsc_context_set_value(c, "ActiveXObject", constructor);
  g_object_unref(constructor);

  // The names of Object.prototype and of the class's own methods stay script names.
  auto& names = scriptNames();
  // Only the first registration fills the shared set; Object.prototype's own names come back
  // joined by newlines and are split here.
  if (!names.empty()) return cls;
  names.insert({"attachEvent", "detachEvent"});
  JSCValue* list = jsc_context_evaluate(c, "Object.getOwnPropertyNames(Object.prototype).join('\\n')", -1);
  char* text = jsc_value_to_string(list);
  char** parts = g_strsplit(text, "\n", -1);
  for (char** it = parts; *it; ++it) names.insert(*it);
  g_strfreev(parts);
  g_free(text);
  g_object_unref(list);
  return cls;
}

JSCValue* wrapDispatch(ScriptSite& site, IDispatch* object) {
  if (!site.context()) return nullptr;
  // Each call makes a new ScriptObject and ComRef, so wrapping one IDispatch twice gives two
  // distinct script objects.
  auto* so = new ScriptObject{std::make_shared<ComRef>(ComPtr<IDispatch>(object), site.shared_from_this()), {}};
  return jsc_value_new_object(site.context(), so, site.objectClass());
}

JSCValue* createScriptObject(ScriptSite& site, const std::string& progId, const char* caller) {
  auto ref = create(site, progId, false, caller);
  if (!ref) return nullptr;
  return jsc_value_new_object(site.context(), new ScriptObject{std::move(ref), {}}, site.objectClass());
}

JSCValue* createScriptObjectByClsid(ScriptSite& site, const std::string& clsid, const char* caller) {
  auto ref = create(site, clsid, true, caller);
  if (!ref) return nullptr;
  return jsc_value_new_object(site.context(), new ScriptObject{std::move(ref), {}}, site.objectClass());
}

std::shared_ptr<ComRef> comRefOf(JSCValue* value) {
  if (!jsc_value_is_object(value)) return nullptr;
  // Only a ScriptObject's getProperty sets g_probed for the probe name; for any other object it
  // stays null, and the exchange clears it for the next probe.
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

}  // namespace scripting
