/*
 * Shows a tab's pages as a grid of cells in its own scrolled window, laid over the page view, and
 * handles its layout, zoom, scrolling, focus, pointer selection and status bar labels. The
 * OrganizerView hangs off the tab's OrganizerState and is reached through view_of, so every public
 * call does nothing until organizer_view_open has created it. The state holds the count,
 * selection, focus and anchor, and the view holds the geometry: columns, cell, row height and
 * insets. Size, inset and scroll signals all lead to organizer_layout and
 * organizer_schedule_thumbs. organizer_view_free must run before the view's memory goes, because
 * it disconnects every handler and weak pointer that refers to the view.
 */
#include "organizer/organizer_grid.h"

#include <math.h>

#include "app/dialogs/outline_panel.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "organizer/grid_access.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_dnd.h"
#include "organizer/organizer_menu.h"
#include "organizer/thumb_cache.h"
#include "view/field_editor.h"
#include "view/page_layout.h"
#include "view/page_view.h"
#include "view/tall_viewport.h"

// Returns NULL when the tab is NULL, has no organizer state, or its state has no view yet, which
// makes every public entry a no-op for such a tab.
static OrganizerView *view_of(const DocTab *tab)
{
  return tab && tab->organizer ? tab->organizer->view : NULL;
}

int organizer_is_active(const DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  return v && v->active;
}

GtkWidget *organizer_grid_area(const DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  return v ? v->area : NULL;
}

// NULL once the scrolled window is destroyed, because its weak pointer clears v->scrolled; callers
// check for it.
static GtkAdjustment *vadjustment(const OrganizerView *v)
{
  return v->scrolled ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled)) : NULL;
}

static double scroll_value(const OrganizerView *v)
{
  GtkAdjustment *adj = vadjustment(v);
  return adj ? gtk_adjustment_get_value(adj) : 0;
}

// Uses the adjustment's page size when it is positive. Before the adjustment is configured it
// falls back to the scrolled window's height, and then to 0.
static double viewport_height(const OrganizerView *v)
{
  GtkAdjustment *adj = vadjustment(v);
  double page = adj ? gtk_adjustment_get_page_size(adj) : 0;
  return page > 0 ? page : v->scrolled ? gtk_widget_get_height(v->scrolled) : 0;
}

// The area's parent is the TallViewport that view_create made; any other parent gives NULL.
static TallViewport *grid_viewport(const OrganizerView *v)
{
  GtkWidget *parent = v->area ? gtk_widget_get_parent(v->area) : NULL;
  return parent && LARK_IS_TALL_VIEWPORT(parent) ? LARK_TALL_VIEWPORT(parent) : NULL;
}

// Offset that pointer handlers add to y to turn area coordinates into grid coordinates; 0 without
// a viewport.
double grid_area_origin(const OrganizerView *v)
{
  TallViewport *viewport = grid_viewport(v);
  return viewport ? tall_viewport_origin(viewport) : 0.0;
}

// Before allocation the widths are 0, so this falls back to the scrolled window and then to 800
// pixels. Layout and zoom limits therefore always get a positive width.
static double area_width(const OrganizerView *v)
{
  double w = v->area ? gtk_widget_get_width(v->area) : 0;
  if (w < 1 && v->scrolled)
    w = gtk_widget_get_width(v->scrolled);
  return w < 1 ? 800 : w;
}

// Only the current tab updates the shared toolbar's page and zoom labels.
static void refresh_labels(DocTab *tab)
{
  if (tab->doc.app && tab == app_current_tab(tab->doc.app))
    toolbar_update_page_zoom(tab->doc.app);
}

/* ---- layout ---- */

