// Name resolution, the one place the programs ask the system resolver (getaddrinfo) for an
// address: the downloader and both datagram senders go through here.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace platform {

// A dotted IPv4 address as it is, any other name through the system resolver: its first IPv4
// address. False when the name is not found or has no IPv4 address.
bool resolveIpv4(const std::string& host, in_addr& address);

// A datagram destination HOST:PORT (decimal text) as a socket address. IPv4 first, so
// "localhost" reaches a server listening on 127.0.0.1 rather than ::1; a host with IPv6
// addresses only still gets one. False when the name is not found.
struct SocketAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};
bool resolveDatagramDestination(const std::string& host, const std::string& port, SocketAddress& out);

}  // namespace platform
