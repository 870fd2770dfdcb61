/*
 * Maps the platform's call of a module's registration export to the RegisterServerResult codes. An
 * empty path counts as a load failure, a missing export counts as kRegisterNoExport, and a called
 * export is judged by the sign of its result.
 */
#include "updatecontrol/install/server_registration.h"

#include "platform/com/server_file.h"

namespace kwoupgrade {

int RegisterServerFile(const std::string& path, int registerServer) {
  if (path.empty()) return kRegisterLoadFailed;
  // Only registerServer == 1 registers; any other value, 0 or 2 alike, calls the unregister
  // export.
  const platform::com::ServerCallResult call = platform::com::callServerRegistration(path, registerServer == 1);
  switch (call.status) {
    case platform::com::ServerCallStatus::LoadFailed: return kRegisterLoadFailed;
    case platform::com::ServerCallStatus::NoExport: return kRegisterNoExport;
    case platform::com::ServerCallStatus::Called: break;
  }
  return call.result < 0 ? kRegisterCallFailed : kRegisterOk;
}

}  // namespace kwoupgrade
