/*
 * Holds the pure arithmetic behind the page view: mapping points between a page and its turned
 * view, limiting and stepping the zoom, and placing every page of a tab on the canvas.
 * page_geometry_layout reads each page's size in points and writes its view rectangle and off_row
 * flag, and page_geometry_page_at_offset later searches those rectangles. Zoom arrives in pixels
 * per point, where ZOOM_100 is 100 %.
 */
#include "view/page_geometry.h"

#include <glib.h>

// Ascending percentages; both step functions depend on the order, one scanning up and one down.
static const int zoom_presets[] = {
  10, 15, 20, 25, 33, 40, 50, 60, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 225,
  250, 300, 350, 400, 450, 500, 600, 700, 800, 1000, 1200, 1600, 2000, 2400, 3200, 4000, 4800, 6400,
};

/* ---- rotation mapping ---- */

void view_map_point(int r, double w, double h, double x, double y, double *ox, double *oy)
{
  // Folds any quarter-turn count, negative included, into 0..3: -1 becomes 3. For w=100, h=200 and
  // r=1, the top-left (0,0) lands at (200,0), the top-right of a view that is now 200 wide.
  switch (((r % 4) + 4) % 4) {
  case 1: *ox = h - y; *oy = x; break;
  case 2: *ox = w - x; *oy = h - y; break;
  case 3: *ox = y; *oy = w - x; break;
  default: *ox = x; *oy = y; break;
  }
}

// Inverse of view_map_point for the same r, w and h, where w and h are the unturned page size:
// with r=1 the point (h-y, x) comes back to (x, y).
void view_unmap_point(int r, double w, double h, double x, double y, double *ox, double *oy)
{
  switch (((r % 4) + 4) % 4) {
  case 1: *ox = y; *oy = h - x; break;
  case 2: *ox = w - x; *oy = h - y; break;
  case 3: *ox = w - y; *oy = x; break;
  default: *ox = x; *oy = y; break;
  }
}

void view_swap_for_rotation(int r, double *w, double *h)
{
  // Also true for negative odd counts, since -1 % 2 is -1.
  if (r % 2) {
    double t = *w;
    *w = *h;
    *h = t;
  }
}

void view_map_page_rect(int r, double w, double h, const double in[4], double out[4])
{
  double ax, ay, bx, by;
  // A turn can swap which corner is the smaller, so both corners are mapped and the result is put
  // back into min/max order.
  view_map_point(r, w, h, in[0], in[1], &ax, &ay);
  view_map_point(r, w, h, in[2], in[3], &bx, &by);
  out[0] = MIN(ax, bx);
  out[1] = MIN(ay, by);
  out[2] = MAX(ax, bx);
  out[3] = MAX(ay, by);
}

/* ---- zoom arithmetic ---- */

double zoom_clamp(double zoom, double largest_page_side)
{
  // The pixel cap comes after the clamp, so it can take the zoom below ZOOM_MIN once a side passes
  // 40000 points (4000 / 0.1). For a 14400-point side at ZOOM_100 (19200 px) the zoom becomes 4000
  // / 14400, about 0.28.
  zoom = CLAMP(zoom, ZOOM_MIN, ZOOM_MAX);
  if (largest_page_side > 0 && zoom * largest_page_side > MAX_PAGE_PIXELS)
    zoom = MAX_PAGE_PIXELS / largest_page_side;
  return zoom;
}

double page_zoom(const PageInfo *p, double zoom)
{
  // Pages with no size keep the requested zoom.
  double side = MAX(p->width_pt, p->height_pt);
  if (side > 0 && zoom * side > MAX_PAGE_PIXELS)
    return MAX_PAGE_PIXELS / side;
  return zoom;
}

double page_geometry_largest_side(const PageInfo *pages, int count)
{
  double largest = 0;
  for (int i = 0; pages && i < count; i++) {
    double side = MAX(pages[i].width_pt, pages[i].height_pt);
    // Oversized pages are left out here and capped one by one by page_zoom. Empty or NULL input
    // gives 0, which zoom_clamp reads as no cap.
    if (side <= LARGEST_PLAIN_PAGE_SIDE)
      largest = MAX(largest, side);
  }
  return largest;
}

int zoom_percent(double zoom)
{
  // Rounds half up: zoom 2.0 gives 150.
  return (int)(zoom / ZOOM_100 * 100.0 + 0.5);
}

