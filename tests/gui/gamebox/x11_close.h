// What a window manager's close button does: a WM_DELETE_WINDOW message to the window.
#pragma once

#include <string>

namespace plumo::test {

// Sends WM_DELETE_WINDOW to WINDOW (decimal id) on DISPLAY. False when it could not be sent.
bool closeWindowLikeWindowManager(const std::string& display, const std::string& window);

}  // namespace plumo::test
