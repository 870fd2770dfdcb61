// UdpLogSender: builds one telemetry record, enciphers it and sends it as a 256-byte UDP
// datagram to each of the two log servers. One sender per report; it owns its buffers and
// its socket.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "updatecontrol/config/log_servers.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace kwoupgrade {

// Lets another thread stop a sender between its steps. Each datagram goes out under the
// gate's lock after a last look at the flag, so once stop() has returned nothing more is sent.
class SendGate {
 public:
  bool stopped() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stopped_;
  }
  void stop() {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  // Runs `send` unless the gate is stopped; false when it was.
  template <class F>
  bool sendUnlessStopped(F&& send) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopped_) return false;
    send();
    return true;
  }

 private:
  mutable std::mutex lock_;
  bool stopped_ = false;
};

class UdpLogSender {
 public:
  UdpLogSender(std::string iniPath, int32_t bufferSize, LogServers servers);
  ~UdpLogSender();
  UdpLogSender(const UdpLogSender&) = delete;
  UdpLogSender& operator=(const UdpLogSender&) = delete;

  // Builds the record from fields 1-4 and the machine fields, enciphers it and sends it to
  // HOST:PORT. Returns the bytes sent (256), 0 when the record does not fit the buffer, -1
  // when there is no socket, the host does not resolve, the send fails or `gate` was stopped.
  int SendRecord(const std::string& host, uint16_t port, const std::string& text1, const std::string& text2,
                 const std::string& text3, const std::string& text4, SendGate* gate = nullptr);

  // The install record to both servers, only the first time for this INI file.
  void SendInstallRecord(const std::string& productVersion, const std::string& controlVersion);

  // The upgrade-information record to both servers. A stopped `gate` ends it between steps.
  void SendUpgradeInfo(const std::string& tag, const std::string& productVersion, const std::string& extra,
                       const std::string& controlVersion, SendGate* gate = nullptr);

  // True exactly once per INI file: reads [Config] mini and marks it "run".
  bool CheckAndMarkFirstRun();

  // The first adapter address not on the exclusion list, as 12 lower-case hex digits.
  bool ReadAdapterAddress(char (&out)[13]);

  // [Config] InstallName of the INI file, "Unknow" when missing.
  std::string InstallName() const;

  const char* adapterAddress() const { return adapterAddress_; }
  const char* osVersion() const { return osVersion_; }
  bool resolved() const { return resolved_ != 0; }

  // Replaces resolution by name (hosts that start with a letter) for tests; an empty
  // function restores the system resolver.
  static void setResolverForTesting(std::function<bool(const std::string& host, in_addr& address)> resolver);

 private:
  bool fillDestination(const std::string& host, uint16_t port);

  std::vector<uint8_t> plainBuffer_;
  std::vector<uint8_t> cipherBuffer_;
  int32_t bufferSize_;
  int socket_ = -1;
  sockaddr_in destination_{};
  char osVersion_[8] = {};
  recordcipher::RecordKey key_;
  uint8_t resolved_ = 0;
  char adapterAddress_[13] = {};
  std::string iniPath_;
  LogServers servers_;
};

}  // namespace kwoupgrade
