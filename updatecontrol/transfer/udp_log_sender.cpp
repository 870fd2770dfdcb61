/*
 * Sends telemetry records as fixed-size enciphered UDP datagrams. The constructor prepares
 * everything a sender reuses: the record key, one socket, the plain and cipher buffers, the
 * adapter address and the OS version. SendRecord resolves the host, builds a tab-separated line
 * from four fields plus those machine fields, converts it to the ANSI code page, enciphers it and
 * sends one datagram. SendInstallRecord and SendUpgradeInfo each call SendRecord for the primary
 * server, then the secondary. A SendGate lets another thread cut this short, and the test resolver
 * is shared by every sender in the process.
 */
#include "updatecontrol/transfer/udp_log_sender.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ini/ini.h"
#include "platform/net/excluded_adapters.h"
#include "platform/net/resolve.h"
#include "platform/text/text.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// Guards testResolver, which setResolverForTesting replaces while resolveByName copies it.
std::mutex resolverMutex;
std::function<bool(const std::string&, in_addr&)> testResolver;

// Names under "invalid." never exist (RFC 6761), so they are answered here without asking
// a name server.
bool isInvalidDomain(std::string host) {
  // A trailing dot is dropped and case folded, so "Host.INVALID." becomes "host.invalid" and
  // matches.
  if (!host.empty() && host.back() == '.') host.pop_back();
  host = platform::asciiLower(host);
  // The size test makes sure something precedes ".invalid"; the bare name is caught by the
  // equality.
  return host == "invalid" || (host.size() > 8 && host.compare(host.size() - 8, 8, ".invalid") == 0);
}

bool resolveByName(const std::string& host, in_addr& address) {
  std::function<bool(const std::string&, in_addr&)> resolver;
  {
    std::lock_guard<std::mutex> hold(resolverMutex);
    // The function is copied under the lock and called outside it, so a slow resolver does not
    // block setResolverForTesting.
    resolver = testResolver;
  }
  // A test resolver wins even over "invalid." names, so tests see every name.
  if (resolver) return resolver(host, address);
  if (isInvalidDomain(host)) return false;
  return platform::resolveIpv4(host, address);
}

// Windows asks iswalpha, which also says yes to letters beyond ASCII.
bool startsWithLetter(const std::string& host) {
  if (host.empty()) return false;
  unsigned char c = static_cast<unsigned char>(host[0]);
  // Any byte from 0x80 up counts as a letter, so non-ASCII names go to name resolution instead of
  // inet_pton.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

}  // namespace

void UdpLogSender::setResolverForTesting(std::function<bool(const std::string&, in_addr&)> resolver) {
  std::lock_guard<std::mutex> hold(resolverMutex);
  testResolver = std::move(resolver);
}

UdpLogSender::UdpLogSender(std::string iniPath, int32_t bufferSize, LogServers servers)
    : bufferSize_(bufferSize), iniPath_(std::move(iniPath)), servers_(std::move(servers)) {
  key_ = recordcipher::makeRecordKey();
  // On failure socket_ stays -1 and every SendRecord returns -1.
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  // The cipher always reads 256 bytes of the plain buffer, so the buffers never get smaller.
  std::size_t size = std::max<std::size_t>(recordcipher::kDatagramSize, bufferSize > 0 ? bufferSize : 0);
  plainBuffer_.assign(size, 0);
  cipherBuffer_.assign(size, 0);
  // The fallback is twelve '#' plus the terminator, exactly filling the 13-byte array.
  if (!ReadAdapterAddress(adapterAddress_)) std::memcpy(adapterAddress_, "############", 13);
  unsigned major = 0, minor = 0;
  utsname name{};
  // A release such as "6.8.0" yields "6.8"; when uname fails or nothing parses, the version reads
  // "0.0".
  if (uname(&name) == 0) std::sscanf(name.release, "%u.%u", &major, &minor);
  std::snprintf(osVersion_, sizeof osVersion_, "%u.%u", major, minor);
  resolved_ = 0;
}

UdpLogSender::~UdpLogSender() {
  if (socket_ != -1) ::close(socket_);
}

bool UdpLogSender::ReadAdapterAddress(char (&out)[13]) {
  // Any exception from the adapter listing is swallowed and reported as false.
  try {
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::listAdapters(adapters)) return false;
    for (const auto& adapter : adapters) {
      std::string text = platform::adapterAddressText(adapter);
      if (!platform::isExcludedAdapterAddress(text)) {
        std::snprintf(out, sizeof out, "%s", text.c_str());
        return true;
      }
    }
  } catch (...) {
  }
  return false;
}

