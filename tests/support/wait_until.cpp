/*
 * Polls a condition on the steady clock until it holds or the deadline passes.
 */
#include "support/wait_until.h"

#include <chrono>
#include <thread>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, int limitMs, int pollMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!done()) {
    // Tested only after done() fails, so a condition that comes true just past the deadline still
    // counts.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return true;
}

}  // namespace testsupport
