/*
 * Handles middle-button panning, Ctrl+wheel zoom, pinch zoom and a smooth scroll glide on a
 * DocTab's scrolled window, keeping all of their state in tab->pan_zoom. Panning and
 * tab_smooth_scroll_start set target scroll positions; a single frame tick callback moves the
 * current positions exponentially toward the targets and writes them to the scrollbars, then
 * removes itself once no drag is active and both axes have settled. Zooming lays the pages out at
 * once at the new zoom, keeps a document point fixed under the pointer or fingers, and sets
 * zoom_not_rendered; rendering is requested after 150 ms without wheel zooming, or when a pinch
 * ends.
 */
#include "app/window/pan_zoom.h"

#include <math.h>

#include "app/tabs/doc_tab.h"
#include "view/field_editor.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"

// The remaining distance shrinks by a factor of e every 0.08 s, whatever the frame rate.
#define PAN_TIME_CONSTANT 0.08   // seconds
#define PAN_STOP_DISTANCE 0.5    // pixels, on both axes
#define WHEEL_ZOOM_RATE 0.08     // per scroll unit
#define ZOOM_SETTLE_MS 150

double pan_follow_factor(gint64 last, gint64 now)
{
  double dt = (double)(now - last) / G_USEC_PER_SEC;
  // Without a usable previous frame, one frame at 60 Hz.
  if (last == 0 || dt <= 0 || dt > 0.5)
    dt = 1.0 / 60;
  return exp(-dt / PAN_TIME_CONSTANT);
}

// A positive dy zooms out: from zoom 1.0, dy 1 gives exp(-0.08), about 0.923, and dy -1 gives
// about 1.083. Steps multiply, so before zoom_clamp applies, n units one way and n back return to
// the same zoom.
double wheel_zoom_target(double zoom, double dy, double largest_page_side)
{
  return zoom_clamp(zoom * exp(-WHEEL_ZOOM_RATE * dy), largest_page_side);
}

/* ---- the glide ---- */

static gboolean on_pan_tick(GtkWidget *widget, GdkFrameClock *clock, gpointer data)
{
  (void)widget;
  DocTab *tab = (DocTab *)data;
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  // A vertical glide leaves the horizontal position to whoever sets it.
  if (!tab->pan_zoom.panning && fabs(tab->pan_zoom.pan_target_x - tab->pan_zoom.pan_current_x) < PAN_STOP_DISTANCE)
    tab->pan_zoom.pan_current_x = tab->pan_zoom.pan_target_x = tab_scroll_x(&tab->widgets);
  // pan_last_frame is 0 right after pan_tick_ensure, so the first frame uses the 60 Hz default.
  double keep = pan_follow_factor(tab->pan_zoom.pan_last_frame, now);
  tab->pan_zoom.pan_last_frame = now;
  // Each axis closes (1 - keep) of its gap: with target 100, current 0 and keep 0.812, current
  // becomes about 18.8.
  tab->pan_zoom.pan_current_x += (tab->pan_zoom.pan_target_x - tab->pan_zoom.pan_current_x) * (1 - keep);
  tab->pan_zoom.pan_current_y += (tab->pan_zoom.pan_target_y - tab->pan_zoom.pan_current_y) * (1 - keep);
  tab_set_scroll_x(&tab->widgets, tab->pan_zoom.pan_current_x);
  tab_set_scroll_y(&tab->widgets, tab->pan_zoom.pan_current_y);
  // Keeps running for the whole drag even when there is no gap, so new drag targets are followed;
  // otherwise it stops once both axes are within 0.5 px.
  if (tab->pan_zoom.panning || fabs(tab->pan_zoom.pan_target_x - tab->pan_zoom.pan_current_x) >= PAN_STOP_DISTANCE ||
      fabs(tab->pan_zoom.pan_target_y - tab->pan_zoom.pan_current_y) >= PAN_STOP_DISTANCE)
    return G_SOURCE_CONTINUE;
  // Clearing the id lets pan_tick_ensure start a new tick next time; G_SOURCE_REMOVE ends this
  // one.
  tab->pan_zoom.pan_tick = 0;
  return G_SOURCE_REMOVE;
}

// From where the view is now, unless it is already gliding.
static void pan_tick_ensure(DocTab *tab)
{
  // Without a scrolled window there is no glide, and a later start resets the targets anyway.
  if (tab->pan_zoom.pan_tick || !tab->widgets.scrolled_window)
    return;
  // Current and target are reset to the real scroll position, so the glide starts from where the
  // view actually is.
  tab->pan_zoom.pan_current_x = tab->pan_zoom.pan_target_x = tab_scroll_x(&tab->widgets);
  tab->pan_zoom.pan_current_y = tab->pan_zoom.pan_target_y = tab_scroll_y(&tab->widgets);
  tab->pan_zoom.pan_last_frame = 0;
  // The tab is passed without a destroy notify; pan_zoom_detach removes the callback.
  tab->pan_zoom.pan_tick = gtk_widget_add_tick_callback(tab->widgets.scrolled_window, on_pan_tick, tab, NULL);
}

