/*
 * Shortens a UTF-8 title by measuring each character's size after conversion to the ANSI code
 * page. It keeps whole characters while the running byte total stays within kTitleCaptionBytes.
 */
#include "gamebox/core/title_cut.h"

#include "platform/text/text.h"

namespace plumo {
namespace {

std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts alone
}

}  // namespace

std::string CutTitle(std::string_view title) {
  if (platform::toAnsi(title).size() <= kTitleCaptionBytes) return std::string(title);
  std::size_t bytes = 0;
  std::size_t end = 0;
  while (end < title.size()) {
    std::size_t len = utf8SequenceLength(static_cast<unsigned char>(title[end]));
    // A lead byte promising more bytes than remain is cut to the rest of the string, so substr
    // never reaches past the end.
    if (end + len > title.size()) len = title.size() - end;
    std::size_t ansi = platform::toAnsi(title.substr(end, len)).size();
    // Stops at the first character that would overflow. A two-byte character at bytes 30-31 is
    // dropped whole, leaving 29 bytes.
    if (bytes + ansi > kTitleCaptionBytes) break;
    bytes += ansi;
    end += len;
  }
  return std::string(title.substr(0, end)) + "...";
}

}  // namespace plumo
