#include "platform/process/detached.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

extern char** environ;

namespace platform::process {
namespace {

// What the intermediate and the program tell the starter on a channel that closes itself when
// the program is executed: the program's id, or why it could not be started.
struct StartRecord {
  int32_t kind;
  int32_t value;
};
enum : int32_t { kProgramId = 1, kFailed = 2 };

void writeRecord(int fd, int32_t kind, int32_t value) {
  StartRecord record{kind, value};
  ssize_t n;
  do n = ::write(fd, &record, sizeof record);
  while (n < 0 && errno == EINTR);
}

void closeQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// From here on only async-signal-safe calls: the starter may have other threads, whose locks
// this copy of it holds forever.
[[noreturn]] void execProgram(const char* path, char* const* argv, char* const* envp, int nullFd, int reportFd,
                              int statusFd) {
  // Out of the way of 0 to 3 first, whatever numbers they had.
  int status = ::fcntl(statusFd, F_DUPFD_CLOEXEC, 10);
  int null = ::fcntl(nullFd, F_DUPFD, 10);
  int report = reportFd >= 0 ? ::fcntl(reportFd, F_DUPFD, 10) : -1;
  if (status < 0 || null < 0 || (reportFd >= 0 && report < 0)) {
    writeRecord(statusFd, kFailed, errno);
    ::_exit(127);
  }
  int firstClosed = 3;
  if (::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0 ||
      (report >= 0 && ::dup2(report, kStarterReportDescriptor) < 0)) {
    writeRecord(status, kFailed, errno);
    ::_exit(127);
  }
  if (report >= 0) firstClosed = kStarterReportDescriptor + 1;
  // Every other descriptor goes; the status channel closes itself when the program starts.
  ::close_range(static_cast<unsigned>(firstClosed), static_cast<unsigned>(status - 1), 0);
  ::close_range(static_cast<unsigned>(status + 1), ~0U, 0);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);  // SIGKILL, SIGSTOP refuse
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(path, argv, envp);
  writeRecord(status, kFailed, errno);
  ::_exit(127);
}

}  // namespace

DetachedProgram DetachedProgram::start(const std::vector<std::string>& argv, bool withReport) {
  DetachedProgram program;
  if (argv.empty() || argv[0].empty() || argv[0][0] != '/') {
    program.error_ = ENOENT;
    return program;
  }
  // Everything the children use is made before the fork: after it they may not allocate.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> environment;
  for (char** e = environ; e && *e; ++e) environment.push_back(*e);
  environment.push_back(nullptr);

  int status[2] = {-1, -1};
  int report[2] = {-1, -1};
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0 || ::pipe2(status, O_CLOEXEC) != 0 ||
      (withReport && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, report) != 0)) {
    program.error_ = errno;
    for (int* fd : {&null, &status[0], &status[1], &report[0], &report[1]}) closeQuietly(*fd);
    return program;
  }

  pid_t intermediate = ::fork();
  if (intermediate == 0) {
    // A session of its own, then the program as a child that this process leaves at once.
    if (::setsid() < 0) {
      writeRecord(status[1], kFailed, errno);
      ::_exit(1);
    }
    pid_t pid = ::fork();
    if (pid == 0) execProgram(args[0], args.data(), environment.data(), null, report[1], status[1]);
    if (pid < 0)
      writeRecord(status[1], kFailed, errno);
    else
      writeRecord(status[1], kProgramId, pid);
    ::_exit(pid < 0 ? 1 : 0);
  }
  const int forkError = errno;
  closeQuietly(status[1]);
  closeQuietly(report[1]);
  closeQuietly(null);
  if (intermediate < 0) {
    program.error_ = forkError;
    closeQuietly(status[0]);
    closeQuietly(report[0]);
    return program;
  }
  int ignored = 0;
  while (::waitpid(intermediate, &ignored, 0) < 0 && errno == EINTR) {
  }

  // The channel closes once the program has been executed or has failed to be.
  StartRecord record{};
  for (;;) {
    ssize_t n = ::read(status[0], &record, sizeof record);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof record)) break;
    if (record.kind == kProgramId) program.pid_ = record.value;
    if (record.kind == kFailed && program.error_ == 0) program.error_ = record.value != 0 ? record.value : EIO;
  }
  closeQuietly(status[0]);
  if (program.pid_ <= 0 && program.error_ == 0) program.error_ = ECHILD;
  if (program.started()) {
    program.report_ = report[0];
  } else {
    closeQuietly(report[0]);
  }
  return program;
}

DetachedProgram::~DetachedProgram() { closeQuietly(report_); }

DetachedProgram::DetachedProgram(DetachedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), error_(other.error_), report_(std::exchange(other.report_, -1)) {}

DetachedProgram& DetachedProgram::operator=(DetachedProgram&& other) noexcept {
  if (this != &other) {
    closeQuietly(report_);
    pid_ = std::exchange(other.pid_, -1);
    error_ = other.error_;
    report_ = std::exchange(other.report_, -1);
  }
  return *this;
}

std::optional<std::string> DetachedProgram::waitForReport(std::stop_token stop) {
  if (report_ < 0) return std::nullopt;
  std::string received;
  while (!stop.stop_requested()) {
    pollfd ready{report_, POLLIN, 0};
    int n = ::poll(&ready, 1, 50);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    char buf[256];
    ssize_t got = ::recv(report_, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // ended without a whole line
    received.append(buf, static_cast<std::size_t>(got));
    std::size_t end = received.find('\n');
    if (end != std::string::npos) return received.substr(0, end);
    if (received.size() > 4096) break;  // no report of ours is that long
  }
  return std::nullopt;
}

bool reportToStarter(const std::string& line) {
  const std::string bytes = line + "\n";
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(kStarterReportDescriptor, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // no channel (not a socket, closed) or the starter is gone
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::process
