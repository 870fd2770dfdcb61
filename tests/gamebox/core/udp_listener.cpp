/*
 * Binds a datagram socket and learns the port it really got. receiveOne polls, then reads one
 * datagram into received_, and waitFor and drain repeat receiveOne against a steady-clock
 * deadline. Every datagram is kept in received_, so each call also returns what earlier calls
 * collected.
 */
#include "udp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plumo::test {

UdpListener::UdpListener(const std::string& address, unsigned port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // A large receive buffer keeps a burst of datagrams queued until the test reads them. If it
  // cannot be set, that is ignored.
  int buf = 8 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    return;
  }
  socklen_t len = sizeof sin;
  // With port 0 the system chooses the port, and reading it back lets port() report the real one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port_ = ntohs(sin.sin_port);
  // fd_ is set only after every step has succeeded, so ok() stays false on any failure, and a
  // failed descriptor has already been closed.
  fd_ = fd;
}

UdpListener::~UdpListener() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpListener::receiveOne(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  // 70000 bytes is more than the largest UDP payload, so no datagram is cut short.
  std::string buf(70000, '\0');
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return false;
  buf.resize(static_cast<std::size_t>(n));
  received_.push_back(std::move(buf));
  return true;
}

const std::vector<std::string>& UdpListener::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ok() && received_.size() < count) {
    // The remaining time is recomputed on each pass. The cast truncates, so less than 1 ms left
    // counts as 0 and ends the loop.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !receiveOne(left)) break;
  }
  return received_;
}

const std::vector<std::string>& UdpListener::drain(std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + window;
  while (ok()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !receiveOne(left)) break;
  }
  return received_;
}

std::vector<std::string> splitFields(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = record.find('\t', start);
    if (tab == std::string::npos) {
      // With no further TAB the rest becomes the last field, even when it is empty: "a\t" gives
      // {"a", ""} and "" gives {""}.
      fields.push_back(record.substr(start));
      return fields;
    }
    fields.push_back(record.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace plumo::test
