/*
 * Builds the scrolling strip of tab chips and handles dragging a chip within the strip or out of
 * the window. A single process-wide ChipDrag record follows the one drag that can run. The chip's
 * drag source fills it when the drag begins, the main window's drop target updates it on motion
 * and leave, and drop, cancel or end clear it. Inside a zone around the strip, a drop arrow eases
 * toward the gap the drop would use, and a drop reorders the tab array, notebook and strip
 * together. Outside that zone, or when released away from every window, the tab moves to a new
 * window from an idle callback. The strip has no scroll bar: wheel notches, touchpad scroll ends
 * and tab_strip_reveal all land on chip starts, and a popover lists every tab when some chips are
 * out of view.
 */
#include "app/tabs/tab_strip.h"

#include <glib/gi18n.h>
#include <math.h>

#include "app/start/new_window.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_menu.h"
#include "app/tabs/tab_slot.h"
#include "app/tabs/tabs.h"
#include "app/window/icons.h"
#include "app/window/priority_bar.h"
#include "view/page_view.h"

#define TEAR_MARGIN 80.0          // the strip's zone reaches this far around it
// Time constant of the arrow's exponential follow toward its gap.
#define ARROW_FOLLOW_TIME 0.045   // seconds
// Fade-in length of the arrow, in microseconds.
#define ARROW_FADE_US 140000

// One chip drag at a time, in the whole process.
typedef struct {
  DocTab *tab;                    // the dragged tab, NULL outside a drag
  GtkDragSource *source;          // its chip's, during the drag
  double press_x, press_y;        // in the chip: the drag icon's hotspot
  gboolean tearing;               // the pointer is outside the strip's zone
  gboolean left_window;           // "leave" came after the last "motion"
  // Set by Escape; drag-cancel and drop then move nothing.
  gboolean escape;
  // The drag icon's parts, set by drag_icon_new and read by set_tearing.
  GtkWidget *icon_frame, *icon_body;
  int arrow_index;                // -1 none
  // The strip's tick callback that moves the arrow, 0 when none runs.
  guint arrow_tick;
  // fade_start is the start of the fade-in in monotonic microseconds. last_frame is 0 before the
  // first tick, so the first step has dt 0.
  gint64 fade_start, last_frame;
} ChipDrag;

static ChipDrag chip_drag = { NULL, NULL, 0, 0, FALSE, FALSE, FALSE, NULL, NULL, -1, 0, 0, 0 };

static GtkWidget *strip_of(App *app)
{
  // The indicator is an overlay child of the strip, so the strip is found through its parent; the
  // result is NULL before tab_strip_new has run.
  return app->window.tab_drop_indicator ? gtk_widget_get_parent(app->window.tab_drop_indicator) : NULL;
}

/* ---- where a chip goes ---- */

// The tabs in their order, the dragged one left out.
static GPtrArray *other_tabs(App *app)
{
  // The array has no free function, so g_ptr_array_free(others, TRUE) releases only the array and
  // leaves the tabs alone.
  GPtrArray *others = g_ptr_array_new();
  for (guint i = 0; i < app->tabs->len; i++)
    if (g_ptr_array_index(app->tabs, i) != chip_drag.tab)
      g_ptr_array_add(others, g_ptr_array_index(app->tabs, i));
  return others;
}

static gboolean widget_bounds(GtkWidget *widget, GtkWidget *target, graphene_rect_t *bounds)
{
  // A missing or hidden widget counts as unplaced.
  return widget && target && gtk_widget_get_visible(widget) && gtk_widget_compute_bounds(widget, target, bounds);
}

// Counts the chips whose midpoint is at or left of x. Example: chips at 0–100 and 102–202 with x =
// 120 give 1, because 50 ≤ 120 but 152 > 120. If any chip cannot be measured, the result is -1 and
// the loop stops.
int tab_drop_index(App *app, double x)
{
  GPtrArray *others = other_tabs(app);
  int index = 0;
  for (guint i = 0; i < others->len && index >= 0; i++) {
    graphene_rect_t b;
    if (!widget_bounds(((DocTab *)g_ptr_array_index(others, i))->widgets.chip, app->window.tab_bar, &b))
      index = -1;
    else if (b.origin.x + b.size.width / 2 <= x)
      index++;
  }
  g_ptr_array_free(others, TRUE);
  return index;
}

// k is a gap among the other tabs, from 0 to n. Gap 0 is the first chip's left edge. Every other
// gap is halfway between the previous chip's right edge and the next widget's left edge, and after
// the last chip the new-tab button serves as the next widget. Example: 202 and 206 give 204.
gboolean tab_drop_indicator_x(App *app, int k, double *x)
{
  GtkWidget *strip = strip_of(app);
  GPtrArray *others = other_tabs(app);
  int n = (int)others->len;
  gboolean placed = FALSE;
  graphene_rect_t prev, next;
  // With no other tab (n = 0) or k out of range, nothing is placed.
  if (n > 0 && k >= 0 && k <= n) {
    if (k == 0) {
      placed = widget_bounds(((DocTab *)g_ptr_array_index(others, 0))->widgets.chip, strip, &next);
      if (placed)
        *x = next.origin.x;
    } else {
      gboolean have_prev = widget_bounds(((DocTab *)g_ptr_array_index(others, k - 1))->widgets.chip, strip, &prev);
      GtkWidget *after = k < n ? ((DocTab *)g_ptr_array_index(others, k))->widgets.chip : app->window.new_tab_button;
      if (widget_bounds(after, strip, &next)) {
        *x = have_prev ? (prev.origin.x + prev.size.width + next.origin.x) / 2 : next.origin.x;
        placed = TRUE;
      } else if (have_prev) {
        *x = prev.origin.x + prev.size.width;
        placed = TRUE;
      }
    }
  }
  g_ptr_array_free(others, TRUE);
  return placed;
}

