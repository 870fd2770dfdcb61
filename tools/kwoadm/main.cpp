// kwoadm: the administrator's tool for the update control's machine state.
#include <cstdio>
#include <cstring>
#include <map>

#include "commands.h"

namespace kwoadm {
namespace {
// The map is a function-local static, so it is constructed on first use. That lets
// CommandRegistration objects in other files call registerCommand during static initialization,
// whatever the order.
std::map<std::string, Command>& table() {
  static std::map<std::string, Command> commands;
  return commands;
}

void printOverview(FILE* out) {
  std::fprintf(out, "usage: kwoadm COMMAND [ARGS...]\n       kwoadm COMMAND --help\n\ncommands:\n");
  // std::map keeps the names sorted, so the overview lists commands alphabetically. %-10s pads
  // each name so the summaries line up.
  for (const auto& [name, c] : table()) std::fprintf(out, "  %-10s %s\n", name.c_str(), c.summary.c_str());
}
}  // namespace

bool registerCommand(Command command) {
  std::string name = command.name;
  // emplace leaves an existing entry untouched. A second command with the same name is dropped,
  // and the call returns false.
  return table().emplace(name, std::move(command)).second;
}

int usageError(const std::string& name, const std::string& message) {
  std::fprintf(stderr, "kwoadm %s: %s\n", name.c_str(), message.c_str());
  auto it = table().find(name);
  // A name with no registered command still gets the message, just without usage text.
  if (it != table().end()) std::fprintf(stderr, "%s", it->second.usage.c_str());
  return kUsage;
}
}  // namespace kwoadm

int main(int argc, char** argv) {
  using namespace kwoadm;
  if (argc < 2) {
    printOverview(stderr);
    return kUsage;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    printOverview(stdout);
    return kOk;
  }
  auto it = table().find(argv[1]);
  if (it == table().end()) {
    std::fprintf(stderr, "kwoadm: unknown command '%s'\n", argv[1]);
    printOverview(stderr);
    return kUsage;
  }
  std::vector<std::string> args(argv + 2, argv + argc);
  // --help or -h anywhere after the command name prints the usage instead of running the command,
  // even after other arguments.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::printf("%s", it->second.usage.c_str());
      return kOk;
    }
  }
  // The command's return value becomes the process exit code, normally one of ExitCode.
  return it->second.run(args);
}