void organizer_layout(DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v)
    return;
  OrganizerState *s = tab->organizer;
  // The old geometry is kept so that a running animation is stopped only when this layout actually
  // changes the columns, cell size or width.
  int old_columns = v->columns, old_cell = v->cell;
  double old_width = v->width;
  double top = v->content ? gtk_widget_get_margin_top(v->content) : 0;
  double bottom = v->content ? gtk_widget_get_margin_bottom(v->content) : 0;
  // The cell width that grid_compute_layout settles on is stored back in the state, so the next
  // layout starts from it. The content box's margins are passed as top and bottom insets.
  s->cell_width = grid_compute_layout(v, area_width(v), s->count, s->cell_width, top, bottom);
  if (v->anim_tick && (v->columns != old_columns || v->cell != old_cell || v->width != old_width))
    organizer_anim_stop(v);
  if (v->area) {
    // No taller than cairo can draw: the scroll range goes on past it.
    double content = grid_content_height(v);
    // Whatever lies past the cap goes to the viewport as extra height. For example, content 1200
    // pixels taller than MAX_CANVAS_HEIGHT gives an area at the cap plus 1200 pixels of extra
    // scroll range.
    int height = (int)MIN(content, (double)MAX_CANVAS_HEIGHT);
    int have = 0;
    gtk_widget_get_size_request(v->area, NULL, &have);
    // The size request is only reset when it differs from the current one.
    if (have != height)
      gtk_widget_set_size_request(v->area, -1, height);
    TallViewport *viewport = grid_viewport(v);
    if (viewport)
      tall_viewport_set_extra_height(viewport, content - height);
    gtk_widget_queue_draw(v->area);
  }
}

void organizer_view_refresh(DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v)
    return;
  // If the count has shrunk to or below the hovered index, hover is cleared so drawing and hit
  // tests never use a cell that is gone.
  if (v->hover >= tab->organizer->count)
    v->hover = -1;
  organizer_layout(tab);
  organizer_schedule_thumbs(tab);
  if (v->area)
    grid_access_sync(v->area);
}

/* ---- zoom ---- */

void organizer_set_cell_size(DocTab *tab, int cell, double anchor_y)
{
  OrganizerView *v = view_of(tab);
  GtkAdjustment *adj = v ? vadjustment(v) : NULL;
  // Nothing happens without an adjustment or when the size is unchanged.
  if (!adj || cell == v->cell)
    return;
  organizer_anim_stop(v);
  // r is the fractional row under the anchor, measured from the top inset plus 16 pixels. With
  // value 500, anchor 300, top 40 and pitch 200, r = 744/200 = 3.72: row 3, fraction 0.72.
  double r = MAX(0.0, (gtk_adjustment_get_value(adj) + anchor_y - v->top - 16) / grid_row_pitch(v));
  // This is the first entry of that row, clamped to the last entry, or to 0 when empty. With 4
  // columns, row 3 gives entry 12.
  int entry = MIN((int)floor(r) * v->columns, MAX(v->n - 1, 0));
  double fraction = r - floor(r);
  tab->organizer->cell_width = cell;
  organizer_layout(tab);
  // The entry that was under the anchor goes back under it, as far into its row.
  double pitch = grid_row_pitch(v);
  int row = entry / MAX(v->columns, 1);
  double page = gtk_adjustment_get_page_size(adj);
  double upper = MAX(page, grid_content_height(v));
  double value = CLAMP(row * pitch + v->top + 16 + fraction * pitch - anchor_y, 0.0, MAX(0.0, upper - page));
  // configure sets upper together with the value, so the new value is not clamped against a range
  // left over from the old layout.
  gtk_adjustment_configure(adj, value, gtk_adjustment_get_lower(adj), upper, gtk_adjustment_get_step_increment(adj),
                           gtk_adjustment_get_page_increment(adj), page);
  refresh_labels(tab);
  organizer_schedule_thumbs(tab);
}

