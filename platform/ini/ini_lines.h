// Splitting a private-profile file into lines. Internal to platform/ini.
//
// Lines end at CR LF, LF or a lone CR. Readers stream the file in blocks and stop as soon as
// they know their answer, so a lookup near the top of a huge file reads little of it; writers
// hold the whole (small) file and need the offsets of each line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ini/ini_syntax.h"

namespace platform::ini::detail {

enum class Encoding { Ansi, Utf16le };

// Byte-order marks: UTF-16LE is honoured; a UTF-8 mark is passed over (the bytes after it
// are still code page 936 text), so that it does not hide a section header on the first line.
inline constexpr std::string_view kUtf16leBom = "\xFF\xFE";
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Reads a regular file in blocks. Anything else (missing file, folder, device, FIFO) fails
// to open, so lookups in it give their default at once instead of blocking.
class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  bool open(const std::string& path);
  Encoding encoding() const { return encoding_; }
  // The next block of the file's text (the byte-order mark left out); empty at the end.
  std::string_view nextBlock();

 private:
  int fd_ = -1;
  Encoding encoding_ = Encoding::Ansi;
  std::string_view first_;  // the first block, read by open() to look for a byte-order mark
};

// The lines of a file in order. A line view stays valid until the next call.
template <class Ch>
class LineSource {
 public:
  using Unit = Ch;
  explicit LineSource(FileReader& reader) : reader_(reader) {}
  bool next(std::basic_string_view<Ch>& line);

 private:
  bool fill();
  std::size_t findEnd();

  FileReader& reader_;
  std::basic_string_view<Ch> block_;
  std::size_t pos_ = 0;
  std::size_t nextLf_ = 0;     // char files: the next LF at or after pos_ (npos: none in the block)
  bool lfKnown_ = false;
  bool skipLf_ = false;        // the last line ended in CR: an LF right after it belongs to it
  std::basic_string<Ch> carry_;  // a line that spans blocks, kept up to kMaxLineUnits + 1 units
  std::u16string units_;       // UTF-16 files: the block as units
  std::string oddByte_;        // UTF-16 files: a byte left over from the previous block
};

extern template class LineSource<char>;
extern template class LineSource<char16_t>;

// Calls fn(begin, end, next) for each line of `text` from `start`: [begin, end) is the line
// without its terminator, `next` where the following line starts. Stops when fn returns false.
template <class Ch, class Fn>
void forEachLine(std::basic_string_view<Ch> text, std::size_t start, Fn&& fn) {
  std::size_t i = start;
  while (i < text.size()) {
    std::size_t e = i;
    while (e < text.size() && text[e] != '\n' && text[e] != '\r') ++e;
    std::size_t next = e;
    if (next < text.size()) {
      if (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ++next;
      ++next;
    }
    if (!fn(i, e, next)) return;
    i = next;
  }
}

}  // namespace platform::ini::detail
