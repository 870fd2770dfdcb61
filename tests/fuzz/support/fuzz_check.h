// What every fuzz target shares: a scratch folder made once per process, with the registry
// store pointed into it, and the check that stops the run when a property is broken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzzsupport {

// A folder of its own for this process, ending in '/', removed at exit. $KWO_REGISTRY points
// at a store inside it, so nothing a target does reaches the user's registry.
const std::string& scratchFolder();

// A fresh empty folder below the scratch folder, ending in '/', for one input (emptied again
// by the next call with the same name).
std::string freshFolder(std::string_view name);

// Writes `bytes` to `path` whole; aborts the run when that fails (the disk, not the input).
void writeBytes(const std::string& path, std::string_view bytes);

// Prints what broke and traps, so libFuzzer keeps the input as a crash.
[[noreturn]] void propertyBroken(const char* file, int line, const char* what);

// GLib's UTF-8 check, independent of the project's own decoder (NUL characters allowed).
bool validUtf8(std::string_view text);

// A string view of the input.
inline std::string_view bytesOf(const uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzzsupport

// Checks a property that must hold for every input.
#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzzsupport::propertyBroken(__FILE__, __LINE__, #condition))
