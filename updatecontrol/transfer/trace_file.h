// CTraceFile: the update control's one failure log, a text file beside the host program,
// written only while the switch file beside it says [Log] Log=<nonzero>. One short-lived
// object per function that writes; each line is flushed as it is written.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CTraceFile {
 public:
  explicit CTraceFile(const char* fileName = nullptr, bool append = true, int maxSize = 2000000,
                      const char* moduleName = nullptr);
  ~CTraceFile();
  CTraceFile(const CTraceFile&) = delete;
  CTraceFile& operator=(const CTraceFile&) = delete;

  // printf-style, UTF-8 format and arguments; one line "DD:HH:MM:SS:mmm \t<message>" in code
  // page 936, ending with CR LF.
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // The trace file name the defaults lead to, and its switch file (for tools and tests).
  static std::string defaultTraceFileName();

 private:
  std::FILE* file_ = nullptr;
  int maxSize_;
  std::mutex lock_;
  std::string path_;
};
