#include "gamebox/message_box.h"

namespace plumo {
namespace {

std::string lastText;
int openBoxes = 0;

}  // namespace

void ShowMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption,
                    const std::function<void()>& changed) {
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  const char* program = g_get_application_name();
  gtk_window_set_title(GTK_WINDOW(dialog), !caption.empty() ? caption.c_str() : program ? program : "plumo");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  lastText = text;
  ++openBoxes;
  if (changed) changed();
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  --openBoxes;
  if (changed) changed();
}

const std::string& LastMessageBoxText() { return lastText; }
bool MessageBoxOpen() { return openBoxes > 0; }

}  // namespace plumo
