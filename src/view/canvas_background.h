// What lies behind the pages of every tab: the theme's background, a colour,
// or an image that fills, tiles or is centred, optionally moving a little
// with the scroll position. The image is decoded once, off the main thread,
// and shared by every tab.
#pragma once

#include <gtk/gtk.h>

#include "app/app.h"

// The drawing area to put under `scrolled`; it follows its adjustments.
GtkWidget *canvas_bg_create(App *app, GtkWidget *scrolled);
void canvas_bg_redraw_all(App *app);
// Forgets the decoded image, so that the next draw decodes the setting's path.
void canvas_bg_drop_image(App *app);

// The image file, oriented, at most 3840 pixels on its larger side, as an
// ARGB32 surface; NULL (and one log message) when it cannot be read.
cairo_surface_t *canvas_bg_decode(const char *path);
// How far a parallax background travels along one axis, and where it is now.
void canvas_bg_parallax(GtkAdjustment *adjustment, int extent, double *travel, double *offset);
