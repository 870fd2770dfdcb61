#include "private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace kwoupgrade::test {

namespace {

// In a forked child: stdout and stderr to /dev/null, gone with the parent.
void quietChild() {
  int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull >= 0) {
    ::dup2(devNull, 1);
    ::dup2(devNull, 2);
    ::close(devNull);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

void execArgv(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

void killAndCollect(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

PrivateDisplay::PrivateDisplay(int width, int height) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  server_ = ::fork();
  if (server_ == 0) {
    quietChild();
    ::close(ready[0]);
    ::fcntl(ready[1], F_SETFD, 0);  // Xvfb writes its display number here once it is ready
    execArgv({"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp",
              "-noreset"});
  }
  ::close(ready[1]);
  if (server_ < 0) {
    ::close(ready[0]);
    error_ = "fork";
    return;
  }
  std::string number;
  pollfd p{ready[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) == 1) {
    char c;
    if (::read(ready[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty()) {
    error_ = "Xvfb did not start (is the xvfb package installed?)";
    killAndCollect(server_);
    server_ = -1;
    return;
  }
  name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  for (pid_t pid : programs_) killAndCollect(pid);
  killServer();
}

pid_t PrivateDisplay::run(const std::vector<std::string>& argv) {
  if (!ok() || argv.empty()) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    quietChild();
    ::setenv("DISPLAY", name_.c_str(), 1);
    execArgv(argv);
  }
  if (pid > 0) programs_.push_back(pid);
  return pid;
}

void PrivateDisplay::stop(pid_t pid) {
  auto it = std::find(programs_.begin(), programs_.end(), pid);
  if (it == programs_.end()) return;
  programs_.erase(it);
  killAndCollect(pid);
}

void PrivateDisplay::killServer() {
  killAndCollect(server_);
  server_ = -1;
}

}  // namespace kwoupgrade::test
