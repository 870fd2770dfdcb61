// Shared set-up of the downloader tests: a virtual clock, the trace switched on beside a fake
// host executable, a scripted server, and a way to run a download on its own thread that
// always ends (the guard aborts the downloader and stops the server when a check failed).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/module_path.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "support/scripted_http_server.h"
#include "support/temp_dir.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade::test {

// The messages of the trace file, without their time stamps.
inline std::vector<std::string> traceMessages() {
  std::string text = platform::fromAnsi(testsupport::readFile(TraceFile::defaultTraceFileName()));
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 2;
    std::size_t tab = line.find(" \t");
    out.push_back(tab == std::string::npos ? "<no stamp>" + line : line.substr(tab + 2));
  }
  return out;
}

inline int countTrace(const std::string& message) {
  int n = 0;
  for (const std::string& m : traceMessages()) n += m == message;
  return n;
}

// Waits (real time, bounded) until `condition` holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setClock(&clock);
    platform::setExecutablePathForTesting(dir.file("host"));
    testsupport::writeFile(TraceFile::defaultSwitchFileName(), "[Log]\r\nLog=1\r\n");
  }
  void TearDown() override {
    server.stop();
    platform::setClock(nullptr);
    platform::setExecutablePathForTesting("");
  }

  // One Fetch; the body in `body`.
  bool fetch(const std::string& url, std::string* body = nullptr, bool watchdog = false) {
    ByteBuffer buffer;
    bool ok = downloader->Fetch(url, buffer, watchdog);
    if (body) body->assign(reinterpret_cast<const char*>(buffer.data()), buffer.length());
    return ok;
  }

  int32_t total() const {
    int32_t t = -1, r = -1;
    downloader->GetProgress(t, r);
    return t;
  }
  int32_t received() const {
    int32_t t = -1, r = -1;
    downloader->GetProgress(t, r);
    return r;
  }

  // Runs `work` on a thread of its own. The destructor guarantees the thread ends even when the
  // test failed half-way: it aborts the download and stops the server before joining.
  class Background {
   public:
    Background(DownloaderTest& test, std::function<bool()> work) : test_(test) {
      std::packaged_task<bool()> task(std::move(work));
      result_ = task.get_future();
      thread_ = std::thread(std::move(task));
    }
    ~Background() {
      if (thread_.joinable()) {
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          test_.clock.setAutoAdvance(true);
          test_.clock.advance(3600000);
          test_.downloader->Abort();
          test_.server.stop();
        }
        thread_.join();
      }
    }
    // The result, or false (with a failure) when the work has not ended within ten seconds.
    bool result() {
      if (result_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the download did not end";
        return false;
      }
      thread_.join();
      return result_.get();
    }
    bool done() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

   private:
    DownloaderTest& test_;
    std::future<bool> result_;
    std::thread thread_;
  };

  testsupport::TempDir dir;
  platform::VirtualClock clock;
  testsupport::ScriptedHttpServer server;
  std::shared_ptr<HttpDownloader> downloader = std::make_shared<HttpDownloader>();
};

}  // namespace kwoupgrade::test
