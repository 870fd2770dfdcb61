// The module's own count of live objects, server locks and work still running on its code
// (worker threads, posted calls and timers waiting on a main context): DllCanUnloadNow answers
// from it. Defined in module.cpp, the module's own sources.
#pragma once

#include "platform/com/unknown.h"

namespace kwoupgrade {

platform::com::ModuleState& KwoModule();

}  // namespace kwoupgrade
