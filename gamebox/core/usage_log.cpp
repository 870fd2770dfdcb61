#include "gamebox/core/usage_log.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "platform/text/text.h"

namespace plumo {
namespace {

// Resolution may pull in resolver modules; 256 KiB is ample and keeps a burst of page views
// (one thread per datagram, unlimited in number) cheap on address space.
constexpr std::size_t kThreadStack = 256 * 1024;

std::mutex resolverMutex;
UsageResolver& resolverHook() {
  static UsageResolver* hook = new UsageResolver;  // never destroyed: threads may outlive main
  return *hook;
}

// The send threads alive now. Never destroyed: a thread may end after main has returned.
struct LiveSends {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};
LiveSends& liveSends() {
  static LiveSends* live = new LiveSends;
  return *live;
}

void sendStarted() {
  std::lock_guard lock(liveSends().mutex);
  ++liveSends().count;
}

void sendEnded() {
  LiveSends& live = liveSends();
  std::lock_guard lock(live.mutex);
  if (--live.count == 0) live.ended.notify_all();
}

// Length of the longest prefix of code page 936 text that is at most LIMIT bytes and does not
// end inside a two-byte character.
std::size_t ansiPrefixLength(std::string_view ansi, std::size_t limit) {
  std::size_t i = 0;
  while (i < ansi.size()) {
    unsigned char c = static_cast<unsigned char>(ansi[i]);
    std::size_t len = (c >= 0x81 && c <= 0xFE && i + 1 < ansi.size()) ? 2 : 1;
    if (i + len > limit) break;
    i += len;
  }
  return i;
}

std::string escapeDetail(std::string_view detail) {
  return platform::percentEncode(detail, [](unsigned char b) { return b == '\t' || b == '\r' || b == '\n'; });
}

}  // namespace

std::string MakeLogTail(std::string_view regVer, std::string_view version, std::string_view regId,
                        std::string_view regTimes) {
  std::string tail;
  tail.append(regVer).append("|").append(version).append("\t").append(regId).append("\t").append(regTimes);
  return tail;
}

std::string BuildUsageRecord(std::string_view event, std::string_view text, std::string_view adapterId) {
  std::size_t tab = text.find('\t');
  std::string_view detail = text.substr(0, tab);
  std::string_view rest = tab == std::string_view::npos ? std::string_view{} : text.substr(tab);

  std::string head = platform::toAnsi(std::string("Plumo\t").append(event).append("\t"));
  std::string detailAnsi = platform::toAnsi(detail);
  std::string restAnsi = platform::toAnsi(rest);
  std::string end = platform::toAnsi(std::string("\t").append(adapterId).append("\t"));

  std::size_t fixed = head.size() + restAnsi.size() + end.size();
  if (fixed > kMaxUsageDatagram) return {};
  if (fixed + detailAnsi.size() > kMaxUsageDatagram)
    detailAnsi.resize(ansiPrefixLength(detailAnsi, kMaxUsageDatagram - fixed));
  return head + detailAnsi + restAnsi + end;
}

void setUsageResolverForTesting(UsageResolver resolver) {
  std::lock_guard lock(resolverMutex);
  resolverHook() = std::move(resolver);
}

UsageSendThread::UsageSendThread(std::string host, std::string port, std::string record)
    : host_(std::move(host)), port_(std::move(port)), record_(std::move(record)) {
  std::lock_guard lock(resolverMutex);
  resolver_ = resolverHook();
}

UsageSendThread::~UsageSendThread() {
  if (socket_ >= 0) ::close(socket_);
}

UsageSendThread* UsageSendThread::CreateSuspended(std::string host, std::string port, std::string record) noexcept {
  try {
    return new UsageSendThread(std::move(host), std::move(port), std::move(record));
  } catch (...) {
    return nullptr;
  }
}

void UsageSendThread::Resume() noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete this;
    return;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStack);
  // Counted before it starts, so a wait that begins right after this call sees it.
  sendStarted();
  pthread_t id;
  int rc = pthread_create(&id, &attr, &UsageSendThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete this;
    sendEnded();
  }
}

void* UsageSendThread::ThreadMain(void* self) {
  auto* t = static_cast<UsageSendThread*>(self);
  t->Execute();
  delete t;
  sendEnded();
  return nullptr;
}

void UsageSendThread::Execute() noexcept {
  try {
    platform::SocketAddress dest;
    bool found = resolver_ ? resolver_(host_, port_, dest) : platform::resolveDatagramDestination(host_, port_, dest);
    if (!found || dest.length == 0) return;
    socket_ = ::socket(dest.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return;
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&dest.address), dest.length) != 0) return;
    (void)::send(socket_, record_.data(), record_.size(), MSG_NOSIGNAL);
  } catch (...) {
    // The datagram is lost; nobody is told.
  }
}

bool WaitForUsageSends(std::chrono::milliseconds limit) {
  LiveSends& live = liveSends();
  std::unique_lock lock(live.mutex);
  return live.ended.wait_for(lock, limit, [&live] { return live.count == 0; });
}

void SendUsageRecord(std::string_view event, std::string_view text, const std::string& host,
                     const std::string& port) noexcept {
  try {
    // Everything that can fail is done before the thread object exists (the copies of HOST and
    // PORT included), so a failure leaves nothing behind.
    std::string record = BuildUsageRecord(event, text, AdapterId());
    if (record.empty()) return;
    UsageSendThread* t = UsageSendThread::CreateSuspended(host, port, std::move(record));
    if (t) t->Resume();
  } catch (...) {
  }
}

void SendUsageEvent(std::string_view event, std::string_view detail, std::string_view logTail,
                    const BoxConfig& config) noexcept {
  try {
    std::string text = escapeDetail(detail);
    text.append("\t").append(logTail);
    SendUsageRecord(event, text, config.primaryLogHost, config.usageLogPort);
    SendUsageRecord(event, text, config.secondaryLogHost, config.usageLogPort);
  } catch (...) {
  }
}

}  // namespace plumo