std::string UdpLogSender::InstallName() const {
  return platform::ini::readString(iniPath_, "Config", "InstallName", "Unknow");
}

bool UdpLogSender::CheckAndMarkFirstRun() {
  // Any non-empty value means an earlier run; writing "run" makes every later call return false.
  if (!platform::ini::readString(iniPath_, "Config", "mini").empty()) return false;
  platform::ini::writeString(iniPath_, "Config", "mini", "run");
  return true;
}

bool UdpLogSender::fillDestination(const std::string& host, uint16_t port) {
  // Cleared on every call so an earlier destination cannot survive a failed lookup.
  destination_ = {};
  destination_.sin_family = AF_INET;
  destination_.sin_port = htons(port);
  if (startsWithLetter(host)) return resolveByName(host, destination_.sin_addr);
  return inet_pton(AF_INET, host.c_str(), &destination_.sin_addr) == 1;
}

int UdpLogSender::SendRecord(const std::string& host, uint16_t port, const std::string& text1,
                              const std::string& text2, const std::string& text3, const std::string& text4,
                              SendGate* gate) {
  // Set anew by each call, so resolved() reflects only the last host tried.
  resolved_ = fillDestination(host, port) ? 1 : 0;
  if (socket_ == -1 || !resolved_) return -1;
  // Checked after resolution, which may take long, and before the record is built.
  if (gate && gate->stopped()) return -1;

  std::string name = InstallName();
  // An empty field 2 is sent as "0"; the record ends with a tab after the adapter address.
  std::string record = "VeltraUpdate\t" + text1 + "\t" + (text2.empty() ? std::string("0") : text2) + "\t" +
                       text3 + "\t" + text4 + "\t" + osVersion_ + "\t" + name + "\t" + adapterAddress_ + "\t";
  std::string ansi = platform::toAnsi(record);
  // Room is kept for a terminator: with a 1024-byte buffer a record of up to 1022 bytes goes on,
  // and longer ones return 0 unsent.
  if (static_cast<int64_t>(ansi.size()) + 1 >= bufferSize_) return 0;

  // Both buffers are zeroed so bytes from a longer earlier record cannot reach this datagram.
  std::fill(plainBuffer_.begin(), plainBuffer_.end(), 0);
  std::memcpy(plainBuffer_.data(), ansi.data(), ansi.size());
  std::fill(cipherBuffer_.begin(), cipherBuffer_.end(), 0);
  recordcipher::encipherRecord(key_, plainBuffer_.data(), cipherBuffer_.data(), recordcipher::kDatagramSize);

  ssize_t sent = -1;
  // Wrapped so the gate can run the send under its own lock.
  auto send = [&] {
    sent = ::sendto(socket_, cipherBuffer_.data(), recordcipher::kDatagramSize, MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&destination_), sizeof destination_);
  };
  if (gate) {
    if (!gate->sendUnlessStopped(send)) return -1;
  } else {
    send();
  }
  // A failed send closes the socket, so later SendRecord calls on this sender return -1 at once.
  if (sent < 0) {
    ::close(socket_);
    socket_ = -1;
    return -1;
  }
  return static_cast<int>(sent);
}

void UdpLogSender::SendInstallRecord(const std::string& productVersion, const std::string& controlVersion) {
  if (!CheckAndMarkFirstRun()) return;
  std::string name = InstallName();
  SendRecord(servers_.primary, servers_.installPort, name, "0", productVersion, controlVersion);
  SendRecord(servers_.secondary, servers_.installPort, name, "0", productVersion, controlVersion);
  // The trace line is written whatever both sends returned.
  TraceFile trace;
  trace.Trace("sendudp log InstallName = %s", name.c_str());
}

void UdpLogSender::SendUpgradeInfo(const std::string& tag, const std::string& productVersion,
                                    const std::string& extra, const std::string& controlVersion, SendGate* gate) {
  std::string field1 = "upgradeinfo#" + tag;
  SendRecord(servers_.primary, servers_.upgradePort, field1, productVersion, extra, controlVersion, gate);
  // The secondary server is skipped once the gate is stopped; SendRecord would check again anyway.
  if (gate && gate->stopped()) return;
  SendRecord(servers_.secondary, servers_.upgradePort, field1, productVersion, extra, controlVersion, gate);
}

}  // namespace kwoupgrade
