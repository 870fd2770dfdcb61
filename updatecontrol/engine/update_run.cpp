#include "updatecontrol/engine/update_run.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/fs/temp_file.h"
#include "platform/ini/ini.h"
#include "platform/time/clock.h"
#include "platform/version/version.h"
#include "updatecontrol/engine/fetch_modules.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/restart_hand_off.h"
#include "updatecontrol/engine/versions.h"
#include "updatecontrol/engine/worker_events.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/install/missing_files.h"
#include "updatecontrol/install/program_start.h"
#include "updatecontrol/install/record_install.h"
#include "updatecontrol/install/shortcut.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/install/target_check.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/system/process_control.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoupgrade {

namespace {

namespace ini = platform::ini;

// What one run keeps while it works. Each phase answers whether the run goes on, goes to its
// final reporting, or returns at once (stopped, or below MinVersion) with nothing more done.
class Run {
 public:
  explicit Run(UpdateControlState& state) : s_(state), mode_(state.mode) {}

  void Execute() {
    trace_.Trace("更新开始 local=%s; remote=%s; mode=%d...", s_.localIniPath.c_str(), s_.remoteIniUrl.c_str(),
                 static_cast<int>(mode_));
    SendRunLog(s_, "10", "");
    // Sockets need no library start on this platform, so the start cannot fail here.
    Next next = Prepare();
    if (next == Next::Go) next = FetchDescriptor();
    if (next == Next::Go) next = DecideVersions();
    if (next == Next::Go) next = CheckPaths();
    if (next == Next::Go) next = Offer();
    if (next == Next::Go) next = FetchAndInstall();
    if (next == Next::Go) next = Shortcut();
    if (next == Next::Return || RunStopped(s_)) return;
    Finish();
  }

 private:
  enum class Next { Go, End, Return };

  Next stopOr(Next next) const { return RunStopped(s_) ? Next::Return : next; }

  // Start: paths, staging folder, clean-up, the pause, empty lists.
  Next Prepare() {
    if (RunStopped(s_)) return Next::Return;
    s_.localIniPath = ToSlashes(s_.localIniPath);
    controlFolder_ = ControlFolderOf(s_);
    staging_ = StagingFolder(controlFolder_, s_.localIniPath);
    std::error_code ignored;
    std::filesystem::create_directories(staging_, ignored);
    CleanStagingFolder(staging_);
    if (!platform::sleepFor(kRunStartPauseMs, s_.stop)) return Next::Return;
    s_.registerList.clear();
    s_.installList.clear();
    s_.versionList.clear();
    s_.setCurrentFile("");
    return stopOr(Next::Go);
  }

  // The remote descriptor, with the test channel followed once. Under a publisher's key each
  // copy is taken only with its signature, before anything in it (the test channel included)
  // is believed; a refused one ends the run as a descriptor that did not download.
  Next FetchDescriptor() {
    const integrity::DescriptorKey key = integrity::LoadDescriptorKey(controlFolder_);
    bool redirected = false;
    for (;;) {
      copy_ = platform::fs::temporaryFileName(staging_);
      bool ok = s_.downloader && s_.downloader->Download(s_.remoteIniUrl, copy_, false, s_.stop);
      if (RunStopped(s_)) return Next::Return;
      if (ok) {
        integrity::Verdict verdict =
            integrity::CheckDescriptor(*s_.downloader, s_.remoteIniUrl, copy_, staging_, key, s_.stop);
        if (RunStopped(s_)) return Next::Return;
        if (!verdict.accepted) {
          trace_.Trace("拒绝描述文件%s: %s.", s_.remoteIniUrl.c_str(), verdict.cause.c_str());
          ::unlink(copy_.c_str());
          copy_.clear();
          ok = false;
        }
      }
      if (!ok) {
        status_ = kRunConnectFailedText;
        RaiseStatus(s_, status_);
        return stopOr(Next::End);
      }
      if (redirected) return Next::Go;
      std::string testUrl = TestChannelUrl(copy_);
      if (testUrl.empty()) return Next::Go;
      // The first copy stays in the staging folder for the next run's clean-up.
      s_.remoteIniUrl = testUrl;
      redirected = true;
    }
  }

