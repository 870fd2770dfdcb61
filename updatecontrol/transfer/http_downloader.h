// HttpDownloader: the update control's own HTTP/1.0 client. One download at a time; the whole
// body is collected in memory and written to the local file in one piece when it is complete.
// A failed attempt is repeated, five attempts in all, ten seconds apart. Another thread may
// read the progress counters and abort the open connection while a download runs.
//
// Own it through std::shared_ptr when a worker thread runs the download: the worker may
// outlive the object that asked it to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "updatecontrol/transfer/byte_buffer.h"

namespace kwoupgrade {

class TraceFile;

class HttpDownloader {
 public:
  static constexpr int kAttempts = 5;
  static constexpr uint32_t kRetryPauseMs = 10000;
  static constexpr uint32_t kWatchdogPollMs = 100;
  static constexpr uint32_t kWatchdogLimitMs = 300000;
  static constexpr uint32_t kReceiveTimeoutMs = 60000;    // a receive that hears nothing fails
  static constexpr int kReceivePollMs = 100;               // how often a silent receive looks at the clock
  static constexpr std::size_t kChunkSize = 4096;         // receives until the header is read
  static constexpr std::size_t kMaxHeaderBytes = 65536;   // a header that never ends fails here
  static constexpr uint32_t kBodyReceiveSize = 262144;    // receives of the body, in place
  static constexpr int32_t kPrefaultFrom = 2 << 20;       // announced bodies faulted in ahead
  static constexpr std::size_t kObjectBufferSize = 1024;   // object in the ANSI code page
  static constexpr std::size_t kEscapeBufferSize = 3072;   // each escaping pass
  static constexpr std::size_t kRequestBufferSize = 1024;  // the complete request

  HttpDownloader();
  virtual ~HttpDownloader();
  HttpDownloader(const HttpDownloader&) = delete;
  HttpDownloader& operator=(const HttpDownloader&) = delete;

  // Fetches `url` into the file `localPath` (created or emptied), up to five attempts. True
  // when the file was written. A stop request ends the download: the running attempt is
  // aborted (as by Abort), the pause is cut short, no further attempt is made and no file is
  // written.
  bool Download(const std::string& url, const std::string& localPath, bool useWatchdog,
                std::stop_token stop = {});
  // One attempt; appends the response body to `buffer`. True when a response with a status
  // from 200 to 399 (or none) was received completely.
  bool Fetch(const std::string& url, ByteBuffer& buffer, bool useWatchdog);
  // The counters of the running or last fetch; leaves the outputs alone before the first.
  void GetProgress(int32_t& total, int32_t& received) const;
  // Breaks the connection of the running fetch, if any; its receive returns at once.
  void Abort();

  // Copies the terminated `source` to `destination`, writing each `byte` as '%' and two
  // upper-case hex digits. Returns the output length; 0 with nothing written when a pointer is
  // null or `capacity` is below three times the source length plus one.
  static int EscapeChar(const char* source, char* destination, std::size_t capacity, char byte);

  // The URL and target of the download under way ("" between downloads), for display.
  std::string GetUrl() const;
  std::string GetLocalPath() const;
  // Text and code of the last failure.
  std::string GetErrorText() const;
  int32_t GetErrorCode() const { return errorCode_.load(); }
  bool IsBusy() const { return busy_.load() != 0; }
  // The descriptor of the running fetch's connection, -1 when none (for tests).
  int GetSocket() const { return socket_.load(); }

  // Lowers the largest body a fetch accepts (default: what the signed 32-bit counters hold),
  // so tests can reach the limit without gigabytes of data.
  void SetBodyLimitForTesting(uint32_t limit) { bodyLimit_ = limit; }

 protected:
  // Steps between the guard and the clean-up of one fetch; true when a header was accepted.
  bool Transfer(const std::string& url, ByteBuffer& buffer, bool useWatchdog, TraceFile& trace);
  // Looks at the header lines; false when the status fails the fetch.
  bool ProcessHeader(const uint8_t* bytes, std::size_t size, TraceFile& trace);
  // `sentAt`: the tick count when the request went out, from which silence is counted.
  bool ReceiveLoop(int fd, ByteBuffer& buffer, const std::string& displayUrl, uint32_t sentAt, TraceFile& trace);
  void RunWatchdog(std::stop_token stop);
  void ShutdownSocket();
  void StoreSocket(int fd);
  bool SocketShut();
  void CloseSocket();
  void SetErrorText(std::string text);

  // Fields of the downloader; the ones other threads read are atomic.
  mutable std::mutex textLock_;  // guards the three strings
  std::string url_;
  std::string localPath_;
  std::string errorText_;
  std::atomic<int32_t> busy_{0};
  std::atomic<int32_t> errorCode_{0};
  std::atomic<int32_t> total_{0};
  std::atomic<int32_t> received_{0};
  std::atomic<int32_t> watchdogStop_{0};
  std::atomic<int> socket_{-1};
  std::atomic<uint32_t> lastActivity_{0};
  std::jthread watchdogThread_;
  std::atomic<int32_t> started_{0};

  // Taken while the descriptor in `socket_` is shut down or given up, so that a shutdown from
  // another thread never reaches a number the system has handed out again.
  std::mutex socketLock_;
  bool socketShut_ = false;  // the connection in `socket_` was broken off (guarded by socketLock_)
  uint32_t bodyLimit_ = INT32_MAX;
};

}  // namespace kwoupgrade
