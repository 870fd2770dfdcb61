/*
 * Connects script handlers to a component's outgoing events. EventConnection::connect finds the
 * event interface through the object's class information, has its connection point Advise one
 * EventSink, and keeps point, cookie and sink until disconnect. The sink's Invoke delivers at once
 * on the site's thread, or else posts the event to the site's main context; deliver then gathers
 * the prefix-named globals and the attachEvent handlers for that DISPID and calls them.
 * attachHandler is the script entry point, which creates the connection on first use through
 * ComRef::events.
 */
#include "scripting/event_sink.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/text/text.h"
#include "scripting/script_object.h"
#include "scripting/script_site.h"
#include "scripting/variant_convert.h"

namespace scripting {
using namespace platform::com;

class EventSink final : public ComObject<EventSink, IDispatch> {
 public:
  // events_ points into info_'s description, so info_ is initialized first and both are dropped
  // together in close. The main context gets its own reference, released in the destructor,
  // because post attaches sources to it from other threads.
  EventSink(const IID& eventIid, ComPtr<ITypeInfo> info, const std::shared_ptr<ScriptSite>& site)
      : eventIid_(eventIid),
        info_(std::move(info)),
        events_(info_->GetTypeDesc()),
        site_(site),
        siteThread_(site->thread()),
        mainContext_(g_main_context_ref(site->mainContext())) {}

  // Answers the event interface's own IID with its IDispatch, as a connection point asks.
  void* queryInterfaceExtra(const IID& riid) {
    return riid == eventIid_ ? static_cast<IDispatch*>(this) : nullptr;
  }

