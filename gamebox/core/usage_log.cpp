#include "gamebox/core/usage_log.h"

#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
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

bool resolveFamily(const std::string& host, const std::string& port, int family, UsageDestination& out) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return false;
  bool ok = list->ai_addrlen <= sizeof out.address;
  if (ok) {
    std::memcpy(&out.address, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
  }
  freeaddrinfo(list);
  return ok;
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
  std::string out;
  out.reserve(detail.size());
  for (char c : detail) {
    switch (c) {
      case '\t': out += "%09"; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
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

bool ResolveUsageDestination(const std::string& host, const std::string& port, UsageDestination& out) {
  return resolveFamily(host, port, AF_INET, out) || resolveFamily(host, port, AF_UNSPEC, out);
}

void setUsageResolverForTesting(UsageResolver resolver) {
  std::lock_guard lock(resolverMutex);
  resolverHook() = std::move(resolver);
}

TUDPlogThread::TUDPlogThread() {
  std::lock_guard lock(resolverMutex);
  FResolver = resolverHook();
}

TUDPlogThread::~TUDPlogThread() {
  if (FSocket >= 0) ::close(FSocket);
}

TUDPlogThread* TUDPlogThread::CreateSuspended() noexcept {
  try {
    return new TUDPlogThread;
  } catch (...) {
    return nullptr;
  }
}

void TUDPlogThread::Resume() noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete this;
    return;
  }
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kThreadStack);
  pthread_t id;
  int rc = pthread_create(&id, &attr, &TUDPlogThread::ThreadMain, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete this;
}

void* TUDPlogThread::ThreadMain(void* self) {
  auto* t = static_cast<TUDPlogThread*>(self);
  t->Execute();
  delete t;
  return nullptr;
}

void TUDPlogThread::Execute() noexcept {
  try {
    UsageDestination dest;
    bool found = FResolver ? FResolver(FHost, FPort, dest) : ResolveUsageDestination(FHost, FPort, dest);
    if (!found || dest.length == 0) return;
    FSocket = ::socket(dest.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) return;
    if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&dest.address), dest.length) != 0) return;
    (void)::send(FSocket, FText.data(), FText.size(), MSG_NOSIGNAL);
  } catch (...) {
    // The datagram is lost; nobody is told.
  }
}

void SendUsageRecord(std::string_view event, std::string_view text, const std::string& host,
                     const std::string& port) noexcept {
  try {
    // Everything that can fail is done before the thread object exists, so a failure leaves
    // nothing behind; the moves below cannot throw.
    std::string record = BuildUsageRecord(event, text, AdapterId());
    if (record.empty()) return;
    std::string h = host, p = port;
    TUDPlogThread* t = TUDPlogThread::CreateSuspended();
    if (!t) return;
    t->FHost = std::move(h);
    t->FPort = std::move(p);
    t->FText = std::move(record);
    t->Resume();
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
