/*
 * Starts nginx with posix_spawn as a direct child, with a generated configuration that keeps every
 * file it writes in a fresh prefix folder and listens on a loopback port found free a moment
 * before. Readiness is a successful TCP connect, polled every 20 ms for up to ten seconds while
 * waitpid watches for an early exit. Up to three tries cover a port taken in between. stop()
 * serves both the destructor and a start that never listened.
 */
#include "support/nginx_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace testsupport {
namespace {

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back; the socket is
// then closed, so the port is only likely to stay free. 0 means none was found.
uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// A blocking connect succeeds only once something has bound the port and listens.
bool accepts(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::string config(const std::string& prefix, const std::string& root, uint16_t port) {
  // daemon off keeps nginx in the foreground, so the spawned pid is the server itself and waitpid
  // sees it exit. The empty types block serves every file as application/octet-stream.
  return "daemon off;\n"
         "master_process off;\n"  // one process, our own child, reading the folder with our rights
         "worker_processes 1;\n"
         "pid \"" + prefix + "nginx.pid\";\n"
         "lock_file \"" + prefix + "nginx.lock\";\n"
         "error_log \"" + prefix + "error.log\" warn;\n"
         "events { worker_connections 256; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path \"" + prefix + "body\";\n"
         "  proxy_temp_path \"" + prefix + "proxy\";\n"
         "  fastcgi_temp_path \"" + prefix + "fastcgi\";\n"
         "  uwsgi_temp_path \"" + prefix + "uwsgi\";\n"
         "  scgi_temp_path \"" + prefix + "scgi\";\n"
         "  types { }\n"
         "  default_type application/octet-stream;\n"
         "  sendfile on;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    root \"" + root + "\";\n"
         "  }\n"
         "}\n";
}

}  // namespace

std::string NginxServer::binary() {
  // The first executable candidate wins; $PATH is not searched.
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// Each try makes a new prefix folder in place of the last; error_ keeps the last failure's reason.
NginxServer::NginxServer(const std::string& root) {
  if (binary().empty()) {
    error_ = "nginx is not installed";
    return;
  }
  // A port found free may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 3 && !started(); ++attempt) startOnce(root);
}

NginxServer::~NginxServer() { stop(); }

std::string NginxServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

bool NginxServer::startOnce(const std::string& root) {
  prefix_ = std::make_unique<TempDir>();
  const std::string prefix = prefix_->path();
  port_ = freeLoopbackPort();
  if (port_ == 0) {
    error_ = "no free port";
    return false;
  }
  const std::string conf = prefix + "nginx.conf";
  writeFile(conf, config(prefix, root, port_));
  const std::string errorLog = prefix + "error.log";
  const std::string program = binary();
  std::vector<std::string> args = {program, "-p", prefix, "-c", conf, "-e", errorLog};
  std::vector<char*> argv;
  // args must outlive posix_spawn, as it does in this scope, since argv points into its strings.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
    error_ = "cannot start nginx";
    return false;
  }
  // Ready when it accepts connections; give up when it exits or after ten seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // An exit before listening is reaped here with pid_ still -1, so started() is false and the
    // constructor tries again.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "nginx exited: " + readFile(errorLog);
      return false;
    }
    if (accepts(port_)) {
      pid_ = pid;
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // pid_ is set only so that stop() ends and reaps the child that never listened.
  pid_ = pid;
  stop();
  error_ = "nginx did not start listening: " + readFile(errorLog);
  return false;
}

void NginxServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // r < 0 means there is no such child left to wait for.
    if (r == pid_ || r < 0) break;
    // After five seconds SIGKILL, which cannot be caught, and a blocking wait end it.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A second stop(), as from the destructor, then does nothing.
  pid_ = -1;
}

}  // namespace testsupport
