// The shared-memory images GTK's software renderer draws each frame into
// on an X11 display.
#pragma once

#include <gtk/gtk.h>

// Once the window is realized: keeps cairo's pool of such images from being
// unmapped between frames, when the window is drawn by cairo on X11.
void x11_image_pool_keep(GtkWidget *window);
