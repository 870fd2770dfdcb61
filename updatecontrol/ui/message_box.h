// Message boxes of the control, on the window thread: GTK with a display; without one the
// documented default (OK, or No for a question) and a trace line.
#pragma once

#include <string>

#include "updatecontrol/model/control_state.h"

namespace kwoupgrade {

ControlSite::Answer ShowControlMessageBox(const std::string& text, const std::string& caption,
                                          ControlSite::Buttons buttons);

// The answer a message box gives when it cannot be shown.
inline ControlSite::Answer DefaultAnswer(ControlSite::Buttons buttons) {
  return buttons == ControlSite::Buttons::YesNo ? ControlSite::Answer::No : ControlSite::Answer::Ok;
}

}  // namespace kwoupgrade
