// Whether a path lies in a folder as the file system will see it: std::filesystem's lexical
// normalisation, '/' the only separator, independent of the project's own path resolution.
#pragma once

#include <filesystem>
#include <string>

namespace fuzzsupport {

// True when `path` (absolute) names something strictly below `folder` (absolute).
inline bool strictlyInside(const std::string& path, const std::string& folder) {
  const std::string inner = std::filesystem::path(path).lexically_normal().string();
  std::string outer = std::filesystem::path(folder).lexically_normal().string();
  if (outer.empty() || outer.back() != '/') outer += '/';
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner.find("/../", outer.size() - 1) == std::string::npos;
}

// True when `path` names `folder` itself or something below it.
inline bool insideOrAt(const std::string& path, const std::string& folder) {
  std::string inner = std::filesystem::path(path).lexically_normal().string();
  std::string outer = std::filesystem::path(folder).lexically_normal().string();
  if (!inner.empty() && inner.back() != '/') inner += '/';
  if (outer.empty() || outer.back() != '/') outer += '/';
  return inner.compare(0, outer.size(), outer) == 0;
}

}  // namespace fuzzsupport
