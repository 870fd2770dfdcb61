// kwoadm register / unregister: load a component module and call its DllRegisterServer or
// DllUnregisterServer, as regsvr32 would.
#include <cstdio>

#include "commands.h"
#include "platform/com/hresult.h"
#include "platform/com/module.h"
#include "platform/com/server_file.h"

namespace kwoadm {
namespace {

namespace com = platform::com;

// The help text for register. Its exit codes match the returns in run.
constexpr const char* kRegisterUsage =
    "usage: kwoadm register FILE\n"
    "Loads the component module FILE and calls its DllRegisterServer, which writes its classes,\n"
    "type library and categories into the registry store ($KWO_REGISTRY).\n"
    "Prints the result code in hexadecimal with its meaning.\n"
    "Exit status: 0 registered, 1 the file cannot be loaded, lacks the export or the export\n"
    "failed, 2 bad usage.\n";

// The help text for unregister. It shares the exit codes of register.
constexpr const char* kUnregisterUsage =
    "usage: kwoadm unregister FILE\n"
    "Loads the component module FILE and calls its DllUnregisterServer, which removes what\n"
    "DllRegisterServer wrote.\n"
    "Prints the result code in hexadecimal with its meaning.\n"
    "Exit status: 0 unregistered, 1 the file cannot be loaded, lacks the export or the export\n"
    "failed, 2 bad usage.\n";

// Shared by both commands. `command` names the command in messages, and registerServer picks the
// export to call.
int run(const char* command, bool registerServer, const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError(command, "expected exactly one FILE");
  // Exactly one FILE is required, and it must not be empty.
  if (args[0].empty()) return usageError(command, "FILE is empty");
  const std::string& file = args[0];
  const char* exportName = registerServer ? com::kDllRegisterServer : com::kDllUnregisterServer;
  // callServerRegistration loads the file and calls the export. Its status tells a load failure
  // and a missing export apart from a completed call, whose result code is judged below.
  const com::ServerCallResult r = com::callServerRegistration(file, registerServer);
  switch (r.status) {
    case com::ServerCallStatus::LoadFailed:
      // A load failure prints the loader's error text along with the meaning of r.result.
      std::fprintf(stderr, "kwoadm %s: cannot load '%s': %s\n%s\n", command, file.c_str(), r.error.c_str(),
                   com::describeHResult(r.result).c_str());
      return kFailed;
    case com::ServerCallStatus::NoExport:
      std::fprintf(stderr, "kwoadm %s: '%s' has no export %s\n%s\n", command, file.c_str(), exportName,
                   com::describeHResult(r.result).c_str());
      return kFailed;
    case com::ServerCallStatus::Called:
      break;
  }
  // Success goes to stdout and failure to stderr. The exit status uses the same SUCCEEDED test, so
  // the two always agree.
  FILE* out = com::SUCCEEDED(r.result) ? stdout : stderr;
  std::fprintf(out, "%s in '%s': %s\n", exportName, file.c_str(), com::describeHResult(r.result).c_str());
  return com::SUCCEEDED(r.result) ? kOk : kFailed;
}

// The lambda fixes the command name and the register flag so the shared run serves this command.
const CommandRegistration kRegister{Command{
    "register", "register a component module (calls its DllRegisterServer)", kRegisterUsage,
    [](const std::vector<std::string>& args) { return run("register", true, args); }}};

// Same as above, with the flag false so DllUnregisterServer is called.
const CommandRegistration kUnregister{Command{
    "unregister", "unregister a component module (calls its DllUnregisterServer)", kUnregisterUsage,
    [](const std::vector<std::string>& args) { return run("unregister", false, args); }}};

}  // namespace
}  // namespace kwoadm
