// Loopback servers of the GUI tests: a small static HTTP server for the portal pages (with the
// content types a browser needs, and the paths asked for in order) and the UDP port that
// collects the usage datagrams (a testsupport::UdpCollector that picks records by event).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/udp_collector.h"

namespace plumo::test {

class HttpServer {
 public:
  // Serves the files under ROOT (a folder with trailing '/') on 127.0.0.1 at a free port;
  // "/x/" serves "/x/index.html". One request per connection, each on a thread of its own.
  explicit HttpServer(std::string root);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  std::vector<std::string> requests();             // request paths, in order of arrival

 private:
  void run();
  void serve(int fd);

  std::string root_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
  std::vector<std::thread> workers_;  // one per connection, joined at the end
};

// 127.0.0.1, a free port.
class UsageListener : public testsupport::UdpCollector {
 public:
  // The datagrams received so far (those queued now included) whose event field is EVENT.
  std::vector<std::string> withEvent(const std::string& event);
};

// The fields of a usage record (split at TAB; the text after the final TAB is dropped).
std::vector<std::string> recordFields(const std::string& record);

}  // namespace plumo::test
