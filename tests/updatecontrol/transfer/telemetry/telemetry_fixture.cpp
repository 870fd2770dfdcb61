/*
 * Backs the telemetry fixtures. LogServerCaptures hands its loopback ports to a sender, as
 * LogServers or as a config file. It then drains all four UDP collectors, deciphers each datagram
 * with the record key, and orders them by kernel receive time. TraceCapture and FakeAdapters set
 * process-wide platform hooks, the executable path and the adapter source. Their destructors reset
 * those hooks to empty rather than to any earlier value. waitUntil polls a condition, and
 * osVersionOfThisMachine cuts the kernel release down to major.minor.
 */
#include "telemetry_fixture.h"

#include <poll.h>
#include <sys/utsname.h>

#include <algorithm>
#include <thread>

#include "platform/process/module_path.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace kwoupgrade::test {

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
  std::vector<testsupport::UdpCollector*> collectors{&install.primary(), &install.secondary(), &upgrade.primary(),
                                                     &upgrade.secondary()};
  std::vector<pollfd> fds;
  for (const testsupport::UdpCollector* c : collectors) fds.push_back({c->fd(), POLLIN, 0});
  ::poll(fds.data(), fds.size(), waitMs);
  std::vector<Received> out;
  for (testsupport::UdpCollector* c : collectors) {
    for (testsupport::Datagram& d : c->receive()) {
      Received r = decode(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end()));
      r.server = c->address();
      r.port = c->port();
      r.receivedNs = d.receivedNs;
      out.push_back(std::move(r));
    }
  }
  // Stable sort keeps each collector's own order for datagrams with equal receive times.
  std::stable_sort(out.begin(), out.end(),
                   [](const Received& a, const Received& b) { return a.receivedNs < b.receivedNs; });
  return out;
}

Received decode(std::vector<uint8_t> bytes) {
  Received r;
  std::vector<uint8_t> plain(bytes.size(), 0);
  // Only whole 8-byte blocks are deciphered. A 20-byte datagram gets 16 bytes deciphered, and its
  // last 4 plain bytes stay zero.
  recordcipher::decipherRecord(recordcipher::makeRecordKey(), bytes.data(), plain.data(), bytes.size() / 8 * 8);
  r.plain.assign(plain.begin(), plain.end());
  // With no zero byte, find gives npos and substr keeps the whole plain text.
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
    // Indices start at 2, so the adapters are named eth2, eth3 and so on in the order given.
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
  // For "6.1.0-18-amd64", firstDot is 1 and the first non-digit from 2 is at 3, so the result is
  // "6.1".
  std::size_t firstDot = release.find('.');
  std::size_t end = release.find_first_not_of("0123456789", firstDot + 1);
  return release.substr(0, end);
}

}  // namespace kwoupgrade::test
