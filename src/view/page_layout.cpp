/*
 * Ties a tab's GTK scrolled window to the page geometry. It covers zoom, the fit-width and
 * fit-page modes, rotation, the continuous and two-page modes, navigation, teardown and the status
 * bar. Changes of zoom or layout follow one order: bump render_generation, clear each page's
 * pending flags, relayout, set the scroll position, schedule renders, then redraw. Scrolling that
 * fails because the canvas has not grown yet is retried on later frames through tick callbacks
 * whose ids live in tab->layout. Resizes of the view refit a fit mode cheaply at once and fully
 * after a delay.
 */
#include "view/page_layout.h"

#include <math.h>

#include "annot/note_popup.h"
#include "app/app.h"
#include "app/settings.h"
#include "app/tabs/doc_tab.h"
#include "app/window/pan_zoom.h"
#include "organizer/organizer_grid.h"
#include "view/field_editor.h"
#include "view/form_fields.h"
#include "view/render_schedule.h"
#include "view/tall_viewport.h"

/* ---- the scrolled window ---- */

static GtkAdjustment *vadjustment(TabWidgets *widgets)
{
  if (!widgets->scrolled_window)
    return NULL;
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widgets->scrolled_window));
}

static GtkAdjustment *hadjustment(TabWidgets *widgets)
{
  if (!widgets->scrolled_window)
    return NULL;
  return gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(widgets->scrolled_window));
}

double tab_scroll_y(TabWidgets *widgets)
{
  GtkAdjustment *adj = vadjustment(widgets);
  return adj ? gtk_adjustment_get_value(adj) : 0.0;
}

// The canvas may not have grown yet after a layout change: widen the range so
// the value is not clamped, the next allocation sets the true upper bound.
static void set_adjustment_value(GtkAdjustment *adj, double value)
{
  if (!adj)
    return;
  // Raising upper to value plus page size is exactly enough for GTK to keep the value.
  double needed = value + gtk_adjustment_get_page_size(adj);
  if (needed > gtk_adjustment_get_upper(adj))
    gtk_adjustment_set_upper(adj, needed);
  gtk_adjustment_set_value(adj, value);
}

void tab_set_scroll_y(TabWidgets *widgets, double value)
{
  set_adjustment_value(vadjustment(widgets), value);
}

double tab_scroll_x(TabWidgets *widgets)
{
  GtkAdjustment *adj = hadjustment(widgets);
  return adj ? gtk_adjustment_get_value(adj) : 0.0;
}

void tab_set_scroll_x(TabWidgets *widgets, double value)
{
  set_adjustment_value(hadjustment(widgets), value);
}

double tab_viewport_width(TabWidgets *widgets)
{
  return widgets->scrolled_window ? gtk_widget_get_width(widgets->scrolled_window) : 0.0;
}

double tab_viewport_height(TabWidgets *widgets)
{
  return widgets->scrolled_window ? gtk_widget_get_height(widgets->scrolled_window) : 0.0;
}

static TallViewport *tall_viewport_of(TabWidgets *widgets)
{
  GtkWidget *child = widgets->scrolled_window ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(widgets->scrolled_window))
                                          : NULL;
  return child && LARK_IS_TALL_VIEWPORT(child) ? LARK_TALL_VIEWPORT(child) : NULL;
}

double tab_canvas_origin(TabWidgets *widgets)
{
  TallViewport *viewport = tall_viewport_of(widgets);
  return viewport ? tall_viewport_origin(viewport) : 0.0;
}

void tab_canvas_redraw(TabWidgets *widgets)
{
  if (widgets->canvas)
    gtk_widget_queue_draw(widgets->canvas);
}

/* ---- layout ---- */

gboolean tab_has_pages(const DocTab *tab)
{
  return tab && tab->doc.loaded && tab->render.pages && tab->doc.page_count > 0;
}

void tab_layout_pages(DocTab *tab)
{
  PageLayoutInput in = { tab->layout.zoom, tab->layout.rotation, tab->layout.dual_page, tab->layout.continuous };
  page_geometry_layout(in, tab->render.pages, tab->render.pages ? tab->doc.page_count : 0, &tab->layout.shown_page,
                       &tab->layout.layout_width, &tab->layout.layout_height);
  if (tab->widgets.canvas) {
    // The widget is never asked to be taller than MAX_CANVAS_HEIGHT; the tall viewport adds the
    // rest. A 10,000,000 px layout gives a request of 8,000,000 and 2,000,000 of extra height.
    double h = MIN(tab->layout.layout_height, (double)MAX_CANVAS_HEIGHT);
    gtk_widget_set_size_request(tab->widgets.canvas, (int)tab->layout.layout_width, (int)h);
    // The scroll range still covers the whole layout.
    TallViewport *viewport = tall_viewport_of(&tab->widgets);
    if (viewport)
      tall_viewport_set_extra_height(viewport, tab->layout.layout_height - (int)h);
  }
  // Page rectangles have just moved, so the field editor and note popups are placed anew.
  field_editor_reposition(tab);
  note_popup_relayout(tab);
}

