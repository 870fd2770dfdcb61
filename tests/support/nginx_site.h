// A real nginx serving a folder on loopback, run as this process's own child with the
// configuration of tests/support/nginx_site.conf.in (the template the demo scripts fill in
// too). Its configuration, pid file, logs and temporary folders live in a private prefix
// folder, so nothing of the system's nginx set-up is touched. Besides the folder's files it
// serves the same files under /slow/ at a limited rate. Stopped and reaped by the destructor.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

// IP (dotted) and PORT as a socket address.
sockaddr_in addressOf(const std::string& ip, uint16_t port);

class NginxSite {
 public:
  // The nginx program ("" when it is not installed).
  static std::string binary();

  // Serves `root` on 127.0.0.1 at a free port. `slowRate` is nginx's limit_rate for /slow/
  // ("256k": bytes per second; "0": no limit). Check started(); error() says why it did not.
  explicit NginxSite(const std::string& root, const std::string& slowRate = "0");
  // Serves `root` on `address` (dotted IPv4) at `port`, in one try.
  NginxSite(const std::string& root, const std::string& address, uint16_t port, const std::string& slowRate);
  ~NginxSite();
  NginxSite(const NginxSite&) = delete;
  NginxSite& operator=(const NginxSite&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  // "http://<address>[:<port>]" followed by `path` (which starts with '/'); port 80 unwritten.
  std::string url(const std::string& path) const;

  // The request lines nginx logged so far ("GET /x HTTP/1.0"), one per line.
  std::string requests() const;

  // Sends SIGTERM and reaps the child (SIGKILL if it has not ended within five seconds).
  void stop();

 private:
  bool startOnce(const std::string& root, const std::string& address, uint16_t port, const std::string& slowRate);

  std::unique_ptr<TempDir> prefix_;
  std::unique_ptr<ChildProcess> nginx_;
  std::string address_;
  uint16_t port_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace testsupport
