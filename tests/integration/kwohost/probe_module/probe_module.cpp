// Test module "kwotest.HostProbe.1" for the script host: it raises events the ways a real
// control does besides from inside a method call (from a timer on the creating thread's main
// context, and from a worker thread through a hand-off to that context, the worker waiting
// until the event has been handled), plus one event raised straight from a worker thread,
// which a host must not deliver on that thread. It also has a property that its type
// information does not list (get/put), members that report each argument's type or hand it
// back unchanged, a short result, a method that fails with a description, and one that says
// whether the host opened a display, and how many of its objects are alive.
//
// When $KWOTEST_PROBE_LOG names a file, each object appends "released" to it when destroyed,
// so tests see that the host released it.
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/com/com.h"

using namespace platform::com;

namespace {

std::mutex& postLock() {
  static std::mutex lock;
  return lock;
}

constexpr CLSID kClsid = makeGuid("{6B1F0C52-3D4E-4A7B-9C8D-1E2F3A4B5C61}");
constexpr GUID kLibid = makeGuid("{6B1F0C52-3D4E-4A7B-9C8D-1E2F3A4B5C62}");
constexpr IID kDispatchIid = makeGuid("{6B1F0C52-3D4E-4A7B-9C8D-1E2F3A4B5C63}");
constexpr IID kEventsIid = makeGuid("{6B1F0C52-3D4E-4A7B-9C8D-1E2F3A4B5C64}");
constexpr const char* kProgId = "kwotest.HostProbe.1";
constexpr DISPID kValueId = 100;  // the property the type information leaves out

constexpr ParamDesc kStartParams[] = {{"nCount", VT_I4}, {"nIntervalMs", VT_I4}};
constexpr ParamDesc kCountParams[] = {{"nCount", VT_I4}};
constexpr ParamDesc kTextParams[] = {{"strText", VT_BSTR}};
constexpr ParamDesc kAnyParams[] = {{"vValue", VT_VARIANT}};
constexpr ParamDesc kShortParams[] = {{"nValue", VT_I2}};

constexpr MemberDesc kMethods[] = {
    {1, "Start", kStartParams, VT_VOID, "Raises Tick nCount times from a timer"},
    {2, "StartWorker", kCountParams, VT_VOID, "Raises Tick nCount times from a worker, handed to the main context"},
    {3, "FireFromWorker", kTextParams, VT_VOID, "Raises Told straight from a worker thread"},
    {4, "TypeOf", kAnyParams, VT_I4, "The VARTYPE of the argument"},
    {5, "Mirror", kAnyParams, VT_VARIANT, "The argument unchanged"},
    {6, "Narrow", kShortParams, VT_I2, "The short argument"},
    {7, "Fail", kTextParams, VT_VOID, "Fails with the text as its description"},
    {8, "HasDisplay", {}, VT_BOOL, "Whether the host opened a display"},
    {9, "LiveObjects", {}, VT_I4, "How many objects of this module exist"},
};
constexpr ParamDesc kTickParams[] = {{"nCount", VT_I4}};
constexpr MemberDesc kEvents[] = {
    {1, "Tick", kTickParams, VT_VOID, "One tick of Start or StartWorker"},
    {2, "Told", kTextParams, VT_VOID, "The text given to FireFromWorker"},
};

constexpr TypeDesc kDispatch{TypeKind::Dispatch, "_DHostProbe", kDispatchIid, "Dispatch interface for HostProbe",
                             TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE, kMethods};
constexpr TypeDesc kEventsType{TypeKind::Dispatch, "_DHostProbeEvents", kEventsIid, "Event interface for HostProbe",
                               TYPEFLAG_FDISPATCHABLE, kEvents};
constexpr TypeDesc kCoClass{TypeKind::CoClass, "HostProbe", kClsid, "HostProbe Control",
                            TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, {}, &kDispatch, &kEventsType};
constexpr const TypeDesc* kTypes[] = {&kDispatch, &kEventsType, &kCoClass};
constexpr TypeLibrary kLibrary{"HOSTPROBELib", kLibid, 1, 0, 0x0409, "HostProbe test module", "",
                               LIBFLAG_FCONTROL, kTypes};

ModuleState g_module;
std::atomic<int32_t> g_live{0};

class Probe;

// What a worker shares with the main context: the owner is cleared (on the main thread) when
// the object goes, so a hand-off still queued then raises nothing.
struct Channel {
  std::mutex mutex;
  std::condition_variable cv;
  bool handled = false;
  bool stop = false;
  Probe* owner = nullptr;
};

class Probe final
    : public ComObject<Probe, DispatchImpl<Probe>, IConnectionPointContainer, ProvideClassInfoImpl<Probe>> {
 public:
  Probe() : lock_(&g_module), events_(this, kEventsIid), context_(g_main_context_ref_thread_default()) {
    channel_->owner = this;
    ++g_live;
  }
  ~Probe() override {
    if (timer_) {
      g_source_destroy(timer_);
      g_source_unref(timer_);
    }
    {
      std::lock_guard<std::mutex> lock(channel_->mutex);
      channel_->stop = true;
      channel_->owner = nullptr;
    }
    channel_->cv.notify_all();
    if (worker_.joinable()) worker_.join();
    events_.disconnectAll();
    g_main_context_unref(context_);
    --g_live;
    if (const char* log = std::getenv("KWOTEST_PROBE_LOG")) {
      if (FILE* f = std::fopen(log, "a")) {
        std::fputs("released\n", f);
        std::fclose(f);
      }
    }
  }

  void Start(int32_t count, int32_t intervalMs) {
    if (timer_) throw std::runtime_error("a timer is already running");
    ticksLeft_ = count;
    tick_ = 0;
    timer_ = g_timeout_source_new(static_cast<guint>(intervalMs < 0 ? 0 : intervalMs));
    g_source_set_callback(timer_, &Probe::onTimer, this, nullptr);
    g_source_attach(timer_, context_);
  }

  void StartWorker(int32_t count) {
    if (worker_.joinable()) throw std::runtime_error("a worker has already run");
    worker_ = std::thread([channel = channel_, context = context_, count] {
      for (int32_t n = 1; n <= count; ++n) {
        {
          std::lock_guard<std::mutex> lock(channel->mutex);
          if (channel->stop) return;
          channel->handled = false;
        }
        // A source of its own, so the event is raised on the creating thread even when that
        // thread does not hold its context right now.
        // The post crosses threads through GLib's own locks, which ThreadSanitizer cannot see;
        // this lock makes the hand-over visible to it.
        std::pair<std::shared_ptr<Channel>, int32_t>* post;
        {
          std::lock_guard<std::mutex> hold(postLock());
          post = new std::pair<std::shared_ptr<Channel>, int32_t>(channel, n);
        }
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer p) -> gboolean {
              std::unique_lock<std::mutex> posting(postLock());
              auto* posted = static_cast<std::pair<std::shared_ptr<Channel>, int32_t>*>(p);
              Channel& ch = *posted->first;
              const int32_t number = posted->second;
              posting.unlock();
              if (ch.owner) ch.owner->events_.fire(1, {Variant(number)});
              {
                std::lock_guard<std::mutex> lock(ch.mutex);
                ch.handled = true;
              }
              ch.cv.notify_all();
              return G_SOURCE_REMOVE;
            },
            post, [](gpointer p) { delete static_cast<std::pair<std::shared_ptr<Channel>, int32_t>*>(p); });
        g_source_attach(source, context);
        g_source_unref(source);
        std::unique_lock<std::mutex> lock(channel->mutex);
        channel->cv.wait(lock, [&] { return channel->handled || channel->stop; });
      }
    });
  }

  void FireFromWorker(std::u16string text) {
    std::thread t([this, &text] { events_.fire(2, {Variant(std::u16string_view(text))}); });
    t.join();
  }

  int32_t TypeOf(const VARIANT& v) { return v.vt; }
  Variant Mirror(const VARIANT& v) { return Variant(v); }
  int16_t Narrow(int16_t n) { return n; }
  void Fail(std::string text) { throw std::runtime_error(text); }
  // As a control decides whether it can show windows.
  bool HasDisplay() { return gdk_display_get_default() != nullptr; }
  int32_t LiveObjects() { return g_live.load(); }

  HRESULT GetIDsOfNames(const IID& riid, const char16_t* const* names, uint32_t count, LCID lcid,
                        DISPID* ids) override {
    if (riid == IID_NULL && count == 1 && std::u16string_view(names[0]) == u"Value") {
      ids[0] = kValueId;
      return S_OK;
    }
    return DispatchImpl<Probe>::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, uint32_t* argErr) override {
    if (id != kValueId) return DispatchImpl<Probe>::Invoke(id, riid, lcid, flags, params, result, excepInfo, argErr);
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      return VariantCopy(&value_, &params->rgvarg[0]);
    }
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    return result ? VariantCopy(result, &value_) : S_OK;
  }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  HRESULT FindConnectionPoint(const IID& riid, IConnectionPoint** out) override {
    return findConnectionPoint({&events_}, riid, out);
  }

  static const TypeDesc& dispatchType() { return kDispatch; }
  static const TypeDesc& classType() { return kCoClass; }
  static const TypeLibrary* typeLibrary() { return &kLibrary; }
  static ModuleState* moduleState() { return &g_module; }
  static const DispatchTable<Probe>& dispatchTable() {
    using T = DispatchTable<Probe>;
    static const T t{T::method<&Probe::Start>(1),  T::method<&Probe::StartWorker>(2), T::method<&Probe::FireFromWorker>(3),
                     T::method<&Probe::TypeOf>(4), T::method<&Probe::Mirror>(5),      T::method<&Probe::Narrow>(6),
                     T::method<&Probe::Fail>(7),  T::method<&Probe::HasDisplay>(8),
                     T::method<&Probe::LiveObjects>(9)};
    return t;
  }

 private:
  static gboolean onTimer(gpointer self) {
    auto* p = static_cast<Probe*>(self);
    ComPtr<IDispatch> keep(static_cast<IDispatch*>(p));  // a handler may drop the last reference
    p->events_.fire(1, {Variant(++p->tick_)});
    if (--p->ticksLeft_ > 0) return G_SOURCE_CONTINUE;
    g_source_unref(std::exchange(p->timer_, nullptr));
    return G_SOURCE_REMOVE;
  }

  ModuleLock lock_;
  ConnectionPoint events_;
  GMainContext* context_;
  GSource* timer_ = nullptr;
  int32_t ticksLeft_ = 0;
  int32_t tick_ = 0;
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  std::thread worker_;
  Variant value_;
};

}  // namespace

KWO_COM_EXPORT HRESULT DllRegisterServer() {
  const std::string path = g_module.path();
  if (FAILED(registerTypeLibrary(kLibrary, path, folderOf(path)))) return SELFREG_E_TYPELIB;
  ControlClassInfo info;
  info.clsid = kClsid;
  info.progId = kProgId;
  info.typeName = "HostProbe Control";
  info.modulePath = path;
  info.libid = kLibid;
  return FAILED(registerControlClass(info)) ? SELFREG_E_CLASS : S_OK;
}

KWO_COM_EXPORT HRESULT DllUnregisterServer() {
  if (FAILED(unregisterTypeLibrary(kLibrary))) return SELFREG_E_TYPELIB;
  return FAILED(unregisterClass(kClsid, kProgId)) ? SELFREG_E_CLASS : S_OK;
}

KWO_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  ClassFactory::Create create = &createObject<Probe>;
  return createObject<ClassFactory>(iid, out, create, &g_module);
}

KWO_COM_EXPORT HRESULT DllCanUnloadNow() { return g_module.canUnloadNow(); }
