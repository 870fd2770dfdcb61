// Loopback log servers and helpers for the telemetry tests: two capture sockets per port,
// one on 127.0.0.1 (the primary, named "localhost") and one on 127.0.0.2 (the secondary),
// kernel receive times to tell the order, and the deciphered record of each datagram.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/adapters.h"
#include "support/tab_fields.h"
#include "updatecontrol/config/log_servers.h"

namespace kwoupgrade::test {

struct Received {
  std::string server;  // "127.0.0.1" or "127.0.0.2"
  uint16_t port = 0;
  std::vector<uint8_t> bytes;
  int64_t receivedNs = 0;
  std::string plain;                // the whole deciphered datagram
  std::string text;                 // ... up to its first zero byte
  std::vector<std::string> fields;  // text split at tabs (the last is empty after the final tab)
};

class UdpCapture {
 public:
  UdpCapture(const char* address, uint16_t port);  // port 0: any free port
  ~UdpCapture();
  UdpCapture(const UdpCapture&) = delete;
  UdpCapture& operator=(const UdpCapture&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  // Everything queued now (waits up to `waitMs` for the first datagram).
  std::vector<Received> drain(int waitMs = 0);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string address_;
};

// Primary and secondary capture on one port number.
class ServerPair {
 public:
  ServerPair();
  uint16_t port() const { return primary_->port(); }
  std::vector<Received> drain();
  std::vector<int> fds() const { return {primary_->fd(), secondary_->fd()}; }

 private:
  std::unique_ptr<UdpCapture> primary_, secondary_;
};

// The install and upgrade ports of both servers.
class LogServerCaptures {
 public:
  LogServers servers() const;
  // Writes KwoUpgrade.conf naming these servers into `controlFolder`.
  void writeConfig(const std::string& controlFolder) const;
  // Every datagram received so far, in the order of arrival; waits up to `waitMs` for the
  // first when none is there yet.
  std::vector<Received> collect(int waitMs = 0);

  ServerPair install, upgrade;
};

Received decode(std::vector<uint8_t> bytes);
using testsupport::splitTabs;

// Trace lines of the control, enabled for the duration of the object: the host program
// stands in a temporary folder with its switch file on.
class TraceCapture {
 public:
  explicit TraceCapture(const std::string& folder);
  ~TraceCapture();
  std::string text() const;  // UTF-8

 private:
  std::string logPath_;
};

// A fixed adapter list for the duration of the object.
class FakeAdapters {
 public:
  explicit FakeAdapters(std::vector<std::array<uint8_t, 6>> addresses, bool ok = true);
  ~FakeAdapters();
};

// Polls `done` every few milliseconds, at most `limitMs`.
bool waitUntil(const std::function<bool()>& done, int limitMs = 5000);

std::string osVersionOfThisMachine();

}  // namespace kwoupgrade::test
