// The program's modal message boxes (an OK button, kept above other windows). The handler that
// shows one waits until it is closed. The last text shown and whether a box is open go into
// the test state file ("message=", "message.open=").
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace plumo {

// TEXT with CAPTION as the window title; an empty CAPTION leaves the program's name. CHANGED
// (when given) is called once the box is open and again once it has closed.
void ShowMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption = {},
                    const std::function<void()>& changed = {});

// For the state file: the last box's text ("" before any) and whether one is open now.
const std::string& LastMessageBoxText();
bool MessageBoxOpen();

}  // namespace plumo
