/*
 * Runs upgrade reports either on the calling thread or on a single log thread per UpdateLog,
 * ending a log thread that is still running before a new report starts. The thread and its
 * UpdateLog share a ThreadState through shared_ptr: its gate stops further sends, and its finished
 * flag with the condition variable lets StopLogThread wait. mutex_ guards logThread_, and
 * endLogThread must be called with it held. liveThreads counts every started log thread in the
 * process that has not yet run to its end.
 */
#include "updatecontrol/transfer/update_log.h"

#include <atomic>
#include <condition_variable>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "platform/version/version.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/config/log_servers.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/udp_log_sender.h"

namespace kwoupgrade {

namespace {

// Each sender gets this buffer size, so records of 1023 bytes or more after conversion are
// dropped.
constexpr int32_t kRecordBufferSize = 1024;
constexpr const char* kForcedEndTrace = "强制结束发送log线程.";

// Raised before a thread is created and lowered as its last step, or at once when creation fails.
std::atomic<int> liveThreads{0};

// What a log thread shares with the control that started it. The thread holds its own
// reference, so a thread that was ended and left alone never touches freed memory.
struct ThreadState {
  SendGate gate;
  std::mutex lock;
  std::condition_variable_any finishedChanged;
  // Set under lock and then notified, so a waiter in StopLogThread cannot miss the change.
  bool finished = false;

  bool isFinished() {
    std::lock_guard<std::mutex> hold(lock);
    return finished;
  }
};

std::string productVersionOf(const std::string& iniPath) {
  return platform::ini::readString(iniPath, "Global", "TotalVersion");
}

void sendUpgradeInfo(const ControlContext& context, const std::string& tag, const std::string& productVersion,
                     const std::string& extra, const std::string& iniPath, SendGate* gate) {
  // An empty version is used when the context has no version function.
  std::string controlVersion = context.version ? context.version() : std::string();
  if (gate && gate->stopped()) return;
  // The log servers are loaded anew from the control folder for each report.
  UdpLogSender sender(iniPath, kRecordBufferSize, LogServers::load(context.folder));
  sender.SendUpgradeInfo(tag, productVersion, extra, controlVersion, gate);
}

// The argument block of one log thread.
struct Job {
  std::shared_ptr<ThreadState> state;
  ControlContext context;
  std::string tag, productVersion, extra, iniPath;
};

void runLogThread(std::unique_ptr<Job> job) {
  // The state is copied first so it outlives the job released below.
  std::shared_ptr<ThreadState> state = job->state;
  try {
    sendUpgradeInfo(job->context, job->tag, job->productVersion, job->extra, job->iniPath, &state->gate);
  } catch (...) {
  }
  // The job's copies are destroyed before finished is set, so nothing of the job is left once a
  // waiter sees the flag.
  job.reset();
  {
    std::lock_guard<std::mutex> done(state->lock);
    state->finished = true;
  }
  state->finishedChanged.notify_all();
  state.reset();
  // Lowered last, after the thread's reference to the state is gone.
  --liveThreads;
}

}  // namespace

struct UpdateLog::LogThread {
  std::shared_ptr<ThreadState> state;
  std::jthread thread;
};

ControlContext ControlContext::forThisModule() {
  ControlContext context;
  context.folder = controlModuleFolder();
  std::string file = controlModuleFile();
  // The path is captured by value, so the file version is read again on each call.
  context.version = [file] { return platform::FileVersionString(file); };
  return context;
}

UpdateLog::UpdateLog(ControlContext context) : context_(std::move(context)) {}

UpdateLog::~UpdateLog() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (logThread_ && !logThread_->state->isFinished()) endLogThread();
  // A finished thread is joined by its jthread at once.
}

int UpdateLog::liveLogThreads() { return liveThreads.load(); }

bool UpdateLog::hasLogThread() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return logThread_ != nullptr;
}

bool UpdateLog::logThreadRunning() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return logThread_ && !logThread_->state->isFinished();
}

void UpdateLog::endLogThread() {
  // After stop() returns the thread sends nothing more; it is not waited for, so the next
  // report is not delayed by a name resolution still in progress.
  logThread_->state->gate.stop();
  // Detach is required: destroying a joinable jthread would join it and block on the thread.
  logThread_->thread.request_stop();
  logThread_->thread.detach();
  logThread_.reset();
}

std::string UpdateLog::SendLogIniPath(std::string_view text, const std::string& controlFolder) {
  // Examples: "VELTRA_BASE|x" gives the folder plus "veltra_base_update.ini", "prod|/a/b.ini"
  // gives "/a/b.ini", and text without '|' is used whole.
  std::size_t bar = text.find('|');
  std::string_view word = bar == std::string_view::npos ? std::string_view() : text.substr(0, bar);
  if (platform::equalsIgnoreCase(word, "veltra_base")) return controlFolder + "veltra_base" + "_update.ini";
  return std::string(bar == std::string_view::npos ? text : text.substr(bar + 1));
}

long UpdateLog::SendLog(const std::string& text) {
  try {
    std::string iniPath = SendLogIniPath(text, context_.folder);
    std::string productVersion = productVersionOf(iniPath);
    std::string controlVersion = context_.version ? context_.version() : std::string();
    UdpLogSender sender(iniPath, kRecordBufferSize, LogServers::load(context_.folder));
    sender.SendInstallRecord(productVersion, controlVersion);
  } catch (...) {
    // Telemetry never fails the page.
  }
  return 1;
}

void UpdateLog::SendUpdateLog(const std::string& tag, const std::string& iniPath, const std::string& extra,
                               bool async) {
  try {
    std::string productVersion = productVersionOf(iniPath);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (logThread_ && !logThread_->state->isFinished()) {
        TraceFile trace;
        trace.Trace("%s", kForcedEndTrace);
        endLogThread();
      }
      if (async && !logThread_) {
        auto state = std::make_shared<ThreadState>();
        auto started = std::make_unique<LogThread>();
        started->state = state;
        ++liveThreads;
        try {
          // The job copies the context and strings, so the thread never touches this UpdateLog.
          auto job = std::make_unique<Job>(Job{state, context_, tag, productVersion, extra, iniPath});
          started->thread = std::jthread([job = std::move(job)]() mutable { runLogThread(std::move(job)); });
          logThread_ = std::move(started);
          return;
        } catch (...) {
          // If the thread cannot be created, the report falls through to the synchronous send
          // below.
          --liveThreads;  // no thread: the report goes out on this one
        }
      }
    }
    // Reached when async is false, when a finished log thread is still recorded, or when thread
    // creation failed.
    sendUpgradeInfo(context_, tag, productVersion, extra, iniPath, nullptr);
  } catch (...) {
    // Telemetry never fails its caller.
  }
}

bool UpdateLog::StopLogThread(uint32_t waitMs) {
  // The state is copied so the wait below runs without mutex_, leaving other calls free to
  // proceed.
  std::shared_ptr<ThreadState> state;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!logThread_) return false;
    state = logThread_->state;
  }
  {
    std::unique_lock<std::mutex> wait(state->lock);
    // True means the thread finished within waitMs, so nothing had to be ended; the predicate also
    // covers spurious wake-ups.
    if (platform::clock().waitFor(wait, state->finishedChanged, waitMs, {}, [&] { return state->finished; }))
      return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // Another caller may have ended or replaced it meanwhile, or it may just have finished.
  if (!logThread_ || logThread_->state != state || state->isFinished()) return false;
  TraceFile trace;
  trace.Trace("%s", kForcedEndTrace);
  endLogThread();
  return true;
}

}  // namespace kwoupgrade
