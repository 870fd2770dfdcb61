// kwoadm listen: receives the usage datagrams of the game box (port 10130) and the enciphered
// telemetry records of the update control (ports 10140 and 10080), on loopback or the address
// given, and prints each one as a line, so that what the programs send can be read and checked,
// or as one JSON object per line for a log pipeline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "json_text.h"
#include "platform/text/text.h"
#include "record_fields.h"
#include "tools/kwoadm/datagram_text.h"

namespace kwoadm {
namespace {

// Datagrams on the usage port are shown as sent; by default the other two ports are the telemetry
// ports, which are deciphered.
constexpr uint16_t kUsagePort = 10130;
constexpr uint16_t kInstallPort = 10140;
constexpr uint16_t kUpgradePort = 10080;

// One bound UDP socket. telemetry says whether its datagrams are deciphered, and fd stays -1 until
// the socket is opened, which closeAll relies on.
struct Listener {
  uint16_t port;
  bool telemetry;
  int fd = -1;
};

bool parsePort(const std::string& text, uint16_t& port) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  // Accepts only a whole decimal number from 1 to 65535, so port 0 and text such as "80x" are
  // rejected.
  if (text.empty() || *end || errno || v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// The receive time as UTC, to the millisecond: "2024-05-01T08:30:00.250Z".
std::string utcTime(std::chrono::system_clock::time_point when) {
  // Whole milliseconds since the epoch are split into seconds and a fraction. For example, 1250 ms
  // gives 1 second and .250, which is "1970-01-01T00:00:01.250Z".
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[80];  // room for any int the fields could hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// One datagram as a JSON object: when, where from, and the record's fields by name.
std::string jsonLine(std::chrono::system_clock::time_point when, uint16_t port, const std::string& sender,
                     const std::string& ansi) {
  // time, port and sender always come first. The record's own members follow, taken from the text
  // after converting it from the ANSI code page.
  std::vector<std::pair<std::string, std::string>> members = {
      {"time", JsonString(utcTime(when))}, {"port", std::to_string(port)}, {"sender", JsonString(sender)}};
  for (auto& member : RecordMembers(platform::fromAnsi(ansi))) members.push_back(std::move(member));
  return JsonObject(members);
}

int runListen(const std::vector<std::string>& args) {
  std::vector<uint16_t> ports;
  std::set<uint16_t> telemetry = {kInstallPort, kUpgradePort};
  // A timeout of -1 means no timeout, and the loop then waits without limit.
  long count = 0;  // 0: no limit
  double timeout = -1;
  bool json = false;
  std::string bindAddress = "127.0.0.1";
  in_addr bindTo{};
  bindTo.s_addr = htonl(INADDR_LOOPBACK);
  // --json takes no value. Every other option must start with "--" and consume the next argument,
  // so "--count" given last is reported as unexpected.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
      continue;
    }
    if (i + 1 >= args.size() || a.rfind("--", 0) != 0) return usageError("listen", "unexpected '" + a + "'");
    const std::string& value = args[++i];
    if (a == "--bind") {
      if (inet_pton(AF_INET, value.c_str(), &bindTo) != 1)
        return usageError("listen", "bad address '" + value + "' (a dotted IPv4 address such as 0.0.0.0)");
      bindAddress = value;
    } else if (a == "--port" || a == "--decipher") {
      uint16_t port = 0;
      if (!parsePort(value, port)) return usageError("listen", "bad port '" + value + "'");
      ports.push_back(port);
      // --decipher both listens on the port and marks it as telemetry.
      if (a == "--decipher") telemetry.insert(port);
    } else if (a == "--count") {
      char* end = nullptr;
      count = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || count < 1) return usageError("listen", "bad count '" + value + "'");
    } else if (a == "--timeout") {
      char* end = nullptr;
      timeout = std::strtod(value.c_str(), &end);
      if (value.empty() || *end || !std::isfinite(timeout) || timeout < 0)
        return usageError("listen", "bad timeout '" + value + "'");
    } else {
      return usageError("listen", "unknown option '" + a + "'");
    }
  }
  // The defaults apply only when neither --port nor --decipher was given.
  if (ports.empty()) ports = {kUsagePort, kInstallPort, kUpgradePort};

  std::vector<Listener> listeners;
  // A port given twice is bound once. Its telemetry flag comes from the final set, so --decipher
  // on any occurrence applies.
  std::set<uint16_t> seen;
  for (uint16_t port : ports) {
    if (seen.insert(port).second) listeners.push_back({port, telemetry.count(port) > 0});
  }
  // Closes only the sockets already opened, so it is safe to call after a partial bind.
  auto closeAll = [&] {
    for (auto& l : listeners)
      if (l.fd >= 0) ::close(l.fd);
  };
  std::string portList;
  for (auto& l : listeners) {
    l.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(l.port);
    address.sin_addr = bindTo;
    // A failed socket or bind closes every socket opened so far and exits with kFailed. The errno
    // reported comes from whichever call failed.
    if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      std::fprintf(stderr, "kwoadm listen: cannot listen on %s:%u: %s\n", bindAddress.c_str(), l.port,
                   std::strerror(errno));
      closeAll();
      return kFailed;
    }
    portList += " " + std::to_string(l.port);
  }
  // Tells a script that the ports are bound and datagrams may be sent.
  std::fprintf(stderr, "kwoadm listen: listening on %s ports%s\n", bindAddress.c_str(), portList.c_str());
  std::fflush(stderr);

