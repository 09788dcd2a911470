// A viewport for content taller than a widget can be drawn: the scrolled
// window's adjustments run over the whole content, while the child, whose
// height stays within what cairo can address, is a window onto the part of
// the content around the view. Content y = child y + origin.
#pragma once

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(TallViewport, tall_viewport, LARK, TALL_VIEWPORT, GtkWidget)

typedef void (*TallViewportMoved)(gpointer data);

GtkWidget *tall_viewport_new(GtkWidget *child);
GtkWidget *tall_viewport_get_child(TallViewport *viewport);
// The height of the content beyond the child's own: 0 when the child holds
// all of it.
void tall_viewport_set_extra_height(TallViewport *viewport, double extra);
// The content y of the child's top.
double tall_viewport_origin(TallViewport *viewport);
// Called after the child moved to another part of the content.
void tall_viewport_on_moved(TallViewport *viewport, TallViewportMoved moved, gpointer data);

// Where the child's top must lie in the content for the view
// (value .. value + page) to fall inside the child, `height` tall: `origin`
// while it still does, else the child centred on the view; within 0 .. extra.
double tall_viewport_origin_for_view(double origin, double extra, double height, double value, double page);
