// Loopback servers of the GUI tests: a small static HTTP server for the portal pages (with the
// content types a browser needs) and a UDP port that collects the usage datagrams.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

class UdpListener {
 public:
  UdpListener();  // 127.0.0.1, a free port
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  uint16_t port() const { return port_; }
  // Every datagram received so far, after waiting until at least COUNT arrived or LIMIT passed.
  std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit);
  // The datagrams whose event field is EVENT.
  std::vector<std::string> withEvent(const std::string& event);

 private:
  void receiveFor(std::chrono::milliseconds limit);

  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<std::string> received_;
};

// The fields of a usage record (split at TAB; the text after the final TAB is dropped).
std::vector<std::string> recordFields(const std::string& record);

}  // namespace plumo::test