  using SteadyClock = std::chrono::steady_clock;
  // A negative timeout becomes 0 here only to build a value; the deadline is read only when
  // timeout >= 0.
  const auto deadline = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                 std::chrono::duration<double>(timeout < 0 ? 0 : timeout));
  std::vector<pollfd> fds;
  for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
  std::vector<uint8_t> buffer(65536);
  long received = 0;
  while (count == 0 || received < count) {
    int wait = -1;
    if (timeout >= 0) {
      // The remaining time is rounded up, so poll does not wake a little early and spin. For
      // example, 0.4 ms left gives a 1 ms wait. The wait is capped at 60000 ms to fit in an int. A
      // --timeout of 0 stops at once without reading anything.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) break;
      wait = static_cast<int>(std::min<long long>(left, 60000));
    }
    int ready = ::poll(fds.data(), fds.size(), wait);
    // An interrupted poll goes round again. Any other poll error ends the listening, still with
    // exit status 0.
    if (ready < 0 && errno != EINTR) break;
    // The count is checked for each socket, so the loop stops in the middle of a round once
    // --count datagrams have been printed.
    for (std::size_t i = 0; ready > 0 && i < fds.size() && (count == 0 || received < count); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      sockaddr_in sender{};
      socklen_t senderSize = sizeof sender;
      ssize_t n = ::recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
                             &senderSize);
      // A failed receive is skipped and does not count toward --count.
      if (n < 0) continue;
      const auto receivedAt = std::chrono::system_clock::now();
      std::vector<uint8_t> datagram(buffer.begin(), buffer.begin() + n);
      std::string text = listeners[i].telemetry ? decipherTelemetryText(datagram)
                                                : std::string(datagram.begin(), datagram.end());
      // Keeps "?" as the sender address if inet_ntop fails.
      char ip[INET_ADDRSTRLEN] = "?";
      inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
      if (json) {
        const std::string from = std::string(ip) + ":" + std::to_string(ntohs(sender.sin_port));
        std::printf("%s\n", jsonLine(receivedAt, listeners[i].port, from, text).c_str());
      } else {
        std::printf("%u\t%s:%u\t%s\n", listeners[i].port, ip, ntohs(sender.sin_port), printableRecord(text).c_str());
      }
      // Flushing after each datagram lets a pipeline or script see every line as soon as it
      // arrives.
      std::fflush(stdout);
      ++received;
    }
  }
  closeAll();
  return kOk;
}

// Registers the listen command with its summary and usage text.
const CommandRegistration listenCommand{{
    "listen",
    "print the usage and telemetry datagrams that arrive, as text or JSON",
    "usage: kwoadm listen [--port N]... [--decipher N]... [--count N] [--timeout SECONDS]\n"
    "                     [--bind ADDRESS] [--json]\n"
    "Listens on 127.0.0.1 and prints every datagram as one line PORT<TAB>SENDER<TAB>TEXT,\n"
    "SENDER being ip:port. Datagrams on the telemetry ports are deciphered and shown up\n"
    "to their first zero byte; the others (usage records) are shown whole.\n"
    "  --port N       listen on UDP port N; repeatable. Without --port or --decipher:\n"
    "                 10130 (usage), 10140 and 10080 (telemetry)\n"
    "  --decipher N   listen on port N and treat it as a telemetry port; repeatable\n"
    "                 (10140 and 10080 always are)\n"
    "  --count N      stop after N datagrams\n"
    "  --timeout S    stop after S seconds (fractions allowed)\n"
    "  --bind A       listen on the IPv4 address A instead of 127.0.0.1 (0.0.0.0: all)\n"
    "  --json         print one JSON object per line instead, for a log pipeline:\n"
    "                 time (receive time, UTC, ISO 8601 with milliseconds), port (number),\n"
    "                 sender (\"ip:port\"), kind, and the record's fields by name:\n"
    "                 usage: event detail versions installId times adapterId\n"
    "                 upgradeinfo: tag productVersion extra controlVersion osVersion\n"
    "                   installName adapter\n"
    "                 install: installName productVersion controlVersion osVersion adapter\n"
    "                 unknown: fields (an array of the texts between tabs)\n"
    "                 Strings are valid JSON whatever arrives: control characters and quotes\n"
    "                 escaped, bytes that are not code page 936 as \\ufffd.\n"
    "TEXT is converted from code page 936 to UTF-8; a tab is shown as \\t, a backslash\n"
    "as \\\\ and any other control byte as \\xNN. Once every port is bound, a line\n"
    "\"kwoadm listen: listening on ADDRESS ports ...\" goes to stderr.\n"
    "Exit status: 0 after --count datagrams or --timeout, 1 a port cannot be bound,\n"
    "2 bad usage.\n",
    runListen,
}};

}  // namespace
}  // namespace kwoadm
