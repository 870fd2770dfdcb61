#include "platform/ini/ini_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace platform::ini::detail {
namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

// One block buffer per thread: a lookup (done on every trace object) allocates nothing
// after the first. On the heap, not in thread-local storage, which is scarce for a library
// loaded at run time.
char* blockBuffer() {
  thread_local std::unique_ptr<char[]> buffer;
  if (!buffer) buffer.reset(new char[kBlockBytes]);
  return buffer.get();
}

std::size_t readSome(int fd, char* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;  // a read error ends the file
  }
}

}  // namespace

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileReader::open(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char* buf = blockBuffer();
  std::size_t n = readSome(fd_, buf, kBlockBytes);
  first_ = std::string_view(buf, n);
  if (first_.starts_with(kUtf16leBom)) {
    encoding_ = Encoding::Utf16le;
    first_.remove_prefix(kUtf16leBom.size());
  } else if (first_.starts_with(kUtf8Bom)) {
    first_.remove_prefix(kUtf8Bom.size());
  }
  if (first_.empty() && n > 0) first_ = nextBlock();
  return true;
}

std::string_view FileReader::nextBlock() {
  if (!first_.empty()) {
    std::string_view b = first_;
    first_ = {};
    return b;
  }
  char* buf = blockBuffer();
  return std::string_view(buf, readSome(fd_, buf, kBlockBytes));
}

template <class Ch>
bool LineSource<Ch>::fill() {
  std::string_view bytes = reader_.nextBlock();
  if constexpr (sizeof(Ch) == 1) {
    block_ = bytes;
  } else {
    units_.clear();
    std::size_t i = 0;
    if (!oddByte_.empty() && !bytes.empty()) {
      units_.push_back(static_cast<char16_t>(static_cast<unsigned char>(oddByte_[0]) |
                                             static_cast<unsigned char>(bytes[0]) << 8));
      oddByte_.clear();
      i = 1;
    }
    for (; i + 1 < bytes.size(); i += 2)
      units_.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    if (i < bytes.size()) oddByte_.assign(1, bytes[i]);  // a half unit at the end is dropped
    block_ = units_;
    if (block_.empty() && !bytes.empty()) return fill();
  }
  pos_ = 0;
  lfKnown_ = false;
  return !block_.empty();
}

template <class Ch>
std::size_t LineSource<Ch>::findEnd() {
  constexpr std::size_t npos = std::basic_string_view<Ch>::npos;
  if constexpr (sizeof(Ch) == 1) {
    // A file of lone CRs must not make every line search the rest of the block for an LF.
    if (!lfKnown_ || (nextLf_ != npos && nextLf_ < pos_)) {
      const void* p = std::memchr(block_.data() + pos_, '\n', block_.size() - pos_);
      nextLf_ = p ? static_cast<std::size_t>(static_cast<const char*>(p) - block_.data()) : npos;
      lfKnown_ = true;
    }
    std::size_t limit = nextLf_ == npos ? block_.size() : nextLf_;
    const void* cr = std::memchr(block_.data() + pos_, '\r', limit - pos_);
    if (cr) return static_cast<std::size_t>(static_cast<const char*>(cr) - block_.data());
    return nextLf_;
  } else {
    for (std::size_t i = pos_; i < block_.size(); ++i)
      if (block_[i] == u'\n' || block_[i] == u'\r') return i;
    return npos;
  }
}

template <class Ch>
bool LineSource<Ch>::next(std::basic_string_view<Ch>& line) {
  constexpr std::size_t npos = std::basic_string_view<Ch>::npos;
  carry_.clear();
  bool partial = false;
  for (;;) {
    if (pos_ >= block_.size()) {
      if (!fill()) {
        if (!partial) return false;
        line = carry_;
        return true;
      }
    }
    if (skipLf_) {
      skipLf_ = false;
      if (block_[pos_] == '\n') {
        ++pos_;
        continue;
      }
    }
    std::size_t end = findEnd();
    std::size_t stop = end == npos ? block_.size() : end;
    if (end != npos && !partial) {
      line = block_.substr(pos_, end - pos_);
    } else {
      std::size_t room = kMaxLineUnits + 1 - carry_.size();
      carry_.append(block_.substr(pos_, std::min(room, stop - pos_)));
      partial = true;
      line = carry_;
    }
    pos_ = stop;
    if (end == npos) continue;
    skipLf_ = block_[end] == '\r';
    pos_ = end + 1;
    return true;
  }
}

template class LineSource<char>;
template class LineSource<char16_t>;

}  // namespace platform::ini::detail