int tab_page_at_offset(DocTab *tab, double y)
{
  return page_geometry_page_at_offset(tab->render.pages, tab->render.pages ? tab->doc.page_count : 0, tab->layout.continuous,
                                      tab->layout.dual_page, tab->layout.shown_page, y);
}

int tab_page_at_point(DocTab *tab, double x, double y)
{
  int page = tab_page_at_offset(tab, y);
  // In two-page mode the right-hand page is chosen when it shares the row's top and x is at or
  // past its left edge.
  if (tab->layout.dual_page && tab->render.pages && page + 1 < tab->doc.page_count &&
      tab->render.pages[page + 1].view_y == tab->render.pages[page].view_y && x >= tab->render.pages[page + 1].view_x)
    return page + 1;
  return page;
}

int tab_current_page(DocTab *tab)
{
  // In continuous mode the page is the one under the top edge of the view.
  if (tab->layout.continuous)
    return tab_page_at_offset(tab, tab_scroll_y(&tab->widgets));
  return tab->layout.shown_page;
}

/* ---- zoom ---- */

// Keeps the point at the top of the viewport in place on the current page.
static void relayout_keeping_anchor(DocTab *tab, double new_zoom)
{
  int page = tab_current_page(tab);
  double v = tab_scroll_y(&tab->widgets);
  double old_zoom = tab->layout.zoom;
  // Page top before the relayout, needed to find how far into the page the view is.
  double old_y = tab->render.pages && page < tab->doc.page_count ? tab->render.pages[page].view_y : 0;
  tab->layout.zoom = (float)new_zoom;
  tab_layout_pages(tab);
  if (tab->render.pages && page < tab->doc.page_count && old_zoom > 0)
    tab_set_scroll_y(&tab->widgets, tab->layout.zoom / old_zoom * (v - old_y) + tab->render.pages[page].view_y);
}

static void clear_pending_renders(DocTab *tab)
{
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++) {
    tab->render.pages[i].render_pending = 0;
    tab->render.pages[i].render_urgent = 0;
  }
}

