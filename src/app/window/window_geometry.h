// The main window's size and maximized state, kept in window.ini between runs.
#pragma once

#include <gtk/gtk.h>

typedef struct GeomRect {
  int x, y, width, height;
} GeomRect;

// Fits a saved window of width x height at (x, y) into a monitor's area:
// the size shrinks to the area less the frame (fw, fh), divided by the
// display scale, then the position moves so that the frame stays inside.
void window_geometry_clamp(const GeomRect *area, int scale, int frame_width, int frame_height,
                           int *x, int *y, int *width, int *height);
// The index of the rectangle nearest to (px, py), -1 when there is none.
int geometry_nearest_rect(const GeomRect *rects, int count, int px, int py);

// Applies the saved size and maximized state and saves them again when a
// close of the window goes ahead. Call after the window's own "close-request"
// handlers are connected.
void window_geometry_restore(GtkWindow *window);
void window_geometry_save(GtkWindow *window);
