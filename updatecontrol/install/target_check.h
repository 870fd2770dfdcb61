// The test a run makes after recording its installation: is any installed file that the
// install list would replace in use? The outside upgrader's own files are not tested: they are
// handed to the page through UpdateSelf, or with mode 2 scheduled for the next restart.
#pragma once

#include <cstdint>

namespace kwoupgrade {

struct UpdateControlState;

// Stores `force` as the default REG_DWORD of the product's local-update key (created when
// missing; a failure skips only this write), then walks the install list in order. Each
// existing target that is not an upgrader file and is in use gets the trace line
// "Open Failed %s"; every entry is tested. An existing upgrader target is scheduled for the
// next restart with mode 2, else handed over with the trace line "from %s to %s" and the
// UpdateSelf event (staged path, target path), which returns once the page's handler ran.
// True when a target was in use. Targets that do not exist are never tested nor handed over.
bool CheckTargetsInUse(UpdateControlState& state, int32_t force);

}  // namespace kwoupgrade