/* ---- the drop arrow ---- */

static void arrow_hide(App *app)
{
  chip_drag.arrow_index = -1;
  GtkWidget *strip = strip_of(app);
  // The tick is removed only while the strip exists; arrow_tick is cleared in either case.
  if (chip_drag.arrow_tick && strip)
    gtk_widget_remove_tick_callback(strip, chip_drag.arrow_tick);
  chip_drag.arrow_tick = 0;
  if (app->window.tab_drop_indicator)
    gtk_widget_set_visible(app->window.tab_drop_indicator, FALSE);
}

static gboolean on_arrow_tick(GtkWidget *strip, GdkFrameClock *clock, gpointer data)
{
  App *app = (App *)data;
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  double dt = chip_drag.last_frame ? (double)(now - chip_drag.last_frame) / G_USEC_PER_SEC : 0;
  chip_drag.last_frame = now;
  double target;
  // A gap that cannot be placed for now leaves the arrow where it is, and the tick keeps running.
  if (!tab_drop_indicator_x(app, chip_drag.arrow_index, &target))
    return G_SOURCE_CONTINUE;
  // Within a quarter pixel the arrow snaps; otherwise it covers a frame-rate-independent share of
  // the distance. At 60 Hz, dt ≈ 0.0167 s gives 1 - exp(-0.37) ≈ 0.31 per frame.
  if (fabs(target - app->window.tab_drop_x) < 0.25)
    app->window.tab_drop_x = target;
  else
    app->window.tab_drop_x += (target - app->window.tab_drop_x) * (1 - exp(-dt / ARROW_FOLLOW_TIME));
  // A smoothstep fade: h = 0.5 gives (3 - 1) × 0.25 = 0.5, and from h = 1 on the opacity stays at
  // 1.
  double h = (double)(now - chip_drag.fade_start) / ARROW_FADE_US;
  gtk_widget_set_opacity(app->window.tab_drop_indicator, h >= 1 ? 1.0 : (3 - 2 * h) * h * h);
  // The overlay has to reallocate so that on_strip_child_position reads the new tab_drop_x.
  gtk_widget_queue_allocate(strip);
  return G_SOURCE_CONTINUE;
}

static void arrow_show_at(App *app, int index)
{
  chip_drag.arrow_index = index;
  if (chip_drag.arrow_tick)
    return;   // the tick follows the index
  double x;
  // A gap that cannot be placed hides the arrow instead of showing it at a stale place.
  if (!tab_drop_indicator_x(app, index, &x)) {
    arrow_hide(app);
    return;
  }
  // The first position jumps straight to the gap, so the arrow fades in where it belongs rather
  // than sliding from an old x.
  app->window.tab_drop_x = x;
  chip_drag.fade_start = g_get_monotonic_time();
  chip_drag.last_frame = 0;
  gtk_widget_set_opacity(app->window.tab_drop_indicator, 0);
  gtk_widget_set_visible(app->window.tab_drop_indicator, TRUE);
  chip_drag.arrow_tick = gtk_widget_add_tick_callback(strip_of(app), on_arrow_tick, app, NULL);
}

static void draw_arrow(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)data;
  GdkRGBA color;
  gtk_widget_get_color(GTK_WIDGET(area), &color);
  gdk_cairo_set_source_rgba(cr, &color);
  // An upward-pointing triangle filling the area, in the widget's CSS colour.
  cairo_move_to(cr, width / 2.0, 0);
  cairo_line_to(cr, width, height);
  cairo_line_to(cr, 0, height);
  cairo_close_path(cr);
  cairo_fill(cr);
}

static gboolean on_strip_child_position(GtkOverlay *strip, GtkWidget *child, GdkRectangle *allocation,
                                        gpointer data)
{
  App *app = (App *)data;
  // Other overlay children keep their default placement.
  if (child != app->window.tab_drop_indicator)
    return FALSE;
  // A 10 by 6 box centred on tab_drop_x, its top 10 pixels above the strip's bottom, matching the
  // content size set in tab_strip_new.
  allocation->x = (int)round(app->window.tab_drop_x - 5);
  allocation->y = gtk_widget_get_height(GTK_WIDGET(strip)) - 10;
  allocation->width = 10;
  allocation->height = 6;
  return TRUE;
}

/* ---- dragging a chip ---- */

