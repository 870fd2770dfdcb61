// The fields of the update control that the update run, the fetch loop and the install steps
// share, and what those steps ask of the control's window side. The COM control object owns
// one UpdateControlState through shared ownership and hands it to its worker thread, so a
// worker that is being stopped never touches freed memory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace kwoupgrade {

class HttpDownloader;
class UpdateLog;

// Kinds of the hand-off from a worker to the window thread; 1, 2 and 4 equal the DISPIDs of
// the events they raise. Any other kind raises nothing and still releases the worker.
enum WorkerEventKind : int { kEventUpdateSelf = 1, kEventSendStatus = 2, kEventUpdateResult = 4 };

// The window side of the control, as the engine and the install steps see it. Implemented by
// the control host; tests give their own.
class ControlSite {
 public:
  virtual ~ControlSite() = default;

  // The hand-off: has the window thread raise the event (UpdateSelf with text1/text2,
  // SendStatus with text1, UpdateResult with number) and returns once the page's handler ran.
  // Returns at once when the worker is being stopped or the control is gone.
  virtual void RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) = 0;

  // DownloadProgress(progress, fileName), delivered on the window thread; callable from any thread.
  virtual void RaiseDownloadProgress(long progress, const std::string& fileName) = 0;

  // The notification-area icon: mode 0 show, 1 next frame with `text` as tooltip, 2 remove.
  virtual void UpdateTrayIcon(int mode, const std::string& text) = 0;

  enum class Buttons { Ok, YesNo };
  enum class Answer { Ok, Yes, No };
  // A message box owned by the control's window. Without a display: Ok, or No for a question,
  // and a trace line.
  virtual Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons) = 0;

  // The notifier's offer. False when the control has no notifier window (the run then goes on
  // as if the user had answered).
  virtual bool ShowNotifier(const std::string& text, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) = 0;

  // The progress timer of the run (id 1, every 200 ms on the window thread).
  virtual void StartProgressTimer() = 0;
  virtual void StopProgressTimer() = 0;

  // Stops the processes of the hosting program (parentFullPathName).
  virtual void KillVeltraPlayer() = 0;
};

struct UpdateControlState {
  std::string localIniPath;
  std::string remoteIniUrl;
  std::string detailUrl;
  std::string parentFullPathName;
  int16_t mode = 1;
  std::shared_ptr<HttpDownloader> downloader;
  std::shared_ptr<UpdateLog> log;
  // Keys compare by plain byte order, case-sensitive.
  std::map<std::string, std::string> installList;  // staged path -> target path
  std::map<std::string, int32_t> registerList;     // target path -> register flag
  std::map<std::string, std::string> versionList;  // target path -> server version
  bool restartMediaPrograms = false;
  std::string controlFolder;  // folder of the control's own file, ending in '/'
  std::string iniFolder;      // folder of the local descriptor, ending in '/' (or empty)
  const std::string companyName = "Firmco";

  std::shared_ptr<ControlSite> site;
  // Set for the worker of a run; a stop request means the run must take no further step.
  std::stop_token stop;

  // currentFile is written by the worker and read by the progress timer on the window thread.
  std::string currentFile() const {
    std::lock_guard<std::mutex> lock(currentFileLock_);
    return currentFile_;
  }
  void setCurrentFile(std::string name) {
    std::lock_guard<std::mutex> lock(currentFileLock_);
    currentFile_ = std::move(name);
  }

 private:
  mutable std::mutex currentFileLock_;
  std::string currentFile_;
};

// The run was told to stop: it takes no further step (no file, record, telemetry or event).
// A state the page's calls use has no stop source and never stops.
inline bool RunStopped(const UpdateControlState& state) { return state.stop.stop_requested(); }

}  // namespace kwoupgrade
