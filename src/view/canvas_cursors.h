// Cursors of the page canvas: the toolkit's named cursors, and the rotate
// and eraser cursors the program draws itself.
#pragma once

#include <gtk/gtk.h>

// A new reference to the cursor for `name`; the drawn ones are made once
// per process.
GdkCursor *canvas_cursor_new(const char *name);

// The drawn cursors, exposed for their tests.
GdkCursor *rotate_cursor_build(void);
// `icon` is the eraser icon at 24 x 24 pixels; NULL gives the crosshair.
GdkCursor *eraser_cursor_build(GdkPixbuf *icon);
