/*
 * Slides the tool-bar box and, in fullscreen, the status bar inside the document overlay. Each bar
 * has an EasedValue in app->bar_anim. Setting a target starts a single frame-clock tick that
 * advances both values, hides a bar once it is fully out, and requeues allocation so that
 * place_bar, the overlay's get-child-position handler, places the bars from the current values.
 * Going fullscreen moves the status bar from the content box into the overlay and arms an autohide
 * timer, and pointer motion near the bottom edge brings the bar back or holds it.
 * page_view_margins_update keeps the page view clear of the bars, and bar_animation_setup must run
 * first to connect the handlers.
 */
#include "app/window/bar_animation.h"

#include <math.h>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"

// The pointer zone at the bottom of a fullscreen window that calls the
// hidden status bar back.
#define STATUS_BAR_WAKE_ZONE 12

/* ---- easing ---- */

static double bezier(double p1, double p2, double s)
{
  // One coordinate of a cubic Bezier with end values 0 and 1 and control values p1 and p2 at
  // parameter s; for example, s = 0.5 gives 0.375*p1 + 0.375*p2 + 0.125.
  double r = 1.0 - s;
  return 3.0 * r * r * s * p1 + 3.0 * r * s * s * p2 + s * s * s;
}

double ease_curve(double t)
{
  // Times outside [0, 1] are clamped, so a frame past the end or before the start yields an end
  // value.
  if (t <= 0.0)
    return 0.0;
  if (t >= 1.0)
    return 1.0;
  // x(s) rises monotonically, so bisection finds the s where x(s) = t.
  double lo = 0.0, hi = 1.0;
  // Each of the 24 halvings narrows s, leaving it within 2^-24 of the root. The x control values
  // 0.2 and 0 give x(s).
  for (int i = 0; i < 24; i++) {
    double mid = (lo + hi) / 2.0;
    if (bezier(0.2, 0.0, mid) < t)
      lo = mid;
    else
      hi = mid;
  }
  // The y coordinate at that s, using y control values 0 and 1, is the eased progress.
  return bezier(0.0, 1.0, (lo + hi) / 2.0);
}

void eased_value_set_target(EasedValue *eased, double target, gint64 now)
{
  // Starting from the current value, rather than the old start, lets a reversal in mid-slide
  // continue from where the bar is.
  eased->from = eased->value;
  eased->target = target;
  eased->start_time = now;
}

gboolean eased_value_advance(EasedValue *eased, gint64 now)
{
  // A value already at its target reports no motion, so a finished or never-started ease lets the
  // tick stop.
  if (eased->value == eased->target)
    return FALSE;
  // The fraction of the 240 ms that has elapsed; for example, 120000 µs after the start gives t =
  // 0.5.
  double t = (double)(now - eased->start_time) / BAR_EASE_DURATION_US;
  // Once the duration has passed, the value lands exactly on the target, so the equality test
  // above ends later calls.
  if (t >= 1.0) {
    eased->value = eased->target;
    return FALSE;
  }
  // Interpolates between from and target by the eased fraction; for example, from 0 to 1 at t =
  // 0.5 gives ease_curve(0.5).
  eased->value = eased->from + (eased->target - eased->from) * ease_curve(t);
  return TRUE;
}

/* ---- the two bars ---- */

static gint64 overlay_now(App *app)
{
  // Frame-clock time keeps a new start on the same clock that bar_tick reads. Before the overlay
  // has a clock, the monotonic clock is used, also in microseconds.
  GdkFrameClock *clock = gtk_widget_get_frame_clock(app->status.document_overlay);
  return clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
}

static gboolean status_bar_floating(App *app)
{
  // The status bar floats only after it has been moved into the document overlay in fullscreen.
  // When docked in the content box it is neither placed nor hidden here.
  return app->status.status_bar && gtk_widget_get_parent(app->status.status_bar) == app->status.document_overlay;
}

