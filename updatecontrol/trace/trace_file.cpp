#include "updatecontrol/trace/trace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/ini/ini.h"
#include "platform/process/module_path.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"

namespace kwoupgrade {

namespace {

constexpr std::size_t kMaxMessageChars = 4095;  // the message buffer holds 4096 characters

bool isSeparator(char c) { return c == '/' || c == '\\'; }

std::size_t lastSegmentStart(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    if (isSeparator(path[i - 1])) return i;
  }
  return 0;
}

// Replaces the extension of the last path segment; a dot in a folder name does not count, and
// a name without one gets the extension appended.
std::string withExtension(const std::string& path, const char* extension) {
  std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && dot >= lastSegmentStart(path)) return path.substr(0, dot + 1) + extension;
  return path + "." + extension;
}

std::string fallbackTraceFile() { return platform::tempFolder() + "wendle.log"; }

std::string formatMessage(const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<std::size_t>(n) < sizeof small) {
    out.assign(small, static_cast<std::size_t>(n));
  } else {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

// Writes all of `bytes` with as few write() calls as the kernel allows: with O_APPEND each
// call lands whole at the end of the file, whoever else is appending.
void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // tracing never reports errors
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string TraceFile::traceFileNameFor(const std::string& modulePath, const char* fileName) {
  if (fileName && *fileName) {
    if (fileName[0] == '/') return fileName;
    // A relative name goes into the module's folder.
    std::size_t folderEnd = lastSegmentStart(modulePath);
    if (folderEnd == 0) return fallbackTraceFile();
    return modulePath.substr(0, folderEnd) + fileName;
  }
  if (modulePath.empty() || lastSegmentStart(modulePath) == modulePath.size()) return fallbackTraceFile();
  return withExtension(modulePath, "log");
}

std::string TraceFile::switchFileFor(const std::string& traceFile) { return withExtension(traceFile, "ini"); }

std::string TraceFile::defaultTraceFileName() { return traceFileNameFor(platform::executablePath(), nullptr); }

TraceFile::TraceFile(const char* fileName, bool append, int maxSize, const char* moduleName) : maxSize_(maxSize) {
  path_ = traceFileNameFor(moduleName ? std::string(moduleName) : platform::executablePath(), fileName);
  std::lock_guard<std::mutex> guard(lock_);
  // While tracing is off this lookup is all an object costs.
  if (platform::ini::readInt(switchFileFor(path_), "Log", "Log", 0) == 0) return;

  constexpr int kAppend = O_WRONLY | O_APPEND | O_CLOEXEC;
  int fd = append ? ::open(path_.c_str(), kAppend) : -1;  // "r+": the file must exist
  // "w". When appending, the file was missing a moment ago: if another writer has created it
  // since, its first lines are kept rather than emptied away again.
  if (fd < 0) fd = ::open(path_.c_str(), kAppend | O_CREAT | (append ? 0 : O_TRUNC), 0644);
  if (fd < 0) return;
  // The size limit is looked at here only; an oversized file starts again empty.
  struct stat st{};
  if (fstat(fd, &st) == 0 && st.st_size > maxSize_) {
    ::close(fd);
    fd = ::open(path_.c_str(), kAppend | O_CREAT | O_TRUNC, 0644);
  }
  fd_ = fd;
}

TraceFile::~TraceFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TraceFile::Trace(const char* format, ...) {
  if (fd_ < 0 || !format) return;
  std::lock_guard<std::mutex> guard(lock_);
  va_list args;
  va_start(args, format);
  std::string message = formatMessage(format, args);
  va_end(args);
  if (platform::utf8Length(message) > kMaxMessageChars) message = platform::utf8Prefix(message, kMaxMessageChars);

  platform::LocalTime t = platform::clock().localTime();
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d:%02d:%03d \t", t.day, t.hour, t.minute, t.second,
                t.millisecond);
  // The file is text to its readers: every line feed, the closing one included, becomes CR LF.
  std::string line = stamp;
  line.reserve(line.size() + message.size() + 2);
  for (char c : message) {
    if (c == '\n') line += '\r';
    line += c;
  }
  line += "\r\n";
  writeAll(fd_, platform::toAnsi(line));
}

}  // namespace kwoupgrade
