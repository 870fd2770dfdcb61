/*
 * Starts a program with fork and execve, building its argument and environment arrays beforehand,
 * and follows it by pid until waitpid reaps it; then pid_ becomes -1 while ended_ and exitCode_
 * keep the result. wait polls non-blocking reaps, kill and stop end the child, and runToEnd runs
 * one to its end with file-captured output.
 */
#include "support/update_child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace updateit {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The test's environment with `changes` applied.
std::vector<std::string> changedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& c : changes) replaced = replaced || nameOf(c) == nameOf(entry);
    if (!replaced) result.push_back(entry);
  }
  // Changes with '=' come after the kept entries; a bare name only removes. Example: A=0 B=2 C=3
  // with changes A=1 and B gives C=3 A=1.
  for (const std::string& c : changes)
    if (c.find('=') != std::string::npos) result.push_back(c);
  return result;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::string& errFile, const std::vector<std::string>& environment) {
  if (argv.empty()) return;
  // Everything the child needs is made before the fork: after it only system calls run.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> envText = changedEnvironment(environment);
  std::vector<char*> env;
  for (const auto& e : envText) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so a kill reaches whatever it starts; and it dies with the test,
    // even when the test itself is killed.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl, no death signal will come, so the child quits instead of
    // running on.
    if (::getppid() != parent) ::_exit(127);
    // Ignored signals and the signal mask survive execve, so they are reset for the program.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
    ::execve(args[0], args.data(), env.data());
    ::_exit(127);
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::reap(bool block) {
  if (pid_ <= 0) return ended_;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  if (r != pid_) return false;
  // A signal death gives 128 + its number, e.g. 137 for SIGKILL (9).
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ended_ = true;
  pid_ = -1;
  return true;
}

bool ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    // A child never started makes wait return false at once instead of after the limit.
    if (pid_ <= 0) return ended_;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  reap(true);
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (!wait(std::chrono::seconds(5))) kill();
}

Finished runToEnd(const std::vector<std::string>& argv, const std::string& scratch, std::chrono::milliseconds limit,
                  const std::vector<std::string>& environment) {
  static std::atomic<int> counter{0};
  // The shared counter gives each call its own files, e.g. run1.out, then run2.out.
  const std::string stem = scratch + "run" + std::to_string(++counter);
  Finished f;
  {
    ChildProcess child(argv, stem + ".out", stem + ".err", environment);
    if (child.started() && !child.wait(limit)) {
      f.timedOut = true;
      child.kill();
    }
    // A child never started leaves -1.
    f.exitCode = child.exitCode();
  }
  f.out = testsupport::readFile(stem + ".out");
  f.err = testsupport::readFile(stem + ".err");
  return f;
}

}  // namespace updateit
