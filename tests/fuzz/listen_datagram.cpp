// What kwoadm listen prints of a datagram (tools/kwoadm/datagram_text), from anyone on the
// machine: always one line of valid UTF-8 that can be read back to the record's text; and a
// record enciphered as the control sends it deciphers to its text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "platform/text/text.h"
#include "support/fuzz_check.h"
#include "tools/kwoadm/datagram_text.h"
#include "updatecontrol/transfer/record_cipher.h"

namespace {

int hexValue(char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 10 : (c >= '0' && c <= '9' ? c - '0' : -1); }

// Reverses the escapes of a printed record; checks that only the printed escapes appear.
std::string unescaped(const std::string& printed) {
  std::string out;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\\') {
      out += printed[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < printed.size());
    const char kind = printed[++i];
    if (kind == 't') {
      out += '\t';
    } else if (kind == '\\') {
      out += '\\';
    } else {
      FUZZ_CHECK(kind == 'x' && i + 2 < printed.size());
      const int hi = hexValue(printed[i + 1]), lo = hexValue(printed[i + 2]);
      FUZZ_CHECK(hi >= 0 && lo >= 0);
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    }
  }
  return out;
}

void checkPrinted(const std::string& record) {
  const std::string printed = kwoadm::printableRecord(record);
  FUZZ_CHECK(fuzzsupport::validUtf8(printed));
  for (unsigned char c : printed) FUZZ_CHECK(c >= 0x20 && c != 0x7F);  // one line, no tab
  FUZZ_CHECK(unescaped(printed) == platform::fromAnsi(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::vector<uint8_t> datagram(data, data + size);
  // A usage record is printed as it came; a telemetry record deciphered first.
  checkPrinted(std::string(fuzzsupport::bytesOf(data, size)));
  const std::string deciphered = kwoadm::decipherTelemetryText(datagram);
  FUZZ_CHECK(deciphered.size() <= size / 8 * 8);
  FUZZ_CHECK(deciphered.find('\0') == std::string::npos);
  checkPrinted(deciphered);

  // A record as the control sends it: its text, zero-filled to whole blocks, enciphered.
  FuzzedDataProvider input(data, size);
  std::string text = input.ConsumeRandomLengthString(kwoupgrade::recordcipher::kDatagramSize - 1);
  text = text.substr(0, text.find('\0'));
  std::vector<uint8_t> plain(text.begin(), text.end());
  plain.resize((text.size() / 8 + 1) * 8, 0);
  std::vector<uint8_t> sent(plain.size());
  kwoupgrade::recordcipher::encipherRecord(kwoupgrade::recordcipher::makeRecordKey(), plain.data(), sent.data(),
                                           plain.size());
  FUZZ_CHECK(kwoadm::decipherTelemetryText(sent) == text);
  return 0;
}
