/*
 * Handles registry key names: splits a backslash-separated path into names, folds names to upper
 * case so they compare without regard to case, refuses names with a NUL byte, reads the hive
 * prefix of a full key name, and gives text for each status.
 */
#include "platform/registry/key_names.h"

#include <glib.h>

#include <cctype>

#include "platform/registry/registry.h"

namespace platform::registry {
namespace detail {

std::vector<std::string_view> splitKeyPath(std::string_view path) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty names from leading, trailing or doubled backslashes are dropped: `\A\\B\` gives A and
    // B.
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    auto byte = static_cast<unsigned char>(name[i]);
    // ASCII bytes are upper-cased one at a time with toupper.
    if (byte < 0x80) {
      out += static_cast<char>(std::toupper(byte));
      ++i;
      continue;
    }
    gunichar c = g_utf8_get_char_validated(name.data() + i, static_cast<gssize>(name.size() - i));
    // -1 marks an invalid sequence, and -2 an incomplete one at the end of the text.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      out += name[i];  // not UTF-8: compared byte for byte
      ++i;
      continue;
    }
    const char* next = g_utf8_next_char(name.data() + i);
    // The step is the input sequence's length, so i advances correctly even when the upper-case
    // form has another length.
    std::size_t len = static_cast<std::size_t>(next - (name.data() + i));
    // Six bytes hold any character that g_unichar_to_utf8 writes.
    char buf[6];
    gint n = g_unichar_to_utf8(g_unichar_toupper(c), buf);
    out.append(buf, static_cast<std::size_t>(n));
    i += len;
  }
  return out;
}

bool validName(std::string_view name) { return name.find('\0') == std::string_view::npos; }

}  // namespace detail

bool parseKeyName(std::string_view text, Hive& hive, std::string& path) {
  std::size_t sep = text.find('\\');
  // The root is folded, so "hklm\Software\X" gives LocalMachine and the path "Software\X"; "HKCR"
  // alone gives an empty path.
  std::string root = detail::foldName(text.substr(0, sep));
  if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    hive = Hive::LocalMachine;
  } else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") {
    hive = Hive::ClassesRoot;
  } else {
    return false;
  }
  path = sep == std::string_view::npos ? std::string() : std::string(text.substr(sep + 1));
  return true;
}

const char* statusText(Status status) {
  switch (status) {
    case kSuccess: return "success";
    case kFileNotFound: return "not found";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "key not open";
    case kInvalidParameter: return "invalid parameter";
    case kMoreData: return "more data than the capacity";
    case kNoMoreItems: return "no more items";
    case kBadDatabase: return "registry store is damaged or not a registry store";
    case kIoFailed: return "registry store could not be read or written";
    case kKeyDeleted: return "key was deleted";
    case kBusy: return "registry store is locked by another process";
  }
  // Reached for a value outside the listed cases.
  return "unknown error";
}

}  // namespace platform::registry