static gboolean bar_tick(GtkWidget *overlay, GdkFrameClock *clock, gpointer data)
{
  App *app = (App *)data;
  gint64 now = gdk_frame_clock_get_frame_time(clock);
  // The status value is advanced before the || test, so short-circuiting never skips it on a frame
  // where the tool bar is still moving.
  gboolean moving = eased_value_advance(&app->bar_anim.tool_bar_ease, now);
  moving = eased_value_advance(&app->bar_anim.status_bar_ease, now) || moving;
  // A bar is hidden only when both its target and its value are 0, so one still sliding out stays
  // drawn until it is off screen.
  if (app->bar_anim.tool_bar_ease.target <= 0.0 && app->bar_anim.tool_bar_ease.value <= 0.0)
    gtk_widget_set_visible(app->status.tool_bar_box, FALSE);
  if (status_bar_floating(app) && app->bar_anim.status_bar_ease.target <= 0.0 &&
      app->bar_anim.status_bar_ease.value <= 0.0)
    gtk_widget_set_visible(app->status.status_bar, FALSE);
  // Every frame requeues allocation so that place_bar moves the bars to the new values.
  gtk_widget_queue_allocate(overlay);
  if (moving)
    return G_SOURCE_CONTINUE;
  // Clearing the id lets bar_tick_start add a fresh callback next time.
  app->bar_anim.bar_tick_id = 0;
  return G_SOURCE_REMOVE;
}

static void bar_tick_start(App *app)
{
  // At most one tick callback runs at a time; a running one picks up new targets on its next
  // frame.
  if (!app->bar_anim.bar_tick_id)
    app->bar_anim.bar_tick_id = gtk_widget_add_tick_callback(app->status.document_overlay, bar_tick, app, NULL);
}

// Where the current tab's banners end, in the document overlay; 0 when
// none shows.
static int banner_bottom(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!tab || !tab->widgets.banner_box || !gtk_widget_get_visible(tab->widgets.banner_box))
    return 0;
  // The banner's bottom-left corner (0, height) is mapped into overlay coordinates; for example, a
  // 40 px banner at the overlay's top gives 40.
  graphene_point_t end = GRAPHENE_POINT_INIT(0, (float)gtk_widget_get_height(tab->widgets.banner_box)), at;
  if (!gtk_widget_compute_point(tab->widgets.banner_box, app->status.document_overlay, &end, &at))
    return 0;
  // The result is rounded and kept non-negative, so a banner above the overlay's top cannot pull
  // the tool bar upward.
  return MAX(0, (int)lroundf(at.y));
}

static gboolean place_bar(GtkOverlay *overlay, GtkWidget *child, GdkRectangle *allocation,
                          gpointer data)
{
  App *app = (App *)data;
  int width = gtk_widget_get_width(GTK_WIDGET(overlay));
  int height = gtk_widget_get_height(GTK_WIDGET(overlay));
  // Returning TRUE means the allocation is set here. FALSE leaves other children, and a docked
  // status bar, to the overlay's default placement.
  int natural = 0;
  if (child == app->status.tool_bar_box) {
    // Slides down from the top edge, or from under the tab's banner, which
    // stays in sight above it.
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, NULL, &natural, NULL, NULL);
    allocation->x = 0;
    allocation->width = width;
    allocation->height = natural;
    // At value 1 the bar sits just under the banner, and at 0 one full height above it. For
    // example, a natural height of 40 and a value of 0.25 put its top 30 px above the banner's
    // bottom.
    allocation->y = banner_bottom(app) + (int)(-(1.0 - app->bar_anim.tool_bar_ease.value) * natural);
    return TRUE;
  }
  if (child == app->status.status_bar && status_bar_floating(app)) {
    // Slides up from the bottom edge.
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, width, NULL, &natural, NULL, NULL);
    allocation->x = 0;
    allocation->width = width;
    allocation->height = natural;
    // Value 0 puts the bar's top at the overlay's bottom edge, and value 1 at height minus
    // natural; for example, height 800, natural 30 and value 0.5 give 785.
    allocation->y = (int)lround(height - natural * app->bar_anim.status_bar_ease.value);
    return TRUE;
  }
  return FALSE;
}

