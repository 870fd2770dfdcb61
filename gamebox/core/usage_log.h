// The usage log sender: one plain-text datagram per event to each of two log servers, sent
// once, fire-and-forget, from a short-lived thread of its own. Nothing is received, retried or
// stored; every failure loses the datagram silently.
//
// Record (code page 936 bytes, no terminator, ends with a TAB):
//   "Plumo" TAB event TAB detail TAB regVer|version TAB regId TAB created|modified|started| TAB
//   adapterId TAB
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gamebox/core/adapter_id.h"
#include "gamebox/core/box_config.h"
#include "gamebox/core/reg_info.h"

namespace plumo {

// The most a UDP datagram over IPv4 can carry. A record that would be longer loses the end of
// its detail (the page URL) instead of being lost whole.
inline constexpr std::size_t kMaxUsageDatagram = 65507;

// Fields 4 to 6 of every record, built once at start-up: regVer|version TAB regId TAB times.
std::string MakeLogTail(std::string_view regVer, std::string_view version, std::string_view regId,
                        std::string_view regTimes);

// The datagram bytes (code page 936) for EVENT with TEXT (detail TAB log tail) and the adapter
// id: at most kMaxUsageDatagram bytes, cut inside the detail when needed; empty when even an
// empty detail would not fit.
std::string BuildUsageRecord(std::string_view event, std::string_view text, std::string_view adapterId);

// Where a datagram goes, as the resolver found it.
struct UsageDestination {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// Resolves HOST and PORT (decimal text) for a datagram; false when the name is not found.
using UsageResolver = std::function<bool(const std::string& host, const std::string& port, UsageDestination& out)>;

// The system resolver. IPv4 first, so "localhost" reaches a log server listening on
// 127.0.0.1 rather than ::1; a host with IPv6 addresses only still gets one.
bool ResolveUsageDestination(const std::string& host, const std::string& port, UsageDestination& out);

// Replaces the resolver for the threads started from now on (an empty function restores the
// system one). Each thread keeps the resolver it was started with.
void setUsageResolverForTesting(UsageResolver resolver);

// One datagram on its own detached thread. Created suspended; after Resume the thread owns
// the object and frees it (and its socket) when the send is done. Nobody waits for it.
class TUDPlogThread {
 public:
  // Nullptr when the object cannot be made.
  static TUDPlogThread* CreateSuspended() noexcept;

  // Starts the thread. After this call the caller must not touch the object again; when no
  // thread can be started the object frees itself at once and the datagram is lost.
  void Resume() noexcept;

  std::string FText;  // the complete record, code page 936
  std::string FHost;  // log server host name
  std::string FPort;  // decimal port text

 private:
  TUDPlogThread();
  ~TUDPlogThread();
  TUDPlogThread(const TUDPlogThread&) = delete;
  TUDPlogThread& operator=(const TUDPlogThread&) = delete;

  static void* ThreadMain(void* self);
  void Execute() noexcept;

  int FSocket = -1;
  UsageResolver FResolver;
};

// Builds the record "Plumo" TAB event TAB text TAB AdapterId() TAB and hands it to a new
// TUDPlogThread for HOST:PORT. Returns at once; never blocks on resolution or sending.
void SendUsageRecord(std::string_view event, std::string_view text, const std::string& host,
                     const std::string& port) noexcept;

// One record for EVENT ("start", "stop", "show_begin", "show_end") to each of the two log
// servers of CONFIG: text = detail TAB logTail. Both are always sent; neither is a fallback.
// Tabs and line breaks in the detail are percent-encoded so they cannot shift the fields.
void SendUsageEvent(std::string_view event, std::string_view detail, std::string_view logTail,
                    const BoxConfig& config) noexcept;

}  // namespace plumo
