// The notification-area icons of the update control, drawn by the program itself: the idle
// icon (217) and sixteen animation frames (201 to 216) of a turning arrow.
#pragma once

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kwoupgrade {

namespace tray {

inline constexpr int kIdleIcon = 217;
inline constexpr int kFirstFrame = 201;
inline constexpr int kFrameCount = 16;
inline constexpr int kIconPixels = 24;

bool IsTrayIconResource(int id);

// Draws icon `id` into the square (0, 0, size, size) of `cr`; nothing for an unknown id.
void DrawTrayIcon(cairo_t* cr, int id, int size);

// The icon as a pixbuf of kIconPixels, made once per process and kept; nullptr for an unknown
// id. The caller does not own it. Window thread only.
GdkPixbuf* TrayIconPixbuf(int id);

}  // namespace tray

}  // namespace kwoupgrade
