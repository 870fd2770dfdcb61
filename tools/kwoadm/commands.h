// Sub-commands of kwoadm. Each file cmd_*.cpp registers its own commands, so adding one needs
// no edit elsewhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kwoadm {

// Exit codes shared by every command.
enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

struct Command {
  std::string name;     // first word after "kwoadm"
  std::string summary;  // one line for "kwoadm --help"
  std::string usage;    // full help text printed by "kwoadm NAME --help"
  // Receives the words after the command name.
  std::function<int(const std::vector<std::string>& args)> run;
};

// Called from a static object in each cmd_*.cpp.
bool registerCommand(Command command);

// Prints "kwoadm NAME: MESSAGE" and the command's usage line to stderr; returns kUsage.
int usageError(const std::string& name, const std::string& message);

struct CommandRegistration {
  explicit CommandRegistration(Command c) { registerCommand(std::move(c)); }
};

}  // namespace kwoadm