  Next DecideVersions() {
    remoteVersion_ = ini::readString(copy_, "Global", "TotalVersion");
    std::string localTotal = ini::readString(s_.localIniPath, "Global", "TotalVersion");
    std::string minVersion = ini::readString(copy_, "Global", "MinVersion", localTotal);
    if (platform::CompareVersions(minVersion, localTotal) > 0) {
      // This descriptor may not update what is installed; the page still hears how the run ended.
      trace_.Trace("本地版本(%s)低于最低版本(%s),不进行升级.", localTotal.c_str(), minVersion.c_str());
      return stopOr(Next::End);
    }
    if (remoteVersion_.empty()) {
      status_ = kRunNoServerVersionText;
      RaiseStatus(s_, status_);
      SendRunLog(s_, "2", "");
      return stopOr(Next::End);
    }
    bool missing = mode_ == 1 && FindMissingFiles(s_, copy_);
    if (RunStopped(s_)) return Next::Return;
    InstalledVersion installed = InstalledProductVersion(s_.localIniPath, controlFolder_, s_.companyName,
                                                         UrlLastSegment(s_.remoteIniUrl), mode_);
    if (installed.fromRegistry) {
      trace_.Trace("获取注册表版本号%s成功", installed.version.c_str());
      missing = false;
    }
    trace_.Trace("local=%s; remote=%s...", installed.version.c_str(), remoteVersion_.c_str());
    switch (kwoupgrade::DecideVersions(remoteVersion_, installed.version, missing)) {
      case VersionDecision::LocalNewer:
        trace_.Trace("本地版本(%s)比服务器版本(%s)新,不进行升级.", installed.version.c_str(), remoteVersion_.c_str());
        status_ = kRunLocalNewerText;
        result_ = kRunNothingToDo;
        return stopOr(Next::End);
      case VersionDecision::NoNewVersion:
        status_ = kRunNoNewVersionText;
        result_ = kRunNothingToDo;
        return stopOr(Next::End);
      case VersionDecision::Update:
      case VersionDecision::Repair:
        break;
    }
    return stopOr(Next::Go);
  }

  // Every path the descriptor names must stay in its folder; otherwise nothing is downloaded,
  // written or deleted and the run fails.
  Next CheckPaths() {
    if (std::optional<std::string> refused = FindRefusedModule(s_, copy_, staging_)) {
      TraceRefusedModule(*refused);
      return stopOr(Next::End);
    }
    std::string icon = ini::readString(copy_, "Global", "shortcutIcon");
    if (!icon.empty() && !IconPathFits(icon)) {
      trace_.Trace("快捷方式图标%s的路径超出控件文件夹,拒绝升级.", icon.c_str());
      return stopOr(Next::End);
    }
    return stopOr(Next::Go);
  }

  // The icon goes to the control folder followed by its text, and is taken from the staging
  // folder by its last segment: both must name a file inside those folders.
  bool IconPathFits(const std::string& iconText) const {
    return ShortcutIconFits(controlFolder_, ToSlashes(iconText));
  }

  // Telemetry "1", the progress timer, the notifier's offer and the tray icon.
  Next Offer() {
    SendRunLog(s_, "1", remoteVersion_);
    if (RunStopped(s_)) return Next::Return;
    if (s_.site) s_.site->StartProgressTimer();
    timerStarted_ = true;
    force_ = ini::readInt(copy_, "Global", "force", 0);
    if (mode_ != 0 && force_ == 0 && TakeOfferTurn()) {
      // Without a notifier window nobody could answer: the run goes on as if answered at once.
      bool shown = s_.site && s_.site->ShowNotifier(kOfferText, kOfferAppearMs, kOfferStayMs, kOfferHideMs);
      if (shown) {
        platform::sync::WaitResult answer = WaitForOfferAnswer(kOfferAnswerWaitMs, s_.stop);
        if (answer == platform::sync::WaitResult::Stopped || RunStopped(s_)) return Next::Return;
        if (answer == platform::sync::WaitResult::Timeout) {
          result_ = kRunCancelled;
          SendRunLog(s_, "3", remoteVersion_);
          return stopOr(Next::End);
        }
      }
    }
    if (mode_ != 0 && ini::readInt(copy_, "Global", "ShowTask", 0) != 0 && s_.site) s_.site->UpdateTrayIcon(0, "");
    return stopOr(Next::Go);
  }

  Next FetchAndInstall() {
    if (!FetchModules(s_, copy_, staging_, remoteVersion_, status_)) return stopOr(Next::Go);  // to the shortcut
    if (RunStopped(s_)) return Next::Return;
    RecordInstall(s_, s_.remoteIniUrl, remoteVersion_, mode_);
    if (RunStopped(s_)) return Next::Return;
    bool inUse = CheckTargetsInUse(s_, force_);
    if (RunStopped(s_)) return Next::Return;
    if (!inUse) {
      Installed(UpdateLocal(s_, s_.remoteIniUrl));
    } else {
      if (s_.site) s_.site->UpdateTrayIcon(2, "");
      ControlSite::Answer answer = ControlSite::Answer::No;
      if (ini::readInt(copy_, "Global", "Must", 0) != 0 && mode_ != 0 && s_.site)
        answer = s_.site->ShowMessageBox(kRestartQuestion, kRestartCaption, ControlSite::Buttons::YesNo);
      if (RunStopped(s_)) return Next::Return;
      if (answer == ControlSite::Answer::Yes && !s_.parentFullPathName.empty()) {
        if (RunsThisProcessOrAncestor(s_.parentFullPathName)) {
          HandOffRestart();
        } else {
          if (s_.site) s_.site->KillVeltraPlayer();
          long applied = UpdateLocal(s_, s_.remoteIniUrl);
          StartProgram(s_.parentFullPathName);
          Installed(applied);
        }
      } else {
        RestartNeeded();
      }
    }
    if (s_.restartMediaPrograms && !RunStopped(s_)) {
      StartProgram(controlFolder_ + "VeltraMediaCenter.exe");
      StartProgram(controlFolder_ + "MediaCenter.exe");
    }
    return stopOr(Next::Go);
  }

