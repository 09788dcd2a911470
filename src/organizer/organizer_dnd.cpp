/*
 * Handles pointer input on the organizer grid area: dragging pages to reorder them, the hover
 * cursor, Escape to cancel a drag, and PDF files dropped from outside. One OrganizerDnd record per
 * area holds the drag state. A press on a cell, but not on its check box, arms a drag. Past the
 * drag threshold, start_drag marks the dragged entries, shows a drag image over the page view and
 * starts an autoscroll tick. Each move then recomputes the drop index, and finish either drops the
 * move or reorders the plan entries after pushing undo. Pointer positions are converted between
 * area, grid and scrolled-window coordinates.
 */
#include "organizer/organizer_dnd.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/tabs/doc_tab.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/organizer_notice.h"
#include "organizer/page_plan.h"
#include "organizer/source_insert.h"
#include "organizer/thumb_cache.h"
#include "view/page_view.h"

// dragged holds count + 1 bytes. start_count lets a drop be refused if the plan's size changed
// during the drag. surface is a reference to the pressed cell's thumbnail. cursor is the name last
// set, compared to skip repeated sets.
typedef struct OrganizerDnd {
  DocTab *tab;
  GtkWidget *area;
  GtkGesture *drag;
  double start_x, start_y;
  int32_t pressed;                 // -1 none
  int32_t dragging;
  guint8 *dragged;                 // one byte per entry
  double pointer_x, pointer_y;     // in the scrolled window
  int32_t start_count, dragged_count, drop_index;
  guint tick;
  gint64 last_frame;
  GtkWidget *image;                // weak: the drag image over the page view
  cairo_surface_t *surface;
  const char *cursor;
} OrganizerDnd;

static const double BLUE[3] = { 0.15, 0.45, 0.95 };

static OrganizerView *view_of(const OrganizerDnd *d)
{
  return d->tab && d->tab->organizer ? d->tab->organizer->view : NULL;
}

static void set_cursor(OrganizerDnd *d, const char *name)
{
  // Pointer equality first, so two NULLs or the same literal return at once; strcmp catches equal
  // names at different addresses.
  if (d->cursor == name || (d->cursor && name && strcmp(d->cursor, name) == 0))
    return;
  d->cursor = name;
  if (!name) {
    gtk_widget_set_cursor(d->area, NULL);
    return;
  }
  // A cursor name the theme lacks falls back to "move".
  g_autoptr(GdkCursor) fallback = gdk_cursor_new_from_name("move", NULL);
  g_autoptr(GdkCursor) cursor = gdk_cursor_new_from_name(name, fallback);
  gtk_widget_set_cursor(d->area, cursor);
}

/* ---- pure rules ---- */

int organizer_drop_target(const guint8 *dragged, int n, int index)
{
  // k counts the dragged entries and before counts those in front of the index. After the move,
  // the dragged block would start at index - before.
  int k = 0, before = 0;
  for (int i = 0; i < n; i++)
    if (dragged[i]) {
      k++;
      if (i < index)
        before++;
    }
  int start = index - before;
  // Already the block of k entries starting there?
  gboolean same = TRUE;
  for (int i = 0; i < n && same; i++)
    same = (dragged[i] != 0) == (i >= start && i < start + k);
  // Returns -1 when the drop would leave the order unchanged. With n = 5, entries 1 and 2 dragged
  // and index 3: before = 2, start = 1, and the block 1..2 is already the dragged set, so -1.
  // Index 5 gives start 3, which differs, so 5.
  return same ? -1 : index;
}

// Speed in pixels per second from the distance e to the band's edge: 0 outside the zone, 1600 at
// or past the edge, quadratic between. With zone 56 and e = 28, f = 0.5 and the speed is 400.
double organizer_autoscroll_speed(double e, double zone)
{
  if (zone <= 0 || e >= zone)
    return 0;
  if (e <= 0)
    return 1600;
  double f = (zone - e) / zone;
  return 1600 * f * f;
}

/* ---- the drop index ---- */

