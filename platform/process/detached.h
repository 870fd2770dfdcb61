// Starting a program that must outlive this process and every process above it: the program
// that hosts us may be about to be killed, and whatever it started as its children or in its
// session goes down with it. The program started here is nobody's child here (an intermediate
// process starts it and ends at once, so init or the nearest subreaper adopts it), leads a
// session of its own, has this process's environment, default signal handling, /dev/null as
// its standard input and output, and no other descriptor but, when asked for, a channel back
// to the starter on descriptor 3.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::process {

// The descriptor on which a program started with a report channel finds it.
inline constexpr int kStarterReportDescriptor = 3;

class DetachedProgram {
 public:
  // Starts argv[0] (an absolute path) with the arguments argv[1..]. Returns once the program
  // has been executed, or has failed to be: started() says which, error() gives the errno
  // (ENOENT for a missing file, EACCES, ...).
  static DetachedProgram start(const std::vector<std::string>& argv, bool withReport);

  DetachedProgram() = default;
  ~DetachedProgram();
  DetachedProgram(DetachedProgram&& other) noexcept;
  DetachedProgram& operator=(DetachedProgram&& other) noexcept;
  DetachedProgram(const DetachedProgram&) = delete;
  DetachedProgram& operator=(const DetachedProgram&) = delete;

  bool started() const { return pid_ > 0 && error_ == 0; }
  int error() const { return error_; }
  pid_t pid() const { return pid_; }

  // Waits for the program's report: the text it sent before its first line feed. nullopt when
  // it ended or closed the channel without one, when it was started without a channel, or as
  // soon as `stop` is requested. Looks at the stop request every 50 ms of real time.
  std::optional<std::string> waitForReport(std::stop_token stop);

 private:
  pid_t pid_ = -1;
  int error_ = 0;
  int report_ = -1;
};

// In a program started with a report channel: sends `line` and a line feed to the starter.
// False when there is no channel or the starter is gone (never a SIGPIPE).
bool reportToStarter(const std::string& line);

}  // namespace platform::process
