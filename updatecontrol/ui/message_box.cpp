/*
 * Shows a modal GTK message box and turns its response into a ControlSite::Answer. When
 * EnsureDisplay() reports no display, it writes a trace line with the caption, the text and the
 * answer it chose, and returns DefaultAnswer(buttons).
 */
#include "updatecontrol/ui/message_box.h"

#include <gtk/gtk.h>

#include "updatecontrol/ui/display.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

ControlSite::Answer ShowControlMessageBox(const std::string& text, const std::string& caption,
                                          ControlSite::Buttons buttons) {
  // Only YesNo counts as a question; any other Buttons value gets a single OK button.
  const bool question = buttons == ControlSite::Buttons::YesNo;
  if (!EnsureDisplay()) {
    TraceFile trace;
    trace.Trace("MessageBox '%s' '%s': no display, answered %s.", caption.c_str(), text.c_str(),
                question ? "No" : "OK");
    return DefaultAnswer(buttons);
  }
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  // Stands above every other window, as a system-modal box does.
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // gtk_dialog_run blocks in a nested main loop until a button is pressed or the window is closed.
  // Closing a question box gives a response other than GTK_RESPONSE_YES, so it counts as No.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // An OK box answers Ok whatever the response, including a closed window.
  if (!question) return ControlSite::Answer::Ok;
  return response == GTK_RESPONSE_YES ? ControlSite::Answer::Yes : ControlSite::Answer::No;
}

}  // namespace kwoupgrade
