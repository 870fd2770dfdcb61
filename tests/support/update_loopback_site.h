// The update server of a test: nginx (NginxSite) on port 80 of a loopback address of the test's
// own (127.x.y.z, chosen at random where port 80 is free), serving a folder, with the same files
// also under /slow/ at a limited rate. The control takes descriptor URLs only without a port,
// so the server must be on port 80; an address of its own lets tests run beside each other
// and beside the demo (127.0.0.1:80) without a lock. Stopped and reaped by the destructor.
#pragma once

#include <memory>
#include <string>

#include "support/nginx_site.h"

namespace testsupport {

class LoopbackSite {
 public:
  // Serves `root` (ending in '/'). `slowRate` is nginx's limit_rate for /slow/ ("256k": bytes
  // per second).
  LoopbackSite(const std::string& root, const std::string& slowRate);
  ~LoopbackSite();
  LoopbackSite(const LoopbackSite&) = delete;
  LoopbackSite& operator=(const LoopbackSite&) = delete;

  // Whether it serves. When not, skipReason() says why the machine cannot run such a server
  // (no right to bind port 80, port 80 taken on every loopback address tried), or error()
  // says why it failed otherwise.
  bool started() const { return started_; }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }

  // "127.x.y.z"
  const std::string& address() const { return address_; }
  // "http://127.x.y.z/" + path
  std::string url(const std::string& path) const { return nginx_->url("/" + path); }
  // The same file sent at the limited rate.
  std::string slowUrl(const std::string& path) const { return url("slow/" + path); }

  // The request lines nginx logged so far ("GET /x HTTP/1.0"), one per line.
  std::string requests() const { return nginx_->requests(); }

 private:
  std::string address_;
  std::unique_ptr<NginxSite> nginx_;
  bool started_ = false;
  std::string skipReason_;
  std::string error_;
};

}  // namespace testsupport
