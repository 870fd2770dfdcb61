// Key paths and name comparison of the registry store (internal to platform/registry).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::detail {

// The names of a key path; empty names (leading, trailing or doubled '\') are dropped.
std::vector<std::string_view> splitKeyPath(std::string_view path);

// The form names are compared in: each character's simple Unicode upper case, as Windows
// compares registry names. Bytes that are not valid UTF-8 stay as they are.
std::string foldName(std::string_view name);

// A name may hold any character but NUL.
bool validName(std::string_view name);

}  // namespace platform::registry::detail