void page_view_margins_update(App *app)
{
  DocTab *tab = app_current_tab(app);
  // Without a current tab that has its undercover bin and scrolled window, there is nothing to
  // adjust.
  if (!tab || !tab->undercover.undercover_bin || !tab->widgets.scrolled_window)
    return;
  GtkWidget *bin = tab->undercover.undercover_bin;
  int top = 0;
  // The top margin is the tool-bar box's natural height at the overlay's width while a tool mode
  // is on, and 0 otherwise. A width below 1 (not yet allocated) is measured as -1, for no
  // particular width.
  if (tab->tool_mode != TOOL_MODE_NONE && app->status.tool_bar_box && app->status.document_overlay) {
    int width = gtk_widget_get_width(app->status.document_overlay);
    gtk_widget_measure(app->status.tool_bar_box, GTK_ORIENTATION_VERTICAL, width < 1 ? -1 : width, NULL, &top, NULL,
                       NULL);
  }
  // The tool bar goes below the tab's banner (placed there by place_bar),
  // and the pages below the tool bar.
  if (app->status.document_overlay)
    gtk_widget_queue_allocate(app->status.document_overlay);
  int change = top - gtk_widget_get_margin_top(bin);
  if (change != 0) {
    gtk_widget_set_margin_top(bin, top);
    // The content grows or shrinks above what is shown: follow it, so the
    // page stays where it is on the screen.
    GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    // Adding the same change to upper and to value now, instead of waiting for relayout, keeps the
    // page still. For example, a margin going from 0 to 40 with value 300 gives 340, clamped to
    // upper minus the page size.
    double upper = gtk_adjustment_get_upper(v) + change;
    double page = gtk_adjustment_get_page_size(v);
    double value = CLAMP(gtk_adjustment_get_value(v) + change, 0.0, MAX(0.0, upper - page));
    gtk_adjustment_configure(v, value, gtk_adjustment_get_lower(v), upper, gtk_adjustment_get_step_increment(v),
                             gtk_adjustment_get_page_increment(v), page);
  }
  // The bottom margin reserves the floating bar's measured height even while the bar is slid out.
  gtk_widget_set_margin_bottom(bin, status_bar_floating(app) ? app->bar_anim.status_bar_height : 0);
}

void toolbar_animate_visibility(App *app)
{
  // While quitting, or before the tool-bar box exists, no animation starts and the margins are
  // left as they are.
  if (app->closing.quitting || !app->status.tool_bar_box)
    return;
  DocTab *tab = app_current_tab(app);
  double target = tab && tab->tool_mode != 0 ? 1.0 : 0.0;
  // Only a changed target restarts the ease, so repeated calls do not reset a running slide.
  if (app->bar_anim.tool_bar_ease.target != target) {
    // The box is shown before it slides in; hiding it on the way out is left to bar_tick once its
    // value reaches 0.
    if (target > 0.0)
      gtk_widget_set_visible(app->status.tool_bar_box, TRUE);
    eased_value_set_target(&app->bar_anim.tool_bar_ease, target, overlay_now(app));
    bar_tick_start(app);
  }
  // The margins follow on every call, even when the target did not change.
  page_view_margins_update(app);
}

/* ---- fullscreen ---- */

static void autohide_cancel(App *app)
{
  if (app->bar_anim.autohide_timer) {
    g_source_remove(app->bar_anim.autohide_timer);
    // The id is cleared so that autohide_start can arm a new timer.
    app->bar_anim.autohide_timer = 0;
  }
}

static gboolean focus_in_status_bar(App *app)
{
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(app->window.main_window));
  // Focus on the status bar, or on any widget inside it, counts.
  return focus && (focus == app->status.status_bar || gtk_widget_is_ancestor(focus, app->status.status_bar));
}

static gboolean autohide_fire(gpointer data)
{
  App *app = (App *)data;
  // Once quitting, the timer ends without touching the bars.
  if (app->closing.quitting) {
    app->bar_anim.autohide_timer = 0;
    return G_SOURCE_REMOVE;
  }
  // A user typing a page number keeps the bar; look again later.
  if (focus_in_status_bar(app))
    return G_SOURCE_CONTINUE;
  // The id is cleared before the source is removed, so a later autohide_start can arm a new timer.
  app->bar_anim.autohide_timer = 0;
  if (app->bar_anim.status_bar_ease.target > 0.0) {
    eased_value_set_target(&app->bar_anim.status_bar_ease, 0.0, overlay_now(app));
    bar_tick_start(app);
  }
  return G_SOURCE_REMOVE;
}

static void autohide_start(App *app)
{
  // An already armed timer is left running, so further motion does not postpone it. Only a cancel
  // followed by a start restarts the count.
  if (!app->bar_anim.autohide_timer)
    app->bar_anim.autohide_timer = g_timeout_add(STATUS_BAR_AUTOHIDE_MS, autohide_fire, app);
}