static void set_tearing(gboolean tearing)
{
  // While tearing, the icon frame gets the "tear" class and shows its explanatory body.
  chip_drag.tearing = tearing;
  if (chip_drag.icon_frame) {
    if (tearing)
      gtk_widget_add_css_class(chip_drag.icon_frame, "tear");
    else
      gtk_widget_remove_css_class(chip_drag.icon_frame, "tear");
  }
  if (chip_drag.icon_body)
    gtk_widget_set_visible(chip_drag.icon_body, tearing);
}

static void reset_flags(void)
{
  // Only the flags are reset; the tab, the source and the arrow are left to their callers.
  chip_drag.tearing = chip_drag.left_window = chip_drag.escape = FALSE;
}

// Names the tab by its document id because the tab may close before the idle callback runs.
typedef struct {
  App *app;
  int doc_id;
} MoveLater;

static gboolean move_later_run(gpointer data)
{
  MoveLater *later = (MoveLater *)data;
  DocTab *tab = app_find_tab_by_doc_id(later->app, later->doc_id);
  // A tab that closed meanwhile is skipped.
  if (tab)
    tab_move_to_new_window(later->app, tab);
  g_free(later);
  return G_SOURCE_REMOVE;
}

// Once the drag has ended: the move may close the tab and its chip.
static void move_later(App *app, TabDocument *doc)
{
  MoveLater *later = g_new0(MoveLater, 1);
  later->app = app;
  later->doc_id = doc->doc_id;
  g_idle_add(move_later_run, later);
}

static GdkContentProvider *on_drag_prepare(GtkDragSource *source, double x, double y, gpointer data)
{
  (void)source;
  DocTab *tab = (DocTab *)data;
  // prepare runs before drag-begin, so on_drag_begin reads these coordinates as the hotspot.
  chip_drag.press_x = x;
  chip_drag.press_y = y;
  GValue value = G_VALUE_INIT;
  // The content is the document id as a G_TYPE_INT, the type the window's drop target accepts.
  g_value_init(&value, G_TYPE_INT);
  g_value_set_int(&value, tab->doc.doc_id);
  GdkContentProvider *content = gdk_content_provider_new_for_value(&value);
  g_value_unset(&value);
  return content;
}

static GtkWidget *drag_icon_new(DocTab *tab)
{
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_add_css_class(row, "tab-drag-row");
  const char *title = tab->widgets.title_label ? gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)) : "";
  gtk_box_append(GTK_BOX(row), tab_title_new(title, NULL));
  gtk_box_append(GTK_BOX(row), symbolic_image_new_sized("ui-close", 12));

  GtkWidget *body = gtk_label_new(_("Release to move to a new window."));
  gtk_label_set_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_justify(GTK_LABEL(body), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(body), 22);
  gtk_widget_set_hexpand(body, TRUE);
  gtk_widget_set_vexpand(body, TRUE);
  gtk_widget_set_valign(body, GTK_ALIGN_CENTER);
  gtk_widget_add_css_class(body, "tab-drag-body");
  gtk_widget_set_visible(body, FALSE);

  GtkWidget *frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(frame, "tab-drag-icon");
  gtk_widget_set_halign(frame, GTK_ALIGN_START);
  gtk_widget_set_valign(frame, GTK_ALIGN_START);
  gtk_widget_set_overflow(frame, GTK_OVERFLOW_HIDDEN);
  gtk_box_append(GTK_BOX(frame), row);
  gtk_box_append(GTK_BOX(frame), body);

  GtkWidget *icon = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The outer box reserves 260 by 170 pixels; the frame, aligned to its top-left, takes only what
  // its row needs plus, while tearing, its body.
  gtk_widget_set_size_request(icon, 260, 170);
  gtk_box_append(GTK_BOX(icon), frame);
  // Kept for set_tearing and cleared in end_drag_of.
  chip_drag.icon_frame = frame;
  chip_drag.icon_body = body;
  return icon;
}

static void on_drag_begin(GtkDragSource *source, GdkDrag *drag, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // Flags are reset first, so an Escape or leave from an earlier drag does not carry over.
  reset_flags();
  chip_drag.tab = tab;
  chip_drag.source = source;
  gtk_drag_icon_set_child(GTK_DRAG_ICON(gtk_drag_icon_get_for_drag(drag)), drag_icon_new(tab));
  // The hotspot is the press point, so the icon keeps its place under the pointer.
  gdk_drag_set_hotspot(drag, (int)chip_drag.press_x, (int)chip_drag.press_y);
  // The chip shrinks away in the strip while dragged, and chip_starts leaves it out once its width
  // drops below 1.
  tab_slot_animate_to(LARK_TAB_SLOT(tab->widgets.slot), 0);
}

static gboolean on_drag_cancel(GtkDragSource *source, GdkDrag *drag, GdkDragCancelReason reason, gpointer data)
{
  (void)source;
  (void)drag;
  DocTab *tab = (DocTab *)data;
  // Released over the desktop, away from every window: a window of its own.
  if (chip_drag.tab != tab || !chip_drag.left_window || chip_drag.escape ||
      reason == GDK_DRAG_CANCEL_USER_CANCELLED)
    return FALSE;
  arrow_hide(tab->doc.app);
  // The move is deferred to idle because it may close the tab and this chip while the drag source
  // is still running.
  move_later(tab->doc.app, &tab->doc);
  return TRUE;
}

