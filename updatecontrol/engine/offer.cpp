#include "updatecontrol/engine/offer.h"

#include <atomic>
#include <mutex>

namespace kwoupgrade {

namespace {

std::atomic<bool> notifierNotYetShown{true};

// The notifier-answer event and the number of runs waiting on it, so that a click with no
// waiter is dropped as a pulse would drop it.
struct AnswerEvent {
  std::mutex lock;
  int waiters = 0;
  platform::sync::AutoResetEvent event;
};

AnswerEvent& answerEvent() {
  static AnswerEvent* e = new AnswerEvent;  // process-wide; never destroyed, like the module's
  return *e;
}

}  // namespace

bool TakeOfferTurn() { return notifierNotYetShown.exchange(false); }

platform::sync::WaitResult WaitForOfferAnswer(uint32_t ms, std::stop_token stop) {
  AnswerEvent& e = answerEvent();
  {
    std::lock_guard<std::mutex> hold(e.lock);
    ++e.waiters;
  }
  platform::sync::WaitResult result = e.event.wait(ms, stop);
  std::lock_guard<std::mutex> hold(e.lock);
  // A click that came as the wait ended must not answer a later offer.
  if (--e.waiters == 0) e.event.reset();
  return result;
}

void PulseOfferAnswer() {
  AnswerEvent& e = answerEvent();
  std::lock_guard<std::mutex> hold(e.lock);
  if (e.waiters > 0) e.event.set();
}

void ResetOfferForTesting() { notifierNotYetShown = true; }

}  // namespace kwoupgrade