static void update_drop(OrganizerDnd *d)
{
  OrganizerView *v = view_of(d);
  OrganizerState *s = d->tab->organizer;
  int index = -1;
  // The index stays -1, with no marker, when the view is gone, the entry count changed since the
  // drag began, or the pointer lies outside the scrolled window.
  if (v && s && v->scrolled && s->count == d->start_count && d->pointer_x >= 0 && d->pointer_y >= 0 &&
      d->pointer_x < gtk_widget_get_width(v->scrolled) && d->pointer_y < gtk_widget_get_height(v->scrolled)) {
    GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled));
    // The pointer is in scrolled-window coordinates; adding the scroll value gives the y the hit
    // test is given.
    int candidate = organizer_insert_index_at(v, d->pointer_x, d->pointer_y + gtk_adjustment_get_value(adj));
    // A drop that would change nothing also becomes -1.
    index = organizer_drop_target(d->dragged, s->count, candidate);
  }
  d->drop_index = index;
  organizer_set_drop_marker(d->tab, index);
}

/* ---- the drag image ---- */

static void drag_image_size(const OrganizerDnd *d, int *w, int *h)
{
  OrganizerView *v = view_of(d);
  // The image's longer side is the cell width clamped to 48..140. Without a surface, the
  // proportions 210 by 297 are used. For cell 160 that gives 98 × 140.
  double longer = v ? CLAMP(v->cell, 48, 140) : 140;
  double sw = d->surface ? cairo_image_surface_get_width(d->surface) : 210;
  double sh = d->surface ? cairo_image_surface_get_height(d->surface) : 297;
  *w = (int)(sw * longer / MAX(sw, sh));
  *h = (int)(sh * longer / MAX(sw, sh));
}

static void draw_drag_image(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)area;
  (void)width;
  (void)height;
  OrganizerDnd *d = (OrganizerDnd *)data;
  int w, h;
  drag_image_size(d, &w, &h);
  gboolean several = d->dragged_count > 1;
  if (several) {
    // Several pages: a plain sheet 6.5 pixels down and right of the page drawn next. The half
    // pixels put the 1-pixel strokes on pixel centres.
    cairo_rectangle(cr, 8.5, 19.5, w, h);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.45);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
  if (d->surface) {
    cairo_save(cr);
    // The page sits at (2, 13), leaving room above for the count badge centred on its top-right
    // corner.
    cairo_translate(cr, 2, 13);
    cairo_scale(cr, (double)w / cairo_image_surface_get_width(d->surface),
                (double)h / cairo_image_surface_get_height(d->surface));
    cairo_set_source_surface(cr, d->surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
  } else {
    cairo_rectangle(cr, 2, 13, w, h);
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.92);
    cairo_fill(cr);
  }
  cairo_rectangle(cr, 2.5, 13.5, w - 1, h - 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (!several)
    return;
  char count[16];
  g_snprintf(count, sizeof count, "%d", d->dragged_count);
  PangoLayout *layout = gtk_widget_create_pango_layout(d->image, count);
  PangoFontDescription *font = pango_font_description_from_string("Sans Bold 9");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  // (cx, cy) is the page's top-right corner. half is half the badge width, at least 11, so a
  // single digit gives a circle of radius 11.
  double cx = 2 + w, cy = 13, half = MAX(tw / 2.0 + 5, 11.0);
  cairo_new_sub_path(cr);
  // Two half circles of radius 11 joined by straight runs make a pill that widens with the text.
  cairo_arc(cr, cx + half - 11, cy, 11, -G_PI / 2, G_PI / 2);
  cairo_arc(cr, cx - half + 11, cy, 11, G_PI / 2, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, BLUE[0], BLUE[1], BLUE[2]);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1.5);
  cairo_stroke(cr);
  cairo_move_to(cr, cx - tw / 2.0, cy - th / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

static void show_drag_image(OrganizerDnd *d)
{
  GtkWidget *view = d->tab->widgets.scrolled_window;
  GtkWidget *overlay = view ? gtk_widget_get_parent(view) : NULL;
  // The image needs the page view's scrolled window to sit in a GtkOverlay; otherwise the drag
  // goes on without an image.
  if (!overlay || !GTK_IS_OVERLAY(overlay))
    return;
  // An image still inside a different overlay is first taken out of it.
  if (d->image && gtk_widget_get_parent(d->image) != overlay) {
    gtk_overlay_remove_overlay(GTK_OVERLAY(gtk_widget_get_parent(d->image)), d->image);
  }
  if (!d->image) {
    d->image = gtk_drawing_area_new();
    // The weak pointer sets d->image to NULL when the widget is destroyed.
    g_object_add_weak_pointer(G_OBJECT(d->image), (gpointer *)&d->image);
    gtk_widget_set_halign(d->image, GTK_ALIGN_START);
    gtk_widget_set_valign(d->image, GTK_ALIGN_START);
    // The image takes no pointer events, so it never blocks the grid beneath it.
    gtk_widget_set_can_target(d->image, FALSE);
    gtk_widget_set_opacity(d->image, 0.85);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(d->image), draw_drag_image, d, NULL);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), d->image);
  }
  int w, h;
  drag_image_size(d, &w, &h);
  gboolean several = d->dragged_count > 1;
  // Extra room beyond the page: 42 × 21 for the stack and badge with several pages, otherwise 4 ×
  // 15.
  gtk_widget_set_size_request(d->image, w + (several ? 42 : 4), h + (several ? 21 : 15));
  gtk_widget_set_visible(d->image, TRUE);
  gtk_widget_queue_draw(d->image);
}

