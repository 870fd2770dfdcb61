// TraceFile: the update control's one failure log, a text file beside the host program,
// written only while the switch file beside it says [Log] Log=<nonzero>. One short-lived
// object per function that writes; each line is written out as it is made.
#pragma once

#include <mutex>
#include <string>

namespace kwoupgrade {

class TraceFile {
 public:
  explicit TraceFile(const char* fileName = nullptr, bool append = true, int maxSize = 2000000,
                      const char* moduleName = nullptr);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // printf-style, UTF-8 format and arguments; one line "DD:HH:MM:SS:mmm \t<message>" in code
  // page 936, ending with CR LF. Messages are cut to 4095 characters (whole characters).
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The trace file name the defaults lead to, and its switch file (for tools and tests).
  static std::string defaultTraceFileName();
  static std::string defaultSwitchFileName() { return switchFileFor(defaultTraceFileName()); }

  // The trace file for a module path and an optional file name: beside the module, named after
  // it with ".log"; `wendle.log` in the temporary folder when the module path is empty.
  static std::string traceFileNameFor(const std::string& modulePath, const char* fileName);
  // The switch file of a trace file: its extension replaced by "ini" (appended when it has none).
  static std::string switchFileFor(const std::string& traceFile);

 private:
  // Opened with O_APPEND and written with one write() per line, so lines from other objects,
  // threads and processes on the same file never split each other.
  int fd_ = -1;
  int maxSize_;
  std::mutex lock_;
  std::string path_;
};

}  // namespace kwoupgrade
