/*
 * Turns host names into IPv4 or datagram socket addresses through inet_pton and getaddrinfo,
 * keeping only the first result the resolver returns and freeing the list before returning.
 */
#include "platform/net/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

namespace platform {

namespace {

// Copies the first UDP result for `family` into `out`; false when the name is not found or the
// address does not fit in sockaddr_storage.
bool resolveFamily(const std::string& host, const std::string& port, int family, SocketAddress& out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
  bool ok = list->ai_addrlen <= sizeof out.address;
  if (ok) {
    std::memcpy(&out.address, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
  }
  freeaddrinfo(list);
  return ok;
}

}  // namespace

bool resolveIpv4(const std::string& host, in_addr& address) {
  // A dotted literal needs no lookup; any other name takes the first AF_INET result's sin_addr.
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

bool resolveDatagramDestination(const std::string& host, const std::string& port, SocketAddress& out) {
  // The AF_UNSPEC lookup runs only when no IPv4 address was found.
  return resolveFamily(host, port, AF_INET, out) || resolveFamily(host, port, AF_UNSPEC, out);
}

}  // namespace platform
