/*
 * Test helpers for running other programs. They cover building environments, a PATH lookup,
 * ChildProcess (which forks and execs a program with its output sent to files), runProgram (which
 * runs a program to its end or a time limit and collects its output), and ForkedChild (which forks
 * a copy of the test that runs a setup function and then waits). ChildProcess keeps the pid in
 * pid_ until reap collects it, recording ended_ and exitCode_; start, wait, stop, kill and the
 * destructor all go through reap. ForkedChild uses two pipes: one reports setup's result, and
 * closing the other lets the child exit.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {

namespace {

std::string nameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Death by a signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

Environment currentEnvironment() {
  Environment env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::size_t eq = entry.find('=');
    // Entries without '=' are skipped. Only the first '=' splits the entry, so a value may itself
    // contain '='.
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return env;
}

Environment changedEnvironment(const std::vector<std::string>& changes) {
  Environment env = currentEnvironment();
  for (const std::string& change : changes) {
    const std::size_t eq = change.find('=');
    // A change without '=' removes that name, while "NAME=" sets an empty value.
    if (eq == std::string::npos)
      env.erase(change);
    else
      env[nameOf(change)] = change.substr(eq + 1);
  }
  return env;
}

std::string findInPath(const std::string& program) {
  const char* env = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list of folders.
  std::stringstream path(env && *env ? env : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(path, folder, ':')) {
    // An empty PATH element stands for the current folder.
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outFile,
                           const std::string& errFile, const std::vector<std::string>& environmentChanges) {
  // This constructor truncates both output files instead of appending to them.
  start(argv, changedEnvironment(environmentChanges), {}, outFile, errFile, false);
}

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& folder, const std::string& log) {
  // Both streams go to one log, which is appended to.
  return start(argv, environment, folder, log, log, true);
}

bool ChildProcess::start(const std::vector<std::string>& argv, const Environment& environment,
                         const std::string& folder, const std::string& outFile, const std::string& errFile,
                         bool append) {
  // Any earlier child is killed and reaped first, so one object runs one child at a time.
  kill();
  ended_ = false;
  exitCode_ = -1;
  // An empty argv fails after the reset, leaving ended_ false and exitCode_ at -1.
  if (argv.empty()) return false;
  // Everything the child needs is made before the fork: after it only system calls run.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);
  const std::string out = outFile.empty() ? std::string("/dev/null") : outFile;
  const std::string err = errFile.empty() ? std::string("/dev/null") : errFile;
  // When the two names match, the child opens the file once and shares that descriptor. Two
  // separate truncating opens would each write from offset 0 over the other.
  const bool shared = out == err;
  const int flags = O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC);
  // The parent's pid is taken before the fork so that the child can tell whether its parent has
  // already died.
  const pid_t parent = ::getpid();
  const bool keepMask = keepSignalMask_;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, so a kill reaches whatever it starts; and it dies with the test,
    // even when the test itself is killed.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever arrive, so the child
    // exits at once.
    if (::getppid() != parent) ::_exit(127);
    // Resets handlers the test may have changed. The signal mask is also cleared unless
    // keepSignalMask_ asks for it to be inherited.
    for (int sig : {SIGINT, SIGTERM, SIGPIPE, SIGCHLD}) ::signal(sig, SIG_DFL);
    if (!keepMask) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
    int in = ::open("/dev/null", O_RDONLY);
    int outFd = ::open(out.c_str(), flags, 0644);
    int errFd = shared ? outFd : ::open(err.c_str(), flags, 0644);
    if (in < 0 || outFd < 0 || errFd < 0 || ::dup2(in, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
      ::_exit(127);
    // The child exits with 127 when a redirect or exec fails and with 126 when chdir fails, so a
    // caller can tell these apart by exit code.
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  pid_ = pid;
  // A failed fork leaves a negative pid_, which every other method treats as having no child.
  return pid > 0;
}

bool ChildProcess::reap(bool block) {
  // With no live pid, the answer is whether a child has already ended.
  if (pid_ <= 0) return ended_;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  while (r < 0 && errno == EINTR);
  if (r < 0 && errno == ECHILD) {
    // Reaped elsewhere (a "collect all children" in the code under test): ended, code unknown.
    ended_ = true;
    pid_ = -1;
    return true;
  }
  // Under WNOHANG a child that is still running makes waitpid return 0, which is reported as not
  // yet ended.
  if (r != pid_) return false;
  exitCode_ = exitCodeOf(status);
  ended_ = true;
  pid_ = -1;
  return true;
}

// running is false both after the child has exited and when no child was ever started.
bool ChildProcess::running() { return !reap(false) && pid_ > 0; }

bool ChildProcess::wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reap(false)) {
    // reap may have found the child gone through ECHILD, or no child was started at all.
    if (pid_ <= 0) return ended_;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives -1 when the limit passes, and also after an ECHILD reap, which leaves exitCode_ at the -1
// set by start.
int ChildProcess::exitCodeWithin(std::chrono::milliseconds limit) { return wait(limit) ? exitCode_ : -1; }

void ChildProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Kills the whole process group first (the negative pid), since the child made itself a group
// leader. It then kills the child itself in case setpgid had not run yet, and waits for it.
void ChildProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  reap(true);
}

void ChildProcess::stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // SIGTERM goes only to the child; if the limit passes, kill escalates to the whole group.
  if (!wait(limit)) kill();
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges,
                      std::chrono::milliseconds limit, const std::string& folder) {
  TempDir scratch;
  ProgramRun run;
  {
    // The child lives in an inner scope, so its destructor has killed and reaped it before the
    // output files are read.
    ChildProcess child;
    child.start(argv, changedEnvironment(environmentChanges), folder, scratch.file("out"), scratch.file("err"),
                false);
    if (child.started() && !child.wait(limit)) {
      run.timedOut = true;
      child.kill();
    }
    run.exitCode = child.exitCode();
  }
  run.out = readFile(scratch.file("out"));
  run.err = readFile(scratch.file("err"));
  return run;
}

ForkedChild::ForkedChild(const std::function<bool()>& setup) {
  int ready[2], go[2];
  // O_CLOEXEC keeps these pipe ends out of any program that is exec'd later.
  if (::pipe2(ready, O_CLOEXEC) != 0) return;
  if (::pipe2(go, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    ::close(go[1]);
    // The child reports setup's result as one byte, then blocks on the go pipe.
    char ok = setup() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(go[0], &c, 1);  // returns when the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(go[0]);
  go_ = go[1];
  char ok = 0;
  // If the child dies before writing, read returns 0 and ready_ is not set here.
  if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) ready_ = ok == 'y';
  ::close(ready[0]);
}

ForkedChild::~ForkedChild() { kill(); }

void ForkedChild::exitNormally() {
  // Closing go_ lets the child's read return so it exits with code 0, and the child is then
  // reaped.
  if (go_ >= 0) ::close(go_);
  go_ = -1;
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// After the first call pid_ and go_ are both -1, so a second call, as from the destructor, does
// nothing.
void ForkedChild::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  if (go_ >= 0) ::close(go_);
  go_ = -1;
}

}  // namespace testsupport
