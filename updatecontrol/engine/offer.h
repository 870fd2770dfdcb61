// The offer of an update in the notifier, as the process shares it among all its controls:
// the offer is made at most once per process, and the notifier's click answers it through
// one process-wide event.
#pragma once

#include <cstdint>
#include <stop_token>

#include "platform/sync/event.h"

namespace kwoupgrade {

// The text and times of the offer.
inline constexpr const char* kOfferText = "发现新版本，点击升级.";
inline constexpr uint32_t kOfferAppearMs = 500;
inline constexpr uint32_t kOfferStayMs = 10000;
inline constexpr uint32_t kOfferHideMs = 500;
// How long a run waits for the user's answer.
inline constexpr uint32_t kOfferAnswerWaitMs = 11000;

// Clears the process's notifier-not-yet-shown flag. True for the first caller in the process
// only; the flag is never set again.
bool TakeOfferTurn();

// Waits for the notifier's answer, at most `ms` on the process's clock, or until `stop`.
platform::sync::WaitResult WaitForOfferAnswer(uint32_t ms, std::stop_token stop);

// The notifier's click (OnNotifierClick outside the link): releases a run that is waiting for
// the answer. Like a pulse, it leaves nothing behind when no run waits.
void PulseOfferAnswer();

// Sets the notifier-not-yet-shown flag again, so a test can make the offer once more.
void ResetOfferForTesting();

}  // namespace kwoupgrade
