#include "updatecontrol/transfer/http_downloader.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/net/resolve.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/response_head.h"
#include "updatecontrol/transfer/url_parts.h"

namespace kwoupgrade {

namespace {

// The error code of "连接中断": the connection ended before the body did.
constexpr int32_t kInterruptedCode = 401;

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControlBytes(std::string_view text) {
  for (char c : text) {
    if (isControlByte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The text with control bytes written as %XX, so that a URL can never break a trace line.
std::string displayForm(std::string_view text) { return platform::percentEncode(text, isControlByte); }

// The host name buffer holds 1024 bytes with its terminator; a longer name is not resolved.
constexpr std::size_t kHostNameBufferSize = 1024;

// Faults in the memory of a large announced body a little ahead of the receive, on a thread of
// its own, so that the kernel's zero-filling of fresh pages overlaps the transfer instead of
// stalling every receive. It stays at most kAhead bytes ahead of what has arrived, so a length
// the server never sends costs no memory. The block must stay mapped until stop() returned.
class BodyPrefaulter {
 public:
  static constexpr uintptr_t kAhead = 16u << 20;
  static constexpr uintptr_t kStep = 2u << 20;
  static constexpr uintptr_t kPage = 4096;

  BodyPrefaulter(const uint8_t* from, const uint8_t* to)
      : progress_(reinterpret_cast<uintptr_t>(from)),
        from_((reinterpret_cast<uintptr_t>(from) + kPage - 1) & ~(kPage - 1)),
        to_(reinterpret_cast<uintptr_t>(to)),
        thread_([this](std::stop_token stop) { run(stop); }) {}
  ~BodyPrefaulter() { stop(); }
  BodyPrefaulter(const BodyPrefaulter&) = delete;
  BodyPrefaulter& operator=(const BodyPrefaulter&) = delete;

  // The receive has filled the block up to `upTo`.
  void advance(const uint8_t* upTo) {
    progress_.store(reinterpret_cast<uintptr_t>(upTo));
    progress_.notify_one();
  }
  void stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    progress_.store(UINTPTR_MAX);
    progress_.notify_one();
    thread_.join();
  }

 private:
  void run(std::stop_token stop) {
    for (uintptr_t at = from_; at < to_ && !stop.stop_requested();) {
      uintptr_t seen = progress_.load();
      if (at >= seen + kAhead && seen != UINTPTR_MAX) {
        progress_.wait(seen);
        continue;
      }
      uintptr_t length = std::min(kStep, to_ - at);
      length = (length + kPage - 1) & ~(kPage - 1);
      // Only page tables are filled in; the bytes are never touched.
      if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
      at += length;
    }
  }

  std::atomic<uintptr_t> progress_;
  const uintptr_t from_;
  const uintptr_t to_;
  std::jthread thread_;
};

}  // namespace

HttpDownloader::HttpDownloader() = default;

HttpDownloader::~HttpDownloader() {
  // A fetch joins its watchdog before it returns; this only covers an object torn down by
  // an exception in between.
  watchdogStop_ = 1;
  if (watchdogThread_.joinable()) {
    watchdogThread_.request_stop();
    watchdogThread_.join();
  }
}

std::string HttpDownloader::GetUrl() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return url_;
}

std::string HttpDownloader::GetLocalPath() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return localPath_;
}

std::string HttpDownloader::GetErrorText() const {
  std::lock_guard<std::mutex> lock(textLock_);
  return errorText_;
}

void HttpDownloader::SetErrorText(std::string text) {
  std::lock_guard<std::mutex> lock(textLock_);
  errorText_ = std::move(text);
}

int HttpDownloader::EscapeChar(const char* source, char* destination, std::size_t capacity, char byte) {
  if (!source || !destination) return 0;
  std::size_t length = std::strlen(source);
  if (capacity < 3 * length + 1) return 0;
  const unsigned char wanted = static_cast<unsigned char>(byte);
  const std::string out =
      platform::percentEncode(std::string_view(source, length), [wanted](unsigned char b) { return b == wanted; });
  std::memcpy(destination, out.data(), out.size());
  destination[out.size()] = '\0';
  return static_cast<int>(out.size());
}

void HttpDownloader::GetProgress(int32_t& totalOut, int32_t& receivedOut) const {
  if (!started_.load()) return;
  totalOut = total_.load();
  receivedOut = received_.load();
}

void HttpDownloader::Abort() {
  if (!started_.load()) return;
  ShutdownSocket();
}

// Closing a descriptor does not wake a thread blocked in recv or connect on it; shutting the
// connection down does. The descriptor itself is closed only by the fetching thread.
void HttpDownloader::ShutdownSocket() {
  std::lock_guard<std::mutex> lock(socketLock_);
  int fd = socket_.load();
  if (fd == -1) return;
  ::shutdown(fd, SHUT_RDWR);
  socketShut_ = true;
}

void HttpDownloader::StoreSocket(int fd) {
  std::lock_guard<std::mutex> lock(socketLock_);
  socket_ = fd;
  socketShut_ = false;
}

bool HttpDownloader::SocketShut() {
  std::lock_guard<std::mutex> lock(socketLock_);
  return socketShut_;
}

void HttpDownloader::CloseSocket() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(socketLock_);
    fd = socket_.exchange(-1);
  }
  if (fd != -1) ::close(fd);
}