// Kind 0 grows the cell by 25% and kind 1 shrinks it to 80%, each by at least one pixel: 200
// becomes 250 or 160, and 3 becomes 4. Kind 2 takes the largest cell for the width. Any other kind
// fits the cell to the visible height minus the insets and 72 pixels.
static int zoom_target(const OrganizerView *v, int kind)
{
  int upper = grid_max_cell(area_width(v));
  int w = v->cell;
  int cell = w;
  switch (kind) {
  case 0:
    cell = MAX((int)floor(w * 1.25 + 0.5), w + 1);
    break;
  case 1:
    cell = MIN((int)floor(w * 0.8 + 0.5), w - 1);
    break;
  case 2:
    cell = upper;
    break;
  default: {
    int fit = (int)floor(viewport_height(v) - v->top - v->bottom - 72);
    // A fit below GRID_MIN_CELL falls back to the minimum.
    cell = fit >= GRID_MIN_CELL ? MIN(fit, upper) : GRID_MIN_CELL;
  }
  }
  return CLAMP(cell, GRID_MIN_CELL, upper);
}

// The middle of the band between the top and bottom insets, in the scrolled window's coordinates.
// Height 800, top 50 and bottom 30 give 360 + 50 = 410.
static double middle_anchor(const OrganizerView *v)
{
  double height = v->scrolled ? gtk_widget_get_height(v->scrolled) : 0;
  return (height - v->top - v->bottom) / 2 + v->top;
}

int organizer_zoom(DocTab *tab, int kind)
{
  OrganizerView *v = view_of(tab);
  // Returns 0 when there is no view or the organizer is not showing, and 1 after zooming.
  if (!v || !v->active)
    return 0;
  organizer_set_cell_size(tab, zoom_target(v, kind), middle_anchor(v));
  return 1;
}

// Ctrl with the wheel zooms around the pointer; the wheel alone scrolls.
static gboolean on_wheel(GtkEventControllerScroll *controller, double dx, double dy, gpointer data)
{
  (void)dx;
  OrganizerView *v = (OrganizerView *)data;
  GtkEventController *c = GTK_EVENT_CONTROLLER(controller);
  // The controller runs in the capture phase, so it sees the wheel before the scrolled window
  // does. Returning FALSE lets the scrolled window scroll.
  if (!v->active || !(gtk_event_controller_get_current_event_state(c) & GDK_CONTROL_MASK))
    return FALSE;
  double anchor = middle_anchor(v);
  GdkEvent *event = gtk_event_controller_get_current_event(c);
  GtkNative *native = v->scrolled ? gtk_widget_get_native(v->scrolled) : NULL;
  double ex, ey, nx, ny;
  // The event position is in surface coordinates. Subtracting the native's surface transform gives
  // coordinates in the native widget, which are then mapped into the scrolled window. If any step
  // fails, the middle anchor stays.
  if (event && native && gdk_event_get_position(event, &ex, &ey)) {
    gtk_native_get_surface_transform(native, &nx, &ny);
    graphene_point_t in = GRAPHENE_POINT_INIT((float)(ex - nx), (float)(ey - ny)), out;
    if (gtk_widget_compute_point(GTK_WIDGET(native), v->scrolled, &in, &out))
      anchor = out.y;
  }
  int upper = grid_max_cell(area_width(v));
  // Each wheel step scales the cell by exp(-0.15*dy). From 200, one step down (dy 1) gives 172 and
  // one step up gives 232, kept within [GRID_MIN_CELL, upper].
  int cell = CLAMP((int)floor(v->cell * exp(-0.15 * dy) + 0.5), GRID_MIN_CELL, upper);
  organizer_set_cell_size(v->tab, cell, anchor);
  return TRUE;
}

/* ---- scrolling ---- */

int organizer_scroll_rows(DocTab *tab, int rows)
{
  OrganizerView *v = view_of(tab);
  GtkAdjustment *adj = v && v->active ? vadjustment(v) : NULL;
  if (!adj)
    return 0;
  // Moves by whole row pitches; the adjustment clamps the result to its range.
  gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + rows * grid_row_pitch(v));
  return 1;
}

void organizer_scroll_to_entry(DocTab *tab, int index)
{
  OrganizerView *v = view_of(tab);
  GtkAdjustment *adj = v ? vadjustment(v) : NULL;
  if (!adj || index < 0 || v->columns < 1)
    return;
  // Puts the entry's row at the top of the view, with no inset added. Index 10 with 4 columns and
  // pitch 180 is row 2, so the value is 360.
  gtk_adjustment_set_value(adj, (index / v->columns) * grid_row_pitch(v));
}

