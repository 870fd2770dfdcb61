// bench_host: what the control host adds to a script's calls and to its events.
//
//  - Dispatch: 1,000,000 SetParentFullPathName calls through IDispatch::Invoke (by DISPID,
//    one BSTR argument converted to UTF-8) beside the same number of direct C++ calls;
//    reported per call and as the ratio Invoke / direct.
//  - Event latency: a worker hands SendStatus to the window thread, which runs its GLib main
//    loop; the time from the worker's call to the sink's handler, median and 99th percentile,
//    beside a bare GLib idle post to the same loop with the same wake-up (the reference).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "platform/sync/event.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/host/type_info.h"

using namespace platform::com;
using Clock = std::chrono::steady_clock;

using namespace kwoupgrade;

namespace {

constexpr int kCalls = 1000000;
constexpr int kEvents = 20000;

double nsPerCall(Clock::duration d, int n) {
  return std::chrono::duration<double, std::nano>(d).count() / n;
}

void BM_SetParentFullPathName(benchmark::State& state) {
  ComPtr<KwoUpgradeControl> control = ComPtr<KwoUpgradeControl>::adopt(new KwoUpgradeControl());
  IDispatch* dispatch = static_cast<DispatchImpl<KwoUpgradeControl>*>(control.get());
  Variant arg(u"C:/Program Files/Veltra/KwoPlayer.exe");
  DISPPARAMS params{&arg, nullptr, 1, 0};
  const std::string path = "C:/Program Files/Veltra/KwoPlayer.exe";
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      dispatch->Invoke(kDispSetParentFullPathName, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, nullptr, nullptr,
                       nullptr);
    auto t1 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      control->SetParentFullPathName(path);
      benchmark::DoNotOptimize(control->State()->parentFullPathName.data());
    }
    auto t2 = Clock::now();
    double invoke = nsPerCall(t1 - t0, kCalls), direct = nsPerCall(t2 - t1, kCalls);
    state.counters["invoke_ns"] = invoke;
    state.counters["direct_ns"] = direct;
    state.counters["ratio"] = invoke / direct;
  }
}
BENCHMARK(BM_SetParentFullPathName)->Iterations(1)->Unit(benchmark::kMillisecond);

// The window thread: its own context pushed as thread-default, a control made there, its loop.
class WindowThread {
 public:
  WindowThread() {
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] {
      context_ = g_main_context_new();
      g_main_context_push_thread_default(context_);
      loop_ = g_main_loop_new(context_, FALSE);
      control_ = ComPtr<KwoUpgradeControl>::adopt(new KwoUpgradeControl());
      ready.set_value();
      g_main_loop_run(loop_);
      control_.reset();
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
    });
    ready.get_future().wait();
  }
  ~WindowThread() {
    g_main_loop_quit(loop_);  // wakes the loop; the thread then releases the context itself
    thread_.join();
  }
  KwoUpgradeControl& control() { return *control_; }
  GMainContext* context() { return context_; }

 private:
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  ComPtr<KwoUpgradeControl> control_;
};

// Stamps the moment its handler runs.
class StampSink final : public ComObject<StampSink, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(uint32_t* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override {
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, const IID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, uint32_t*) override {
    handled = Clock::now();
    return S_OK;
  }
  Clock::time_point handled;
};

struct Percentiles {
  double median, p99;
};

Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)]};
}

void BM_WorkerEventLatency(benchmark::State& state) {
  WindowThread window;
  ComPtr<StampSink> sink = ComPtr<StampSink>::adopt(new StampSink());
  ComPtr<IConnectionPoint> point;
  uint32_t cookie = 0;
  window.control().FindConnectionPoint(kDKwoUpgradeEventsIid, point.put());
  point->Advise(sink->identity(), &cookie);
  std::shared_ptr<ControlSite> site = window.control().State()->site;

  for (auto _ : state) {
    std::vector<double> handOff, reference;
    handOff.reserve(kEvents);
    reference.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i) {
      auto t0 = Clock::now();
      site->RaiseWorkerEvent(kEventSendStatus, "正在下载 player.dll", "", 0);
      handOff.push_back(std::chrono::duration<double, std::micro>(sink->handled - t0).count());
    }
    // Reference: the same trip with a bare idle source and an event, no COM and no control.
    struct Trip {
      platform::sync::AutoResetEvent done;
      Clock::time_point handled;
    } trip;
    for (int i = 0; i < kEvents; ++i) {
      auto t0 = Clock::now();
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(
          source,
          [](gpointer data) -> gboolean {
            auto* t = static_cast<Trip*>(data);
            t->handled = Clock::now();
            t->done.set();
            return G_SOURCE_REMOVE;
          },
          &trip, nullptr);
      g_source_attach(source, window.context());
      g_source_unref(source);
      trip.done.wait(platform::sync::AutoResetEvent::kInfinite);
      reference.push_back(std::chrono::duration<double, std::micro>(trip.handled - t0).count());
    }
    Percentiles h = percentiles(handOff), r = percentiles(reference);
    state.counters["median_us"] = h.median;
    state.counters["p99_us"] = h.p99;
    state.counters["ref_median_us"] = r.median;
    state.counters["ref_p99_us"] = r.p99;
    state.counters["median_ratio"] = h.median / r.median;
  }
  point->Unadvise(cookie);
}
BENCHMARK(BM_WorkerEventLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
