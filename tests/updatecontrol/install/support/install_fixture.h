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
#include "support/child_process.h"
#include "support/other_filesystem.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"
#include "support/udp_collector.h"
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
  FileHolder(const std::string& path, How how)
      : child_([path, how] {
          int fd = ::open(path.c_str(), O_RDONLY);
          if (fd < 0) return false;
          if (how == How::Open) return true;
          void* map = ::mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
          ::close(fd);
          return map != MAP_FAILED;
        }) {}

  bool ready() const { return child_.ready(); }
  void release() { child_.kill(); }

 private:
  testsupport::ForkedChild child_;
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
    if (!collector_.ok()) return;
    const std::string port = collector_.portText();
    testsupport::writeFile(controlFolder + "KwoUpgrade.conf",
                           "[LogServers]\r\nPrimary=127.0.0.1\r\nSecondary=127.0.0.1\r\nInstallPort=" + port +
                               "\r\nUpgradePort=" + port + "\r\n");
  }
  bool ok() const { return collector_.ok(); }

  // The tab-separated fields of each record received, waiting up to `waitMs` for the first
  // and 50 ms for each next (the second server's copy follows at once).
  std::vector<std::vector<std::string>> records(int waitMs) {
    std::vector<std::vector<std::string>> out;
    for (const testsupport::Datagram& d :
         collector_.receive(std::chrono::milliseconds(waitMs), std::chrono::milliseconds(50))) {
      if (d.bytes.size() != recordcipher::kDatagramSize) continue;
      uint8_t plain[recordcipher::kDatagramSize + 1] = {};
      recordcipher::decipherRecord(recordcipher::makeRecordKey(), reinterpret_cast<const uint8_t*>(d.bytes.data()),
                                   plain, recordcipher::kDatagramSize);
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
  testsupport::UdpCollector collector_;
};

// The control's telemetry with its folder in `controlFolder`.
inline std::shared_ptr<UpdateLog> makeUpdateLog(const std::string& controlFolder) {
  ControlContext context;
  context.folder = controlFolder;
  context.version = [] { return std::string("3.0.2.61"); };
  return std::make_shared<UpdateLog>(context);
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
