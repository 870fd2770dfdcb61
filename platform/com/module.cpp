#include "platform/com/unknown.h"
#include "platform/process/module_path.h"

namespace platform::com {

// The object lives in the module's own data, so its address names the module's file.
std::string ModuleState::path() const { return platform::modulePathOf(this); }

}  // namespace platform::com
