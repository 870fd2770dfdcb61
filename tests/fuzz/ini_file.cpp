// The INI reader and writer (platform/ini) on any file: code page 936 text, or UTF-16LE with
// its byte-order mark. Reads stay within the Windows buffers and give valid UTF-8; a write of
// a value that the file's encoding holds reads back as written and leaves other keys alone.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "support/fuzz_check.h"

namespace {

constexpr std::size_t kMaxValueChars = 259;
constexpr std::size_t kSectionBufferChars = 65536;

// The blanks the INI functions take off names and values.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether `text` survives the file's encoding unchanged.
bool encodable(const std::string& text, bool utf16) {
  if (!fuzzsupport::validUtf8(text)) return false;
  return utf16 ? platform::fromUtf16(platform::toUtf16(text)) == text
               : platform::fromAnsi(platform::toAnsi(text)) == text;
}

void checkReadValue(const std::string& value) {
  FUZZ_CHECK(fuzzsupport::validUtf8(value));
  FUZZ_CHECK(platform::utf8Length(value) <= kMaxValueChars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const int form = input.ConsumeIntegralInRange(0, 2);
  const std::string section = input.ConsumeRandomLengthString(64);
  const std::string key = input.ConsumeRandomLengthString(64);
  const std::string otherKey = input.ConsumeRandomLengthString(64);
  const std::string value = input.ConsumeRandomLengthString(300);
  std::string file = input.ConsumeRemainingBytesAsString();
  // Both encodings are reached from any seed: a UTF-16 or UTF-8 byte-order mark may be put first.
  if (form == 1) file.insert(0, "\xFF\xFE");
  if (form == 2) file.insert(0, "\xEF\xBB\xBF");
  const bool utf16 = file.size() >= 2 && file[0] == '\xFF' && file[1] == '\xFE';

  const std::string path = fuzzsupport::scratchFolder() + "fuzz.ini";
  fuzzsupport::writeBytes(path, file);

  // Reading.
  const std::string before = platform::ini::readString(path, section, key, "-");
  checkReadValue(before);
  const std::string otherBefore = platform::ini::readString(path, section, otherKey, "-");
  checkReadValue(otherBefore);
  std::size_t bufferUsed = 1;
  for (const std::string& line : platform::ini::readSectionLines(path, section)) {
    FUZZ_CHECK(fuzzsupport::validUtf8(line));
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos);
    bufferUsed += platform::utf8Length(line) + 1;
  }
  FUZZ_CHECK(bufferUsed <= kSectionBufferChars);
  (void)platform::ini::readInt(path, section, key, 7);  // for the sanitizers: no property of its own

  // Writing: a value the encoding holds, without blanks or quotes around it and short enough
  // for the reader's buffer, reads back exactly.
  const bool written = platform::ini::writeString(path, section, key, value);
  const std::string_view wantedKey = trimmed(key);
  const bool writableKey = !wantedKey.empty() && wantedKey.find('=') == std::string_view::npos &&
                           wantedKey.front() != ';' && wantedKey.front() != '[' &&
                           wantedKey.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  const bool writableText = trimmed(section).find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos &&
                            value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
  if (writableKey && writableText) FUZZ_CHECK(written);
  if (!written) return 0;

  const std::string after = platform::ini::readString(path, section, key, "-");
  checkReadValue(after);
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'');
  if (encodable(section, utf16) && encodable(std::string(key), utf16) && encodable(value, utf16) && !quoted &&
      trimmed(value) == value && platform::utf8Length(value) <= kMaxValueChars) {
    FUZZ_CHECK(after == value);
    // Every other key keeps its value.
    if (!platform::equalsIgnoreCase(trimmed(otherKey), wantedKey) && encodable(otherKey, utf16))
      FUZZ_CHECK(platform::ini::readString(path, section, otherKey, "-") == otherBefore);
  }

  // Deleting the key takes out its line (the first of that name) and nothing else.
  const std::vector<std::string> linesBefore = platform::ini::readSectionLines(path, section);
  if (!platform::ini::deleteKey(path, section, key)) return 0;
  if (!encodable(section, utf16) || !encodable(key, utf16) || bufferUsed + 2 * value.size() + key.size() > 60000)
    return 0;
  const std::vector<std::string> linesAfter = platform::ini::readSectionLines(path, section);
  FUZZ_CHECK(linesAfter.size() + 1 == linesBefore.size());
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < linesAfter.size(); ++i) {
    if (linesAfter[i] != linesBefore[i + skipped]) ++skipped;
    FUZZ_CHECK(skipped <= 1 && linesAfter[i] == linesBefore[i + skipped]);
  }
  return 0;
}
