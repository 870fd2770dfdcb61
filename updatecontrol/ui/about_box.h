// The about box: "About KwoUpgrade Control" with the control's icon, the text
// "KwoUpgrade Control, Version 1.0" and an "OK" button, shown modally on the window thread.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace kwoupgrade {

inline constexpr const char* kAboutTitle = "About KwoUpgrade Control";
inline constexpr const char* kAboutText = "KwoUpgrade Control, Version 1.0";

// Shows the dialog and returns when it is closed; without a display returns at once (with a
// trace line).
void ShowAboutBox();

// The dialog, not yet shown (needs a display). The caller runs and destroys it.
GtkWidget* BuildAboutDialog();

}  // namespace kwoupgrade