void tab_set_zoom(DocTab *tab, double zoom)
{
  zoom = zoom_clamp(zoom, tab->layout.largest_page_side);
  // The comparison is made in float, the precision the zoom is stored in. An equal zoom still goes
  // on when tab_refit_width laid out without rendering.
  if ((float)zoom == tab->layout.zoom && !tab->layout.zoom_not_rendered)
    return;
  tab->layout.zoom_not_rendered = 0;
  tab->render.render_generation++;
  clear_pending_renders(tab);
  relayout_keeping_anchor(tab, zoom);
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

void tab_set_zoom_if_loaded(DocTab *tab, double zoom)
{
  if (tab && tab->doc.loaded)
    tab_set_zoom(tab, zoom);
}

void tab_zoom_step_in(DocTab *tab)
{
  // The organizer grid takes the step first (0 in, 1 out). A manual step ends both fit modes.
  if (organizer_zoom(tab, 0) || !tab_has_pages(tab))
    return;
  tab->layout.fit_width_mode = tab->layout.fit_page_mode = 0;
  tab_set_zoom(tab, zoom_step_in_value(tab->layout.zoom));
  toolbar_update_page_zoom(tab->doc.app);
}

void tab_zoom_step_out(DocTab *tab)
{
  if (organizer_zoom(tab, 1) || !tab_has_pages(tab))
    return;
  tab->layout.fit_width_mode = tab->layout.fit_page_mode = 0;
  tab_set_zoom(tab, zoom_step_out_value(tab->layout.zoom));
  toolbar_update_page_zoom(tab->doc.app);
}

static void rotated_size(DocTab *tab, int page, double *w, double *h)
{
  *w = tab->render.pages[page].width_pt;
  *h = tab->render.pages[page].height_pt;
  view_swap_for_rotation(tab->layout.rotation, w, h);
}

// The size of the spread `page` starts as shown (two pages side by side in
// two-page mode, the taller one's height), and the gap between its pages.
static void spread_size(DocTab *tab, int page, double *w, double *h, double *gap)
{
  *gap = 0;
  // The returned width leaves out the gap, which comes back separately.
  rotated_size(tab, page, w, h);
  if (tab->layout.dual_page && page + 1 < tab->doc.page_count) {
    double w2, h2;
    rotated_size(tab, page + 1, &w2, &h2);
    *w += w2;
    *h = MAX(*h, h2);
    *gap = ROW_GAP;
  }
}

gboolean tab_fit_width_zoom(DocTab *tab, int page, double *zoom)
{
  double viewport = tab_viewport_width(&tab->widgets);
  // A width below 1 means the view has not been allocated.
  if (viewport < 1 || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return FALSE;
  double w, h, gap;
  spread_size(tab, page, &w, &h, &gap);
  if (w <= 0)
    return FALSE;
  *zoom = (viewport - 24 - gap) / w;
  return TRUE;
}

gboolean tab_centre_spread(DocTab *tab, int page)
{
  GtkAdjustment *adj = hadjustment(&tab->widgets);
  if (!adj || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return FALSE;
  double viewport = gtk_adjustment_get_page_size(adj);
  if (viewport < 1)
    return FALSE;   // not laid out yet
  // When the whole layout fits, the only place is 0.
  if (viewport >= tab->layout.layout_width) {
    gtk_adjustment_set_value(adj, 0);
    return TRUE;
  }
  int left = page, right = page;
  if (tab->layout.dual_page) {
    // The spread starts at the even page of the pair.
    left = page - page % 2;
    right = MIN(left + 1, tab->doc.page_count - 1);
  }
  double left_edge = tab->render.pages[left].view_x;
  double right_edge = tab->render.pages[right].view_x + tab->render.pages[right].view_width;
  // Centred when it fits; a spread wider than the view shows its start.
  double target = right_edge - left_edge <= viewport ? (left_edge + right_edge) / 2 - viewport / 2
                                                     : left_edge;
  target = MAX(0.0, target);
  gtk_adjustment_set_value(adj, target);
  // TRUE only when GTK kept the target within half a pixel; a value clamped by a canvas not yet
  // grown gives FALSE, and callers retry.
  return fabs(gtk_adjustment_get_value(adj) - target) < 0.5;
}

typedef struct {
  DocTab *tab;
  int page;
  double y_pt, x_pt;
  int frames_left;
  // frames_left counts centring or scrolling attempts that may fail before giving up.
  int frames_waiting;      // shown frames it may wait for the view to take the layout's width
} TickRetry;

static void remove_tick(TabWidgets *widgets, guint *id)
{
  // The id is zeroed even when the widget is gone, so the slot reads as free.
  if (*id && widgets->scrolled_window)
    gtk_widget_remove_tick_callback(widgets->scrolled_window, *id);
  *id = 0;
}

// The canvas grows only at the next allocation: try again on each of the
// next frames until it holds.
static void retry_on_frames(DocTab *tab, guint *id, GtkTickCallback callback, int page, double y_pt,
                            double x_pt, int frames)
{
  // Any earlier retry on the same slot is dropped first, so at most one runs per slot. The
  // TickRetry is freed with g_free when its callback is removed.
  remove_tick(&tab->widgets, id);
  TickRetry *retry = g_new0(TickRetry, 1);
  retry->tab = tab;
  retry->page = page;
  retry->y_pt = y_pt;
  retry->x_pt = x_pt;
  retry->frames_left = frames;
  // Up to 120 frames may be spent waiting for the width before attempts are counted.
  retry->frames_waiting = 120;
  *id = gtk_widget_add_tick_callback(tab->widgets.scrolled_window, callback, retry, g_free);
}

static gboolean centre_spread_tick(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
  (void)widget;
  (void)clock;
  TickRetry *retry = (TickRetry *)data;
  DocTab *tab = retry->tab;
  // Clearing the slot id matters because returning G_SOURCE_REMOVE ends the callback.
  if (!tab->doc.loaded) {
    tab->layout.fit_width_tick = 0;
    return G_SOURCE_REMOVE;
  }
  // Frames before the view has the layout's width (a view shown again, or
  // waiting for its allocation) do not count: centred there, the spread
  // would be clamped to the old width.
  GtkAdjustment *adj = hadjustment(&tab->widgets);
  double page_size = gtk_adjustment_get_page_size(adj);
  // Frames are waited out while the view has no size, or is narrower than the layout and its upper
  // bound has not yet reached the layout width. Once frames_waiting runs out, attempts begin
  // anyway.
  if ((page_size < 1 || (page_size < tab->layout.layout_width && gtk_adjustment_get_upper(adj) + 0.5 < tab->layout.layout_width)) &&
      --retry->frames_waiting > 0)
    return G_SOURCE_CONTINUE;
  // Stops on success or after frames_left failed attempts (5 from tab_centre_spread_deferred).
  if (tab_centre_spread(tab, retry->page) || --retry->frames_left <= 0) {
    tab->layout.fit_width_tick = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void tab_centre_spread_deferred(DocTab *tab, int page)
{
  if (tab_centre_spread(tab, page) || !tab->widgets.scrolled_window)
    return;
  retry_on_frames(tab, &tab->layout.fit_width_tick, centre_spread_tick, page, 0, 0, 5);
}

void tab_fit_width(DocTab *tab)
{
  if (!tab || !tab->doc.loaded)
    return;
  int page = tab_current_page(tab);
  double zoom;
  if (!tab_fit_width_zoom(tab, page, &zoom))
    return;
  // The mode is set before tab_set_zoom, so the toolbar update after it shows the button active.
  tab->layout.fit_width_mode = 1;
  tab->layout.fit_page_mode = 0;
  tab_set_zoom(tab, zoom);
  tab_centre_spread_deferred(tab, page);
  toolbar_update_page_zoom(tab->doc.app);
}

static gboolean fit_page_zoom(DocTab *tab, int page, double *zoom)
{
  double W = tab_viewport_width(&tab->widgets), H = tab_viewport_height(&tab->widgets);
  if (W <= 0 || H <= 0 || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return FALSE;
  double w, h, gap;
  spread_size(tab, page, &w, &h, &gap);
  if (w <= 0 || h <= 0)
    return FALSE;
  *zoom = MIN((W - 24 - gap) / w, (H - 24) / h);
  return TRUE;
}

// The zoom that keeps the view's fit mode for `page` at its present size.
static gboolean fit_mode_zoom_of(DocTab *tab, int page, double *zoom)
{
  // Fit width comes before fit page; FALSE when neither mode is on.
  if (tab->layout.fit_width_mode)
    return tab_fit_width_zoom(tab, page, zoom);
  return tab->layout.fit_page_mode && fit_page_zoom(tab, page, zoom);
}

static gboolean fit_mode_zoom(DocTab *tab, double *zoom)
{
  return fit_mode_zoom_of(tab, tab_current_page(tab), zoom);
}

// Fits anew, rendering: fit width as its command does; fit page where the
// view is, without going to the page's top.
static void refit_now(DocTab *tab)
{
  double zoom;
  if (tab->layout.fit_width_mode) {
    // Fit width goes through tab_fit_width, which also centres and updates the toolbar.
    tab_fit_width(tab);
  } else if (tab->layout.fit_page_mode && fit_page_zoom(tab, tab_current_page(tab), &zoom)) {
    tab_set_zoom(tab, zoom);
    tab_centre_spread_deferred(tab, tab_current_page(tab));
  }
}

void tab_refit_width(DocTab *tab)
{
  double zoom;
  if (!tab->doc.loaded || !fit_mode_zoom(tab, &zoom))
    return;
  zoom = zoom_clamp(zoom, tab->layout.largest_page_side);
  // The layout.zoom read here was written by tab_set_zoom or relayout_keeping_anchor; skipping an
  // equal zoom avoids a relayout.
  if ((float)zoom == tab->layout.zoom)
    return;
  // Old surfaces are drawn scaled until the settle timer renders anew.
  tab->layout.zoom_not_rendered = 1;
  relayout_keeping_anchor(tab, zoom);
  tab_canvas_redraw(&tab->widgets);
}

void tab_relayout_as_opened(DocTab *tab)
{
  if (!tab_has_pages(tab))
    return;
  int page = tab_current_page(tab);
  double zoom;
  // Pending renders are dropped only when the zoom changes; no renders are scheduled here.
  if (fit_mode_zoom_of(tab, page, &zoom)) {
    zoom = zoom_clamp(zoom, tab->layout.largest_page_side);
    tab->layout.zoom_not_rendered = 0;
    if ((float)zoom != tab->layout.zoom) {
      tab->render.render_generation++;
      clear_pending_renders(tab);
      relayout_keeping_anchor(tab, zoom);
    }
  } else if (tab->layout.fit_width_mode || tab->layout.fit_page_mode) {
    // No width to fit yet: the view's first size fits it.
    tab->layout.refit_on_next_resize = 1;
  }
  tab_centre_spread_deferred(tab, page);
}

static gboolean tab_on_resize_timeout(gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // Zeroed first, since the source ends when G_SOURCE_REMOVE is returned.
  tab->layout.resize_timer = 0;
  if (tab->doc.loaded)
    refit_now(tab);
  return G_SOURCE_REMOVE;
}

void on_tab_page_size_changed(GObject *adjustment, GParamSpec *pspec, gpointer data)
{
  (void)adjustment;
  (void)pspec;
  DocTab *tab = (DocTab *)data;
  if (!tab->doc.loaded) {
    tab->layout.refit_on_next_resize = 0;
    return;
  }
  // Settles the fit page asked for by tab_apply_initial_zoom, once the view has a height.
  if (tab->layout.fit_page_pending && tab_viewport_height(&tab->widgets) > 0) {
    tab->layout.fit_page_pending = 0;
    tab_fit_page(tab);
    return;
  }
  // Either fit mode follows every change of the view's width.
  if (!tab->layout.fit_width_mode && !tab->layout.fit_page_mode) {
    tab->layout.refit_on_next_resize = 0;
    return;
  }
  // Each change restarts the timer, so the full refit runs once, 200 ms after the last change.
  if (tab->layout.resize_timer) {
    g_source_remove(tab->layout.resize_timer);
    tab->layout.resize_timer = 0;
  }
  // The view is being laid out now, and the canvas would keep its old size:
  // the refit comes before the next frame.
  if (tab->layout.refit_on_next_resize) {
    tab->layout.refit_on_next_resize = 0;
    // A zero timeout runs the full refit as soon as the main loop is free.
    tab->layout.resize_timer = g_timeout_add(0, tab_on_resize_timeout, tab);
    return;
  }
  // Meanwhile the relayout happens now, with old surfaces drawn scaled.
  tab_refit_width(tab);
  tab->layout.resize_timer = g_timeout_add(200, tab_on_resize_timeout, tab);
}

void tab_fit_page(DocTab *tab)
{
  if (!tab || !tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0)
    return;
  int page = tab_current_page(tab);
  double zoom;
  if (!fit_page_zoom(tab, page, &zoom))
    return;
  tab->layout.fit_width_mode = 0;
  tab->layout.fit_page_mode = 1;
  tab_set_zoom(tab, zoom);
  // Unlike the refit after a resize, the command scrolls to the page's top.
  tab_smooth_scroll_start(tab, tab->render.pages[page].view_y);
  tab_centre_spread_deferred(tab, page);
  toolbar_update_page_zoom(tab->doc.app);
}

void tab_apply_initial_zoom(DocTab *tab, int open_zoom, int view_width)
{
  double largest = tab->layout.largest_page_side;
  if (open_zoom == OPEN_ZOOM_100) {
    tab->layout.fit_width_mode = tab->layout.fit_page_mode = 0;
    // The float value of ZOOM_100, so it compares equal to the stored zoom.
    double zoom = 1.3333334;
    if (largest > 0 && zoom * largest > MAX_PAGE_PIXELS)
      zoom = MAX_PAGE_PIXELS / largest;
    tab->layout.zoom = (float)zoom;
    return;
  }
  double zoom = 1.5;
  // Without pages, or with a first page at most 1 point wide, the zoom stays 1.5. A 1224 px view
  // and a 612-point page give 1200 / 612, about 1.96, inside 0.2..4.0.
  if (tab->render.pages && tab->doc.page_count > 0 && tab->render.pages[0].width_pt > 1) {
    zoom = CLAMP((view_width - 24) / tab->render.pages[0].width_pt, 0.2, 4.0);
    if (largest > 0 && zoom * largest > MAX_PAGE_PIXELS)
      zoom = MAX_PAGE_PIXELS / largest;
  }
  tab->layout.zoom = (float)zoom;
  if (open_zoom == OPEN_ZOOM_FIT_PAGE) {
    // The fit itself waits for the view's size in on_tab_page_size_changed. For modes other than
    // OPEN_ZOOM_100, fit_width_mode is left as it was.
    tab->layout.fit_page_pending = 1;
    tab->layout.fit_width_mode = 0;
  }
}

/* ---- rotation and layout modes ---- */

// After a relayout: the page's top in continuous mode; the shown row starts at 0.
static void scroll_to_page_top(DocTab *tab, int page)
{
  if (tab->layout.continuous && tab->render.pages && page < tab->doc.page_count)
    tab_set_scroll_y(&tab->widgets, tab->render.pages[page].view_y);
  else
    tab_set_scroll_y(&tab->widgets, 0);
}

// A fit mode means the zoom follows the view: turning the pages or putting
// two in a row changes what has to fit, so the zoom is taken anew. TRUE when
// it changed.
static gboolean refit_for_new_layout(DocTab *tab, int page)
{
  double zoom;
  if (!fit_mode_zoom_of(tab, page, &zoom))
    return FALSE;
  zoom = zoom_clamp(zoom, tab->layout.largest_page_side);
  tab->layout.zoom_not_rendered = 0;
  if ((float)zoom == tab->layout.zoom)
    return FALSE;
  // Only the stored zoom changes; the caller relayouts.
  tab->layout.zoom = (float)zoom;
  return TRUE;
}

void tab_set_rotation(DocTab *tab, int quarter_turns)
{
  // Normalises first, so -1 becomes 3 and 4 becomes 0 before the equality test.
  int r = ((quarter_turns % 4) + 4) % 4;
  if (r == tab->layout.rotation)
    return;
  int page = tab_current_page(tab);
  tab->render.render_generation++;
  tab->layout.rotation = r;
  // The refit uses the new rotation and comes before the layout, so the layout uses its zoom.
  gboolean refitted = refit_for_new_layout(tab, page);
  clear_pending_renders(tab);
  tab_layout_pages(tab);
  scroll_to_page_top(tab, page);
  // Centring is only needed when the zoom followed the new layout.
  if (refitted)
    tab_centre_spread_deferred(tab, page);
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

void tab_rotate_left(DocTab *tab)
{
  if (tab && tab->doc.loaded)
    tab_set_rotation(tab, tab->layout.rotation - 1);
}

void tab_rotate_right(DocTab *tab)
{
  if (tab && tab->doc.loaded)
    tab_set_rotation(tab, tab->layout.rotation + 1);
}

void tab_set_continuous(DocTab *tab, gboolean on)
{
  if (!tab || !tab->doc.loaded || (tab->layout.continuous != 0) == (on != 0))
    return;
  int c = tab_current_page(tab);
  tab->layout.continuous = on ? 1 : 0;
  if (!on)
    tab->layout.shown_page = tab->layout.dual_page ? c - c % 2 : c;
  tab_layout_pages(tab);
  scroll_to_page_top(tab, c);
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

void tab_set_dual_page(DocTab *tab, gboolean on)
{
  if (!tab || !tab->doc.loaded || (tab->layout.dual_page != 0) == (on != 0))
    return;
  int c = tab_current_page(tab);
  tab->layout.dual_page = on ? 1 : 0;
  if (!tab->layout.continuous)
    tab->layout.shown_page = on ? c - c % 2 : c;
  // The spread starts at the row's first page.
  gboolean refitted = refit_for_new_layout(tab, tab->layout.dual_page ? c - c % 2 : c);
  // Without a refit the zoom is the same, so pending renders are kept.
  if (refitted) {
    tab->render.render_generation++;
    clear_pending_renders(tab);
  }
  tab_layout_pages(tab);
  scroll_to_page_top(tab, c);
  if (refitted)
    tab_centre_spread_deferred(tab, c);
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- navigation ---- */

static void show_row(DocTab *tab, int page)
{
  tab->layout.shown_page = page;
  tab_layout_pages(tab);
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

void tab_goto_page(DocTab *tab, int page, double y_pt)
{
  if (!tab || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return;
  // Where the user asks to go wins over a place still being restored on
  // the next frames (the one the document was left at): that would take
  // the view back there.
  remove_tick(&tab->widgets, &tab->layout.scroll_tick);
  if (!tab->layout.continuous) {
    int row = tab->layout.dual_page ? page - page % 2 : page;
    if (row != tab->layout.shown_page)
      show_row(tab, row);
  }
  // y_pt is in page points, converted with the page's own capped zoom. In single-row mode show_row
  // has already put the row at 0.
  tab_set_scroll_y(&tab->widgets, MAX(0.0, y_pt * page_zoom(&tab->render.pages[page], tab->layout.zoom) + tab->render.pages[page].view_y));
}

double tab_view_offset_of_page_y(DocTab *tab, int page, double y_pt)
{
  const PageInfo *p = &tab->render.pages[page];
  // Gives the height from the top of the turned page, in points: half a turn measures from the
  // bottom.
  switch (((tab->layout.rotation % 4) + 4) % 4) {
  case 2:
    return p->height_pt - y_pt;
  case 1:
  case 3:
    return 0;   // turned sideways, a height on the page is no height in the view
  default:
    return y_pt;
  }
}

void tab_goto_page_position(DocTab *tab, int page, double y_pt)
{
  if (tab && tab->render.pages && page >= 0 && page < tab->doc.page_count)
    tab_goto_page(tab, page, tab_view_offset_of_page_y(tab, page, y_pt));
}

void tab_page_step_rows(DocTab *tab, int n)
{
  if (!tab || !tab->render.pages)
    return;
  // shown_page is a row start, so in two-page mode each row is two pages; a target outside the
  // document does nothing.
  int target = tab->layout.shown_page + (tab->layout.dual_page ? 2 * n : n);
  if (target < 0 || target >= tab->doc.page_count)
    return;
  show_row(tab, target);
  tab_set_scroll_y(&tab->widgets, 0);
}

static void step_page(DocTab *tab, int direction)
{
  if (!tab || !tab->doc.loaded || !tab->render.pages)
    return;
  remove_tick(&tab->widgets, &tab->layout.scroll_tick);
  if (!tab->layout.continuous) {
    tab_page_step_rows(tab, direction);
    return;
  }
  // Continuous mode jumps to the top of the page one step away, two pages in two-page mode.
  int target = tab_current_page(tab) + direction * (tab->layout.dual_page ? 2 : 1);
  if (target >= 0 && target < tab->doc.page_count)
    tab_set_scroll_y(&tab->widgets, tab->render.pages[target].view_y);
}

void tab_prev_page(DocTab *tab)
{
  step_page(tab, -1);
}

void tab_next_page(DocTab *tab)
{
  step_page(tab, 1);
}

gboolean tab_scroll_to_point(DocTab *tab, int page, double y_pt, double x_pt)
{
  GtkAdjustment *v = vadjustment(&tab->widgets), *h = hadjustment(&tab->widgets);
  if (!v || !h || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return FALSE;
  double zoom = page_zoom(&tab->render.pages[page], tab->layout.zoom);
  double vy = MAX(0.0, zoom * y_pt + tab->render.pages[page].view_y);
  double hx = 0;
  // Horizontal scrolling happens only when the layout is wider than the view; otherwise the view
  // goes to the left edge.
  if (gtk_adjustment_get_page_size(h) < tab->layout.layout_width)
    hx = MAX(0.0, zoom * x_pt + tab->render.pages[page].view_x);
  gtk_adjustment_set_value(v, vy);
  gtk_adjustment_set_value(h, hx);
  // TRUE when both values held within a pixel, which ends the retries.
  return fabs(gtk_adjustment_get_value(v) - vy) < 1 && fabs(gtk_adjustment_get_value(h) - hx) < 1;
}

static gboolean scroll_point_tick(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
  (void)widget;
  (void)clock;
  TickRetry *retry = (TickRetry *)data;
  DocTab *tab = retry->tab;
  // Stops when the tab is unloaded, the page no longer exists, the scroll held, or the 10 attempts
  // are spent.
  if (!tab->doc.loaded || retry->page >= tab->doc.page_count ||
      tab_scroll_to_point(tab, retry->page, retry->y_pt, retry->x_pt) || --retry->frames_left <= 0) {
    tab->layout.scroll_tick = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void tab_scroll_to_point_deferred(DocTab *tab, int page, double y_pt, double x_pt)
{
  if (!tab || !tab->doc.loaded || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return;
  if (tab_scroll_to_point(tab, page, y_pt, x_pt) || !tab->widgets.scrolled_window)
    return;
  retry_on_frames(tab, &tab->layout.scroll_tick, scroll_point_tick, page, y_pt, x_pt, 10);
}

/* ---- teardown ---- */

void tab_free_page_data(DocTab *tab)
{
  form_state_reset(tab);
  g_clear_pointer(&tab->signatures.sig_reports, g_free);
  tab->signatures.sig_report_count = 0;
  // Each page's surface and arrays are freed, and its links and widgets cleared, before the page
  // array itself goes.
  for (int i = 0; tab->render.pages && i < tab->doc.page_count; i++) {
    PageInfo *p = &tab->render.pages[i];
    g_clear_pointer(&p->surface, cairo_surface_destroy);
    g_free(p->hits);
    g_free(p->text_rects);
    g_free(p->text);
    g_free(p->char_rects);
    g_free(p->image_rects);
    for (int k = 0; k < p->link_count; k++)
      link_info_clear(&p->links[k]);
    g_free(p->links);
    for (int k = 0; k < p->widget_count; k++)
      widget_info_clear(&p->widgets[k]);
    g_free(p->widgets);
    g_free(p->error);
  }
  // pages becomes NULL while page_count is kept, so every loop guarded on pages skips it.
  g_clear_pointer(&tab->render.pages, g_free);
  tab_drop_sharp_parts(&tab->render);
  // Form values typed into the old pages do not carry over.
  for (guint i = 0; tab->forms.field_overrides && i < tab->forms.field_overrides->len; i++)
    field_overrides_free((FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i), 1);
  // The array is emptied but kept for the next document.
  if (tab->forms.field_overrides)
    g_ptr_array_set_size(tab->forms.field_overrides, 0);
  outline_free_tree(tab->toc.outline, tab->toc.outline_count);
  tab->toc.outline = NULL;
  tab->toc.outline_count = 0;
}

/* ---- status bar ---- */

static int decimal_digits(int n)
{
  // Any n below 10, negatives included, counts as one digit: 1234 gives 4.
  int digits = 1;
  while (n >= 10) {
    n /= 10;
    digits++;
  }
  return digits;
}

void toolbar_set_page_zoom(App *app, int page, int page_count, int percent)
{
  GtkEditable *entry = GTK_EDITABLE(app->status.page_entry);
  int digits = decimal_digits(page_count);
  gtk_editable_set_width_chars(entry, digits);
  gtk_editable_set_max_width_chars(entry, digits);
  char text[32];
  // The page number is not overwritten while the user is typing in the entry.
  if (!gtk_editable_label_get_editing(GTK_EDITABLE_LABEL(app->status.page_entry))) {
    g_snprintf(text, sizeof text, "%d", page);
    gtk_editable_set_text(entry, text);
  }
  g_snprintf(text, sizeof text, "/ %d", page_count);
  gtk_label_set_text(GTK_LABEL(app->status.page_count_label), text);
  g_snprintf(text, sizeof text, "%d%%", percent);
  gtk_label_set_text(GTK_LABEL(app->status.zoom_label), text);
}

// The fit mode in effect, shown by its button.
static void show_fit_mode(App *app, DocTab *tab)
{
  gboolean loaded = tab && tab->doc.loaded;
  if (app->status.fit_width_button)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->status.fit_width_button), loaded && tab->layout.fit_width_mode);
  // The fit-page button shows active while the initial fit page is still pending.
  if (app->status.fit_page_button)
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app->status.fit_page_button),
                                 loaded && (tab->layout.fit_page_mode || tab->layout.fit_page_pending));
}

void toolbar_update_page_zoom(App *app)
{
  if (!app || !app->status.page_entry)
    return;
  DocTab *tab = app_current_tab(app);
  show_fit_mode(app, tab);
  // The organizer's grid has labels of its own.
  if (organizer_update_page_zoom_labels(app, tab))
    return;
  GtkEditable *entry = GTK_EDITABLE(app->status.page_entry);
  if (!tab_has_pages(tab)) {
    gtk_editable_set_width_chars(entry, 1);
    gtk_editable_set_max_width_chars(entry, 1);
    gtk_editable_set_text(entry, "-");
    gtk_label_set_text(GTK_LABEL(app->status.page_count_label), "/ -");
    gtk_label_set_text(GTK_LABEL(app->status.zoom_label), "--%");
    return;
  }
  // Pages are shown from 1. Every update also records the view state.
  toolbar_set_page_zoom(app, tab_current_page(tab) + 1, tab->doc.page_count, zoom_percent(tab->layout.zoom));
  tab_capture_view_state(tab);
}

void tab_capture_view_state(DocTab *tab)
{
  if (!tab->doc.loaded || !tab->doc.path)
    return;
  ViewState *vs = &tab->view_state;
  vs->page = tab_current_page(tab);
  vs->x_pt = vs->y_pt = 0;
  if (tab->layout.zoom > 0 && tab->render.pages && vs->page < tab->doc.page_count) {
    const PageInfo *p = &tab->render.pages[vs->page];
    GtkAdjustment *h = hadjustment(&tab->widgets);
    double zoom = page_zoom(p, tab->layout.zoom);
    // Stored in page points from the current page's top-left, with the page's own zoom. Scroll
    // 2224, page top 2024 and zoom 2 give y_pt 100.
    vs->y_pt = (tab_scroll_y(&tab->widgets) - p->view_y) / zoom;
    vs->x_pt = ((h ? gtk_adjustment_get_value(h) : 0) - p->view_x) / zoom;
  }
  vs->zoom = tab->layout.zoom;
  // Only fit width is recorded; fit page is not.
  vs->fit_width = tab->layout.fit_width_mode;
  vs->rotation = tab->layout.rotation;
  vs->continuous = tab->layout.continuous;
  vs->dual = tab->layout.dual_page;
  vs->toc_open = tab->toc.outline_shown;
  vs->valid = 1;
}