// Sets only the vertical target; if a glide is already running it is retargeted without a restart,
// so repeated calls glide on to the latest y.
void tab_smooth_scroll_start(DocTab *tab, double y)
{
  pan_tick_ensure(tab);
  tab->pan_zoom.pan_target_y = y;
}

/* ---- panning with the middle button ---- */

// Within the range the adjustment has now.
static double clamp_to(GtkAdjustment *adj, double value)
{
  // MAX with lower keeps the range valid when the content is smaller than the page: lower 0, upper
  // 800 and page 1000 give top -200, so the value is clamped to 0.
  double top = gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj);
  return CLAMP(value, gtk_adjustment_get_lower(adj), MAX(gtk_adjustment_get_lower(adj), top));
}

static void set_grab_cursor(DocTab *tab, gboolean grabbing)
{
  GdkCursor *cursor = NULL;
  if (grabbing) {
    // Uses the "grabbing" cursor with "move" as its fallback; a NULL cursor when not grabbing
    // restores the default.
    GdkCursor *fallback = gdk_cursor_new_from_name("move", NULL);
    cursor = gdk_cursor_new_from_name("grabbing", fallback);
    g_object_unref(fallback);
  }
  gtk_widget_set_cursor(tab->widgets.scrolled_window, cursor);
  if (tab->widgets.canvas)
    gtk_widget_set_cursor(tab->widgets.canvas, cursor);
  // The hover logic sets the canvas's own cursor again.
  canvas_forget_cursor(&tab->pointer);
  // The widgets hold their own reference to the cursor, so this one can be dropped.
  if (cursor)
    g_object_unref(cursor);
}

static void on_pan_begin(GtkGestureDrag *gesture, double x, double y, gpointer data)
{
  (void)gesture;
  (void)x;
  (void)y;
  DocTab *tab = (DocTab *)data;
  if (!tab->doc.loaded || !tab->widgets.scrolled_window)
    return;
  field_editor_close(tab, TRUE);
  // The scroll position at the start of the drag; the drag offsets are measured from it.
  tab->pan_zoom.pan_origin_x = tab_scroll_x(&tab->widgets);
  tab->pan_zoom.pan_origin_y = tab_scroll_y(&tab->widgets);
  tab->pan_zoom.panning = 1;
  // A running glide is snapped to the real scroll position and its remaining distance is dropped,
  // so the drag starts exactly where the view is.
  if (tab->pan_zoom.pan_tick) {
    tab->pan_zoom.pan_target_x = tab->pan_zoom.pan_current_x = tab->pan_zoom.pan_origin_x;
    tab->pan_zoom.pan_target_y = tab->pan_zoom.pan_current_y = tab->pan_zoom.pan_origin_y;
  }
  pan_tick_ensure(tab);
  set_grab_cursor(tab, TRUE);
}

static void on_pan_update(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  (void)gesture;
  DocTab *tab = (DocTab *)data;
  if (!tab->pan_zoom.panning || !tab->widgets.scrolled_window)
    return;
  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window);
  // The drag offsets count from the drag's start, and subtracting them makes the content follow
  // the pointer: origin y 300 dragged down 50 gives a target of 250, clamped to the current range.
  tab->pan_zoom.pan_target_x = clamp_to(gtk_scrolled_window_get_hadjustment(sw), tab->pan_zoom.pan_origin_x - dx);
  tab->pan_zoom.pan_target_y = clamp_to(gtk_scrolled_window_get_vadjustment(sw), tab->pan_zoom.pan_origin_y - dy);
}

static void on_pan_end(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  (void)gesture;
  (void)dx;
  (void)dy;
  DocTab *tab = (DocTab *)data;
  if (!tab->pan_zoom.panning)
    return;
  // Only the flag is cleared; the tick finishes the glide and then removes itself.
  tab->pan_zoom.panning = 0;
  if (tab->widgets.scrolled_window)
    set_grab_cursor(tab, FALSE);
}

/* ---- zooming ---- */

static gboolean on_zoom_settled(gpointer data)
{
  DocTab *tab = (DocTab *)data;
  // Cleared first, because returning G_SOURCE_REMOVE ends this source.
  tab->pan_zoom.zoom_settle_timer = 0;
  if (tab->layout.zoom_not_rendered)
    tab_set_zoom_if_loaded(tab, tab->layout.zoom);
  return G_SOURCE_REMOVE;
}

