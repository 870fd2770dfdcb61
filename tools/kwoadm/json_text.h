// JSON text for kwoadm's machine-readable output: strings written so that any parser reads
// back the characters meant and nothing can break a line apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kwoadm {

// `text` as a JSON string with its quotes: '"' and '\' escaped, control characters (also DEL)
// as \b \f \n \r \t or \u00XX, U+2028 and U+2029 as escapes (they end lines in JavaScript),
// any byte that is not part of valid UTF-8, and U+FFFD itself, as \ufffd. The result is plain
// ASCII plus valid UTF-8 and never holds a line break.
std::string JsonString(std::string_view text);

// One object on one line: {"name":value,...} in the given order. Values are JSON already
// (a JsonString, a number, an array).
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members);

// An array of strings: ["a","b"].
std::string JsonStringArray(const std::vector<std::string>& items);

}  // namespace kwoadm
