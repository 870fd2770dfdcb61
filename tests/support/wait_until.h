// A bounded wait for a condition that another process or thread brings about: real time, since
// what is waited for runs outside the test's clock.
#pragma once

#include <functional>

namespace testsupport {

// Polls `done` every `pollMs` milliseconds of real time, at most `limitMs`; whether it came true.
// A condition that is dear to ask (a walk through /proc, a whole trace file) wants a longer poll.
bool waitUntil(const std::function<bool()>& done, int limitMs = 10000, int pollMs = 2);

}  // namespace testsupport