static void move_drag_image(OrganizerDnd *d)
{
  if (!d->image)
    return;
  // The image trails the pointer down and to the right; negative margins are raised to 0.
  gtk_widget_set_margin_start(d->image, MAX(0, (int)(d->pointer_x + 14)));
  gtk_widget_set_margin_top(d->image, MAX(0, (int)(d->pointer_y + 3)));
}

/* ---- autoscroll ---- */

static gboolean on_autoscroll_tick(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
  (void)widget;
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  // The tick stops itself once the drag has ended or the view is gone, and clears tick so finish
  // does not remove it again.
  if (!d->dragging || !v || !v->scrolled) {
    d->tick = 0;
    return G_SOURCE_REMOVE;
  }
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  // Seconds since the last frame, capped at 0.1 so a stalled frame cannot jump far. The first
  // frame only records the time.
  double dt = d->last_frame ? MIN((now - d->last_frame) / 1e6, 0.1) : 0;
  d->last_frame = now;
  double band_top = v->top, band_bottom = gtk_widget_get_height(v->scrolled) - v->bottom;
  // The zones are measured inside the insets and are up to 56 pixels deep, or half the band if
  // that is smaller.
  double zone = MIN((band_bottom - band_top) / 2, 56.0);
  double from_top = d->pointer_y - band_top, from_bottom = band_bottom - d->pointer_y;
  double speed = 0;
  if (from_top < zone)
    speed = -organizer_autoscroll_speed(from_top, zone);
  else if (from_bottom < zone)
    speed = organizer_autoscroll_speed(from_bottom, zone);
  if (speed != 0 && dt > 0) {
    GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled));
    double old = gtk_adjustment_get_value(adj);
    // Kept within the adjustment's range. At 400 pixels per second and 60 frames per second, each
    // frame scrolls about 6.7 pixels.
    double value = CLAMP(old + dt * speed, gtk_adjustment_get_lower(adj),
                         gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
    if (value != old) {
      gtk_adjustment_set_value(adj, value);
      // Scrolling moves the grid under a still pointer, so the drop index is recomputed.
      update_drop(d);
    }
  }
  return G_SOURCE_CONTINUE;
}

/* ---- the drag ---- */

