/*
 * Turns a RestartRequest into a flat list of option and value pairs for a helper process, and
 * parses that list back. RestartHelperArguments emits eight pairs in a fixed order.
 * ParseRestartHelperArguments accepts them in any order, but it needs every known option exactly
 * once and no unknown one. Both numeric values must parse completely, and the control folder and
 * host executable must be absolute.
 */
#include "updatecontrol/install/restart_request.h"

#include <charconv>
#include <map>

namespace kwoupgrade {

namespace {

constexpr const char* kControlFolder = "--control-folder";
constexpr const char* kControlFile = "--control-file";
constexpr const char* kHost = "--host";
constexpr const char* kHostProcess = "--host-process";
constexpr const char* kProgram = "--program";
constexpr const char* kLocal = "--local";
constexpr const char* kRemote = "--remote";
constexpr const char* kMode = "--mode";

// The whole text must be the number: "12x", "" and a leading space or '+' all fail.
template <typename Number>
bool parseNumber(const std::string& text, Number& out) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, out);
  return !text.empty() && error == std::errc() && at == end;
}

// Only a leading '/' is checked.
bool absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

std::vector<std::string> RestartHelperArguments(const RestartRequest& r) {
  return {kControlFolder, r.controlFolder,  kControlFile, r.controlFile,
          kHost,          r.hostExecutable, kHostProcess, std::to_string(r.hostProcess),
          kProgram,       r.program,        kLocal,       r.localIniPath,
          kRemote,        r.remoteIniUrl,   kMode,        std::to_string(r.mode)};
}

std::optional<RestartRequest> ParseRestartHelperArguments(const std::vector<std::string>& arguments) {
  // An odd count leaves an option without a value. A repeated option fails the emplace below.
  if (arguments.size() % 2 != 0) return std::nullopt;
  std::map<std::string, std::string> given;
  for (std::size_t i = 0; i < arguments.size(); i += 2)
    if (!given.emplace(arguments[i], arguments[i + 1]).second) return std::nullopt;

  RestartRequest r;
  std::map<std::string, std::string*> texts{{kControlFolder, &r.controlFolder}, {kControlFile, &r.controlFile},
                                            {kHost, &r.hostExecutable},         {kProgram, &r.program},
                                            {kLocal, &r.localIniPath},          {kRemote, &r.remoteIniUrl}};
  // Counts matched options, six texts plus two numbers. Since duplicates are already refused, a
  // map larger than eight must hold an unknown option.
  std::size_t used = 0;
  for (auto& [option, field] : texts) {
    auto it = given.find(option);
    if (it == given.end()) return std::nullopt;
    *field = it->second;
    ++used;
  }
  auto process = given.find(kHostProcess);
  auto mode = given.find(kMode);
  if (process == given.end() || mode == given.end() || !parseNumber(process->second, r.hostProcess) ||
      !parseNumber(mode->second, r.mode))
    return std::nullopt;
  used += 2;
  if (used != given.size()) return std::nullopt;  // an option nobody knows
  // The control's folder and the host's program are found through the system and are always
  // whole paths; the page's paths are taken as given, from the folder the host runs in, which
  // the helper keeps.
  if (!absolute(r.controlFolder) || !absolute(r.hostExecutable) || r.program.empty() || r.hostProcess <= 0)
    return std::nullopt;
  // The local descriptor path and remote URL may still be empty here; the program must not be.
  return r;
}

}  // namespace kwoupgrade
