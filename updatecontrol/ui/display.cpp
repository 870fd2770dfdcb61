#include "updatecontrol/ui/display.h"

#include <atomic>

#include "updatecontrol/ui/notifier_display.h"

namespace {

std::atomic<bool> forcedHeadless{false};

}  // namespace

// One place initialises GTK for the whole module: the notifier's display check.
bool EnsureDisplay() { return !forcedHeadless.load() && notifier::HaveDisplay(); }

void ForceHeadlessForTesting(bool headless) { forcedHeadless.store(headless); }

bool HeadlessForced() { return forcedHeadless.load(); }