static void finish(OrganizerDnd *d, gboolean commit)
{
  // Cleared first, so a tick that runs before it is removed also stops itself.
  d->dragging = 0;
  if (d->tick) {
    OrganizerView *v = view_of(d);
    if (v && v->scrolled)
      gtk_widget_remove_tick_callback(v->scrolled, d->tick);
    d->tick = 0;
  }
  if (d->image)
    gtk_widget_set_visible(d->image, FALSE);
  g_clear_pointer(&d->surface, cairo_surface_destroy);
  organizer_set_drop_marker(d->tab, -1);
  OrganizerView *v = view_of(d);
  OrganizerState *s = d->tab->organizer;
  double scrolled = v && v->scrolled ? gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(
                                           GTK_SCROLLED_WINDOW(v->scrolled)))
                                     : 0;
  // The cursor goes back to grab if the pointer rests over a cell.
  gboolean over_cell = v && organizer_cell_at(v, d->pointer_x, d->pointer_y + scrolled) >= 0;
  set_cursor(d, over_cell ? "grab" : NULL);
  int n = s ? s->count : 0;
  // Nothing is reordered if the drag was cancelled, the mode was left, the count changed, the
  // index is -1 or past n, or the drop would not change the order. dragged is freed on both paths.
  if (!commit || !organizer_is_active(d->tab) || n != d->start_count || d->drop_index < 0 || d->drop_index > n ||
      n < 1 || !d->dragged || organizer_drop_target(d->dragged, n, d->drop_index) < 0) {
    g_clear_pointer(&d->dragged, g_free);
    return;
  }
  // Undo is pushed before the entries change, so undoing restores the order from before the drop.
  organizer_push_undo(d->tab->organizer);
  g_autofree PlanEntry *order = g_new(PlanEntry, n);
  int k = 0;
  // A stable reorder in three passes: undragged entries before the drop index, all dragged entries
  // in order, then the remaining undragged ones. A B C D E with B and D dragged and dropped at 1
  // gives A B D C E.
  for (int i = 0; i < d->drop_index; i++)
    if (!d->dragged[i])
      order[k++] = s->entries[i];
  for (int i = 0; i < n; i++)
    if (d->dragged[i])
      order[k++] = s->entries[i];
  for (int i = d->drop_index; i < n; i++)
    if (!d->dragged[i])
      order[k++] = s->entries[i];
  // Every entry is taken exactly once, so order holds exactly n entries.
  memcpy(s->entries, order, sizeof(PlanEntry) * n);
  g_clear_pointer(&d->dragged, g_free);
  organizer_plan_changed(d->tab);
}

static void on_drag_begin(GtkGestureDrag *gesture, double x, double y, gpointer data)
{
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  d->pressed = -1;
  // Press coordinates are in the area; grid_area_origin turns them into grid y for the hit tests.
  double gy = v ? y + grid_area_origin(v) : y;
  int cell = v && v->active ? organizer_cell_at(v, x, gy) : -1;
  // A press off a cell or on its check box is denied, so this gesture ignores the rest of that
  // sequence.
  if (cell < 0 || organizer_checkbox_at(v, x, gy) >= 0) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  d->pressed = cell;
  d->start_x = x;
  d->start_y = y;
}

static int drag_threshold(GtkWidget *widget)
{
  GtkSettings *settings = gtk_widget_get_settings(widget);
  // 8 pixels when there are no settings; a negative setting becomes 0.
  int threshold = 8;
  if (settings)
    g_object_get(settings, "gtk-dnd-drag-threshold", &threshold, NULL);
  return MAX(threshold, 0);
}

static void start_drag(OrganizerDnd *d, GtkGesture *gesture)
{
  OrganizerView *v = view_of(d);
  OrganizerState *s = d->tab->organizer;
  // Claiming the sequence keeps other gestures on the area from acting on it.
  gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
  organizer_anim_stop(v);
  g_free(d->dragged);
  d->dragged = g_new0(guint8, s->count + 1);
  // Dragging a selected page carries the whole selection. An unselected page goes alone, and the
  // selection is left as it was.
  gboolean on_selection = d->pressed < s->selected_length && s->selected[d->pressed];
  d->dragged_count = 0;
  for (int i = 0; i < s->count; i++) {
    d->dragged[i] = on_selection ? (i < s->selected_length && s->selected[i]) : i == d->pressed;
    d->dragged_count += d->dragged[i];
  }
  // The pressed page becomes the focus; the plan is signalled changed only if the focus moved.
  if (s->focus != d->pressed) {
    s->focus = d->pressed;
    organizer_plan_changed(d->tab);
  }
  d->dragging = 1;
  d->start_count = s->count;
  d->drop_index = -1;
  // Undercover shows no page in the drag image while the window is not active.
  GtkRoot *root = gtk_widget_get_root(d->area);
  gboolean hidden = d->tab->undercover.undercover_on && !(root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root)));
  cairo_surface_t *surface = hidden ? NULL : organizer_cell_surface(d->tab, d->pressed);
  // The drag keeps its own reference, released in finish or dnd_free.
  d->surface = surface ? cairo_surface_reference(surface) : NULL;
  show_drag_image(d);
  set_cursor(d, "grabbing");
  // 0 makes the first tick only record the time.
  d->last_frame = 0;
  if (v->scrolled && !d->tick)
    d->tick = gtk_widget_add_tick_callback(v->scrolled, on_autoscroll_tick, d, NULL);
}

