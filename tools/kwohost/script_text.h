// Reading a script file as the Windows script host did: UTF-16 with a byte order mark, UTF-8
// (with or without a mark) when it is valid, otherwise code page 936. The engine only ever
// receives valid UTF-8. Only regular files up to kMaxScriptBytes are read: a FIFO, a device or
// a folder is refused at once instead of holding or flooding the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kwohost {

inline constexpr std::size_t kMaxScriptBytes = std::size_t{64} << 20;

// The file's text as UTF-8 in `text`; false with the reason in `error` when it cannot be read.
bool readScriptText(const std::string& path, std::string& text, std::string& error);

// The bytes of a script file as UTF-8 text (the decoding rules above).
std::string decodeScriptBytes(std::string_view bytes);

}  // namespace kwohost
