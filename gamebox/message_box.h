// The program's modal message boxes (an OK button, kept above other windows). A box is modal to
// its parent window only, so the notification-area icon and its menu still answer while one is
// open; it does not hold the main loop, so a quit request is never held by it either. The last
// text shown and whether a box is open go into the test state file ("message=", "message.open=").
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace plumo {

// Opens a box with TEXT and CAPTION as the window title (an empty CAPTION leaves the program's
// name) and returns; the box closes on OK or by CloseMessageBoxes. CHANGED (when given) is called
// once the box is open and again once it has closed.
void ShowMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption = {},
                    const std::function<void()>& changed = {});

// Closes every open box (the program is ending).
void CloseMessageBoxes();

// For the state file: the last box's text ("" before any) and whether one is open now.
const std::string& LastMessageBoxText();
bool MessageBoxOpen();

}  // namespace plumo
