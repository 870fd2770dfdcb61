// The control's telemetry reports: SendLog (the install record of a product INI file, once)
// and SendUpdateLog (the upgrade-information record of an update step), with the control's
// one log thread. The control object owns one UpdateLog; Cancel calls StopLogThread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace kwoupgrade {

// What the reports need to know about the control itself. Tests give their own.
struct ControlContext {
  std::string folder;                    // control folder, ending in '/'; holds KwoUpgrade.conf
  std::function<std::string()> version;  // the control version, taken anew for every report

  // The folder and the file version of the control's own file.
  static ControlContext forThisModule();
};

class UpdateLog {
 public:
  explicit UpdateLog(ControlContext context = ControlContext::forThisModule());
  // A log thread still running is ended (it sends nothing more) and left to finish alone.
  ~UpdateLog();
  UpdateLog(const UpdateLog&) = delete;
  UpdateLog& operator=(const UpdateLog&) = delete;

  // "product|rest": the install record of the product's INI file, sent the first time only.
  // Always 1.
  long SendLog(const std::string& text);

  // The upgrade-information record for TAG. A log thread still running is ended first, with
  // the trace line "强制结束发送log线程.". With `async` and no log thread recorded the report
  // runs on a new log thread; otherwise on the calling thread. A log thread that ended by
  // itself stays recorded, so later asynchronous reports are sent on the calling thread.
  void SendUpdateLog(const std::string& tag, const std::string& iniPath, const std::string& extra, bool async);

  // Cancel's part: waits up to `waitMs` ms (of platform::clock()) for a running log thread;
  // when it is still running, writes the trace line, ends it and forgets it. True when a
  // thread had to be ended.
  bool StopLogThread(uint32_t waitMs);

  bool hasLogThread() const;      // the control's logThread is set
  bool logThreadRunning() const;  // ... and that thread has not finished

  // Log threads of every control in the process that have not finished yet, ended ones
  // included; the module must stay loaded while this is not 0.
  static int liveLogThreads();

  // The INI file SendLog reports on: split at the first '|'; the product word "veltra_base"
  // (any case) names the base descriptor in the control folder, any other the text after '|'.
  static std::string SendLogIniPath(std::string_view text, const std::string& controlFolder);

 private:
  struct LogThread;
  void endLogThread();  // with mutex_ held

  ControlContext context_;
  mutable std::mutex mutex_;
  std::unique_ptr<LogThread> logThread_;
};

}  // namespace kwoupgrade
