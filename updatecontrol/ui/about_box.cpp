/*
 * Builds and runs the modal about dialog. The icon is the control's own drawing rendered at 32
 * pixels and converted to a pixbuf. Without a display, a trace line is written in place of the
 * dialog.
 */
#include "updatecontrol/ui/about_box.h"

#include <gtk/gtk.h>

#include "updatecontrol/ui/control_drawing.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

constexpr int kIconSize = 32;

GtkWidget* controlIcon() {
  cairo_surface_t* surface = RenderControl(kIconSize, kIconSize);
  // The pixbuf copies the pixels, so the surface can be destroyed at once.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
  cairo_surface_destroy(surface);
  GtkWidget* image = pixbuf ? gtk_image_new_from_pixbuf(pixbuf) : gtk_image_new();
  // The image holds its own reference, so ours is dropped.
  if (pixbuf) g_object_unref(pixbuf);
  return image;
}

}  // namespace

GtkWidget* BuildAboutDialog() {
  // The dialog has no parent window.
  GtkWidget* dialog = gtk_dialog_new_with_buttons(kAboutTitle, nullptr, GTK_DIALOG_MODAL, "OK", GTK_RESPONSE_OK,
                                                  nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(row), 12);
  gtk_box_pack_start(GTK_BOX(row), controlIcon(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(kAboutText), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row, TRUE, TRUE, 0);
  // Only the row is shown here; gtk_dialog_run shows the dialog itself.
  gtk_widget_show_all(row);
  return dialog;
}

void ShowAboutBox() {
  if (!EnsureDisplay()) {
    TraceFile trace;
    trace.Trace("AboutBox: no display.");
    return;
  }
  GtkWidget* dialog = BuildAboutDialog();
  // Blocks in a nested main loop until OK is pressed or the dialog is closed.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace kwoupgrade
