// The single-run guard as the control holds it while a run is active. The control's Cancel
// and the end of the run's worker may both release it, at the same moment; the handle is
// closed by exactly one of them.
//
// One RunGuard stands for one acquisition: Update makes a new one each time it takes the
// guard and gives the same object to its worker. A worker that was stopped and left to end on
// its own therefore can only release its own (already released) acquisition, never the guard
// of a later run.
#pragma once

#include <atomic>
#include <memory>

#include "platform/sync/named_mutex.h"

namespace kwoupgrade {

class RunGuard {
 public:
  RunGuard() = default;
  explicit RunGuard(platform::sync::NamedMutex mutex) { Store(std::move(mutex)); }
  ~RunGuard() { Release(); }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  // Keeps `mutex` as the held guard; a guard held before is released.
  void Store(platform::sync::NamedMutex mutex) {
    auto* fresh = new platform::sync::NamedMutex(std::move(mutex));
    delete held_.exchange(fresh);
  }

  // Closes the held guard. True for the one caller that closed it; false when it was not held
  // (never stored, or released already by someone else).
  bool Release() {
    platform::sync::NamedMutex* mine = held_.exchange(nullptr);
    if (!mine) return false;
    mine->close();
    delete mine;
    return true;
  }

  bool IsHeld() const { return held_.load() != nullptr; }

 private:
  std::atomic<platform::sync::NamedMutex*> held_{nullptr};
};

}  // namespace kwoupgrade
