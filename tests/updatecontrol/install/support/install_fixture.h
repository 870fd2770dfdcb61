// Shared pieces of the installation tests: a private registry store, a folder on another
// filesystem, the control's trace file switched on, a process that holds a file, a recording
// control site and a telemetry capture. Header-only: each test program of
// tests/updatecontrol/install/ includes what it needs.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/module_path.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "support/other_filesystem.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/transfer/record_cipher.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade::test {

using testsupport::OtherFilesystem;
using testsupport::PrivateRegistry;

// The control's trace lines for the object's life: the host program "stands" in `folder`
// with its switch file on.
class TraceCapture {
 public:
  explicit TraceCapture(const std::string& folder) : log_(folder + "host.log") {
    platform::setExecutablePathForTesting(folder + "host.exe");
    testsupport::writeFile(folder + "host.ini", "[Log]\r\nLog=1\r\n");
  }
  ~TraceCapture() { platform::setExecutablePathForTesting(""); }
  std::string text() const {
    return testsupport::fileExists(log_) ? platform::fromAnsi(testsupport::readFile(log_)) : std::string();
  }
  // How many lines end with `message` (the time stamp and tab come first).
  int count(const std::string& message) const {
    std::string all = text();
    int n = 0;
    std::string needle = "\t" + message + "\r\n";
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  std::string log_;
};

// Another process holding a file: open for reading, or mapped into memory with its descriptor
// closed, until the object ends.
class FileHolder {
 public:
  enum class How { Open, Mapped };
  FileHolder(const std::string& path, How how) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      char ok = 'n';
      int fd = ::open(path.c_str(), O_RDONLY);
      if (fd >= 0 && how == How::Open) ok = 'y';
      if (fd >= 0 && how == How::Mapped) {
        void* map = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map != MAP_FAILED) ok = 'y';
      }
      (void)!::write(ready[1], &ok, 1);
      for (;;) ::pause();  // until release() kills it
    }
    ::close(ready[1]);
    char ok = 0;
    if (pid_ > 0 && ::read(ready[0], &ok, 1) == 1) ready_ = ok == 'y';
    ::close(ready[0]);
  }
  ~FileHolder() { release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool ready() const { return ready_; }
  void release() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A control site that records what the install steps ask of the window side.
class RecordingSite : public ControlSite {
 public:
  struct Event {
    int kind;
    std::string text1, text2;
    long number;
  };
  struct Box {
    std::string text, caption;
    Buttons buttons;
  };
  void RaiseWorkerEvent(int kind, const std::string& text1, const std::string& text2, long number) override {
    std::lock_guard<std::mutex> hold(lock_);
    events.push_back({kind, text1, text2, number});
    if (onEvent) onEvent(events.back());
  }
  void RaiseDownloadProgress(long, const std::string&) override {}
  void UpdateTrayIcon(int, const std::string&) override {}
  Answer ShowMessageBox(const std::string& text, const std::string& caption, Buttons buttons) override {
    std::lock_guard<std::mutex> hold(lock_);
    boxes.push_back({text, caption, buttons});
    return Answer::Ok;
  }
  bool ShowNotifier(const std::string&, uint32_t, uint32_t, uint32_t) override { return false; }
  void StartProgressTimer() override {}
  void StopProgressTimer() override {}
  void KillVeltraPlayer() override {}

  std::vector<Event> events;
  std::vector<Box> boxes;
  std::function<void(const Event&)> onEvent;

 private:
  std::mutex lock_;
};

// The upgrade-information records sent to a loopback port: the control folder's
// KwoUpgrade.conf names 127.0.0.1 as both log servers, with this object's port.
class TelemetryCapture {
 public:
  explicit TelemetryCapture(const std::string& controlFolder) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    int port = ntohs(a.sin_port);
    testsupport::writeFile(controlFolder + "KwoUpgrade.conf",
                           "[LogServers]\r\nPrimary=127.0.0.1\r\nSecondary=127.0.0.1\r\nInstallPort=" +
                               std::to_string(port) + "\r\nUpgradePort=" + std::to_string(port) + "\r\n");
  }
  ~TelemetryCapture() {
    if (fd_ >= 0) ::close(fd_);
  }
  TelemetryCapture(const TelemetryCapture&) = delete;
  TelemetryCapture& operator=(const TelemetryCapture&) = delete;
  bool ok() const { return fd_ >= 0; }

  // The tab-separated fields of each record received, waiting up to `waitMs` for the first.
  std::vector<std::vector<std::string>> records(int waitMs) {
    std::vector<std::vector<std::string>> out;
    int wait = waitMs;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, wait) <= 0) break;
      wait = 50;  // the second server's copy follows at once
      uint8_t buffer[2048];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n != static_cast<ssize_t>(recordcipher::kDatagramSize)) continue;
      uint8_t plain[recordcipher::kDatagramSize + 1] = {};
      recordcipher::decipherRecord(recordcipher::makeRecordKey(), buffer, plain, recordcipher::kDatagramSize);
      std::string text = platform::fromAnsi(reinterpret_cast<const char*>(plain));
      std::vector<std::string> fields;
      std::size_t start = 0;
      for (std::size_t tab = text.find('\t'); tab != std::string::npos; tab = text.find('\t', start)) {
        fields.push_back(text.substr(start, tab - start));
        start = tab + 1;
      }
      out.push_back(fields);
    }
    return out;
  }

 private:
  int fd_ = -1;
};

// The control's telemetry with its folder in `controlFolder`.
inline std::shared_ptr<UpdateLog> makeUpdateLog(const std::string& controlFolder) {
  ControlContext context;
  context.folder = controlFolder;
  context.version = [] { return std::string("3.0.2.61"); };
  return std::make_shared<UpdateLog>(context);
}

// Runs a program to its end (no shell); its exit status, or -1.
inline int runProgram(const std::vector<std::string>& argv, const std::string& folder = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls `done` every few milliseconds of real time, at most `limitMs`.
inline bool waitUntil(const std::function<bool()>& done, int limitMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kwoupgrade::test
