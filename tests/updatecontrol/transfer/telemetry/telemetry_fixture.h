// Loopback log servers and helpers for the telemetry tests: two collectors per port,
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
#include "support/udp_collector.h"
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

// The install and upgrade ports of both servers.
class LogServerCaptures {
 public:
  LogServers servers() const;
  // Writes KwoUpgrade.conf naming these servers into `controlFolder`.
  void writeConfig(const std::string& controlFolder) const;
  // The datagrams received since the last call, in the order of arrival; waits up to `waitMs`
  // for the first when none is there yet.
  std::vector<Received> collect(int waitMs = 0);

  testsupport::UdpCollectorPair install, upgrade;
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
