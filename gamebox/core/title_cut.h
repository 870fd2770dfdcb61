// Tab captions made from page titles: the caption holds at most 30 bytes of the title in code
// page 936, followed by "..." when the title was longer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plumo {

inline constexpr std::size_t kTitleCaptionBytes = 30;

// TITLE (UTF-8) as a tab caption (UTF-8). A title of at most 30 code page 936 bytes stays whole;
// a longer one keeps the longest run of whole characters that fits in 30 bytes, then "...". A
// two-byte character is never split, so the kept part may be 29 bytes. A character the code
// page cannot hold counts as the one byte '?' it would become, but is kept as it is.
std::string CutTitle(std::string_view title);

}  // namespace plumo