void organizer_reveal_entry(DocTab *tab, int index)
{
  OrganizerView *v = view_of(tab);
  if (!v || index < 0 || v->columns < 1)
    return;
  double x, top;
  grid_cell_origin(v, index, &x, &top);
  double value = scroll_value(v);
  // Scrolls only when the cell's top is above the visible top below the inset, or its bottom is
  // past the visible bottom.
  if (top < value + v->top || top + v->row_height > value + viewport_height(v))
    organizer_scroll_to_entry(tab, index);
}

// Keeps the app and doc id rather than the tab, so the idle callback looks the tab up again and
// drops the request if the tab has closed or the app is quitting.
typedef struct {
  App *app;
  int doc_id;
  int index;
} RevealLater;

static gboolean on_reveal_idle(gpointer data)
{
  RevealLater *r = (RevealLater *)data;
  DocTab *tab = r->app->closing.quitting ? NULL : app_find_tab_by_doc_id(r->app, r->doc_id);
  if (tab)
    organizer_reveal_entry(tab, r->index);
  return G_SOURCE_REMOVE;
}

void organizer_reveal_later(DocTab *tab, int index)
{
  if (!tab || !tab->doc.app || !view_of(tab))
    return;
  // Priority 300 is lower than GTK's redraw and default idle priorities. g_free releases the
  // record after the single run.
  RevealLater *r = g_new0(RevealLater, 1);
  *r = RevealLater{ tab->doc.app, tab->doc.doc_id, index };
  // After the layout that the change asked for.
  g_idle_add_full(300, on_reveal_idle, r, g_free);
}

int organizer_move_focus(DocTab *tab, int across, int rows)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active)
    return 0;
  OrganizerState *s = tab->organizer;
  // An empty grid still reports the move as handled.
  if (s->count <= 0)
    return 1;
  // The first move shows where the focus is, on the first cell.
  int to = 0;
  // The step is across plus rows times columns, clamped to the entries. From focus 5 with 4
  // columns, one row down gives 9, or 6 when there are only 7 entries. The anchor follows, so a
  // later shift-click extends a range from here.
  if (s->focus >= 0 && s->focus < s->count)
    to = CLAMP(s->focus + across + rows * MAX(v->columns, 1), 0, s->count - 1);
  s->focus = s->anchor = to;
  organizer_reveal_entry(tab, to);
  organizer_plan_changed(tab);
  return 1;
}

int organizer_focus_entry(DocTab *tab, int index)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active)
    return 0;
  OrganizerState *s = tab->organizer;
  // An out-of-range index leaves the focus unchanged but is still passed to scrolling, which
  // ignores negative values.
  if (index >= 0 && index < s->count)
    s->focus = index;
  organizer_scroll_to_entry(tab, index);
  organizer_plan_changed(tab);
  return 1;
}

/* ---- the status bar ---- */

int organizer_update_page_zoom_labels(App *app, DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active || !app->status.page_entry)
    return 0;
  const OrganizerState *s = tab->organizer;
  // The position shown is the focus, else the first selected entry, else the first visible row.
  // The loop is bounded by both the count and the selection array's length.
  int position = s->focus >= 0 && s->focus < s->count ? s->focus : -1;
  for (int i = 0; position < 0 && i < s->count && i < s->selected_length; i++)
    if (s->selected[i])
      position = i;
  if (position < 0 && v->columns > 0) {
    // The first cell of the first row whose frame shows below the bar.
    double below = scroll_value(v) - 56 - v->cell;
    // With value 1000, cell 200 and pitch 240, below is 744, so the row is floor(3.1) + 1 = 4.
    // With 5 columns that is entry 20, limited to count - 1.
    int row = MAX(0, (int)floor(below / grid_row_pitch(v)) + 1);
    position = MIN(row * v->columns, s->count - 1);
  }
  // The percentage is relative to the largest cell for the width, so cell 300 of a maximum 600
  // shows 50.
  int percent = (int)floor(v->cell * 100.0 / grid_max_cell(area_width(v)) + 0.5);
  // The label is one-based, and shows 0 when the grid is empty.
  toolbar_set_page_zoom(app, s->count > 0 ? position + 1 : 0, s->count, percent);
  return 1;
}

