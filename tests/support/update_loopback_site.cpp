#include "support/update_loopback_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "support/nginx_server.h"
#include "support/temp_dir.h"

namespace updateit {
namespace {

sockaddr_in addressOf(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// 0 when port 80 of `ip` can be bound now, else the errno of the attempt.
int tryBind80(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = addressOf(ip, 80);
  int result = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

bool accepts(const std::string& ip) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = addressOf(ip, 80);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string config(const std::string& prefix, const std::string& root, const std::string& ip,
                   const std::string& slowRate) {
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid \"" + prefix + "nginx.pid\";\n"
         "lock_file \"" + prefix + "nginx.lock\";\n"
         "error_log \"" + prefix + "error.log\" warn;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  log_format requests '$request';\n"
         "  access_log \"" + prefix + "access.log\" requests;\n"
         "  client_body_temp_path \"" + prefix + "body\";\n"
         "  proxy_temp_path \"" + prefix + "proxy\";\n"
         "  fastcgi_temp_path \"" + prefix + "fastcgi\";\n"
         "  uwsgi_temp_path \"" + prefix + "uwsgi\";\n"
         "  scgi_temp_path \"" + prefix + "scgi\";\n"
         "  types { }\n"
         "  default_type application/octet-stream;\n"
         "  server {\n"
         "    listen " + ip + ":80;\n"
         "    root \"" + root + "\";\n"
         "    location /slow/ {\n"
         "      alias \"" + root + "\";\n"
         "      limit_rate " + slowRate + ";\n"
         "    }\n"
         "  }\n"
         "}\n";
}

}  // namespace

LoopbackSite::LoopbackSite(const std::string& root, const std::string& prefix, const std::string& slowRate)
    : prefix_(prefix) {
  const std::string nginx = testsupport::NginxServer::binary();
  if (nginx.empty()) {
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
    if (lastError == EACCES || lastError == EPERM) {
      skipReason_ = "this user may not listen on port 80 (needs root or CAP_NET_BIND_SERVICE); the control "
                    "takes descriptor URLs only without a port";
      return;
    }
    if (lastError != 0) continue;
    testsupport::writeFile(prefix + "nginx.conf", config(prefix, root, ip, slowRate));
    nginx_ = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{nginx, "-p", prefix, "-c", prefix + "nginx.conf", "-e", prefix + "error.log"},
        prefix + "nginx.out", prefix + "nginx.err");
    for (int i = 0; i < 500 && nginx_->started() && !nginx_->ended(); ++i) {
      if (accepts(ip)) {
        address_ = ip;
        started_ = true;
        break;
      }
      nginx_->wait(std::chrono::milliseconds(10));
    }
    if (!started_) {
      error_ = "nginx did not start on " + ip + ":80: " + testsupport::readFile(prefix + "error.log");
      nginx_.reset();
    }
  }
  if (!started_ && error_.empty())
    skipReason_ = "port 80 is taken on every loopback address tried (" + std::string(std::strerror(lastError)) +
                  "; a server on 0.0.0.0:80?)";
}

LoopbackSite::~LoopbackSite() {
  if (nginx_) nginx_->stop();
}

std::string LoopbackSite::requests() const { return testsupport::readFile(prefix_ + "access.log"); }

}  // namespace updateit