static void move_status_bar(App *app, GtkWidget *into_overlay)
{
  GtkWidget *bar = app->status.status_bar;
  // The extra reference keeps the bar alive between its removal from one parent and its addition
  // to the other.
  g_object_ref(bar);
  if (into_overlay) {
    gtk_box_remove(GTK_BOX(app->status.content_box), bar);
    gtk_overlay_add_overlay(GTK_OVERLAY(app->status.document_overlay), bar);
  } else {
    gtk_overlay_remove_overlay(GTK_OVERLAY(app->status.document_overlay), bar);
    gtk_box_append(GTK_BOX(app->status.content_box), bar);
  }
  g_object_unref(bar);
}

void bar_animation_fullscreen_changed(App *app, gboolean fullscreen)
{
  // A pending autohide is cancelled whichever way the state changes.
  autohide_cancel(app);
  if (fullscreen) {
    ToolMode mode = tool_mode_current(app);
    // A tool mode that is on is left when the window enters fullscreen.
    if (mode != TOOL_MODE_NONE)
      tool_mode_leave(app, mode);
    gtk_widget_set_visible(app->window.header, FALSE);
    if (!status_bar_floating(app))
      move_status_bar(app, app->status.document_overlay);
    gtk_widget_set_visible(app->status.status_bar, TRUE);
    int natural = 0;
    // The height is measured once here and reused for the bottom margin and the wake zone.
    gtk_widget_measure(app->status.status_bar, GTK_ORIENTATION_VERTICAL, -1, NULL, &natural, NULL, NULL);
    app->bar_anim.status_bar_height = natural;
    // The bar starts fully shown with no ease running (value, from and target all 1), and the
    // timer later slides it out.
    app->bar_anim.status_bar_ease = (EasedValue){ 1.0, 1.0, 1.0, 0 };
    autohide_start(app);
  } else {
    gtk_widget_set_visible(app->window.header, TRUE);
    if (status_bar_floating(app))
      move_status_bar(app, NULL);
    gtk_widget_set_visible(app->status.status_bar, TRUE);
    // Once docked, its ease is zeroed and place_bar no longer positions it.
    app->bar_anim.status_bar_ease = (EasedValue){ 0.0, 0.0, 0.0, 0 };
  }
  page_view_margins_update(app);
}

static void on_fullscreened(GObject *window, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  // Runs on every change of the window's fullscreen state.
  bar_animation_fullscreen_changed((App *)data, gtk_window_is_fullscreen(GTK_WINDOW(window)));
}

static void on_pointer_motion(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  (void)x;
  App *app = (App *)data;
  // Motion matters only in fullscreen, and only while the status bar floats.
  if (!gtk_window_is_fullscreen(GTK_WINDOW(app->window.main_window)) || !status_bar_floating(app))
    return;
  int height = gtk_widget_get_height(app->window.main_window);
  // While the bar is shown or coming in, the pointer over it, or within the wake zone if that is
  // taller, holds it, and anywhere else arms the hide timer. For example, with a 30 px bar in an
  // 800 px window, y >= 770 holds it.
  if (app->bar_anim.status_bar_ease.target > 0.0) {
    int zone = MAX(STATUS_BAR_WAKE_ZONE, app->bar_anim.status_bar_height);
    if (y >= height - zone)
      autohide_cancel(app);
    else
      autohide_start(app);
  } else if (y >= height - STATUS_BAR_WAKE_ZONE) {
    // A hidden bar wakes only in the bottom 12 px, for example at y >= 788 in an 800 px window.
    autohide_cancel(app);
    gtk_widget_set_visible(app->status.status_bar, TRUE);
    eased_value_set_target(&app->bar_anim.status_bar_ease, 1.0, overlay_now(app));
    bar_tick_start(app);
  }
}

static void on_window_destroy(GtkWidget *window, gpointer data)
{
  (void)window;
  // The timer's callback uses app, so the timer goes with the window.
  autohide_cancel((App *)data);
}

void bar_animation_setup(App *app)
{
  // Each of these handlers receives app as its data.
  g_signal_connect(app->status.document_overlay, "get-child-position", G_CALLBACK(place_bar), app);
  g_signal_connect(app->window.main_window, "notify::fullscreened", G_CALLBACK(on_fullscreened), app);
  g_signal_connect(app->window.main_window, "destroy", G_CALLBACK(on_window_destroy), app);
  // The motion controller sits on the whole window, so y is in window coordinates, matching the
  // window height used above.
  GtkEventController *motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(on_pointer_motion), app);
  gtk_widget_add_controller(app->window.main_window, motion);
}