/* ---- pointer ---- */

static void select_range(OrganizerState *s, int a, int b)
{
  // Inclusive in either order, it only adds to the selection and stops at the count.
  for (int i = MIN(a, b); i <= MAX(a, b) && i < s->count; i++)
    s->selected[i] = 1;
}

static void on_primary_pressed(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)n_press;
  OrganizerView *v = (OrganizerView *)data;
  DocTab *tab = v->tab;
  OrganizerState *s = tab->organizer;
  if (!v->active)
    return;
  organizer_anim_stop(v);
  gtk_widget_grab_focus(v->area);
  GdkModifierType mods = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
  gboolean shift = (mods & GDK_SHIFT_MASK) != 0, ctrl = (mods & GDK_CONTROL_MASK) != 0;
  gboolean anchored = s->anchor >= 0 && s->anchor < s->count;
  // The hit tests take grid coordinates, so y is shifted by the viewport origin first.
  y += grid_area_origin(v);
  int box = organizer_checkbox_at(v, x, y);
  int cell = organizer_cell_at(v, x, y);
  // A checkbox hit comes first. Shift with a valid anchor extends the selection to it; otherwise
  // the box toggles and becomes the anchor, and the focus stays where it was.
  if (box >= 0) {
    if (shift && anchored) {
      select_range(s, s->anchor, box);
    } else {
      s->selected[box] = !s->selected[box];
      s->anchor = box;
    }
  } else if (cell < 0) {
    return;
  } else if (ctrl && !shift) {
    // As in file lists: Ctrl adds the cell to the selection or takes it out.
    s->selected[cell] = !s->selected[cell];
    s->anchor = s->focus = cell;
  } else {
    // The range starts at the anchor, else at the focus, else there is none and the click falls
    // through to the plain cases.
    int from = anchored ? s->anchor : s->focus >= 0 && s->focus < s->count ? s->focus : -1;
    if (shift && from >= 0) {
      select_range(s, from, cell);
      s->focus = cell;
    } else if (cell == s->focus) {
      // A plain click on the focused cell changes nothing, so no plan change is announced.
      return;
    } else {
      s->focus = s->anchor = cell;
    }
  }
  organizer_plan_changed(tab);
}

static void on_secondary_pressed(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)gesture;
  (void)n_press;
  OrganizerView *v = (OrganizerView *)data;
  DocTab *tab = v->tab;
  OrganizerState *s = tab->organizer;
  if (!v->active)
    return;
  organizer_anim_stop(v);
  int cell = organizer_cell_at(v, x, y + grid_area_origin(v));
  // A right click on an unselected cell moves the focus there first. A selected cell leaves the
  // focus as it is.
  if (cell >= 0 && !s->selected[cell]) {
    s->focus = cell;
    organizer_plan_changed(tab);
  }
  // The menu gets the cell, which is -1 on empty space, and the unshifted area coordinates.
  organizer_context_menu(tab, cell, x, y);
}

static void set_hover(OrganizerView *v, int hover)
{
  // A redraw is queued only when the hovered cell changes.
  if (hover == v->hover)
    return;
  v->hover = hover;
  if (v->area)
    gtk_widget_queue_draw(v->area);
}

static void on_motion(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  OrganizerView *v = (OrganizerView *)data;
  set_hover(v, organizer_cell_at(v, x, y + grid_area_origin(v)));
}

static void on_leave(GtkEventControllerMotion *motion, gpointer data)
{
  (void)motion;
  set_hover((OrganizerView *)data, -1);
}

