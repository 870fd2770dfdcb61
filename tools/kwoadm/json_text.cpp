/*
 * Builds JSON text. JsonString escapes a single string. JsonObject and JsonStringArray join
 * comma-separated pieces: they run names and items through JsonString and append object values
 * exactly as given. Bytes from 0x80 up are checked with platform::decodeUtf8Character, so only
 * sequences it accepts are copied through.
 */
#include "json_text.h"

#include <cstdio>

#include "platform/text/text.h"

namespace kwoadm {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A byte from 0x80 up starts a multibyte sequence. decodeUtf8Character returns the sequence's
    // length, or 0 when no valid character starts here.
    if (c >= 0x80) {
      char32_t codePoint = 0;
      std::size_t n = platform::decodeUtf8Character(text.substr(i), codePoint);
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else if (codePoint == 0x2028 || codePoint == 0x2029 || codePoint == 0xFFFD) {
        // Line ends of JavaScript, and the mark of undecodable input, stay visible as escapes.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
        out += escape;
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // A size above 1 means something follows the opening brace, so a comma goes before every
    // member except the first. JsonStringArray uses the same test.
    if (out.size() > 1) out += ',';
    // Only the name is escaped. The value is spliced in raw, so the caller must pass valid JSON.
    out += JsonString(name) + ":" + value;
  }
  return out + "}";
}

std::string JsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += JsonString(item);
  }
  return out + "]";
}

}  // namespace kwoadm
