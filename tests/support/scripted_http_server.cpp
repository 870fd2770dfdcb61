/*
 * Answers loopback HTTP connections from scripts: each accepted connection takes the next expected
 * ServerScript, or the fallback once they run out, and a worker thread reads the request head and
 * plays the steps. Shared state sits under m_, and changed_ is notified on each change so tests
 * can wait on it. stop() wakes the accept thread through a pipe, shuts live sockets down and joins
 * every thread.
 */
#include "support/scripted_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {
namespace {

// A head reaching 64 KiB without a blank line is cut there; a poll gives up after ten seconds of
// silence.
constexpr std::size_t kMaxRequest = 64 * 1024;
constexpr int kRequestTimeoutMs = 10000;

void sendAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; the rest is
    // then dropped.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client went away or the server is stopping
    done += static_cast<std::size_t>(n);
  }
}

// The request head: bytes up to and including the first blank line (or whatever came before
// the client closed, the limit or the time-out).
std::string readRequest(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kRequestTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // Peek first so that nothing after the blank line is taken from the socket.
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) break;
    std::string_view seen(buf, static_cast<std::size_t>(n));
    std::string joined = request + std::string(seen);
    std::size_t end = joined.find("\r\n\r\n");
    // take stops right after the blank line: a peek of "GET / HTTP/1.1\r\nHost: x\r\n\r\nBODY"
    // finds it at 23, so take is 27 and BODY stays unread. As request holds no blank line yet,
    // take is at least 1.
    std::size_t take = end == std::string::npos ? seen.size() : end + 4 - request.size();
    n = ::recv(fd, buf, take, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

}  // namespace

ServerScript& ServerScript::send(std::string bytes) {
  steps_.push_back({Step::Send, std::move(bytes)});
  return *this;
}

ServerScript& ServerScript::sendInPieces(std::string_view bytes, std::size_t piece) {
  // A piece of 0 counts as 1; "abcde" in pieces of 2 becomes send steps "ab", "cd", "e".
  if (piece == 0) piece = 1;
  for (std::size_t i = 0; i < bytes.size(); i += piece) send(std::string(bytes.substr(i, piece)));
  return *this;
}

ServerScript& ServerScript::waitFor(std::string gate) {
  steps_.push_back({Step::Gate, std::move(gate)});
  return *this;
}

ServerScript& ServerScript::pauseMs(int ms) {
  steps_.push_back({Step::PauseMs, {}, ms});
  return *this;
}

ServerScript& ServerScript::close() {
  steps_.push_back({Step::Close, {}});
  return *this;
}

ServerScript& ServerScript::reset() {
  steps_.push_back({Step::Reset, {}});
  return *this;
}

ServerScript& ServerScript::withoutReadingRequest() {
  readRequest_ = false;
  return *this;
}

// ("HTTP/1.1 200 OK", {"Content-Length: 2"}, "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 2\r\n\r\nhi".
std::string httpResponse(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body) {
  std::string out(statusLine);
  out += "\r\n";
  for (const std::string& line : headerLines) out += line + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

ScriptedHttpServer::ScriptedHttpServer() {
  // The default fallback only closes, so unscripted connections are simply ended.
  fallback_.close();
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname reads it back into port_.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
    ::close(listenFd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { stop(); }

std::string ScriptedHttpServer::url(std::string_view pathAndQuery) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(pathAndQuery);
}

void ScriptedHttpServer::expect(ServerScript script) {
  std::lock_guard<std::mutex> lock(m_);
  expected_.push_back(std::move(script));
}

void ScriptedHttpServer::setFallback(ServerScript script) {
  std::lock_guard<std::mutex> lock(m_);
  fallback_ = std::move(script);
}

std::vector<std::string> ScriptedHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

std::size_t ScriptedHttpServer::connections() const {
  std::lock_guard<std::mutex> lock(m_);
  // requests_ gets a slot at accept time, so this counts accepted connections, including those
  // still reading.
  return requests_.size();
}

bool ScriptedHttpServer::waitForConnections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptedHttpServer::waitForFinished(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_);
  return changed_.wait_for(lock, timeout, [&] { return finished_ >= n; });
}

void ScriptedHttpServer::open(const std::string& gate) {
  {
    std::lock_guard<std::mutex> lock(m_);
    // A gate stays open, so any later connection reaching it passes at once.
    openGates_.insert(gate);
  }
  changed_.notify_all();
}

bool ScriptedHttpServer::waitUntilAt(const std::string& gate, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(m_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = arrivals_.find(gate);
    return it != arrivals_.end() && it->second > 0;
  });
}

void ScriptedHttpServer::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(m_);
    // A stop() after one that already joined returns here.
    if (stopping_ && !acceptThread_.joinable()) return;
    stopping_ = true;
    // Shutting live sockets down ends a worker's blocked poll, recv or send.
    for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  if (wakePipe_[1] >= 0) {
    char c = 0;
    ssize_t ignored = ::write(wakePipe_[1], &c, 1);
    (void)ignored;
  }
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard<std::mutex> lock(m_);
    // Workers are joined outside m_, which serve takes; with the accept thread ended no worker is
    // added after this swap.
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void ScriptedHttpServer::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    // A byte on the wake pipe, or a poll error, ends the loop.
    if (r < 0 || (p[1].revents & POLLIN)) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Scripts go out in order of acceptance; each worker gets its own copy.
    ServerScript script = nextExpected_ < expected_.size() ? expected_[nextExpected_++] : fallback_;
    std::size_t index = requests_.size();
    requests_.emplace_back();
    liveFds_.insert(fd);
    workers_.emplace_back([this, fd, index, script] { serve(fd, index, script); });
  }
}

void ScriptedHttpServer::serve(int fd, std::size_t index, ServerScript script) {
  if (script.readsRequest()) {
    std::string request = readRequest(fd);
    std::lock_guard<std::mutex> lock(m_);
    requests_[index] = std::move(request);
  }
  // This also wakes waitForConnections, as accepting does not notify.
  changed_.notify_all();
  bool reset = false;
  for (const ServerScript::Step& step : script.steps()) {
    if (step.kind == ServerScript::Step::Send) {
      sendAll(fd, step.text);
    } else if (step.kind == ServerScript::Step::Gate) {
      std::unique_lock<std::mutex> lock(m_);
      ++arrivals_[step.text];
      changed_.notify_all();
      // arrivals_ is counted before waiting, so waitUntilAt sees the worker at the gate; stop()
      // releases it too.
      changed_.wait(lock, [&] { return stopping_ || openGates_.count(step.text) > 0; });
    } else if (step.kind == ServerScript::Step::PauseMs) {
      std::unique_lock<std::mutex> lock(m_);
      // A pause ends early once stop() begins.
      changed_.wait_for(lock, std::chrono::milliseconds(step.ms), [&] { return stopping_; });
    } else if (step.kind == ServerScript::Step::Reset) {
      reset = true;
      break;
    } else {
      // A Close step ends the script; later steps are not played.
      break;
    }
  }
  if (reset) {
    // Linger on with zero time makes the close below send a reset instead of an orderly end.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  {
    std::lock_guard<std::mutex> lock(m_);
    // The fd leaves liveFds_ under m_ before it closes, so stop() never shuts down a number
    // already reused.
    liveFds_.erase(fd);
    ::close(fd);
    ++finished_;
  }
  changed_.notify_all();
}

}  // namespace testsupport