/* ---- changes of size and position ---- */

static void on_area_resize(GtkDrawingArea *area, int width, int height, gpointer data)
{
  (void)area;
  (void)width;
  (void)height;
  OrganizerView *v = (OrganizerView *)data;
  organizer_layout(v->tab);
  organizer_schedule_thumbs(v->tab);
}

static void on_scroll_changed(GtkAdjustment *adj, gpointer data)
{
  (void)adj;
  OrganizerView *v = (OrganizerView *)data;
  if (!v->active)
    return;
  refresh_labels(v->tab);
  organizer_schedule_thumbs(v->tab);
  // The last frame drew a band around the view; past it, draw anew.
  double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
  // drawn_top and drawn_bottom bound the band the last frame covered. A scroll still inside it
  // needs no redraw.
  if (v->area && (value < v->drawn_top || value + page > v->drawn_bottom))
    gtk_widget_queue_draw(v->area);
}

static void on_grid_moved(gpointer data)
{
  OrganizerView *v = (OrganizerView *)data;
  if (v->area)
    gtk_widget_queue_draw(v->area);
}

static void on_page_size_changed(GObject *adj, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  // A change of page size is handled as a scroll, since the visible band changes.
  on_scroll_changed(GTK_ADJUSTMENT(adj), data);
}

// On a screen of another scale factor the thumbnails come at another size.
static void on_scale_factor_changed(GObject *area, GParamSpec *pspec, gpointer data)
{
  (void)area;
  (void)pspec;
  OrganizerView *v = (OrganizerView *)data;
  if (v->area)
    gtk_widget_queue_draw(v->area);
  organizer_schedule_thumbs(v->tab);
}

static void on_insets_changed(GObject *content, GParamSpec *pspec, gpointer data)
{
  (void)content;
  (void)pspec;
  OrganizerView *v = (OrganizerView *)data;
  // A change in the page view content's margins moves the grid's insets, so the layout is redone.
  organizer_layout(v->tab);
  organizer_schedule_thumbs(v->tab);
}

static void on_window_active(GObject *window, GParamSpec *pspec, gpointer data)
{
  (void)window;
  (void)pspec;
  OrganizerView *v = (OrganizerView *)data;
  // A redraw is needed whenever the window gains or loses activity.
  if (v->active && v->area)
    gtk_widget_queue_draw(v->area);
}

/* ---- opening and closing ---- */

// The box inside the page view whose margins keep the pages clear of the
// bars laid over the view.
static GtkWidget *page_view_content(TabWidgets *widgets)
{
  GtkWidget *viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(widgets->scrolled_window));
  return viewport && LARK_IS_TALL_VIEWPORT(viewport) ? tall_viewport_get_child(LARK_TALL_VIEWPORT(viewport)) : NULL;
}

