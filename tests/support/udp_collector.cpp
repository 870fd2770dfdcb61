/*
 * Binds a datagram socket that asks the kernel to timestamp each arrival, and reads through one
 * poll-bounded receive step shared by receive, waitFor and drain, each appending to received_, so
 * their results build one history. The pair binds the primary at a kernel-chosen port and then
 * tries that number on 127.0.0.2.
 */
#include "support/udp_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testsupport {

UdpCollector::UdpCollector(const std::string& address, uint16_t port) : address_(address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // On any failure fd_ stays -1, so ok() is false and every read returns nothing at once.
  if (fd < 0) return;
  // Room for a burst the test reads only later.
  int buffer = 8 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // SO_TIMESTAMPNS has recvmsg deliver the arrival time as a timespec control message.
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  fd_ = fd;
}

UdpCollector::~UdpCollector() {
  if (fd_ >= 0) ::close(fd_);
}

bool UdpCollector::receiveOne(std::chrono::milliseconds wait, Datagram& datagram) {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait.count() > 0 ? static_cast<int>(wait.count()) : 0) <= 0) return false;
  // 70000 bytes exceed the largest UDP payload, so no datagram is cut short.
  std::string buffer(70000, '\0');
  char control[256];
  iovec io{buffer.data(), buffer.size()};
  msghdr m{};
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control;
  m.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(fd_, &m, 0);
  if (n < 0) return false;
  buffer.resize(static_cast<std::size_t>(n));
  datagram.bytes = std::move(buffer);
  // Stays 0 when no timestamp message comes with the datagram.
  datagram.receivedNs = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
      timespec ts{};
      std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
      datagram.receivedNs = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
    }
  }
  received_.push_back(datagram.bytes);
  return true;
}

std::vector<Datagram> UdpCollector::receive(std::chrono::milliseconds firstWait, std::chrono::milliseconds nextWait) {
  std::vector<Datagram> out;
  Datagram d;
  // The loop ends at the first wait that passes with nothing to read.
  for (auto wait = firstWait; receiveOne(wait, d); wait = nextWait) out.push_back(std::move(d));
  return out;
}

const std::vector<std::string>& UdpCollector::waitFor(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Datagram d;
  while (ok() && received_.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !receiveOne(left, d)) break;
  }
  return received_;
}

const std::vector<std::string>& UdpCollector::drain(std::chrono::milliseconds window) {
  const auto deadline = std::chrono::steady_clock::now() + window;
  Datagram d;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After the window, left is zero or negative and poll does not wait, so datagrams already
    // queued are still read until none is left.
    if (!receiveOne(left, d)) break;
  }
  return received_;
}

UdpCollectorPair::UdpCollectorPair() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    primary_ = std::make_unique<UdpCollector>("127.0.0.1", 0);
    if (!primary_->ok()) continue;
    secondary_ = std::make_unique<UdpCollector>("127.0.0.2", primary_->port());
    if (secondary_->ok()) return;
  }
  throw std::runtime_error("no UDP port free on 127.0.0.1 and 127.0.0.2");
}

}  // namespace testsupport