  // The sink describes nothing about itself and does not resolve names, since events reach it by
  // DISPID only.
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }

  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                 uint32_t*) override {
    // Positional arguments only; rgvarg holds them last to first.
    std::vector<Variant> args;
    if (params) {
      // Named arguments sit at the front of rgvarg and are skipped. Example: cArgs 3 and
      // cNamedArgs 1 give 2 positional, read as rgvarg[2] then rgvarg[1], so args ends up in
      // declaration order. The min keeps the unsigned subtraction from wrapping.
      const uint32_t positional = params->cArgs - std::min(params->cArgs, params->cNamedArgs);
      for (uint32_t i = 0; i < positional; ++i) args.emplace_back(params->rgvarg[params->cArgs - 1 - i]);
    }
    // Off the site's thread the component gets S_OK without waiting for any handler.
    if (std::this_thread::get_id() != siteThread_) {
      post(id, std::move(args));
      return S_OK;
    }
    return deliver(id, args);
  }

  // "onClick" tries "onClick", then "Click"; the "on" is stripped in either case only when
  // something follows it.
  const MemberDesc* findEvent(const std::string& name) const {
    if (!events_) return nullptr;
    const std::u16string wide = platform::toUtf16(name);
    const MemberDesc* m = findMember(*events_, std::u16string_view(wide));
    if (!m && wide.size() > 2 && (wide[0] == u'o' || wide[0] == u'O') && (wide[1] == u'n' || wide[1] == u'N'))
      m = findMember(*events_, std::u16string_view(wide).substr(2));
    return m;
  }

  void addPrefix(const std::string& prefix) {
    if (std::find(prefixes_.begin(), prefixes_.end(), prefix) == prefixes_.end()) prefixes_.push_back(prefix);
  }

  bool attach(const std::string& name, JSCValue* fn) {
    const MemberDesc* m = findEvent(name);
    if (!m) return false;
    // Each entry holds its own reference until detach or close; the same function attached twice
    // is called twice.
    handlers_.push_back({m->dispid, JSC_VALUE(g_object_ref(fn))});
    return true;
  }

  bool detach(const std::string& name, JSCValue* fn) {
    const MemberDesc* m = findEvent(name);
    if (!m) return false;
    auto it = std::find_if(handlers_.begin(), handlers_.end(),
                           [&](const Handler& h) { return h.id == m->dispid && h.fn == fn; });
    if (it == handlers_.end()) return false;
    g_object_unref(it->fn);
    handlers_.erase(it);
    return true;
  }

  // Forgets the handlers and the type information (main thread only: the handlers are script
  // values).
  void close() {
    // Setting closed_ makes any event still queued by post do nothing when it runs.
    closed_ = true;
    for (auto& h : handlers_) g_object_unref(h.fn);
    handlers_.clear();
    prefixes_.clear();
    events_ = nullptr;
    info_.reset();
  }

 private:
  struct Handler {
    DISPID id;
    JSCValue* fn;
  };
  struct Posted {
    ComPtr<EventSink> sink;
    DISPID id;
    std::vector<Variant> args;
  };

  ~EventSink() override {
    // Normally closed on the site's thread before the last reference goes; script values must
    // not be touched elsewhere, so anything left on another thread is left alone.
    if (std::this_thread::get_id() == siteThread_) close();
    g_main_context_unref(mainContext_);
  }

  // Queues the event on the site's main context. Never g_main_context_invoke: when the site's
  // thread does not hold the context at that moment, it would run the handler right here.
  void post(DISPID id, std::vector<Variant> args) {
    // Posted holds a counted reference to the sink, so the sink outlives the queued source; the
    // destroy notify deletes Posted whether or not the callback ran.
    auto* posted = new Posted{ComPtr<EventSink>(this), id, std::move(args)};
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          auto* e = static_cast<Posted*>(p);
          e->sink->deliver(e->id, e->args);
          return G_SOURCE_REMOVE;
        },
        posted, [](gpointer p) { delete static_cast<Posted*>(p); });
    g_source_attach(source, mainContext_);
    g_source_unref(source);
  }

  HRESULT deliver(DISPID id, const std::vector<Variant>& args) {
    auto site = site_.lock();
    // A closed sink, a vanished site or one not delivering events swallows the event with S_OK;
    // only an unknown DISPID is reported to the component.
    if (closed_ || !site || !site->deliversEvents()) return S_OK;
    const MemberDesc* m = events_ ? findMember(*events_, id) : nullptr;
    if (!m) return DISP_E_MEMBERNOTFOUND;
    JSCContext* c = site->context();

    // The handlers as they are now: one may attach or detach others while it runs.
    std::vector<JSCValue*> targets;
    // Looked up at each event: prefix "obj_" and event "Click" read the global obj_Click. A value
    // that is not a function is released and skipped.
    for (const auto& prefix : prefixes_) {
      JSCValue* fn = jsc_context_get_value(c, (prefix + m->name).c_str());
      if (fn && jsc_value_is_function(fn))
        targets.push_back(fn);
      else if (fn)
        g_object_unref(fn);
    }
    for (const auto& h : handlers_)
      if (h.id == id) targets.push_back(JSC_VALUE(g_object_ref(h.fn)));
    if (targets.empty()) return S_OK;

    std::vector<JSCValue*> values;
    for (const auto& a : args) values.push_back(fromVariant(*site, a));
    // Keeps the sink alive while handlers run, since a handler may disconnect the connection
    // holding the other reference.
    ComPtr<EventSink> keep(this);
    site->enterEvent();
    for (JSCValue* fn : targets) {
      if (!site->deliversEvents()) break;
      JSCValue* result = jsc_value_function_callv(fn, static_cast<guint>(values.size()), values.data());
      if (result) g_object_unref(result);
      // The exception is taken after each call, so one failing handler does not stop the later
      // ones.
      if (JSCException* e = site->takeException()) {
        // A host that is ending was only unwinding the handler.
        if (site->deliversEvents()) site->handlerFailed(e);
        g_object_unref(e);
      }
    }
    site->leaveEvent();
    for (JSCValue* v : values) g_object_unref(v);
    for (JSCValue* fn : targets) g_object_unref(fn);
    return S_OK;
  }

  IID eventIid_;
  ComPtr<ITypeInfo> info_;  // keeps the description (module data) alive
  const TypeDesc* events_;
  std::weak_ptr<ScriptSite> site_;
  std::thread::id siteThread_;
  GMainContext* mainContext_;
  std::vector<std::string> prefixes_;
  std::vector<Handler> handlers_;
  bool closed_ = false;

  friend class ComObject<EventSink, IDispatch>;
};