static OrganizerView *view_create(DocTab *tab, OrganizerState *s, GtkWidget *overlay)
{
  // The view is zeroed; drop_marker and hover use -1 for none.
  OrganizerView *v = g_new0(OrganizerView, 1);
  v->tab = tab;
  v->drop_marker = -1;
  v->hover = -1;
  thumb_cache_init(v);
  s->view = v;

  v->area = grid_area_new(v);
  gtk_widget_set_focusable(v->area, TRUE);
  gtk_widget_set_hexpand(v->area, TRUE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(v->area), grid_draw, v, NULL);
  // Weak pointers set v->area, v->scrolled, v->content and v->window to NULL when those objects
  // are destroyed, which is why every use checks them.
  g_object_add_weak_pointer(G_OBJECT(v->area), (gpointer *)&v->area);
  v->scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(v->scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  GtkWidget *viewport = tall_viewport_new(v->area);
  tall_viewport_on_moved(LARK_TALL_VIEWPORT(viewport), on_grid_moved, v);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(v->scrolled), viewport);
  g_object_add_weak_pointer(G_OBJECT(v->scrolled), (gpointer *)&v->scrolled);
  // The grid stays hidden in the overlay until organizer_view_open shows it.
  gtk_widget_set_visible(v->scrolled, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), v->scrolled);

  g_signal_connect(v->area, "resize", G_CALLBACK(on_area_resize), v);
  g_signal_connect(v->area, "notify::scale-factor", G_CALLBACK(on_scale_factor_changed), v);
  GtkAdjustment *adj = vadjustment(v);
  g_signal_connect(adj, "value-changed", G_CALLBACK(on_scroll_changed), v);
  g_signal_connect(adj, "notify::page-size", G_CALLBACK(on_page_size_changed), v);

  GtkGesture *primary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(primary), GDK_BUTTON_PRIMARY);
  g_signal_connect(primary, "pressed", G_CALLBACK(on_primary_pressed), v);
  gtk_widget_add_controller(v->area, GTK_EVENT_CONTROLLER(primary));
  GtkGesture *secondary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
  g_signal_connect(secondary, "pressed", G_CALLBACK(on_secondary_pressed), v);
  gtk_widget_add_controller(v->area, GTK_EVENT_CONTROLLER(secondary));
  GtkEventController *motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(on_motion), v);
  g_signal_connect(motion, "leave", G_CALLBACK(on_leave), v);
  gtk_widget_add_controller(v->area, motion);
  organizer_dnd_attach(tab, v->area);

  GtkEventController *wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
  g_signal_connect(wheel, "scroll", G_CALLBACK(on_wheel), v);
  gtk_widget_add_controller(v->scrolled, wheel);

  // Undercover shows the hovered page only while the window is active.
  if (tab->doc.app && tab->doc.app->window.main_window) {
    v->window = tab->doc.app->window.main_window;
    g_object_add_weak_pointer(G_OBJECT(v->window), (gpointer *)&v->window);
    g_signal_connect(v->window, "notify::is-active", G_CALLBACK(on_window_active), v);
  }

  // This may be NULL, and then the insets stay 0 and no margin signals are connected.
  v->content = page_view_content(&tab->widgets);
  if (v->content) {
    g_object_add_weak_pointer(G_OBJECT(v->content), (gpointer *)&v->content);
    g_signal_connect(v->content, "notify::margin-top", G_CALLBACK(on_insets_changed), v);
    g_signal_connect(v->content, "notify::margin-bottom", G_CALLBACK(on_insets_changed), v);
  }
  return v;
}

void organizer_view_open(DocTab *tab)
{
  OrganizerState *s = organizer_state_get(tab);
  if (!s || !tab->widgets.scrolled_window)
    return;
  OrganizerView *v = s->view;
  // The view is created once, on the first open, and only when the page view sits in an overlay.
  if (!v) {
    GtkWidget *overlay = gtk_widget_get_parent(tab->widgets.scrolled_window);
    if (!overlay || !GTK_IS_OVERLAY(overlay))
      return;
    v = view_create(tab, s, overlay);
  }
  // Opening again while already showing does nothing.
  if (v->active || !v->scrolled)
    return;
  // An open form field editor or choice popover is closed, since the page view is about to be
  // hidden.
  field_editor_close(tab, TRUE);
  if (tab->forms.choice_popover)
    gtk_popover_popdown(GTK_POPOVER(tab->forms.choice_popover));
  v->active = 1;
  // The strip's visibility is remembered so close restores it only if it was shown.
  v->strip_was_visible = tab->widgets.hit_strip && gtk_widget_get_visible(tab->widgets.hit_strip);
  gtk_widget_set_visible(tab->widgets.scrolled_window, FALSE);
  if (tab->widgets.hit_strip)
    gtk_widget_set_visible(tab->widgets.hit_strip, FALSE);
  gtk_widget_set_visible(v->scrolled, TRUE);
  organizer_layout(tab);
  gtk_widget_grab_focus(v->area);
  refresh_labels(tab);
  if (tab->doc.app && tab == app_current_tab(tab->doc.app))
    window_update_actions(tab->doc.app);
  organizer_schedule_thumbs(tab);
}

