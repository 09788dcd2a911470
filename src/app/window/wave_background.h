// The background of a window without documents: an animated picture drawn in
// text characters, a snowy mountain or rolling waves, switched by two round
// buttons. The About window shows the same drawing as a preview.
#pragma once

#include "app/app.h"

// Connects the area's drawing, the style buttons and the animation.
void wave_background_attach(App *app);
// Shown, and animated, exactly while the window has no tab.
void wave_background_update(App *app);
// The style buttons' action: mountain and waves take turns.
void wave_background_next_style(App *app);

void wave_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer app);
GtkWidget *wave_preview_new(App *app);

// The compiled-in picture: width and height (little-endian 32-bit), then
// width x height RGB triplets. FALSE unless the size matches exactly.
gboolean wave_image_parse(GBytes *bytes, int *width, int *height, const guint8 **pixels);
