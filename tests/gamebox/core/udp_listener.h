// A UDP socket on a loopback address that collects the usage datagrams a test provokes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace plumo::test {

class UdpListener {
 public:
  // Binds ADDRESS (dotted IPv4) on PORT; port 0 picks a free one. ok() tells whether it worked.
  explicit UdpListener(const std::string& address = "127.0.0.1", unsigned port = 0);
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  bool ok() const { return fd_ >= 0; }
  unsigned port() const { return port_; }
  std::string portText() const { return std::to_string(port_); }

  // Receives datagrams until COUNT have arrived in total or TIMEOUT passes; returns all
  // received so far.
  const std::vector<std::string>& waitFor(std::size_t count, std::chrono::milliseconds timeout);
  // Whatever arrives within WINDOW (used to show that no further datagram follows).
  const std::vector<std::string>& drain(std::chrono::milliseconds window);

  const std::vector<std::string>& received() const { return received_; }

 private:
  bool receiveOne(std::chrono::milliseconds timeout);

  int fd_ = -1;
  unsigned port_ = 0;
  std::vector<std::string> received_;
};

// Splits a record at its TABs (the text after the last TAB is returned as the last field).
std::vector<std::string> splitFields(const std::string& record);

}  // namespace plumo::test
