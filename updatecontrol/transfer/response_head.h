// The head of an HTTP response as the downloader reads it, apart from the socket: where the
// head ends in the bytes received so far, and what its status line and Content-Length say.
// The bytes come from any server on the path, so both work on whatever they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kwoupgrade {

// Finds the blank line that ends a response head in bytes that arrive piece by piece. Each
// call gets everything received so far; a search never starts again from the front.
class HeadEndSearch {
 public:
  // The offset just past "\r\n\r\n" in `received`, or npos when the head is not complete yet.
  std::size_t find(std::string_view received);

 private:
  std::size_t searchFrom_ = 0;
};

struct ResponseHead {
  bool accepted = true;       // false: a status line with a status outside 200..399 (or none)
  int32_t status = 0;         // the refusing status line's number (0 when it has none)
  std::string reason;         // the refusing line after its number (code page 936 bytes)
  int32_t contentLength = 0;  // "Content-Length:" as a decimal number; 0 when not announced
};

// Reads the head line by line up to its blank line or the first "Content-Length:" line; the
// first status line ("HTTP/1.0" or "HTTP/1.1") whose status is not 200..399 refuses the
// response. A line ends at its first CR and holds at most 511 bytes; words are separated by
// ' ', ',' and '='.
ResponseHead parseResponseHead(std::string_view head);

}  // namespace kwoupgrade