namespace {

// The event interface of `object`: its IID and its type information.
HRESULT findEventInterface(IDispatch* object, IID* iid, ComPtr<ITypeInfo>* info, std::string* why) {
  ComPtr<IProvideClassInfo> classInfo;
  HRESULT hr = object->QueryInterface(IID_IProvideClassInfo, classInfo.putVoid());
  if (FAILED(hr) || !classInfo) {
    *why = "the object does not describe its class";
    return FAILED(hr) ? hr : E_NOINTERFACE;
  }
  ComPtr<ITypeInfo> coclass;
  hr = classInfo->GetClassInfo(coclass.put());
  // Takes the coclass's implemented type at index 1. A call that succeeds yet returns no usable
  // type info becomes E_INVALIDARG, so callers can rely on FAILED(hr).
  if (SUCCEEDED(hr) && coclass) hr = coclass->GetImplTypeInfo(1, info->put());
  if (FAILED(hr) || !*info || !(*info)->GetTypeDesc()) {
    *why = "the object's class has no event interface";
    return FAILED(hr) ? hr : E_INVALIDARG;
  }
  *iid = (*info)->GetTypeDesc()->guid;
  ComPtr<IProvideClassInfo2> classInfo2;
  GUID source;
  // A default source IID, when the object reports one, replaces the IID from the type description;
  // the type information is kept either way.
  if (SUCCEEDED(object->QueryInterface(IID_IProvideClassInfo2, classInfo2.putVoid())) && classInfo2 &&
      SUCCEEDED(classInfo2->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source)))
    *iid = source;
  return S_OK;
}

std::string stringArg(GPtrArray* args, guint i) {
  char* text = jsc_value_to_string(JSC_VALUE(args->pdata[i]));
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

}  // namespace

std::unique_ptr<EventConnection> EventConnection::connect(IDispatch* object, const std::shared_ptr<ScriptSite>& site,
                                                         HRESULT* hr, std::string* why) {
  IID iid;
  ComPtr<ITypeInfo> info;
  *hr = findEventInterface(object, &iid, &info, why);
  if (FAILED(*hr)) return nullptr;
  ComPtr<IConnectionPointContainer> container;
  *hr = object->QueryInterface(IID_IConnectionPointContainer, container.putVoid());
  if (FAILED(*hr) || !container) {
    *why = "the object has no connection points";
    if (SUCCEEDED(*hr)) *hr = E_NOINTERFACE;
    return nullptr;
  }
  std::unique_ptr<EventConnection> c(new EventConnection);
  *hr = container->FindConnectionPoint(iid, c->point_.put());
  if (FAILED(*hr) || !c->point_) {
    *why = "the object has no connection point for its events";
    if (SUCCEEDED(*hr)) *hr = CONNECT_E_NOCONNECTION;
    return nullptr;
  }
  c->sink_ = ComPtr<EventSink>::adopt(new EventSink(iid, std::move(info), site));
  *hr = c->point_->Advise(c->sink_->identity(), &c->cookie_);
  // On refusal the sink is closed before being dropped, releasing its type information.
  if (FAILED(*hr)) {
    *why = "the object refused the event sink";
    c->sink_->close();
    c->sink_.reset();
    c->point_.reset();
    return nullptr;
  }
  return c;
}

EventConnection::~EventConnection() { disconnect(); }

void EventConnection::addPrefix(const std::string& prefix) {
  if (sink_) sink_->addPrefix(prefix);
}

bool EventConnection::attach(const std::string& eventName, JSCValue* handler) {
  return sink_ && sink_->attach(eventName, handler);
}

bool EventConnection::detach(const std::string& eventName, JSCValue* handler) {
  return sink_ && sink_->detach(eventName, handler);
}

void EventConnection::disconnect() {
  // Unadvise first so the component stops calling the sink, then close it; every member is reset,
  // so a second call, as from the destructor, does nothing.
  if (point_ && cookie_) point_->Unadvise(cookie_);
  cookie_ = 0;
  point_.reset();
  if (sink_) sink_->close();
  sink_.reset();
}

gboolean attachHandler(ComRef& ref, GPtrArray* args, bool attach) {
  const char* caller = attach ? "attachEvent" : "detachEvent";
  // Arguments are checked before ref.events, so a bad call never opens a connection.
  if (args->len < 2 || !jsc_value_is_string(JSC_VALUE(args->pdata[0])) ||
      !jsc_value_is_function(JSC_VALUE(args->pdata[1]))) {
    throwTypeIn(jsc_context_get_current(), std::string(caller) + ": an event name and a function are expected");
    return FALSE;
  }
  EventConnection* events = ref.events(caller);
  if (!events) return FALSE;
  const std::string name = stringArg(args, 0);
  JSCValue* fn = JSC_VALUE(args->pdata[1]);
  return attach ? events->attach(name, fn) : events->detach(name, fn);
}

}  // namespace scripting