bool HttpDownloader::Download(const std::string& urlText, const std::string& path, bool useWatchdog,
                               std::stop_token stop) {
  {
    std::lock_guard<std::mutex> lock(textLock_);
    url_ = urlText;
    localPath_ = path;
  }
  std::stop_callback abortOnStop(stop, [this] { Abort(); });
  ByteBuffer buffer;
  bool result = false;
  for (int attemptsLeft = kAttempts; attemptsLeft > 0 && !stop.stop_requested();) {
    buffer.Clear();
    if (Fetch(urlText, buffer, useWatchdog)) {
      if (stop.stop_requested()) break;
      int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) {
        errorCode_ = 0;
        SetErrorText(formatText("打开文件%s失败.", path.c_str()));
        break;  // not retried
      }
      // One write of the whole body; the loop only covers the kernel's partial writes.
      bool written = true;
      for (uint32_t done = 0; done < buffer.length();) {
        ssize_t n = ::write(fd, buffer.data() + done, buffer.length() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          written = false;
          break;
        }
        done += static_cast<uint32_t>(n);
      }
      if (!written) {
        // Never leave a partial file behind; nothing more can be done when this fails too.
        int truncated = ::ftruncate(fd, 0);
        (void)truncated;
      }
      if (::close(fd) != 0) written = false;
      if (!written) {
        errorCode_ = 0;
        SetErrorText(formatText("写入文件%s失败.", path.c_str()));
      }
      result = written;
      break;
    }
    {
      TraceFile trace;
      trace.Trace("download %s failed,try again.", displayForm(urlText).c_str());
    }
    --attemptsLeft;
    if (!platform::sleepFor(kRetryPauseMs, stop)) break;
  }
  {
    std::lock_guard<std::mutex> lock(textLock_);
    url_.clear();
    localPath_.clear();
  }
  buffer.Free();
  return result;
}

bool HttpDownloader::Fetch(const std::string& urlText, ByteBuffer& buffer, bool useWatchdog) {
  errorCode_ = 0;
  // Tested and set in one step, so two callers can never both pass.
  if (busy_.exchange(1) != 0) {
    SetErrorText("已有下载任务正在执行。");
    return false;
  }
  started_ = 1;
  SetErrorText("");
  total_ = 0;
  received_ = 0;
  TraceFile trace;
  bool result = Transfer(urlText, buffer, useWatchdog, trace);
  CloseSocket();
  int32_t announced = total_.load();
  if (announced != 0 && announced != received_.load()) {
    errorCode_ = kInterruptedCode;
    SetErrorText("连接中断");
    result = false;
  }
  busy_ = 0;
  return result;
}