static void end_drag_of(App *app, DocTab *tab)
{
  // The icon pointers and flags are cleared whichever chip's drag ends, so set_tearing never
  // reaches a finished icon.
  chip_drag.icon_frame = chip_drag.icon_body = NULL;
  reset_flags();
  // The shared record is cleared only by the tab it belongs to.
  if (chip_drag.tab != tab)
    return;
  chip_drag.tab = NULL;
  chip_drag.source = NULL;
  arrow_hide(app);
}

static void on_drag_end(GtkDragSource *source, GdkDrag *drag, gboolean delete_data, gpointer data)
{
  (void)source;
  (void)drag;
  (void)delete_data;
  DocTab *tab = (DocTab *)data;
  // Read before end_drag_of clears chip_drag.tab.
  gboolean dragged = chip_drag.tab == tab;
  end_drag_of(tab->doc.app, tab);
  if (dragged)
    tab_slot_animate_to(LARK_TAB_SLOT(tab->widgets.slot), 1);
}

/* ---- the window's drop target ---- */

static gboolean in_strip_zone(App *app, double x, double y)
{
  graphene_rect_t b;
  GtkWidget *strip = strip_of(app);
  // Without the strip or its bounds, every point counts as inside, so no tearing starts. Example:
  // a strip spanning y 0–40 has a zone reaching down to y 120.
  if (!strip || !gtk_widget_compute_bounds(strip, app->window.main_window, &b))
    return TRUE;
  return x >= b.origin.x - TEAR_MARGIN && x <= b.origin.x + b.size.width + TEAR_MARGIN &&
         y >= b.origin.y - TEAR_MARGIN && y <= b.origin.y + b.size.height + TEAR_MARGIN;
}

static gboolean to_tab_bar(App *app, double x, double y, double *bar_x)
{
  graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  // Chip bounds in tab_drop_index are taken relative to the tab bar, so x is converted into the
  // same frame, scroll included.
  if (!gtk_widget_compute_point(app->window.main_window, app->window.tab_bar, &in, &out))
    return FALSE;
  *bar_x = out.x;
  return TRUE;
}

static GdkDragAction on_drop_motion(GtkDropTarget *target, double x, double y, gpointer data)
{
  (void)target;
  App *app = (App *)data;
  // Drags that are not chip drags are still answered with MOVE and leave the record alone.
  if (!chip_drag.tab)
    return GDK_ACTION_MOVE;
  // Any motion clears left_window, so only a leave that comes last counts in on_drag_cancel.
  chip_drag.left_window = FALSE;
  gboolean inside = in_strip_zone(app, x, y);
  if (!inside) {
    // Tearing is switched on, and the arrow hidden, only on the way out.
    if (!chip_drag.tearing) {
      set_tearing(TRUE);
      arrow_hide(app);
    }
    return GDK_ACTION_MOVE;
  }
  if (chip_drag.tearing)
    set_tearing(FALSE);
  double bar_x;
  // The result is -1 when the point conversion or any chip measurement fails.
  int index = to_tab_bar(app, x, y, &bar_x) ? tab_drop_index(app, bar_x) : -1;
  if (index < 0)
    arrow_hide(app);
  else
    arrow_show_at(app, index);
  return GDK_ACTION_MOVE;
}

static void on_drop_leave(GtkDropTarget *target, gpointer data)
{
  (void)target;
  App *app = (App *)data;
  if (!chip_drag.tab)
    return;
  chip_drag.left_window = TRUE;
  if (!chip_drag.tearing)
    set_tearing(TRUE);
  arrow_hide(app);
}

// Moves the tab at `from` to `to` in the tab array, the notebook and the strip.
static void reorder_tab(App *app, int from, int to)
{
  // The tab on show is remembered by pointer, so its page and chip stay selected after the move.
  DocTab *shown = app_current_tab(app);
  // After the steal, `to` indexes the array without the dragged tab, as tab_drop_index counts it.
  // Example: four tabs, dragging index 0 to gap 2 puts it after the two tabs that followed it.
  DocTab *tab = (DocTab *)g_ptr_array_steal_index(app->tabs, (guint)from);
  g_ptr_array_insert(app->tabs, to, tab);
  gtk_notebook_reorder_child(GTK_NOTEBOOK(app->window.notebook), tab->widgets.page_box, to);
  GtkWidget *before = to > 0 ? ((DocTab *)g_ptr_array_index(app->tabs, to - 1))->widgets.slot : NULL;
  // A NULL `before` puts the slot first in the box.
  gtk_box_reorder_child_after(GTK_BOX(app->window.tab_bar), tab->widgets.slot, before);
  int index = app_tab_index(app, shown);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
  tab_chips_select(app, index);
}

