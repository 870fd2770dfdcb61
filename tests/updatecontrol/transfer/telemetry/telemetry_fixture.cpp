#include "telemetry_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/process/module_path.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace kwoupgrade::test {

UdpCapture::UdpCapture(const char* address, uint16_t port) : address_(address) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  int on = 1;
  if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
      ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

UdpCapture::~UdpCapture() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<Received> UdpCapture::drain(int waitMs) {
  std::vector<Received> out;
  int wait = waitMs;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) break;
    wait = 0;
    std::vector<uint8_t> buffer(65536);
    char control[256];
    iovec io{buffer.data(), buffer.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n < 0) break;
    buffer.resize(static_cast<std::size_t>(n));
    Received r = decode(std::move(buffer));
    r.server = address_;
    r.port = port_;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        r.receivedNs = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
      }
    }
    out.push_back(std::move(r));
  }
  return out;
}

ServerPair::ServerPair() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    primary_ = std::make_unique<UdpCapture>("127.0.0.1", 0);
    if (!primary_->ok()) continue;
    secondary_ = std::make_unique<UdpCapture>("127.0.0.2", primary_->port());
    if (secondary_->ok()) return;
  }
  throw std::runtime_error("no free port on 127.0.0.1 and 127.0.0.2");
}

std::vector<Received> ServerPair::drain() {
  auto out = primary_->drain(0);
  auto more = secondary_->drain(0);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

LogServers LogServerCaptures::servers() const {
  LogServers s;
  s.primary = "localhost";
  s.secondary = "127.0.0.2";
  s.installPort = install.port();
  s.upgradePort = upgrade.port();
  return s;
}

void LogServerCaptures::writeConfig(const std::string& controlFolder) const {
  testsupport::writeFile(ControlConfigPath(controlFolder),
                         "[LogServers]\r\nPrimary=localhost\r\nSecondary=127.0.0.2\r\nInstallPort=" +
                             std::to_string(install.port()) + "\r\nUpgradePort=" + std::to_string(upgrade.port()) +
                             "\r\n");
}

std::vector<Received> LogServerCaptures::collect(int waitMs) {
  std::vector<pollfd> fds;
  for (const ServerPair* pair : {&install, &upgrade})
    for (int fd : pair->fds()) fds.push_back({fd, POLLIN, 0});
  ::poll(fds.data(), fds.size(), waitMs);
  auto out = install.drain();
  auto more = upgrade.drain();
  out.insert(out.end(), more.begin(), more.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const Received& a, const Received& b) { return a.receivedNs < b.receivedNs; });
  return out;
}

Received decode(std::vector<uint8_t> bytes) {
  Received r;
  std::vector<uint8_t> plain(bytes.size(), 0);
  recordcipher::decipherRecord(recordcipher::makeRecordKey(), bytes.data(), plain.data(), bytes.size() / 8 * 8);
  r.plain.assign(plain.begin(), plain.end());
  std::string ansi = r.plain.substr(0, r.plain.find('\0'));
  r.text = platform::fromAnsi(ansi);
  r.fields = splitTabs(r.text);
  r.bytes = std::move(bytes);
  return r;
}

TraceCapture::TraceCapture(const std::string& folder) {
  platform::setExecutablePathForTesting(folder + "host.exe");
  testsupport::writeFile(folder + "host.ini", "[Log]\r\nLog=1\r\n");
  logPath_ = folder + "host.log";
}

TraceCapture::~TraceCapture() { platform::setExecutablePathForTesting(""); }

std::string TraceCapture::text() const { return platform::fromAnsi(testsupport::readFile(logPath_)); }

FakeAdapters::FakeAdapters(std::vector<std::array<uint8_t, 6>> addresses, bool ok) {
  platform::setAdapterSourceForTesting([addresses, ok](std::vector<platform::NetworkAdapter>& out) {
    unsigned index = 2;
    for (const auto& a : addresses) out.push_back({"eth" + std::to_string(index), index++, a});
    return ok;
  });
}

FakeAdapters::~FakeAdapters() { platform::setAdapterSourceForTesting({}); }

bool waitUntil(const std::function<bool()>& done, int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string osVersionOfThisMachine() {
  utsname u{};
  uname(&u);
  std::string release = u.release;  // "6.1.0-18-amd64"
  std::size_t firstDot = release.find('.');
  std::size_t end = release.find_first_not_of("0123456789", firstDot + 1);
  return release.substr(0, end);
}

}  // namespace kwoupgrade::test