void organizer_view_close(DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active)
    return;
  // The view is kept for reopening. Animation, markers, the pending request idle and queued
  // thumbnails are all cleared so nothing runs against the hidden grid.
  organizer_anim_stop(v);
  v->active = 0;
  v->drop_marker = -1;
  v->hover = -1;
  if (v->request_idle) {
    g_source_remove(v->request_idle);
    v->request_idle = 0;
  }
  thumb_cancel_queued(tab->doc.app, tab->doc.doc_id, v);
  if (v->scrolled)
    gtk_widget_set_visible(v->scrolled, FALSE);
  if (tab->widgets.scrolled_window)
    gtk_widget_set_visible(tab->widgets.scrolled_window, TRUE);
  if (tab->widgets.hit_strip && v->strip_was_visible)
    gtk_widget_set_visible(tab->widgets.hit_strip, TRUE);
  tab_canvas_redraw(&tab->widgets);
  refresh_labels(tab);
  if (tab->doc.app && tab == app_current_tab(tab->doc.app))
    window_update_actions(tab->doc.app);
}

void organizer_view_free(OrganizerState *state)
{
  OrganizerView *v = state ? state->view : NULL;
  if (!v)
    return;
  // Timers, idles and queued thumbnails go first, then every handler and weak pointer that refers
  // to v, since the widgets can outlive it. Removing the weak pointers before g_free stops GObject
  // from writing into freed memory.
  organizer_anim_stop(v);
  if (v->request_idle)
    g_source_remove(v->request_idle);
  thumb_cancel_queued(v->tab->doc.app, v->tab->doc.doc_id, v);
  // The widgets may outlive the tab while the window goes.
  if (v->area) {
    grid_access_detach(v->area);
    organizer_menu_detach(v->area);
    organizer_dnd_detach(v->area);
    widget_disconnect_controllers(v->area, v);
    g_signal_handlers_disconnect_by_data(v->area, v);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(v->area), NULL, NULL, NULL);
    g_object_remove_weak_pointer(G_OBJECT(v->area), (gpointer *)&v->area);
  }
  TallViewport *viewport = grid_viewport(v);
  if (viewport)
    tall_viewport_on_moved(viewport, NULL, NULL);
  if (v->scrolled) {
    widget_disconnect_controllers(v->scrolled, v);
    g_signal_handlers_disconnect_by_data(vadjustment(v), v);
    g_object_remove_weak_pointer(G_OBJECT(v->scrolled), (gpointer *)&v->scrolled);
  }
  if (v->content) {
    g_signal_handlers_disconnect_by_data(v->content, v);
    g_object_remove_weak_pointer(G_OBJECT(v->content), (gpointer *)&v->content);
  }
  if (v->window) {
    g_signal_handlers_disconnect_by_data(v->window, v);
    g_object_remove_weak_pointer(G_OBJECT(v->window), (gpointer *)&v->window);
  }
  thumb_cache_destroy(v);
  g_free(v);
  // Clearing the state's pointer makes later view_of calls return NULL.
  state->view = NULL;
}

void organizer_set_drop_marker(DocTab *tab, int index)
{
  OrganizerView *v = view_of(tab);
  // A redraw happens only on change; -1 hides the marker.
  if (!v || v->drop_marker == index)
    return;
  v->drop_marker = index;
  if (v->area)
    gtk_widget_queue_draw(v->area);
}

void organizer_disable_view_controls(App *app)
{
  // Acts only when the current tab's organizer is showing. NULL controls in the list are skipped.
  if (!organizer_is_active(app_current_tab(app)))
    return;
  GtkWidget *controls[] = {
    app->status.fit_width_button, app->status.fit_page_button, app->outline.outline_toggle, app->print.print_button,
    app->actions.continuous_item,  app->actions.dual_item,       app->actions.rotate_left_item, app->actions.rotate_right_item,
  };
  for (GtkWidget *w : controls)
    if (w)
      gtk_widget_set_sensitive(w, FALSE);
}
