// A UDP socket on a loopback address that gathers the datagrams a test provokes (usage records,
// telemetry), with the kernel's receive time of each, and the control's two log servers as a
// pair of such sockets on one port number. Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct Datagram {
  std::string bytes;
  int64_t receivedNs = 0;  // when the kernel received it (CLOCK_REALTIME), to tell the order
};

class UdpCollector {
 public:
  // Binds `address` (dotted IPv4) at `port`; port 0 picks a free one. ok() tells whether it did.
  explicit UdpCollector(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~UdpCollector();
  UdpCollector(const UdpCollector&) = delete;
  UdpCollector& operator=(const UdpCollector&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  // Receives datagrams, waiting up to `firstWait` for the first and up to `nextWait` for each
  // further one; returns those (received() keeps them too).
  std::vector<Datagram> receive(std::chrono::milliseconds firstWait = std::chrono::milliseconds(0),
                                std::chrono::milliseconds nextWait = std::chrono::milliseconds(0));
  // Receives until `count` datagrams have arrived in all or `limit` passes; returns received().
  const std::vector<std::string>& waitFor(std::size_t count, std::chrono::milliseconds limit);
  // Receives what is queued and whatever arrives within `window` (used to show that no
  // further datagram follows); returns received().
  const std::vector<std::string>& drain(std::chrono::milliseconds window);

  // The bytes of every datagram received so far, in order of arrival.
  const std::vector<std::string>& received() const { return received_; }

 private:
  bool receiveOne(std::chrono::milliseconds wait, Datagram& datagram);

  int fd_ = -1;
  std::string address_;
  uint16_t port_ = 0;
  std::vector<std::string> received_;
};

// The control's two log servers on loopback: a collector on 127.0.0.1 (the primary) and one
// on 127.0.0.2 (the secondary) at the same free port number. Throws std::runtime_error when
// no port number is free on both.
class UdpCollectorPair {
 public:
  UdpCollectorPair();
  uint16_t port() const { return primary_->port(); }
  UdpCollector& primary() { return *primary_; }
  UdpCollector& secondary() { return *secondary_; }

 private:
  std::unique_ptr<UdpCollector> primary_, secondary_;
};

}  // namespace testsupport
