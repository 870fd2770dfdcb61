#include "updatecontrol/restarter/restart_helper.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/process/detached.h"
#include "platform/process/processes.h"
#include "platform/time/clock.h"
#include "platform/version/version.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/install/program_start.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/restarter/stop_point.h"
#include "updatecontrol/system/process_control.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

namespace {

struct Ended {
  bool program = false;
  bool host = false;
};

// Until no process runs the program and the host process is gone, or the wait runs out. A
// process that has ended but is not yet collected runs nothing any more.
Ended waitForTheProgramToEnd(const RestartRequest& request) {
  for (uint32_t waited = 0;; waited += kProgramEndPollMs) {
    Ended ended{FindProcessByPath(request.program) == 0,
                !platform::process::runsFile(request.hostProcess, request.hostExecutable)};
    if ((ended.program && ended.host) || waited >= kProgramEndWaitMs) return ended;
    platform::sleepFor(kProgramEndPollMs);
  }
}

std::shared_ptr<UpdateLog> controlLog(const RestartRequest& request) {
  ControlContext context;
  context.folder = request.controlFolder;
  const std::string file = request.controlFile;
  context.version = [file] { return platform::FileVersionString(file); };
  return std::make_shared<UpdateLog>(std::move(context));
}

}  // namespace

long RunRestartHelper(const RestartRequest& request) {
  TraceFile trace;
  trace.Trace("重启助手开始(进程%d): 等待%s结束.", static_cast<int>(::getpid()), request.program.c_str());
  StopPoint(kStopWhenStarted);

  const Ended ended = waitForTheProgramToEnd(request);
  if (!ended.program) {
    // Still running: the files it holds cannot be replaced, and a second copy must not start.
    trace.Trace("重启助手: %s在%u毫秒内没有结束,不安装也不重新启动.", request.program.c_str(), kProgramEndWaitMs);
    platform::process::reportToStarter("0");
    return 0;
  }
  if (ended.host)
    trace.Trace("重启助手: %s已结束.", request.program.c_str());
  else
    // UpdateLocal finds out whether it still holds a target, and then applies nothing.
    trace.Trace("重启助手: %s已结束,宿主进程%d仍在运行.", request.program.c_str(),
                static_cast<int>(request.hostProcess));
  StopPoint(kStopWhenEnded);

  UpdateControlState state;
  state.localIniPath = request.localIniPath;
  state.remoteIniUrl = request.remoteIniUrl;
  state.mode = request.mode;
  state.parentFullPathName = request.program;
  state.controlFolder = request.controlFolder;
  state.log = controlLog(request);
  const long applied = UpdateLocal(state, request.remoteIniUrl);
  trace.Trace("重启助手: UpdateLocal结果%ld.", applied);
  state.log->StopLogThread(kHelperTelemetryWaitMs);
  StopPoint(kStopWhenApplied);

  StartProgram(request.program);
  platform::process::reportToStarter(std::to_string(applied));
  trace.Trace("重启助手结束.");
  return applied;
}

}  // namespace kwoupgrade
