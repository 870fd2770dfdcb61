// A real nginx serving a folder on 127.0.0.1 at a free port, run as this process's own child
// with a generated configuration. Its configuration, pid file, logs and temporary folders live
// in a private prefix folder, so nothing of the system's nginx set-up is touched. Stopped and
// reaped by the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace testsupport {

class TempDir;

class NginxServer {
 public:
  // The nginx program ("" when it is not installed).
  static std::string binary();

  // Starts nginx serving `root`. Check started(); error() says why it did not start.
  explicit NginxServer(const std::string& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path) const;

  // Sends SIGTERM and reaps the child (SIGKILL if it has not ended within five seconds).
  void stop();

 private:
  bool startOnce(const std::string& root);

  std::unique_ptr<TempDir> prefix_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string error_;
};

}  // namespace testsupport
