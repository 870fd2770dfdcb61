/*
 * Provides what the control host's tests share. EventSink records each dispatched event with its
 * arguments as text and the thread that ran it, and counts handlers that ran inside another.
 * HostEnv points XDG_RUNTIME_DIR, the executable path and a host.ini into a temporary folder and
 * pushes a fresh GLib main context as thread default; its destructor undoes this in reverse order.
 * makeControl builds a control and advises a new sink on its event connection point. The pump and
 * wait helpers poll a condition against a real-time limit.
 */
#include "control_fixture.h"

#include <glib.h>

#include <cstdlib>

#include "platform/process/module_path.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/host/type_info.h"

namespace kwoupgrade::test {

using namespace platform::com;

std::string RaisedEvent::text() const {
  std::string name;
  switch (id) {
    // args.at throws std::out_of_range when an event arrives with fewer arguments than its kind
    // formats.
    case kEventIdUpdateSelf: return "UpdateSelf:" + args.at(0) + "|" + args.at(1);
    case kEventIdSendStatus: return "SendStatus:" + args.at(0);
    case kEventIdDownloadProgress: return "DownloadProgress:" + args.at(0) + ":" + args.at(1);
    case kEventIdUpdateResult: return "UpdateResult:" + args.at(0);
    // Ids without a format fall back to "Event<id>", so id 7 gives "Event7".
    default: return "Event" + std::to_string(id);
  }
}

// Reporting no type information and refusing every name means callers can reach the sink only by
// DISPID.
HRESULT EventSink::GetTypeInfoCount(uint32_t* count) {
  *count = 0;
  return S_OK;
}

HRESULT EventSink::GetTypeInfo(uint32_t, LCID, ITypeInfo** out) {
  *out = nullptr;
  return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) {
  return DISP_E_UNKNOWNNAME;
}

HRESULT EventSink::Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          uint32_t*) {
  RaisedEvent e{id, {}, std::this_thread::get_id()};
  // rgvarg holds arguments last-to-first, so counting down from cArgs stores them in declaration
  // order: with cArgs 2, rgvarg[1] becomes args[0]. A null params gives an event with no
  // arguments.
  for (uint32_t i = params ? params->cArgs : 0; i > 0; --i) {
    Variant v(params->rgvarg[i - 1]);
    // Each argument is converted to a BSTR first, so numeric arguments such as a progress value
    // are recorded as text.
    v.changeType(VT_BSTR);
    e.args.push_back(platform::fromUtf16(v.text()));
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    // inside_ counts the handlers running now, so entering while another is inside adds one
    // overlap. The lock is dropped before onEvent, so a handler may call count() or events()
    // without deadlocking.
    if (inside_++ > 0) ++overlaps_;
  }
  if (onEvent) onEvent(e);
  std::lock_guard<std::mutex> hold(lock_);
  --inside_;
  // The event is stored only after its handler returns, so count() called from inside onEvent does
  // not include the current event.
  events_.push_back(std::move(e));
  return S_OK;
}

std::vector<RaisedEvent> EventSink::events() const {
  std::lock_guard<std::mutex> hold(lock_);
  // A copy is returned under the lock, so a caller can iterate while other threads still add
  // events.
  return events_;
}

std::vector<std::string> EventSink::texts() const {
  std::vector<std::string> out;
  for (const RaisedEvent& e : events()) out.push_back(e.text());
  return out;
}

std::size_t EventSink::count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_.size();
}

int EventSink::overlaps() const {
  std::lock_guard<std::mutex> hold(lock_);
  return overlaps_;
}

namespace {

std::string getenvText(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void restoreEnv(const char* name, const std::string& value) {
  // An empty saved value is treated as unset, so a variable that was set but empty is removed on
  // restore.
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
}

}  // namespace

HostEnv::HostEnv() : context_(g_main_context_new()) {
  oldRuntime_ = getenvText("XDG_RUNTIME_DIR");
  // The runtime folder, the executable path and host.ini all land in the temporary folder before
  // any control is made; traceText later reads host.log from the same folder.
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  platform::setExecutablePathForTesting(dir_.file("host.exe"));
  testsupport::writeFile(dir_.file("host.ini"), "[Log]\r\nLog=1\r\n");
  // Pushing the context as thread default on the test's thread is what lets a control made here
  // use it as its window.
  g_main_context_push_thread_default(context_);
}

HostEnv::~HostEnv() {
  // Whatever a test left posted runs (and finds its control gone) before the context goes.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  // Posted sources were drained above while the context was still default; only then is it popped
  // and released.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
  platform::setExecutablePathForTesting("");
  restoreEnv("XDG_RUNTIME_DIR", oldRuntime_);
}

std::string HostEnv::traceText() const { return platform::fromAnsi(testsupport::readFile(dir_.file("host.log"))); }

ControlWithSink makeControl() {
  ControlWithSink c;
  c.control = ComPtr<KwoUpgradeControl>::adopt(new KwoUpgradeControl());
  c.sink = ComPtr<EventSink>::adopt(new EventSink());
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  // If either lookup or Advise fails, the control and sink are released as c unwinds and the
  // caller gets a runtime_error.
  if (FAILED(c.control->FindConnectionPoint(kDKwoUpgradeEventsIid, point.put())) ||
      FAILED(point->Advise(c.sink->identity(), &cookie)))
    throw std::runtime_error("cannot attach the event sink");
  return c;
}

// done is checked before the deadline, so an already true condition returns true even with a zero
// limit. When nothing is ready to dispatch it sleeps 1 ms rather than spinning.
bool pumpUntil(GMainContext* context, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void pumpFor(GMainContext* context, std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Nothing is pumped here, so the condition must be advanced by another thread.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kwoupgrade::test