bool HttpDownloader::Transfer(const std::string& urlText, ByteBuffer& buffer, bool useWatchdog,
                               TraceFile& trace) {
  const std::string shownUrl = displayForm(urlText);
  // CR, LF or any other control byte in the URL would end up inside the request (a forged
  // header or a second request) and inside trace lines: refused before anything is sent.
  if (hasControlBytes(urlText)) {
    SetErrorText(formatText("下载地址%s含有控制字符.", shownUrl.c_str()));
    trace.Trace("refused@control character in url@%s", shownUrl.c_str());
    return false;
  }
  std::optional<UrlParts> parts = splitUrl(urlText);
  if (!parts) {
    SetErrorText(formatText("下载地址%s无法解析.", shownUrl.c_str()));
    trace.Trace("failed@split url@%s", shownUrl.c_str());
    return false;
  }

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    SetErrorText("Socket初始化失败.");
    trace.Trace("failed@conn=socket(AF_INET,SOCK_STREAM,IPPROTO_TCP)");
    return false;
  }
  StoreSocket(fd);

  const std::string ansiHost = platform::toAnsi(parts->host);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(parts->port);
  if (ansiHost.size() + 1 > kHostNameBufferSize || !platform::resolveIpv4(ansiHost, server.sin_addr)) {
    SetErrorText(formatText("得到%s的ip失败.", parts->host.c_str()));
    trace.Trace("failed@\tif (lphost != NULL)");
    return false;
  }
  // A connection broken off while the name was being resolved counts as a failed connect.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 || SocketShut()) {
    SetErrorText(formatText("与服务器%s连接失败.", parts->host.c_str()));
    trace.Trace("failed@if(connect(conn,(struct sockaddr*)&server,sizeof(server)))@%s", shownUrl.c_str());
    return false;
  }

  // The object, its three escaping passes and the request each have a fixed-size buffer; what
  // does not fit is refused as too long instead of being cut or overflowing.
  auto tooLong = [&] {
    SetErrorText(formatText("下载文件路径%s太长.", parts->object.c_str()));
    trace.Trace("if (nBytes > %d)@%s", static_cast<int>(kObjectBufferSize), parts->object.c_str());
    return false;
  };
  const std::string ansiObject = platform::toAnsi(parts->object);
  if (ansiObject.size() + 1 > kObjectBufferSize) return tooLong();
  char escaped[3][kEscapeBufferSize];
  const char* input = ansiObject.c_str();
  const char passes[3] = {'%', '#', ' '};  // '%' first: existing escapes are escaped again
  for (int i = 0; i < 3; ++i) {
    if (EscapeChar(input, escaped[i], kEscapeBufferSize, passes[i]) == 0 && *input) return tooLong();
    input = escaped[i];
  }
  char request[kRequestBufferSize];
  int requestLength = std::snprintf(request, sizeof request, "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n", escaped[2],
                                    ansiHost.c_str());
  if (requestLength < 0 || static_cast<std::size_t>(requestLength) >= sizeof request) return tooLong();
  const uint32_t sentAt = platform::tickCount();
  // A failed send shows up as a failed receive.
  (void)::send(fd, request, static_cast<std::size_t>(requestLength), MSG_NOSIGNAL);

  if (useWatchdog) {
    lastActivity_ = platform::tickCount();
    watchdogStop_ = 0;
    try {
      watchdogThread_ = std::jthread([this](std::stop_token stop) { RunWatchdog(stop); });
    } catch (const std::system_error&) {
      trace.Trace("failed@watchdog thread@%s", shownUrl.c_str());  // the fetch goes on unwatched
    }
  }
  bool result = ReceiveLoop(fd, buffer, shownUrl, sentAt, trace);
  if (watchdogThread_.joinable()) {
    watchdogStop_ = 1;
    watchdogThread_.request_stop();
    watchdogThread_.join();
  }
  return result;
}

