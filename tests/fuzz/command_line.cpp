// The Windows command-line split (platform/process/command_line) that program starts go
// through: arguments quoted by quoteArgument come back unchanged, and the words of any command
// line, written out again, split into the same words.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "platform/process/command_line.h"
#include "support/fuzz_check.h"

namespace {

using platform::process::quoteArgument;
using platform::process::splitCommandLine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);

  // Arguments of our own, quoted: the split gives them back.
  std::vector<std::string> words{"C:\\Program Files\\game.exe"};
  for (int n = input.ConsumeIntegralInRange(0, 4); n > 0; --n) words.push_back(input.ConsumeRandomLengthString(40));
  std::string line = "\"" + words[0] + "\"";
  for (std::size_t i = 1; i < words.size(); ++i) line += " " + quoteArgument(words[i]);
  FUZZ_CHECK(splitCommandLine(line) == words);

  // Any command line: its words written out again split the same.
  const std::string any = input.ConsumeRemainingBytesAsString();
  const std::vector<std::string> split = splitCommandLine(any);
  if (split.empty()) return 0;
  const std::string& program = split[0];
  // A program name holding '"' cannot be written in either form; an empty one only quoted.
  if (program.find('"') != std::string::npos) return 0;
  std::string again = "\"" + program + "\"";
  for (std::size_t i = 1; i < split.size(); ++i) again += " " + quoteArgument(split[i]);
  FUZZ_CHECK(splitCommandLine(again) == split);
  return 0;
}
