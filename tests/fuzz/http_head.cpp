// The head of an HTTP response (updatecontrol/transfer/response_head), as any server on the
// path may send it. Found the same way whatever pieces it arrives in; a refused response
// carries a status outside 200..399; and a head built from known parts reads as built.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "support/fuzz_check.h"
#include "updatecontrol/transfer/response_head.h"

namespace {

using kwoupgrade::HeadEndSearch;
using kwoupgrade::parseResponseHead;
using kwoupgrade::ResponseHead;

// The head end found in `bytes` received in pieces of the given sizes.
std::size_t headEndInPieces(std::string_view bytes, FuzzedDataProvider& sizes) {
  HeadEndSearch search;
  for (std::size_t received = 0; received < bytes.size();) {
    received = std::min(bytes.size(), received + sizes.ConsumeIntegralInRange<std::size_t>(1, 4096));
    std::size_t end = search.find(bytes.substr(0, received));
    if (end != std::string_view::npos) return end;
  }
  return std::string_view::npos;
}

void checkHead(const ResponseHead& head) {
  if (!head.accepted) FUZZ_CHECK(head.status < 200 || head.status >= 400);
  if (head.accepted) FUZZ_CHECK(head.status == 0 && head.reason.empty());
  FUZZ_CHECK(head.reason.find_first_of("\r\n") == std::string::npos);
  FUZZ_CHECK(head.reason.size() < 512);
}

// A header line that is neither a status line nor Content-Length, nor ends the head.
std::string plainField(FuzzedDataProvider& input) {
  std::string line = input.ConsumeRandomLengthString(80);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = '_';
  return "X-" + line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string bytes = input.ConsumeRandomLengthString(8192);

  // Any bytes: the head end does not depend on how the bytes were cut.
  const std::size_t whole = HeadEndSearch().find(bytes);
  FUZZ_CHECK(headEndInPieces(bytes, input) == whole);
  if (whole != std::string_view::npos) {
    FUZZ_CHECK(whole >= 4 && whole <= bytes.size());
    FUZZ_CHECK(std::string_view(bytes).substr(whole - 4, 4) == "\r\n\r\n");
    FUZZ_CHECK(std::string_view(bytes).substr(0, whole - 4).find("\r\n\r\n") == std::string_view::npos);
    checkHead(parseResponseHead(std::string_view(bytes).substr(0, whole)));
  }
  checkHead(parseResponseHead(bytes));

  // A head made of a status line, plain fields and a Content-Length reads as made.
  const int status = input.ConsumeIntegralInRange(0, 999);
  const int32_t length = input.ConsumeIntegral<int32_t>();
  std::string head = std::string(input.ConsumeBool() ? "HTTP/1.1 " : "HTTP/1.0 ") + std::to_string(status) + " " +
                     plainField(input) + "\r\n";
  for (int fields = input.ConsumeIntegralInRange(0, 4); fields > 0; --fields) head += plainField(input) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  const ResponseHead made = parseResponseHead(head);
  FUZZ_CHECK(HeadEndSearch().find(head + "body") == head.size());
  FUZZ_CHECK(made.accepted == (status >= 200 && status < 400));
  if (made.accepted) FUZZ_CHECK(made.contentLength == length);
  if (!made.accepted) FUZZ_CHECK(made.status == status);
  return 0;
}