  // The files stay staged and recorded for the next UpdateLocal or start.
  void RestartNeeded() {
    status_ = kRunRestartText;
    trace_.Trace("%s", kRunRestartText);
    result_ = force_ != 0 ? kRunRestartNeededForced : kRunRestartNeeded;
  }

  // The program to restart hosts this process: killing it ends the run wherever it is, so the
  // helper takes over first. Without a helper nothing is killed and the run ends as after a No.
  void HandOffRestart() {
    const std::string helperPath = RestartHelperPath(controlFolder_);
    platform::process::DetachedProgram helper =
        StartRestartHelper(helperPath, RestartRequestFor(s_, controlFolder_, mode_));
    if (!helper.started()) {
      trace_.Trace("重启助手%s无法启动(%s),不结束%s.", helperPath.c_str(), std::strerror(helper.error()),
                   s_.parentFullPathName.c_str());
      RestartNeeded();
      return;
    }
    trace_.Trace("重启助手%s已启动(进程%d),由它安装并重新启动%s.", helperPath.c_str(), static_cast<int>(helper.pid()),
                 s_.parentFullPathName.c_str());
    if (s_.site) s_.site->KillVeltraPlayer();
    // This process normally ends with the program here. Should it live on, the helper's report
    // says whether it applied the records; without one (it died) they wait for the next UpdateLocal.
    std::optional<std::string> report = helper.waitForReport(s_.stop);
    if (RunStopped(s_)) return;
    Installed(report && *report == "1" ? 1 : 0);
  }

  // Only an UpdateLocal that applied the records completes the run; otherwise (a target taken
  // meanwhile, records that cannot be written or read) the run did not install what it recorded.
  void Installed(long updateLocalResult) {
    if (updateLocalResult == 1) {
      status_ = kRunInstalledText;
      result_ = kRunInstalled;
      return;
    }
    trace_.Trace("UpdateLocal失败(%ld).", updateLocalResult);
    status_ = kRunFailedText;
    result_ = kRunFailed;
  }

  // The desktop shortcut the descriptor asks for; also after a module failed.
  Next Shortcut() {
    std::string url = ini::readString(copy_, "Global", "shortcutURL");
    std::string name = ini::readString(copy_, "Global", "shortcutName");
    std::string icon = ToSlashes(ini::readString(copy_, "Global", "shortcutIcon"));
    std::string iconPath;
    if (!icon.empty()) {
      if (!IconPathFits(icon)) return stopOr(Next::Go);
      std::string stagedIcon = staging_ + FileNameOf(icon);
      if (PathExists(stagedIcon)) MoveFileReplacing(stagedIcon, controlFolder_ + icon);
      iconPath = controlFolder_ + icon;
      if (!PathExists(iconPath)) return stopOr(Next::Go);
    }
    if (RunStopped(s_)) return Next::Return;
    if (!url.empty() && !name.empty()) CreateUrlShortcutIn(CommonDesktopFolder(controlFolder_), url, name, iconPath);
    return stopOr(Next::Go);
  }

  // Final reporting.
  void Finish() {
    if (!copy_.empty()) ::unlink(copy_.c_str());
    if (result_ == kRunFailed) status_ = kRunFailedText;
    if (timerStarted_ && s_.site) s_.site->StopProgressTimer();
    if (s_.site) s_.site->UpdateTrayIcon(2, "");
    if (mode_ == 0) RaiseStatus(s_, status_);
    RaiseResult(s_, result_);
    if (RunStopped(s_)) return;
    trace_.Trace("更新结束...");
  }

  UpdateControlState& s_;
  const int16_t mode_;  // the mode of this run, even if a query stores another meanwhile
  TraceFile trace_;
  std::string controlFolder_;
  std::string staging_;
  std::string copy_;
  std::string remoteVersion_;
  std::string status_ = kRunFailedText;
  long result_ = kRunFailed;
  int32_t force_ = 0;
  bool timerStarted_ = false;
};

}  // namespace

void RunUpdate(UpdateControlState& state) { Run(state).Execute(); }

}  // namespace kwoupgrade