static gboolean on_drop(GtkDropTarget *target, const GValue *value, double x, double y, gpointer data)
{
  (void)target;
  App *app = (App *)data;
  // The arrow is hidden on every path, including refusals.
  arrow_hide(app);
  if (!chip_drag.tab || chip_drag.escape || !G_VALUE_HOLDS_INT(value))
    return FALSE;
  DocTab *tab = app_find_tab_by_doc_id(app, g_value_get_int(value));
  // Only the tab that started this drag can be dropped.
  if (!tab || tab != chip_drag.tab)
    return FALSE;
  // A drop outside the zone moves the tab to a new window, deferred as in on_drag_cancel.
  if (!in_strip_zone(app, x, y)) {
    move_later(app, &tab->doc);
    return TRUE;
  }
  double bar_x;
  if (!to_tab_bar(app, x, y, &bar_x))
    return FALSE;
  int to = tab_drop_index(app, bar_x);
  int from = app_tab_index(app, tab);
  int count = (int)app->tabs->len;
  if (from < 0 || to < 0)
    return FALSE;
  // A drop back into its own gap changes nothing.
  if (to != from && to < count && from < count)
    reorder_tab(app, from, to);
  return TRUE;
}

// Escape ends a drag there and then, moving nothing wherever the button
// is released; the key goes on.
static gboolean on_window_key(GtkEventControllerKey *controller, guint keyval, guint keycode,
                              GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  (void)state;
  (void)data;
  if (keyval == GDK_KEY_Escape && chip_drag.tab) {
    // Sets the flag before cancelling, so the drag-cancel handler sees it and moves nothing.
    chip_drag.escape = TRUE;
    arrow_hide(chip_drag.tab->doc.app);
    if (chip_drag.source)
      gtk_drag_source_drag_cancel(chip_drag.source);
  }
  return FALSE;
}

/* ---- the chips ---- */

static void on_chip_pressed(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)n_press;
  DocTab *tab = (DocTab *)data;
  App *app = tab->doc.app;
  // The gesture listens to every button (see tab_strip_attach_chip), so middle and right presses
  // also arrive here.
  guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
  if (button == GDK_BUTTON_MIDDLE) {
    tab_close_with_prompt(app, tab);
    return;
  }
  if (button == GDK_BUTTON_SECONDARY) {
    tab_menu_show(app, tab);
    return;
  }
  if (button != GDK_BUTTON_PRIMARY)
    return;
  // The chip's close button handles its own press.
  GtkWidget *picked = gtk_widget_pick(tab->widgets.chip, x, y, GTK_PICK_DEFAULT);
  // The picked widget's nearest button ancestor decides; only a button inside this chip counts.
  GtkWidget *button_widget = picked ? gtk_widget_get_ancestor(picked, GTK_TYPE_BUTTON) : NULL;
  if (button_widget && gtk_widget_is_ancestor(button_widget, tab->widgets.chip))
    return;
  // The press is claimed even when tab_chips_guard stops the switch.
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  if (!app->window.tab_chips_guard)
    tab_switch_to(app, tab);
}

void tab_strip_attach_chip(App *app, DocTab *tab)
{
  (void)app;
  GtkGesture *click = gtk_gesture_click_new();
  // Button 0 makes the gesture answer every mouse button.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(on_chip_pressed), tab);
  gtk_widget_add_controller(tab->widgets.chip, GTK_EVENT_CONTROLLER(click));

  GtkDragSource *source = gtk_drag_source_new();
  gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
  g_signal_connect(source, "prepare", G_CALLBACK(on_drag_prepare), tab);
  g_signal_connect(source, "drag-begin", G_CALLBACK(on_drag_begin), tab);
  g_signal_connect(source, "drag-cancel", G_CALLBACK(on_drag_cancel), tab);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), tab);
  gtk_widget_add_controller(tab->widgets.chip, GTK_EVENT_CONTROLLER(source));
  // A claimed press still lets the chip be dragged.
  gtk_gesture_group(click, GTK_GESTURE(source));
}

void tab_strip_forget(App *app, DocTab *tab)
{
  // Ends a drag of this tab before it goes away and disconnects the chip's controllers that carry
  // the tab as data, so later signals no longer reach it.
  if (chip_drag.tab == tab)
    end_drag_of(app, tab);
  if (tab->widgets.chip)
    widget_disconnect_controllers(tab->widgets.chip, tab);
}

/* ---- scrolling the strip ---- */

// The strip scrolls from chip start to chip start, so that a chip cut at
// either edge still shows the start of its name, never only its end or its
// close button.

static GtkAdjustment *strip_adjustment(App *app)
{
  // The tab bar sits in a viewport, whose horizontal adjustment scrolls it; any other parent gives
  // NULL.
  GtkWidget *viewport = app->window.tab_bar ? gtk_widget_get_parent(app->window.tab_bar) : NULL;
  return viewport && GTK_IS_VIEWPORT(viewport) ? gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(viewport)) : NULL;
}

