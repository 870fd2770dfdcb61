// The usage log sender: one plain-text datagram per event to each of two log servers, sent
// once, fire-and-forget, from a short-lived thread of its own. Nothing is received, retried or
// stored; every failure loses the datagram silently.
//
// Record (code page 936 bytes, no terminator, ends with a TAB):
//   "Plumo" TAB event TAB detail TAB regVer|version TAB regId TAB created|modified|started| TAB
//   adapterId TAB
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "gamebox/core/adapter_id.h"
#include "gamebox/core/box_config.h"
#include "gamebox/core/reg_info.h"
#include "platform/net/resolve.h"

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

// Resolves HOST and PORT (decimal text) for a datagram; false when the name is not found. The
// system resolver is platform::resolveDatagramDestination.
using UsageResolver =
    std::function<bool(const std::string& host, const std::string& port, platform::SocketAddress& out)>;

// Replaces the resolver for the threads started from now on (an empty function restores the
// system one). Each thread keeps the resolver it was started with.
void setUsageResolverForTesting(UsageResolver resolver);

// One datagram on its own detached thread. Created suspended; after Resume the thread owns
// the object and frees it (and its socket) when the send is done. Nobody but the program's
// exit waits for it (WaitForUsageSends).
class UsageSendThread {
 public:
  // RECORD (the complete record, code page 936) for HOST:PORT (PORT as decimal text). Nullptr
  // when the object cannot be made.
  static UsageSendThread* CreateSuspended(std::string host, std::string port, std::string record) noexcept;

  // Starts the thread. After this call the caller must not touch the object again; when no
  // thread can be started the object frees itself at once and the datagram is lost.
  void Resume() noexcept;

 private:
  UsageSendThread(std::string host, std::string port, std::string record);
  ~UsageSendThread();
  UsageSendThread(const UsageSendThread&) = delete;
  UsageSendThread& operator=(const UsageSendThread&) = delete;

  static void* ThreadMain(void* self);
  void Execute() noexcept;

  std::string host_;
  std::string port_;
  std::string record_;
  int socket_ = -1;
  UsageResolver resolver_;
};

// Waits until no send thread is left or LIMIT has passed; true when none is left. The records
// of the shutdown go out on send threads nobody else waits for: leaving the process at once
// would end them before they sent.
bool WaitForUsageSends(std::chrono::milliseconds limit);

// Builds the record "Plumo" TAB event TAB text TAB AdapterId() TAB and hands it to a new
// UsageSendThread for HOST:PORT. Returns at once; never blocks on resolution or sending.
void SendUsageRecord(std::string_view event, std::string_view text, const std::string& host,
                     const std::string& port) noexcept;

// One record for EVENT ("start", "stop", "show_begin", "show_end") to each of the two log
// servers of CONFIG: text = detail TAB logTail. Both are always sent; neither is a fallback.
// Tabs and line breaks in the detail are percent-encoded so they cannot shift the fields.
void SendUsageEvent(std::string_view event, std::string_view detail, std::string_view logTail,
                    const BoxConfig& config) noexcept;

}  // namespace plumo
