// What the control host's tests share: an event sink that records what a control raises and
// on which thread, a private environment (registry store, session folder of the named
// mutexes, trace file, main context), and helpers to pump the window's context.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

typedef struct _GMainContext GMainContext;

namespace kwoupgrade {

class KwoUpgradeControl;

}  // namespace kwoupgrade

namespace kwoupgrade::test {

struct RaisedEvent {
  platform::com::DISPID id;
  std::vector<std::string> args;  // each argument as text
  std::thread::id thread;
  // "SendStatus:<text>", "UpdateResult:<n>", "UpdateSelf:<from>|<to>", "DownloadProgress:<n>:<file>"
  std::string text() const;
};

class EventSink final : public platform::com::ComObject<EventSink, platform::com::IDispatch> {
 public:
  platform::com::HRESULT GetTypeInfoCount(uint32_t* count) override;
  platform::com::HRESULT GetTypeInfo(uint32_t, platform::com::LCID, platform::com::ITypeInfo** out) override;
  platform::com::HRESULT GetIDsOfNames(const platform::com::IID&, const char16_t* const*, uint32_t,
                                       platform::com::LCID, platform::com::DISPID*) override;
  platform::com::HRESULT Invoke(platform::com::DISPID id, const platform::com::IID&, platform::com::LCID, uint16_t,
                                platform::com::DISPPARAMS* params, platform::com::VARIANT*,
                                platform::com::EXCEPINFO*, uint32_t*) override;

  std::vector<RaisedEvent> events() const;
  std::vector<std::string> texts() const;
  std::size_t count() const;
  // Called inside each event, on the thread that raised it.
  std::function<void(const RaisedEvent&)> onEvent;
  // Counts handlers that overlapped another one (must stay 0).
  int overlaps() const;

 private:
  mutable std::mutex lock_;
  std::vector<RaisedEvent> events_;
  int inside_ = 0;
  int overlaps_ = 0;
};

// Isolates a test: registry store, named mutexes and trace file in a temporary folder, and a
// main context of its own made thread-default on the test's thread (so a control created by
// the test has it as its window).
class HostEnv {
 public:
  HostEnv();
  ~HostEnv();
  HostEnv(const HostEnv&) = delete;
  HostEnv& operator=(const HostEnv&) = delete;

  const testsupport::TempDir& dir() const { return dir_; }
  GMainContext* context() const { return context_; }
  std::string traceText() const;

 private:
  testsupport::TempDir dir_;
  testsupport::PrivateRegistry registry_{dir_.file("registry.db")};
  GMainContext* context_;
  std::string oldRuntime_;
};

// A new control (on the calling thread) with a sink attached.
struct ControlWithSink {
  platform::com::ComPtr<KwoUpgradeControl> control;
  platform::com::ComPtr<EventSink> sink;
};
ControlWithSink makeControl();

// Iterates `context` until `done` holds or `limit` (real time) passes; returns done().
bool pumpUntil(GMainContext* context, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
// Iterates `context` for `span` of real time.
void pumpFor(GMainContext* context, std::chrono::milliseconds span);

// Polls `done` (real time, bounded) without pumping anything.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kwoupgrade::test
