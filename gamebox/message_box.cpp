/*
 * Keeps a process-wide list of open dialogs and the last text shown. Each dialog destroys itself
 * on its response. Its destroy handler removes it from the list and calls the change callback,
 * which travels in a heap BoxWatch that boxGone frees.
 */
#include "gamebox/message_box.h"

#include <memory>
#include <vector>

namespace plumo {
namespace {

std::string lastText;
std::vector<GtkWidget*> openBoxes;

struct BoxWatch {
  std::function<void()> changed;
};

void boxGone(GtkWidget* dialog, gpointer data) {
  // Frees the BoxWatch made in ShowMessageBox, once, when the dialog is destroyed.
  std::unique_ptr<BoxWatch> watch(static_cast<BoxWatch*>(data));
  std::erase(openBoxes, dialog);
  if (watch->changed) watch->changed();
}

}  // namespace

void ShowMessageBox(GtkWindow* parent, const std::string& text, const std::string& caption,
                    const std::function<void()>& changed) {
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  const char* program = g_get_application_name();
  gtk_window_set_title(GTK_WINDOW(dialog), !caption.empty() ? caption.c_str() : program ? program : "plumo");
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Modal within the parent's window group only (the main window has a group of its own).
  if (parent) gtk_window_group_add_window(gtk_window_get_group(parent), GTK_WINDOW(dialog));
  lastText = text;
  openBoxes.push_back(dialog);
  // Any response, including closing the box, destroys it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_signal_connect(dialog, "destroy", G_CALLBACK(boxGone), new BoxWatch{changed});
  if (changed) changed();
  gtk_widget_show(dialog);
}

// The loop ends because each destroy runs boxGone, which erases that dialog from openBoxes.
void CloseMessageBoxes() {
  while (!openBoxes.empty()) gtk_widget_destroy(openBoxes.back());
}

const std::string& LastMessageBoxText() { return lastText; }
bool MessageBoxOpen() { return !openBoxes.empty(); }

}  // namespace plumo
