// Moving and zooming a tab's page view whatever the tool: dragging with the
// middle button pans with a smoothed follow, Ctrl with the wheel zooms about
// the pointer, a pinch zooms about the fingers. A zoom lays the pages out at
// once, drawing the old pixels scaled, and renders anew when it rests.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// On the tab's scrolled window.
void pan_zoom_attach(DocTab *tab);
// Stops the glide and the settle timer of a tab that goes.
void pan_zoom_detach(DocTab *tab);
// A pinch about the view point (cx, cy): from the zoom at its start, the
// document point first under the centre follows the fingers.
void pinch_begin(DocTab *tab, double cx, double cy);
void pinch_scale(DocTab *tab, double scale, double cx, double cy);
void pinch_end(DocTab *tab);
// Glides the view vertically to `y` (canvas pixels).
void tab_smooth_scroll_start(DocTab *tab, double y);

// The share of the remaining distance the view keeps after a frame at
// `now`, the previous one at `last` (microseconds, 0 unknown).
double pan_follow_factor(gint64 last, gint64 now);
// The zoom after a wheel step of `dy` scroll units (down zooms out),
// within the zoom limits.
double wheel_zoom_target(double zoom, double dy, double largest_page_side);