bool HttpDownloader::ReceiveLoop(int fd, ByteBuffer& buffer, const std::string& shownUrl, uint32_t sentAt,
                                 TraceFile& trace) {
  bool result = false;
  bool headerDone = false;
  ByteBuffer header;
  // Fails the fetch when a body would no longer fit the counters or the memory.
  auto fits = [&](uint64_t held, uint32_t more) {
    if (held + more <= bodyLimit_) return true;
    SetErrorText("下载文件太大.");
    trace.Trace("failed@body larger than %u bytes@%s", bodyLimit_, shownUrl.c_str());
    return false;
  };
  auto bodyFits = [&](uint32_t more) { return fits(static_cast<uint32_t>(received_.load()), more); };
  auto outOfMemory = [&] {
    SetErrorText("内存不足.");
    trace.Trace("failed@out of memory@%s", shownUrl.c_str());
    return false;
  };
  if (!header.Reserve(kChunkSize)) return outOfMemory();
  uint8_t chunk[kChunkSize];
  HeadEndSearch headEnd;
  // For a large announced body: one block for all of it, faulted in ahead of the receive.
  std::optional<BodyPrefaulter> prefaulter;
  uint64_t preparedEnd = 0;
  // A server that accepts and never answers would hold the run (and its guard) for ever: a
  // receive that hears nothing for kReceiveTimeoutMs of the platform clock fails the attempt.
  uint32_t lastHeard = sentAt;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    int ready = ::poll(&readable, 1, kReceivePollMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (platform::tickCount() - lastHeard < kReceiveTimeoutMs) continue;
      SetErrorText("接收数据超时.");
      trace.Trace("failed@no data for %u ms@%s", kReceiveTimeoutMs, shownUrl.c_str());
      return false;
    }
    // The header comes in chunks of 4096 bytes; the body is received straight into `buffer`,
    // which ends up exactly as if each piece had been appended.
    uint8_t* into = chunk;
    std::size_t room = sizeof chunk;
    if (headerDone) {
      // More than announced is coming: the block may move, so the prefaulter must stop first.
      if (prefaulter && uint64_t{buffer.length()} + kBodyReceiveSize > preparedEnd) prefaulter.reset();
      into = buffer.Space(kBodyReceiveSize);
      if (!into) return outOfMemory();
      room = kBodyReceiveSize;
    }
    ssize_t n = ::recv(fd, into, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Only an orderly close ends a body without a length; a reset cut it short.
      errorCode_ = kInterruptedCode;
      SetErrorText("连接中断");
      trace.Trace("failed@recv@%s", shownUrl.c_str());
      return false;
    }
    if (n == 0) break;
    lastActivity_ = platform::tickCount();
    lastHeard = lastActivity_.load();
    const uint32_t size = static_cast<uint32_t>(n);
    if (headerDone) {
      if (!bodyFits(size)) return false;
      if (!buffer.Commit(size)) return outOfMemory();
      received_ += static_cast<int32_t>(size);
      if (prefaulter) prefaulter->advance(buffer.data() + buffer.length());
      continue;
    }
    if (!fits(header.length(), size)) return false;
    if (!header.Append(chunk, size) || !header.Reserve(kChunkSize)) return outOfMemory();
    std::string_view bytes(reinterpret_cast<const char*>(header.data()), header.length());
    const std::size_t headerEnd = headEnd.find(bytes);
    if (headerEnd == std::string_view::npos) {
      if (header.length() > kMaxHeaderBytes) {
        // A server that never sends the blank line would otherwise grow the header for ever.
        SetErrorText("下载文件太大.");
        trace.Trace("failed@header larger than %zu bytes@%s", kMaxHeaderBytes, shownUrl.c_str());
        return false;
      }
      continue;
    }
    if (headerEnd >= header.length()) continue;  // wait for the first body byte
    if (!ProcessHeader(header.data(), headerEnd, trace)) return false;
    const uint32_t first = header.length() - static_cast<uint32_t>(headerEnd);
    if (!bodyFits(first)) return false;
    if (!buffer.Append(header.data() + headerEnd, first)) return outOfMemory();
    received_ = static_cast<int32_t>(first);
    header.Clear();
    result = true;
    headerDone = true;
    const int64_t missing = int64_t{total_.load()} - received_.load();
    if (total_.load() >= kPrefaultFrom && missing > 0 && missing <= bodyLimit_) {
      const uint32_t want = static_cast<uint32_t>(missing) + kBodyReceiveSize;
      if (const uint8_t* place = buffer.Space(want)) {
        preparedEnd = uint64_t{buffer.length()} + want;
        try {
          prefaulter.emplace(place, place + missing);
        } catch (const std::system_error&) {
          // No thread to spare: the pages are faulted in by the receive itself.
        }
      }
    }
  }
  return result;
}

bool HttpDownloader::ProcessHeader(const uint8_t* bytes, std::size_t size, TraceFile& trace) {
  const ResponseHead head = parseResponseHead(std::string_view(reinterpret_cast<const char*>(bytes), size));
  if (!head.accepted) {
    errorCode_ = head.status;
    SetErrorText(platform::fromAnsi(head.reason));
    trace.Trace("nResponse=%d", head.status);
    return false;
  }
  total_ = head.contentLength;
  return true;
}

void HttpDownloader::RunWatchdog(std::stop_token stop) {
  while (!watchdogStop_.load()) {
    platform::sleepFor(kWatchdogPollMs, stop);
    if (watchdogStop_.load()) break;
    uint32_t now = platform::tickCount();
    uint32_t last = lastActivity_.load();
    // The difference stays right when the tick count wraps between the two readings.
    if (now - last > kWatchdogLimitMs) {
      TraceFile trace;
      trace.Trace("下载线程超时，关闭。TickNow=%d;TickLast=%d;sub=%d", static_cast<int>(now), static_cast<int>(last),
                  static_cast<int>(now - last));
      ShutdownSocket();
      return;
    }
  }
}

}  // namespace kwoupgrade