// Lays the pages out at `zoom` with the document point at (doc_x, doc_y)
// points shown at view point (gx, gy); the pixels are rendered later.
static void zoom_keeping_point(DocTab *tab, double zoom, double doc_x, double doc_y, double gx, double gy)
{
  // An explicit zoom turns off both fit modes.
  tab->layout.fit_width_mode = tab->layout.fit_page_mode = 0;
  tab->layout.zoom_not_rendered = 1;
  // Stored as a float, which is why the callers compare (float)zoom against it.
  tab->layout.zoom = (float)zoom;
  tab_layout_pages(tab);
  // Runs after tab_layout_pages, so the new ranges apply. For example, doc_y 500 at zoom 2 under
  // gy 300 gives scroll_y 700.
  tab_set_scroll_x(&tab->widgets, doc_x * tab->layout.zoom - gx);
  tab_set_scroll_y(&tab->widgets, doc_y * tab->layout.zoom - gy);
  toolbar_update_page_zoom(tab->doc.app);
  tab_canvas_redraw(&tab->widgets);
}

// Where the pointer is over the view, as the canvas last saw it.
static gboolean pointer_in_view(DocTab *tab, double *x, double *y)
{
  if (!tab->pointer.pointer_inside || !tab->widgets.canvas)
    return FALSE;
  // The canvas-relative pointer, shifted by tab_canvas_origin, is converted into scrolled-window
  // coordinates; the function gives FALSE when the pointer is outside or the conversion fails.
  graphene_point_t in = GRAPHENE_POINT_INIT((float)tab->pointer.last_pointer_x,
                                            (float)(tab->pointer.last_pointer_y - tab_canvas_origin(&tab->widgets))), out;
  if (!gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &out))
    return FALSE;
  *x = out.x;
  *y = out.y;
  return TRUE;
}

static gboolean on_scroll(GtkEventControllerScroll *controller, double dx, double dy, gpointer data)
{
  (void)dx;
  DocTab *tab = (DocTab *)data;
  GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  // Without Ctrl, returning FALSE lets the wheel scroll as usual; the capture phase means this
  // runs before the scrolled window.
  if (!(state & GDK_CONTROL_MASK))
    return FALSE;
  if (!tab_has_pages(tab) || !tab->widgets.scrolled_window)
    return TRUE;
  double zoom = wheel_zoom_target(tab->layout.zoom, dy, tab->layout.largest_page_side);
  // At a clamp limit the zoom does not change, so nothing is laid out and the timer keeps running.
  if ((float)zoom == tab->layout.zoom)
    return TRUE;
  // The point under the pointer stays where it is; without one, the middle.
  double gx, gy;
  if (!pointer_in_view(tab, &gx, &gy)) {
    gx = tab_viewport_width(&tab->widgets) / 2;
    gy = tab_viewport_height(&tab->widgets) / 2;
  }
  double old = tab->layout.zoom;
  // The document point under (gx, gy) is (scroll + g) / old. With scroll_x 200, gx 100 and old
  // zoom 1.5, doc_x is 200; at zoom 1.62 scroll_x becomes 200 * 1.62 - 100 = 224.
  zoom_keeping_point(tab, zoom, (tab_scroll_x(&tab->widgets) + gx) / old, (tab_scroll_y(&tab->widgets) + gy) / old, gx, gy);
  // Restarting the timer means rendering waits until the wheel has been still for 150 ms.
  if (tab->pan_zoom.zoom_settle_timer)
    g_source_remove(tab->pan_zoom.zoom_settle_timer);
  tab->pan_zoom.zoom_settle_timer = g_timeout_add(ZOOM_SETTLE_MS, on_zoom_settled, tab);
  return TRUE;
}

void pinch_begin(DocTab *tab, double cx, double cy)
{
  if (!tab_has_pages(tab))
    return;
  field_editor_close(tab, TRUE);
  tab->pan_zoom.pinch_start_zoom = tab->layout.zoom;
  tab->pan_zoom.pinch_centre_x = cx;
  tab->pan_zoom.pinch_centre_y = cy;
  // The document point under the fingers' centre, which is kept under the moving centre for the
  // whole pinch.
  tab->pan_zoom.pinch_anchor_x = (tab_scroll_x(&tab->widgets) + cx) / tab->layout.zoom;
  tab->pan_zoom.pinch_anchor_y = (tab_scroll_y(&tab->widgets) + cy) / tab->layout.zoom;
}