// Where each chip starts in the strip, in tab order; chips shrunk away while
// dragged are left out.
static GArray *chip_starts(App *app)
{
  GArray *starts = g_array_new(FALSE, FALSE, sizeof(double));
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    graphene_rect_t r;
    // Slots narrower than 1 pixel are collapsed by a drag and are skipped.
    if (tab->widgets.slot && gtk_widget_compute_bounds(tab->widgets.slot, app->window.tab_bar, &r) && r.size.width >= 1) {
      double x = r.origin.x;
      g_array_append_val(starts, x);
    }
  }
  return starts;
}

// The first chip start at or after `x`, the last one when none is.
static double chip_start_after(GArray *starts, double x)
{
  for (guint i = 0; i < starts->len; i++)
    if (g_array_index(starts, double, i) >= x - 0.5)
      return g_array_index(starts, double, i);
  // With no start after x, the last start is returned, or 0 for an empty list.
  return starts->len ? g_array_index(starts, double, starts->len - 1) : 0;
}

// The last chip start at or before `x`, 0 when none is.
static double chip_start_before(GArray *starts, double x)
{
  // The starts rise in tab order, so the last match is the nearest start at or before x.
  double found = 0;
  for (guint i = 0; i < starts->len; i++)
    if (g_array_index(starts, double, i) <= x + 0.5)
      found = g_array_index(starts, double, i);
  return found;
}

// Scrolled to its end the strip would cut its first chip in view: room after
// the last chip lets the strip end at a chip start.
static void pad_strip_end(App *app, GtkAdjustment *adj, GArray *starts)
{
  int pad = gtk_widget_get_margin_end(app->window.tab_bar);
  double page = gtk_adjustment_get_page_size(adj);
  // The current padding is subtracted so that `end` reflects the chips alone. Example: upper 900,
  // pad 0 and page 400 give an end of 500; a chip start at 530 makes the pad 30, so scrolling can
  // reach 530.
  double end = gtk_adjustment_get_upper(adj) - pad - page;
  // When everything fits (end ≤ 0.5), no padding is needed.
  int wanted = end > 0.5 ? (int)ceil(MAX(0.0, chip_start_after(starts, end) - end)) : 0;
  if (wanted != pad)
    gtk_widget_set_margin_end(app->window.tab_bar, wanted);
}

static void scroll_strip_to(GtkAdjustment *adj, double x)
{
  // Keeps the value from passing the last full page of the strip.
  gtk_adjustment_set_value(adj, MIN(x, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj)));
}

void tab_strip_reveal(App *app, int index)
{
  GtkAdjustment *adj = strip_adjustment(app);
  if (!adj || index < 0 || index >= (int)app->tabs->len)
    return;
  DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, index);
  graphene_rect_t r;
  if (!tab->widgets.slot || !gtk_widget_compute_bounds(tab->widgets.slot, app->window.tab_bar, &r))
    return;
  GArray *starts = chip_starts(app);
  // Padding is updated first, so the chip start chosen below can actually be reached.
  pad_strip_end(app, adj, starts);
  double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
  // The chip's start, or the first chip start that shows the chip's end too.
  if (r.origin.x < value)
    value = r.origin.x;
  else
    value = MIN(r.origin.x, chip_start_after(starts, MAX(value, r.origin.x + r.size.width - page)));
  scroll_strip_to(adj, value);
  g_array_free(starts, TRUE);
}

// Vertical wheels scroll the strip sideways too: a notch moves it by a chip;
// a touchpad moves it freely, and it settles on a chip start at the end.
static gboolean on_strip_scroll(GtkEventControllerScroll *controller, double dx, double dy, gpointer data)
{
  App *app = (App *)data;
  GtkAdjustment *adj = strip_adjustment(app);
  // Summing both axes lets a vertical wheel scroll the strip sideways.
  double delta = dx + dy;
  if (!adj || delta == 0)
    return TRUE;
  double value = gtk_adjustment_get_value(adj);
  if (gtk_event_controller_scroll_get_unit(controller) != GDK_SCROLL_UNIT_WHEEL) {
    // Touchpad and other smooth deltas move freely; on_strip_scroll_end settles the position
    // afterwards.
    gtk_adjustment_set_value(adj, value + delta);
    return TRUE;
  }
  GArray *starts = chip_starts(app);
  // At least one notch, even for fractional wheel deltas. Each notch steps to the next chip start
  // beyond the current value.
  for (int notches = MAX(1, (int)fabs(delta)); notches > 0; notches--) {
    double next = delta > 0 ? chip_start_after(starts, value + 1) : chip_start_before(starts, value - 1);
    // A step that makes no progress means the end has been reached.
    if (delta > 0 ? next <= value : next >= value)
      break;
    value = next;
  }
  scroll_strip_to(adj, value);
  g_array_free(starts, TRUE);
  return TRUE;
}

static void on_strip_scroll_end(GtkEventControllerScroll *controller, gpointer data)
{
  (void)controller;
  App *app = (App *)data;
  GtkAdjustment *adj = strip_adjustment(app);
  if (!adj)
    return;
  GArray *starts = chip_starts(app);
  double value = gtk_adjustment_get_value(adj);
  double before = chip_start_before(starts, value), after = chip_start_after(starts, value);
  // Goes to the nearer start, preferring the earlier one on a tie. Example: at 130, between 120
  // and 230, the strip goes to 120.
  scroll_strip_to(adj, value - before <= after - value ? before : after);
  g_array_free(starts, TRUE);
}

