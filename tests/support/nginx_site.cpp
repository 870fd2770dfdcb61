/*
 * Fills the nginx_site.conf.in template from the source tree with a prefix folder, listen address,
 * root and slow rate, runs nginx through ChildProcess and waits for a loopback connect to succeed.
 * The first constructor picks a free port and tries up to three times; the second uses the given
 * address and port once. On failure the ChildProcess is dropped and error_ holds the error log and
 * nginx's stderr.
 */
#include "support/nginx_site.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

sockaddr_in addressOf(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // port is taken in host order and converted here.
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

namespace {

uint16_t freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr = addressOf("127.0.0.1", 0);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts(const std::string& ip, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr = addressOf(ip, port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The search resumes after the inserted value, so a value holding the placeholder is not replaced
// again: "@P@/@P@" with "x" gives "x/x".
void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string NginxSite::binary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

NginxSite::NginxSite(const std::string& root, const std::string& slowRate) {
  // A port found free may be taken before nginx binds it: try a few.
  for (int attempt = 0; attempt < 3 && !started_; ++attempt) {
    const uint16_t port = freeLoopbackPort();
    // No free port ends the tries at once.
    if (port == 0) {
      error_ = "no free port";
      return;
    }
    startOnce(root, "127.0.0.1", port, slowRate);
  }
}

NginxSite::NginxSite(const std::string& root, const std::string& address, uint16_t port,
                     const std::string& slowRate) {
  startOnce(root, address, port, slowRate);
}

NginxSite::~NginxSite() { stop(); }

std::string NginxSite::url(const std::string& path) const {
  std::string url = "http://" + address_;
  if (port_ != 80) url.append(1, ':').append(std::to_string(port_));
  return url + path;
}

// Empty until a start made a prefix folder; a failed try keeps its folder, so its log still reads.
std::string NginxSite::requests() const { return prefix_ ? readFile(prefix_->file("access.log")) : std::string(); }

bool NginxSite::startOnce(const std::string& root, const std::string& address, uint16_t port,
                          const std::string& slowRate) {
  const std::string program = binary();
  if (program.empty()) {
    error_ = "nginx is not installed (scripts/bootstrap installs it)";
    return false;
  }
  std::string config = readFile(std::string(KWO_SOURCE_DIR) + "/tests/support/nginx_site.conf.in");
  if (config.empty()) {
    error_ = "cannot read tests/support/nginx_site.conf.in";
    return false;
  }
  prefix_ = std::make_unique<TempDir>();
  const std::string prefix = prefix_->path();
  replaceAll(config, "@PREFIX@", prefix);
  replaceAll(config, "@LISTEN@", address + ":" + std::to_string(port));
  // @ROOT@ always ends in '/': "/srv/www" becomes "/srv/www/", "" becomes "/".
  replaceAll(config, "@ROOT@", root.empty() || root.back() != '/' ? root + "/" : root);
  replaceAll(config, "@SLOW_RATE@", slowRate);
  writeFile(prefix + "nginx.conf", config);

  const std::string errorLog = prefix + "error.log";
  // Runs with the test's environment unchanged; nginx.out and nginx.err are emptied first.
  nginx_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{program, "-p", prefix, "-c", prefix + "nginx.conf", "-e", errorLog},
      prefix + "nginx.out", prefix + "nginx.err");
  // Ready when it accepts connections; give up when it exits or after ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The loop also ends when fork failed or nginx exited; wait(10 ms) both paces the polling and
  // reaps an exit.
  while (nginx_->started() && !nginx_->ended() && std::chrono::steady_clock::now() < deadline) {
    if (accepts(address, port)) {
      address_ = address;
      port_ = port;
      started_ = true;
      error_.clear();
      return true;
    }
    nginx_->wait(std::chrono::milliseconds(10));
  }
  // ended() tells an exit from a timeout or a failed fork.
  error_ = (nginx_->ended() ? "nginx exited: " : "nginx did not start listening on " + address + ":" +
                                                     std::to_string(port) + ": ") +
           readFile(errorLog) + readFile(prefix + "nginx.err");
  // Dropping the ChildProcess kills and reaps an nginx still running.
  nginx_.reset();
  return false;
}

void NginxSite::stop() {
  // address_ and port_ are kept, so url() still names the old site.
  if (nginx_) nginx_->stop();
  started_ = false;
}

}  // namespace testsupport