void pinch_scale(DocTab *tab, double scale, double cx, double cy)
{
  // A pinch_start_zoom of 0 means no pinch has begun, either because pinch_begin returned early or
  // because pinch_end has run.
  if (!tab_has_pages(tab) || tab->pan_zoom.pinch_start_zoom <= 0)
    return;
  // The gesture's scale is relative to its start, so it multiplies the starting zoom: start 1.0
  // with scale 1.5 gives 1.5 before clamping. Moving the fingers also pans the view.
  double zoom = zoom_clamp(tab->pan_zoom.pinch_start_zoom * scale, tab->layout.largest_page_side);
  if ((float)zoom != tab->layout.zoom)
    zoom_keeping_point(tab, zoom, tab->pan_zoom.pinch_anchor_x, tab->pan_zoom.pinch_anchor_y, cx, cy);
}

void pinch_end(DocTab *tab)
{
  // Connected to both "end" and "cancel"; it renders at once if the new layout has not been
  // rendered yet.
  tab->pan_zoom.pinch_start_zoom = 0;
  if (tab->doc.loaded && tab->layout.zoom_not_rendered)
    tab_set_zoom_if_loaded(tab, tab->layout.zoom);
}

// The fingers' centre in the view; without one, `fallback`'s point.
static void gesture_centre(GtkGesture *gesture, double fallback_x, double fallback_y, double *x, double *y)
{
  if (!gtk_gesture_get_bounding_box_center(gesture, x, y)) {
    *x = fallback_x;
    *y = fallback_y;
  }
}

static void on_pinch_begin(GtkGesture *gesture, GdkEventSequence *sequence, gpointer data)
{
  (void)sequence;
  DocTab *tab = (DocTab *)data;
  double cx, cy;
  // Falls back to the viewport's centre when there is no finger centre.
  gesture_centre(gesture, tab_viewport_width(&tab->widgets) / 2, tab_viewport_height(&tab->widgets) / 2, &cx, &cy);
  pinch_begin(tab, cx, cy);
}

static void on_pinch_scale(GtkGestureZoom *gesture, double scale, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  double cx, cy;
  // Falls back to the centre recorded at pinch_begin.
  gesture_centre(GTK_GESTURE(gesture), tab->pan_zoom.pinch_centre_x, tab->pan_zoom.pinch_centre_y, &cx, &cy);
  pinch_scale(tab, scale, cx, cy);
}

static void on_pinch_end(GtkGesture *gesture, GdkEventSequence *sequence, gpointer data)
{
  (void)gesture;
  (void)sequence;
  pinch_end((DocTab *)data);
}

void pan_zoom_attach(DocTab *tab)
{
  GtkWidget *view = tab->widgets.scrolled_window;

  GtkGesture *pan = gtk_gesture_drag_new();
  // Pans only with the middle button; the drag gesture keeps the default propagation phase, while
  // scroll and pinch use capture.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(pan), GDK_BUTTON_MIDDLE);
  g_signal_connect(pan, "drag-begin", G_CALLBACK(on_pan_begin), tab);
  g_signal_connect(pan, "drag-update", G_CALLBACK(on_pan_update), tab);
  g_signal_connect(pan, "drag-end", G_CALLBACK(on_pan_end), tab);
  gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(pan));

  GtkEventController *scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  gtk_event_controller_set_propagation_phase(scroll, GTK_PHASE_CAPTURE);
  g_signal_connect(scroll, "scroll", G_CALLBACK(on_scroll), tab);
  gtk_widget_add_controller(view, scroll);

  GtkGesture *pinch = gtk_gesture_zoom_new();
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
  g_signal_connect(pinch, "begin", G_CALLBACK(on_pinch_begin), tab);
  g_signal_connect(pinch, "scale-changed", G_CALLBACK(on_pinch_scale), tab);
  g_signal_connect(pinch, "end", G_CALLBACK(on_pinch_end), tab);
  g_signal_connect(pinch, "cancel", G_CALLBACK(on_pinch_end), tab);
  gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(pinch));
}

void pan_zoom_detach(DocTab *tab)
{
  // The ids are zeroed in any case, so no later call removes the same source twice; the
  // controllers stay attached.
  if (tab->pan_zoom.pan_tick && tab->widgets.scrolled_window)
    gtk_widget_remove_tick_callback(tab->widgets.scrolled_window, tab->pan_zoom.pan_tick);
  tab->pan_zoom.pan_tick = 0;
  tab->pan_zoom.panning = 0;
  if (tab->pan_zoom.zoom_settle_timer)
    g_source_remove(tab->pan_zoom.zoom_settle_timer);
  tab->pan_zoom.zoom_settle_timer = 0;
}
