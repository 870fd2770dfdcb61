/*
 * Starts, watches and ends the child processes of the GUI tests. spawn forks a child that moves
 * into its own process group, changes folder, reads from /dev/null and writes to the given
 * descriptor (or /dev/null), then execs with exactly the given environment. Process keeps the pid
 * until a non-blocking waitpid reaps it, and caches the decoded status. stop escalates from
 * SIGTERM to SIGKILL of the whole group. runCapture reads a pipe until end of file or the
 * deadline, then reaps or kills the child.
 */
#include "gui_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace plumo::test {
namespace {

std::vector<std::string> envLines(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env, const std::string& cwd, int outFd) {
  std::vector<std::string> lines = envLines(env);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& l : lines) envp.push_back(l.data());
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  // The parent gets the child's pid, or -1 when fork failed; only the child goes on below.
  if (pid != 0) return pid;
  // Child: its own process group, so nothing of it outlives a kill of the group.
  ::setpgid(0, 0);
  // 126 for a bad folder and 127 for a failed exec come back through decode as ordinary exit
  // codes.
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
  int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(outFd >= 0 ? outFd : null, 1);
  ::dup2(outFd >= 0 ? outFd : null, 2);
  ::execvpe(args[0], args.data(), envp.data());
  ::_exit(127);
}

int decode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Env currentEnvironment() {
  Env env;
  for (char** e = environ; *e; ++e) {
    std::string line = *e;
    auto eq = line.find('=');
    // Entries without '=' are skipped; a later duplicate name overwrites an earlier one.
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

Process::~Process() { stop(std::chrono::milliseconds(2000)); }

bool Process::start(const std::vector<std::string>& argv, const Env& env, const std::string& cwd,
                    const std::string& log) {
  int fd = -1;
  if (!log.empty()) fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = spawn(argv, env, cwd, fd);
  // The child holds its own copy; O_CLOEXEC keeps this descriptor out of the exec'd program, while
  // the dup2 copies on 1 and 2 stay open.
  if (fd >= 0) ::close(fd);
  status_ = -1;
  return pid_ > 0;
}

bool Process::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A return of pid means it ended: the status is cached and pid_ cleared so a reused id is never
  // waited on. A return of 0 means it still runs. An error reports not running but keeps pid_.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = decode(status);
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int Process::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The cached status; it stays -1 when the process was never started.
  return status_;
}

void Process::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

void Process::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return;
  pid_t pid = pid_;
  ::kill(pid, SIGTERM);
  // Only when SIGTERM did not end it within LIMIT; status_ is not set after the SIGKILL.
  if (wait(limit) == -1 && pid_ > 0) {
    ::kill(-pid, SIGKILL);  // the child's own group: it and whatever it started
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid_ = -1;
  }
}

std::string runCapture(const std::vector<std::string>& argv, const Env& env, int* exit,
                       std::chrono::milliseconds limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = spawn(argv, env, {}, fds[1]);
  ::close(fds[1]);
  std::string out;
  auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  int code = -1;
  // After reading, waits up to the same deadline. Past it, one last non-blocking check, then
  // SIGKILL and reap, which leaves the code at -1.
  while (std::chrono::steady_clock::now() < end || code == -1) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = decode(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (exit) *exit = code;
  return out;
}

}  // namespace plumo::test