// What the strip's scroller and its list of every tab keep, freed with the
// scroller.
typedef struct StripState {
  App *app;
  guint reveal_tick;        // keeping the shown chip in view at the next frame
  GtkWidget *current_row;   // of the list, as last built
} StripState;

#define STRIP_KEY "tab-strip"

static StripState *strip_state(GtkWidget *scroller)
{
  return (StripState *)g_object_get_data(G_OBJECT(scroller), STRIP_KEY);
}

static gboolean reveal_current(GtkWidget *scroller, GdkFrameClock *clock, gpointer data)
{
  (void)scroller;
  (void)clock;
  StripState *strip = (StripState *)data;
  // Cleared first so that on_strip_resized can schedule a new tick afterwards.
  strip->reveal_tick = 0;
  App *app = strip->app;
  // Skipped while a chip is being dragged.
  if (app->window.notebook && !chip_drag.tab)
    tab_strip_reveal(app, gtk_notebook_get_current_page(GTK_NOTEBOOK(app->window.notebook)));
  return G_SOURCE_REMOVE;
}

// Chips grow in and shrink away over several frames, and the window may
// change its width: the shown tab's chip is kept in view once the strip has
// its new size.
static void on_strip_resized(GtkAdjustment *adj, gpointer data)
{
  (void)adj;
  GtkWidget *scroller = GTK_WIDGET(data);
  StripState *strip = strip_state(scroller);
  // At most one tick is pending, so several adjustment changes in one frame lead to a single
  // reveal.
  if (!strip->reveal_tick)
    strip->reveal_tick = gtk_widget_add_tick_callback(scroller, reveal_current, strip, NULL);
}

// The list of every tab shows when some chips are out of sight.
static void on_strip_range_changed(GtkAdjustment *adj, gpointer button)
{
  // The half-pixel tolerance keeps rounding from showing the button when all chips fit.
  gtk_widget_set_visible(GTK_WIDGET(button),
                         gtk_adjustment_get_upper(adj) > gtk_adjustment_get_page_size(adj) + 0.5);
}

// A row of the list of every tab names its tab by its document: the tab may
// close while the list is open.
typedef struct ListedTab {
  App *app;
  int32_t doc_id;
} ListedTab;

static void listed_tab_free(gpointer data, GClosure *closure)
{
  (void)closure;
  // Runs when the handler is disconnected, which happens when its row is destroyed.
  g_free(data);
}

static void on_tab_listed_clicked(GtkButton *row, gpointer data)
{
  const ListedTab *listed = (const ListedTab *)data;
  App *app = listed->app;
  int doc_id = listed->doc_id;
  GtkWidget *popover = gtk_widget_get_ancestor(GTK_WIDGET(row), GTK_TYPE_POPOVER);
  // The popover closes before the switch; a tab that closed meanwhile is not found and nothing
  // else happens.
  if (popover)
    gtk_popover_popdown(GTK_POPOVER(popover));
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  if (tab)
    tab_switch_to(app, tab);
}

// Built anew at every opening, from the tabs as they are.
static void on_tab_list_show(GtkWidget *popover, gpointer data)
{
  StripState *strip = (StripState *)data;
  App *app = strip->app;
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  DocTab *current = app_current_tab(app);
  GtkWidget *current_row = NULL;
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    const char *title = tab->widgets.title_label ? gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)) : "";
    GtkWidget *row = popover_check_item_new(NULL, title);
    menu_check_item_set(row, tab == current);
    if (tab == current)
      current_row = row;
    // Each row owns its ListedTab, released through listed_tab_free.
    ListedTab *listed = g_new(ListedTab, 1);
    *listed = ListedTab{ app, tab->doc.doc_id };
    g_signal_connect_data(row, "clicked", G_CALLBACK(on_tab_listed_clicked), listed, listed_tab_free, (GConnectFlags)0);
    gtk_box_append(GTK_BOX(page), row);
  }
  GtkWidget *scrolled = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scrolled), TRUE);
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), 480);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), page);
  // Setting a new child replaces the list built at the previous opening.
  gtk_popover_set_child(GTK_POPOVER(popover), scrolled);
  // NULL when no tab is current; reveal_current_row then stops at once.
  strip->current_row = current_row;
}

// The list opens at the shown tab, however long it is, once its rows have
// their places.
static gboolean reveal_current_row(GtkWidget *popover, GdkFrameClock *clock, gpointer data)
{
  (void)clock;
  GtkWidget *row = ((StripState *)data)->current_row;
  // Stops when there is no current row or the popover is no longer mapped.
  if (!row || !gtk_widget_get_mapped(popover))
    return G_SOURCE_REMOVE;
  // Keeps ticking until the row has been given a height, because scrolling to it earlier would
  // have no place to go.
  if (gtk_widget_get_height(row) < 1)
    return G_SOURCE_CONTINUE;
  GtkWidget *viewport = gtk_widget_get_ancestor(row, GTK_TYPE_VIEWPORT);
  if (viewport)
    gtk_viewport_scroll_to(GTK_VIEWPORT(viewport), row, NULL);
  gtk_widget_grab_focus(row);
  return G_SOURCE_REMOVE;
}