static void on_drag_update(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  // Motion after a denied press, or while the grid is inactive, is ignored.
  if (d->pressed < 0 || !v || !v->active)
    return;
  if (!d->dragging) {
    double threshold = drag_threshold(d->area);
    // Within the threshold the press is still a click. With threshold 8, dx 5 and dy 6 give 61 ≤
    // 64, so no drag starts.
    if (dx * dx + dy * dy <= threshold * threshold)
      return;
    start_drag(d, GTK_GESTURE(gesture));
  }
  GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled));
  d->pointer_x = d->start_x + dx;
  // Area y to scrolled-window y: add the grid origin, then subtract the scroll value.
  d->pointer_y = d->start_y + dy + grid_area_origin(v) - gtk_adjustment_get_value(adj);
  move_drag_image(d);
  update_drop(d);
}

static void on_drag_end(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  (void)gesture;
  (void)dx;
  (void)dy;
  OrganizerDnd *d = (OrganizerDnd *)data;
  // A release commits the move, while a cancel does not. In both cases pressed is reset so later
  // motion is ignored.
  if (d->dragging)
    finish(d, TRUE);
  d->pressed = -1;
}

static void on_drag_cancel(GtkGesture *gesture, GdkEventSequence *sequence, gpointer data)
{
  (void)gesture;
  (void)sequence;
  OrganizerDnd *d = (OrganizerDnd *)data;
  if (d->dragging)
    finish(d, FALSE);
  d->pressed = -1;
}

static gboolean on_key(GtkEventControllerKey *controller, guint keyval, guint keycode, GdkModifierType state,
                       gpointer data)
{
  (void)controller;
  (void)keycode;
  (void)state;
  OrganizerDnd *d = (OrganizerDnd *)data;
  if (keyval != GDK_KEY_Escape || !d->dragging)
    return FALSE;
  finish(d, FALSE);
  d->pressed = -1;
  // finish has already cleared dragging, so the end or cancel the reset may bring changes nothing
  // more.
  gtk_event_controller_reset(GTK_EVENT_CONTROLLER(d->drag));
  return TRUE;
}

/* ---- hover cursor ---- */

static void on_hover_motion(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  // During a drag the cursor stays "grabbing".
  if (!d->dragging)
    set_cursor(d, v && v->active && organizer_cell_at(v, x, y + grid_area_origin(v)) >= 0 ? "grab" : NULL);
}

static void on_hover_leave(GtkEventControllerMotion *motion, gpointer data)
{
  (void)motion;
  OrganizerDnd *d = (OrganizerDnd *)data;
  if (!d->dragging)
    set_cursor(d, NULL);
}

/* ---- files dropped from outside ---- */

static GdkDragAction on_drop_motion(GtkDropTarget *target, double x, double y, gpointer data)
{
  (void)target;
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  if (!v || !v->active)
    return (GdkDragAction)0;
  // Files from outside show the same insertion marker as a reorder, without the no-change check.
  organizer_set_drop_marker(d->tab, organizer_insert_index_at(v, x, y + grid_area_origin(v)));
  return GDK_ACTION_COPY;
}

static void on_drop_leave(GtkDropTarget *target, gpointer data)
{
  (void)target;
  organizer_set_drop_marker(((OrganizerDnd *)data)->tab, -1);
}

static gboolean is_pdf_name(GFile *file)
{
  g_autofree char *base = g_file_get_basename(file);
  g_autofree char *lower = base ? g_ascii_strdown(base, -1) : NULL;
  // Only the name's extension is tested, in any case.
  return lower && strlen(lower) > 3 && g_str_has_suffix(lower, ".pdf");
}

