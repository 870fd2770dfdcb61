/*
 * Shows the property page as a modal GTK dialog with one wrapped label and an OK button. Show
 * builds the dialog with BuildPropertyPageDialog, runs it until it is closed and then destroys it.
 * Without a display it only writes a trace line.
 */
#include "updatecontrol/ui/property_page.h"

#include <gtk/gtk.h>

#include "updatecontrol/ui/display.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

KwoUpgradePropertyPage::KwoUpgradePropertyPage(platform::com::ModuleState* module) : lock_(module) {}

KwoUpgradePropertyPage::~KwoUpgradePropertyPage() = default;

void KwoUpgradePropertyPage::Show() {
  if (!EnsureDisplay()) {
    TraceFile trace;
    trace.Trace("Properties: no display.");
    return;
  }
  GtkWidget* dialog = BuildPropertyPageDialog();
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The dialog is destroyed here because the caller owns what BuildPropertyPageDialog returns.
  gtk_widget_destroy(dialog);
}

GtkWidget* BuildPropertyPageDialog() {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(kPropertyPageCaption, nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                                  nullptr);
  GtkWidget* label = gtk_label_new(kPropertyPageText);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // Leaves a 12-pixel border around the label inside the content area.
  gtk_container_set_border_width(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), 12);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label, TRUE, TRUE, 0);
  // The label has to be shown explicitly, because running the dialog shows the dialog window, not
  // the widgets packed into it.
  gtk_widget_show(label);
  return dialog;
}

}  // namespace kwoupgrade
