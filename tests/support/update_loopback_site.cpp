/*
 * Starts nginx on port 80 of a random 127.x.y.z address, probing each candidate first with a
 * throwaway bind. The result is started(), or skipReason() when the machine cannot host such a
 * server, or error() when nginx itself failed.
 */
#include "support/update_loopback_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace testsupport {
namespace {

// 0 when port 80 of `ip` can be bound now, else the errno of the attempt.
int tryBind80(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addressOf(ip, 80);
  // SO_REUSEADDR keeps a socket lingering from an earlier run from failing the probe. The socket
  // is closed at once, leaving the port for nginx.
  int result = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

LoopbackSite::LoopbackSite(const std::string& root, const std::string& slowRate) {
  if (NginxSite::binary().empty()) {
    skipReason_ = "nginx is not installed (scripts/bootstrap installs it)";
    return;
  }
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> octet(1, 254);
  int lastError = 0;
  // A few addresses, in case one is taken between the probe and nginx's bind.
  for (int attempt = 0; attempt < 24 && !started_; ++attempt) {
    const std::string ip = "127." + std::to_string(octet(pick)) + "." + std::to_string(octet(pick)) + "." +
                           std::to_string(octet(pick));
    lastError = tryBind80(ip);
    // A permission error would repeat on every address, so the search stops here.
    if (lastError == EACCES || lastError == EPERM) {
      skipReason_ = "this user may not listen on port 80 (needs root or CAP_NET_BIND_SERVICE); the control "
                    "takes descriptor URLs only without a port";
      return;
    }
    // Any other bind error, such as the port being in use, moves on to a new address.
    if (lastError != 0) continue;
    nginx_ = std::make_unique<NginxSite>(root, ip, 80, slowRate);
    if (nginx_->started()) {
      address_ = ip;
      started_ = true;
    } else {
      error_ = nginx_->error();
      nginx_.reset();
    }
  }
  if (!started_ && error_.empty())
    skipReason_ = "port 80 is taken on every loopback address tried (" + std::string(std::strerror(lastError)) +
                  "; a server on 0.0.0.0:80?)";
}

LoopbackSite::~LoopbackSite() = default;

}  // namespace testsupport
