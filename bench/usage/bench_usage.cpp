// 10,000 usage records to a UDP listener on loopback, sent the way the game box sends them (a
// detached thread per datagram), beside a reference that does the same work on the calling
// thread (build the record, resolve, send). Reported: records per second delivered, the
// longest and the mean time one call held the caller, and the ratio to the reference.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "gamebox/core/usage_log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 10000;
const char* const kHosts[] = {"localhost", "127.0.0.1"};  // the default pair of log servers

// Counts datagrams arriving on 127.0.0.1:<free port>.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int buf = 64 * 1024 * 1024;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buf, sizeof buf) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    socklen_t len = sizeof sin;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sin), &len);
    port_ = std::to_string(ntohs(sin.sin_port));
    thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  const std::string& port() const { return port_; }
  long count() const { return count_.load(); }
  // Waits (at most `limit`) until `n` datagrams have arrived; returns the count.
  long waitFor(long n, std::chrono::seconds limit) const {
    auto end = Clock::now() + limit;
    while (count_.load() < n && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return count_.load();
  }

 private:
  void run() {
    char buf[70000];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd_, buf, sizeof buf, 0) >= 0) ++count_;
    }
  }
  int fd_ = -1;
  std::string port_;
  std::atomic<long> count_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const std::string kTail = plumo::MakeLogTail("222", "1.0.1.5", "111",
                                             "2009/03/27 17:15:21|2009/03/27 17:15:21|2010/01/02 03:04:05|");
const std::string kText = "http://127.0.0.1:8080/games/play.html?id=1024\t" + kTail;

double referenceRate = 0;

// The same work without the thread: what one call would cost if the caller did it itself.
void sendOnCallingThread(const std::string& host, const std::string& port) {
  std::string record = plumo::BuildUsageRecord("show_begin", kText, plumo::AdapterId());
  platform::SocketAddress dest;
  if (!platform::resolveDatagramDestination(host, port, dest)) return;
  int fd = ::socket(dest.address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&dest.address), dest.length) == 0)
    (void)::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
  ::close(fd);
}

template <typename Send>
void run(benchmark::State& state, Send send, bool isReference) {
  for (auto _ : state) {
    Listener listener;
    double maxCall = 0, sumCall = 0;
    auto start = Clock::now();
    for (int i = 0; i < kRecords; ++i) {
      auto t0 = Clock::now();
      send(kHosts[i % 2], listener.port());
      double d = std::chrono::duration<double>(Clock::now() - t0).count();
      maxCall = std::max(maxCall, d);
      sumCall += d;
    }
    auto callsDone = Clock::now();
    long received = listener.waitFor(kRecords, std::chrono::seconds(30));
    auto delivered = Clock::now();
    double total = std::chrono::duration<double>(delivered - start).count();
    state.SetIterationTime(total);

    double rate = received / total;
    if (isReference) referenceRate = rate;
    state.counters["records_per_s"] = rate;
    state.counters["calls_per_s"] = kRecords / std::chrono::duration<double>(callsDone - start).count();
    state.counters["max_call_ms"] = maxCall * 1e3;
    state.counters["mean_call_us"] = sumCall / kRecords * 1e6;
    state.counters["received"] = static_cast<double>(received);
    if (!isReference && referenceRate > 0) state.counters["rate_vs_reference"] = rate / referenceRate;
  }
}

void BM_ReferenceSendOnCallingThread(benchmark::State& state) {
  run(state, [](const std::string& h, const std::string& p) { sendOnCallingThread(h, p); }, true);
}

void BM_SendUsageRecord(benchmark::State& state) {
  run(state, [](const std::string& h, const std::string& p) { plumo::SendUsageRecord("show_begin", kText, h, p); },
      false);
}

}  // namespace

BENCHMARK(BM_ReferenceSendOnCallingThread)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SendUsageRecord)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