static gboolean on_drop(GtkDropTarget *target, const GValue *value, double x, double y, gpointer data)
{
  (void)target;
  OrganizerDnd *d = (OrganizerDnd *)data;
  OrganizerView *v = view_of(d);
  organizer_set_drop_marker(d->tab, -1);
  if (!v || !v->active)
    return FALSE;
  // Every dropped file is inserted at this one position.
  int position = organizer_insert_index_at(v, x, y + grid_area_origin(v));
  GSList *files = NULL;
  // Accepts a file list or a single file. Any other value yields no files, and the drop returns
  // FALSE.
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST))
    files = gdk_file_list_get_files((GdkFileList *)g_value_get_boxed(value));
  else if (G_VALUE_HOLDS(value, G_TYPE_FILE))
    files = g_slist_prepend(NULL, g_value_get_object(value));
  int accepted = 0, refused = 0;
  for (GSList *l = files; l; l = l->next) {
    GFile *file = G_FILE(l->data);
    g_autofree char *path = g_file_get_path(file);
    // Files without a local path, or not named .pdf, count as refused.
    if (path && is_pdf_name(file)) {
      // The worker checks the file itself before the library reads it.
      organizer_insert_pdf_at(d->tab, path, position);
      accepted++;
    } else {
      refused++;
    }
  }
  g_slist_free(files);
  // The notice appears only when nothing at all was accepted.
  if (accepted == 0 && refused > 0)
    info_bar_show(d->tab->doc.app, _("Only PDF files can be added to the pages."));
  return accepted > 0;
}

/* ---- the record ---- */

static void dnd_free(gpointer data)
{
  OrganizerDnd *d = (OrganizerDnd *)data;
  if (d->image) {
    // The draw function's data is d, which is about to be freed, so it is unset. The weak pointer
    // lives inside d and is removed as well.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(d->image), NULL, NULL, NULL);
    g_object_remove_weak_pointer(G_OBJECT(d->image), (gpointer *)&d->image);
  }
  g_clear_pointer(&d->surface, cairo_surface_destroy);
  g_free(d->dragged);
  g_free(d);
}

void organizer_dnd_attach(DocTab *tab, GtkWidget *area)
{
  // A second attach to the same area does nothing.
  if (g_object_get_data(G_OBJECT(area), "organize-dnd"))
    return;
  OrganizerDnd *d = g_new0(OrganizerDnd, 1);
  d->tab = tab;
  d->area = area;
  d->pressed = -1;
  d->drop_index = -1;
  // d is freed through dnd_free when the area is destroyed or this data is replaced.
  g_object_set_data_full(G_OBJECT(area), "organize-dnd", d, dnd_free);

  d->drag = gtk_gesture_drag_new();
  // Only the primary button starts a reorder.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(d->drag), GDK_BUTTON_PRIMARY);
  g_signal_connect(d->drag, "drag-begin", G_CALLBACK(on_drag_begin), d);
  g_signal_connect(d->drag, "drag-update", G_CALLBACK(on_drag_update), d);
  g_signal_connect(d->drag, "drag-end", G_CALLBACK(on_drag_end), d);
  g_signal_connect(d->drag, "cancel", G_CALLBACK(on_drag_cancel), d);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(d->drag));

  GtkEventController *key = gtk_event_controller_key_new();
  g_signal_connect(key, "key-pressed", G_CALLBACK(on_key), d);
  gtk_widget_add_controller(area, key);

  GType types[] = { GDK_TYPE_FILE_LIST, G_TYPE_FILE };
  // Created with no type, then given two, so either a file list or a single file is accepted.
  GtkDropTarget *drop = gtk_drop_target_new(G_TYPE_INVALID, GDK_ACTION_COPY);
  gtk_drop_target_set_gtypes(drop, types, G_N_ELEMENTS(types));
  g_signal_connect(drop, "motion", G_CALLBACK(on_drop_motion), d);
  g_signal_connect(drop, "leave", G_CALLBACK(on_drop_leave), d);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop), d);
  gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drop));

  GtkEventController *hover = gtk_event_controller_motion_new();
  g_signal_connect(hover, "motion", G_CALLBACK(on_hover_motion), d);
  g_signal_connect(hover, "leave", G_CALLBACK(on_hover_leave), d);
  gtk_widget_add_controller(area, hover);
}

void organizer_dnd_detach(GtkWidget *area)
{
  OrganizerDnd *d = (OrganizerDnd *)g_object_get_data(G_OBJECT(area), "organize-dnd");
  if (!d)
    return;
  // The autoscroll tick runs on the scrolled window rather than on the area, so it is removed here
  // explicitly.
  if (d->tick) {
    OrganizerView *v = view_of(d);
    if (v && v->scrolled)
      gtk_widget_remove_tick_callback(v->scrolled, d->tick);
    d->tick = 0;
  }
  d->dragging = 0;
  widget_disconnect_controllers(area, d);
  // Clearing the data runs dnd_free on d; the controllers that use d are disconnected first.
  g_object_set_data(G_OBJECT(area), "organize-dnd", NULL);
}