static void on_tab_list_map(GtkWidget *popover, gpointer strip)
{
  // A new tick is added on every map, so each opening scrolls to the current row.
  gtk_widget_add_tick_callback(popover, reveal_current_row, strip, NULL);
}

static GtkWidget *tab_list_button_new(StripState *strip, GtkWidget *scroller)
{
  GtkWidget *button = gtk_menu_button_new();
  gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "pan-down-symbolic");
  menu_button_make_flat(GTK_MENU_BUTTON(button));
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  menu_button_set_name(GTK_MENU_BUTTON(button), _("All tabs"));
  GtkWidget *popover = gtk_popover_new();
  g_signal_connect(popover, "show", G_CALLBACK(on_tab_list_show), strip);
  g_signal_connect_after(popover, "map", G_CALLBACK(on_tab_list_map), strip);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  // Hidden until on_strip_range_changed finds chips out of view.
  gtk_widget_set_visible(button, FALSE);
  GtkAdjustment *adj = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
  g_signal_connect(adj, "changed", G_CALLBACK(on_strip_range_changed), button);
  return button;
}

GtkWidget *tab_strip_new(App *app)
{
  app->window.tab_bar = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 2,
                                         "accessible-role", GTK_ACCESSIBLE_ROLE_TAB_LIST, NULL));
  gtk_widget_add_css_class(app->window.tab_bar, "tabbar");
  GtkWidget *scroller = strip_scroller_new(app->window.tab_bar);
  // The strip scrolls without a scroll bar of its own, which would cover
  // the names: the wheel, the list of every tab and the shown chip kept in
  // view move it.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_EXTERNAL, GTK_POLICY_NEVER);
  GtkEventController *wheel = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  // Capture phase makes the strip handle the wheel before the chips inside it see it.
  gtk_event_controller_set_propagation_phase(wheel, GTK_PHASE_CAPTURE);
  g_signal_connect(wheel, "scroll", G_CALLBACK(on_strip_scroll), app);
  g_signal_connect(wheel, "scroll-end", G_CALLBACK(on_strip_scroll_end), app);
  gtk_widget_add_controller(scroller, wheel);
  StripState *state = g_new0(StripState, 1);
  state->app = app;
  // The state is freed together with the scroller.
  g_object_set_data_full(G_OBJECT(scroller), STRIP_KEY, state, g_free);
  // The adjustment emits "changed" when its upper bound or page size changes, which is when chips
  // resize or the window width changes.
  g_signal_connect(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)), "changed",
                   G_CALLBACK(on_strip_resized), scroller);

  // Outside the scrolled chips, so it never scrolls out of reach.
  app->window.new_tab_button = icon_button_new("ui-new-tab", _("Open a document in a new tab (Ctrl+O)"));
  gtk_widget_set_valign(app->window.new_tab_button, GTK_ALIGN_CENTER);
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
  gtk_box_append(GTK_BOX(row), scroller);
  gtk_box_append(GTK_BOX(row), app->window.new_tab_button);
  gtk_box_append(GTK_BOX(row), tab_list_button_new(state, scroller));

  app->window.tab_drop_indicator = gtk_drawing_area_new();
  gtk_widget_add_css_class(app->window.tab_drop_indicator, "tab-drop-arrow");
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(app->window.tab_drop_indicator), 10);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(app->window.tab_drop_indicator), 6);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(app->window.tab_drop_indicator), draw_arrow, NULL, NULL);
  // The arrow never takes pointer events, so it cannot get in the way of the drop or of clicks on
  // the chips.
  gtk_widget_set_can_target(app->window.tab_drop_indicator, FALSE);
  gtk_widget_set_visible(app->window.tab_drop_indicator, FALSE);

  GtkWidget *strip = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(strip), row);
  gtk_overlay_add_overlay(GTK_OVERLAY(strip), app->window.tab_drop_indicator);
  g_signal_connect(strip, "get-child-position", G_CALLBACK(on_strip_child_position), app);

  // The drop target covers the whole main window, so motion outside the strip's zone is still seen
  // and can start tearing.
  GtkDropTarget *drop = gtk_drop_target_new(G_TYPE_INT, GDK_ACTION_MOVE);
  g_signal_connect(drop, "motion", G_CALLBACK(on_drop_motion), app);
  g_signal_connect(drop, "leave", G_CALLBACK(on_drop_leave), app);
  g_signal_connect(drop, "drop", G_CALLBACK(on_drop), app);
  gtk_widget_add_controller(app->window.main_window, GTK_EVENT_CONTROLLER(drop));
  GtkEventController *keys = gtk_event_controller_key_new();
  // Capture phase lets Escape reach on_window_key before the focused widget does; the handler
  // returns FALSE, so the key still goes on.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_window_key), NULL);
  gtk_widget_add_controller(app->window.main_window, keys);
  // The overlay returned here is the indicator's parent, which is how strip_of finds the strip.
  return strip;
}
