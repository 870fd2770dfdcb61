// The fields of a tab-separated record, as the usage records and telemetry lines carry them.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// TEXT split at every TAB; an empty field stays a field ("a\t\tb" has three).
inline std::vector<std::string> splitTabs(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == '\t')
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

}  // namespace testsupport
