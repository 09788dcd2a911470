// The arithmetic of the page view: rotation mapping, zoom limits and steps,
// and where each page of a tab lies on the canvas. No widgets here.
// Page space is points with the origin at the top-left; the view is pixels.
#pragma once

#include "app/tabs/tab_render.h"

#define ROW_GAP 12.0
#define ZOOM_100 1.3333333333333333
#define ZOOM_MIN 0.1
#define ZOOM_MAX 85.333336
#define MAX_PAGE_PIXELS 4000.0
// 200 inches: the largest page a PDF describes in plain points.
#define LARGEST_PLAIN_PAGE_SIDE 14400.0
#define MAX_CANVAS_HEIGHT 8000000
// Where pages outside the shown row are parked when only one row is shown,
// out of reach of the row's hit tests. Which pages they are is told by
// PageInfo.off_row, never by this place: in a continuous layout real pages
// lie this far down too.
#define PAGE_PARKED_Y 1e9

// Pure rotation mapping for a page of w x h points, r quarter turns clockwise.
void view_map_point(int r, double w, double h, double x, double y, double *ox, double *oy);
void view_unmap_point(int r, double w, double h, double x, double y, double *ox, double *oy);
void view_swap_for_rotation(int r, double *w, double *h);
void view_map_page_rect(int r, double w, double h, const double in[4], double out[4]);

// The zoom limits: 10 % .. 6400 %, and no page side above 4000 pixels.
double zoom_clamp(double zoom, double largest_page_side);
// Pixels per point at which a page is shown: the zoom, except for a page so
// large that a side would pass MAX_PAGE_PIXELS, which is shown at that size.
double page_zoom(const PageInfo *p, double zoom);
// The largest side, in points, among pages no larger than a PDF page can be
// without a user unit: one absurd page (a hostile user unit of thousands)
// must not bring the zoom of the whole document down to nothing.
double page_geometry_largest_side(const PageInfo *pages, int count);
int zoom_percent(double zoom);
// Next preset above / below the current zoom.
double zoom_step_in_value(double zoom);
double zoom_step_out_value(double zoom);

typedef struct PageLayoutInput {
  double zoom;
  int rotation;
  int dual_page;
  int continuous;
} PageLayoutInput;

// Sets every page's view rectangle; without continuous mode only the row of
// *shown_page (moved to the row's first page) is placed, at the top.
void page_geometry_layout(PageLayoutInput in, PageInfo *pages, int count, int *shown_page,
                          double *layout_width, double *layout_height);
// The page whose row holds the canvas offset y (the left page of a spread).
int page_geometry_page_at_offset(const PageInfo *pages, int count, int continuous, int dual_page,
                                 int shown_page, double y);