double zoom_step_in_value(double zoom)
{
  double percent = zoom / ZOOM_100 * 100.0;
  // The half-percent margin keeps a zoom that already sits on a preset from stepping to that same
  // preset: 100 % goes to 110 %.
  for (int p : zoom_presets)
    if (p > percent + 0.5)
      return p / 100.0 * ZOOM_100;
  // Beyond the last preset the result is 6400 %, which equals ZOOM_MAX.
  return 6400 / 100.0 * ZOOM_100;
}

double zoom_step_out_value(double zoom)
{
  double percent = zoom / ZOOM_100 * 100.0;
  for (int i = G_N_ELEMENTS(zoom_presets) - 1; i >= 0; i--)
    if (zoom_presets[i] < percent - 0.5)
      return zoom_presets[i] / 100.0 * ZOOM_100;
  // Below every preset the result is 10 %.
  return 10 / 100.0 * ZOOM_100;
}

/* ---- layout ---- */

void page_geometry_layout(PageLayoutInput in, PageInfo *pages, int count, int *shown_page,
                          double *layout_width, double *layout_height)
{
  int n = in.dual_page ? 2 : 1;
  *layout_width = 0;
  *layout_height = 0;
  if (!pages || count <= 0)
    return;
  // Each page's view size is its turned size times its own capped zoom.
  for (int i = 0; i < count; i++) {
    PageInfo *p = &pages[i];
    double w = p->width_pt, h = p->height_pt;
    view_swap_for_rotation(in.rotation, &w, &h);
    double zoom = page_zoom(p, in.zoom);
    p->view_width = w * zoom;
    p->view_height = h * zoom;
  }
  // Layout width is the widest row: one page, or in two-page mode a pair plus ROW_GAP.
  for (int row = 0; row < count; row += n) {
    double width = pages[row].view_width;
    if (row + 1 < count && n == 2)
      width += ROW_GAP + pages[row + 1].view_width;
    *layout_width = MAX(*layout_width, width);
  }
  double y = 0;
  // Rows are stacked downwards, each centred across the layout width and as tall as its taller
  // page. Every off_row is cleared here, before any parking.
  for (int row = 0; row < count; row += n) {
    pages[row].off_row = 0;
    if (row + 1 < count && n == 2)
      pages[row + 1].off_row = 0;
    PageInfo *first = &pages[row];
    PageInfo *second = (n == 2 && row + 1 < count) ? &pages[row + 1] : NULL;
    double width = first->view_width + (second ? ROW_GAP + second->view_width : 0);
    first->view_y = y;
    first->view_x = (*layout_width - width) * 0.5;
    double tallest = first->view_height;
    if (second) {
      second->view_y = y;
      second->view_x = first->view_x + first->view_width + ROW_GAP;
      tallest = MAX(tallest, second->view_height);
    }
    y += tallest + ROW_GAP;
  }
  *layout_height = y - ROW_GAP;
  if (in.continuous)
    return;

  // One row is shown; the others are parked far below and never hit.
  int shown = CLAMP(*shown_page, 0, count - 1);
  // Rounds down to the row's first page: in two-page mode 5 becomes 4.
  shown -= shown % n;
  *shown_page = shown;
  double row_y = pages[shown].view_y;
  double tallest = 0;
  for (int i = 0; i < count; i++) {
    PageInfo *p = &pages[i];
    if (i >= shown && i < shown + n) {
      p->view_y -= row_y;
      tallest = MAX(tallest, p->view_height);
    } else {
      // The rectangle keeps its size; only its place moves out of reach.
      p->view_y = PAGE_PARKED_Y;
      p->off_row = 1;
    }
  }
  *layout_height = MAX(tallest, 0.0);
}

int page_geometry_page_at_offset(const PageInfo *pages, int count, int continuous, int dual_page,
                                 int shown_page, double y)
{
  // No pages gives page 0.
  if (!pages || count <= 0)
    return 0;
  if (!continuous) {
    // Only the shown row is on the canvas: the lower page of the row unless
    // the point lies below it.
    int n = dual_page ? 2 : 1;
    // shown_page is taken as given, without rounding to a row start.
    int first = CLAMP(shown_page, 0, count - 1);
    int last = MIN(first + n, count) - 1;
    for (int i = first; i < last; i++)
      if (pages[i].view_y + pages[i].view_height > y)
        return i;
    return last;
  }
  // Lower-bound search. It assumes page bottoms grow with the index; a y below every page gives
  // the last page.
  int lo = 0, hi = count;   // first page whose bottom lies below y
  while (lo < hi) {
    int mid = (lo + hi) / 2;
    if (pages[mid].view_y + pages[mid].view_height > y)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo < count ? lo : count - 1;
}
