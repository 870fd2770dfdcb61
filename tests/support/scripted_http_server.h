// A loopback TCP server that answers each connection with exact bytes from a script: chunks
// sent one by one, pauses the test ends by opening a gate, a stall until told, an early or an
// abortive close. It records what each connection sent before the script ran (the request).
// Used wherever a test needs a response no real server gives (a 302 with a body, a missing
// length, a short body, a stall).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testsupport {

class ServerScript {
 public:
  struct Step {
    enum Kind { Send, Gate, PauseMs, Close, Reset } kind;
    std::string text;  // bytes to send, or the gate's name
    int ms = 0;
  };

  // One send() of exactly these bytes.
  ServerScript& send(std::string bytes);
  // The bytes in sends of `piece` bytes each.
  ServerScript& sendInPieces(std::string_view bytes, std::size_t piece);
  // Waits until the test opens `gate` (or the server stops). A gate that is open stays open.
  ServerScript& waitFor(std::string gate);
  // Waits a short real time (lets the client read what was sent so far).
  ServerScript& pauseMs(int ms);
  // Closes the connection here (the script's end closes it too).
  ServerScript& close();
  // Ends the connection with a reset (RST) instead of an orderly close.
  ServerScript& reset();
  // Starts the script at once instead of first reading the request head.
  ServerScript& withoutReadingRequest();

  const std::vector<Step>& steps() const { return steps_; }
  bool readsRequest() const { return readRequest_; }

 private:
  std::vector<Step> steps_;
  bool readRequest_ = true;
};

// A whole response: status line, the given header lines (each without CR LF) and the body.
std::string httpResponse(std::string_view statusLine, const std::vector<std::string>& headerLines,
                         std::string_view body);

class ScriptedHttpServer {
 public:
  // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
  std::string url(std::string_view pathAndQuery) const;

  // The script of the next connection not yet given one, in order of arrival.
  void expect(ServerScript script);
  // The script for connections beyond the expected ones (default: close at once).
  void setFallback(ServerScript script);

  // What each connection sent before its script started (up to and including the first blank
  // line), in order of arrival; "" for a connection whose script skips the request.
  std::vector<std::string> requests() const;
  std::size_t connections() const;
  // Waits (real time, bounded) until `n` connections were accepted / `n` scripts finished.
  bool waitForConnections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool waitForFinished(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  void open(const std::string& gate);
  // Waits (real time, bounded) until a connection has reached `gate` and sent everything
  // before it.
  bool waitUntilAt(const std::string& gate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Closes the listener and every connection, opens every gate and joins all threads.
  void stop();

 private:
  void acceptLoop();
  void serve(int fd, std::size_t index, ServerScript script);

  int listenFd_ = -1;
  int wakePipe_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex m_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<ServerScript> expected_;
  std::size_t nextExpected_ = 0;
  ServerScript fallback_;
  std::vector<std::string> requests_;
  std::size_t finished_ = 0;
  std::set<std::string> openGates_;
  std::map<std::string, int> arrivals_;
  std::set<int> liveFds_;
  std::vector<std::thread> workers_;
};

}  // namespace testsupport
