/*
 * Builds a tab's page view and later unhooks it from the tab. page_view_build nests the canvas in
 * a GtkFixed, the fixed in the undercover bin, the bin in a tall viewport and that in a scrolled
 * window. It then stacks the scrolled window, the search-hit strip, a message label and the
 * undercover hint over the canvas background in one overlay. Every widget kept in the tab's fields
 * gets a weak pointer, so its field turns NULL when the widget is destroyed. The draw funcs and
 * signal handlers all carry the tab as data. page_view_detach undoes these links, so widgets that
 * outlive the tab stop calling into it.
 */
#include "view/page_view.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "view/canvas_background.h"
#include "annot/note_popup.h"
#include "view/canvas_gestures.h"
#include "view/field_editor.h"
#include "view/page_access.h"
#include "view/page_canvas.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "view/tall_viewport.h"
#include "view/undercover_bin.h"

// The draw func of the canvas, registered in page_view_build and reset to NULL by
// page_view_detach, so it only runs while the tab is attached.
static void draw_canvas(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer tab)
{
  (void)area;
  page_canvas_draw(cr, width, height, (DocTab *)tab);
}

// The draw func of the hit strip: the search ticks are drawn over the strip's whole height, at the
// size the strip has.
static void draw_hit_strip(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer tab)
{
  (void)area;
  search_ticks_draw(cr, width, height, (DocTab *)tab);
}

// Shared by both adjustments' value-changed, the scale-factor notify and pointer enter. A change
// in what is visible schedules renders for the pages now in view and queues a redraw.
static void on_scrolled(GtkAdjustment *adjustment, gpointer data)
{
  (void)adjustment;
  DocTab *tab = (DocTab *)data;
  tab_schedule_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

static void on_scale_factor_changed(GObject *canvas, GParamSpec *pspec, gpointer tab)
{
  (void)canvas;
  (void)pspec;
  // The adjustment argument is unused by on_scrolled, so NULL stands in for it.
  on_scrolled(NULL, tab);
}

// The canvas shows another part of a long layout: what sits on it in canvas
// coordinates follows.
static void on_canvas_moved(gpointer data)
{
  DocTab *tab = (DocTab *)data;
  field_editor_reposition(tab);
  note_popup_relayout(tab);
  tab_canvas_redraw(&tab->widgets);
}

// Only the vertical page size, which is the viewport height, ends up here. A tab without a loaded
// document has nothing to render. The horizontal page size goes to on_tab_page_size_changed in the
// layout code.
static void on_viewport_height_changed(GObject *adjustment, GParamSpec *pspec, gpointer data)
{
  (void)adjustment;
  (void)pspec;
  DocTab *tab = (DocTab *)data;
  if (tab->doc.loaded)
    tab_schedule_renders(tab);
}

// Undercover keeps its clear spot where the pointer is.
static void undercover_track(TabUndercover *undercover, double x, double y)
{
  // The position is stored even while undercover is off; a redraw is queued only while it is on.
  undercover->undercover_pointer_inside = 1;
  undercover->undercover_pointer_x = x;
  undercover->undercover_pointer_y = y;
  if (undercover->undercover_on)
    undercover_queue_draw(undercover);
}

static void on_pointer_enter(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  // Entering schedules renders and redraws as a scroll would, then starts tracking the pointer for
  // undercover.
  on_scrolled(NULL, data);
  undercover_track(&((DocTab *)data)->undercover, x, y);
}

// The page view's handlers carry the tab, whose handlers are all taken
// off when it closes (page_view_detach) while the widgets may stay a
// moment longer.
static void on_pointer_motion(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  undercover_track(&((DocTab *)data)->undercover, x, y);
}

static void on_pointer_leave(GtkEventControllerMotion *motion, gpointer data)
{
  (void)motion;
  // Only the inside flag changes; the last coordinates stay as they were.
  TabUndercover *undercover = &((DocTab *)data)->undercover;
  undercover->undercover_pointer_inside = 0;
  if (undercover->undercover_on)
    undercover_queue_draw(undercover);
}

static GtkWidget *undercover_hint_new(TabUndercover *undercover)
{
  // The label starts hidden. Because it cannot be a pointer target, clicks pass through it to the
  // view below. The weak pointer clears undercover_hint when the label is destroyed.
  GtkWidget *hint = gtk_label_new(
      _("Undercover: press Space to switch between circle and band, Ctrl+Shift+N to turn it off"));
  gtk_widget_add_css_class(hint, "osd");
  gtk_widget_add_css_class(hint, "gl3d-zoom-osd");
  gtk_widget_set_halign(hint, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(hint, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(hint, 24);
  gtk_widget_set_can_target(hint, FALSE);
  gtk_widget_set_visible(hint, FALSE);
  undercover->undercover_hint = hint;
  g_object_add_weak_pointer(G_OBJECT(hint), (gpointer *)&undercover->undercover_hint);
  return hint;
}

GtkWidget *page_view_build(DocTab *tab)
{
  // The canvas goes into the tab's fields first; the handlers and gestures below are attached to
  // that stored widget.
  tab->widgets.canvas = page_access_canvas_new(tab);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(tab->widgets.canvas), draw_canvas, tab, NULL);
  // When the canvas is destroyed, the weak pointer sets tab->widgets.canvas to NULL. Code that
  // checks the field, such as canvas_set_cursor, then skips the work.
  g_object_add_weak_pointer(G_OBJECT(tab->widgets.canvas), (gpointer *)&tab->widgets.canvas);
  // Form fields without an editor take the keyboard focus on the canvas.
  gtk_widget_set_focusable(tab->widgets.canvas, TRUE);
  // Pages are rendered again for a screen of another scale factor.
  g_signal_connect(tab->widgets.canvas, "notify::scale-factor", G_CALLBACK(on_scale_factor_changed), tab);
  canvas_gestures_attach(tab);
  // The fixed holds the canvas at its origin and is the child the undercover bin wraps.
  tab->widgets.overlay_fixed = gtk_fixed_new();
  gtk_fixed_put(GTK_FIXED(tab->widgets.overlay_fixed), tab->widgets.canvas, 0, 0);

  // A group, so that it has a name: the toolkit's own role for it forbids one.
  GtkWidget *scrolled =
      GTK_WIDGET(g_object_new(GTK_TYPE_SCROLLED_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_GROUP, NULL));
  gtk_widget_set_hexpand(scrolled, TRUE);
  gtk_widget_set_vexpand(scrolled, TRUE);
  gtk_accessible_update_property(GTK_ACCESSIBLE(scrolled), GTK_ACCESSIBLE_PROPERTY_LABEL, _("Pages"), -1);
  tab->widgets.scrolled_window = scrolled;
  g_object_add_weak_pointer(G_OBJECT(scrolled), (gpointer *)&tab->widgets.scrolled_window);
  // The bin's margins keep the page clear of the bars over the view.
  tab->undercover.undercover_bin = undercover_bin_new(tab, tab->widgets.overlay_fixed);
  g_object_add_weak_pointer(G_OBJECT(tab->undercover.undercover_bin), (gpointer *)&tab->undercover.undercover_bin);
  gtk_widget_set_halign(tab->undercover.undercover_bin, GTK_ALIGN_CENTER);
  // The tall viewport shows a long layout one part at a time. on_canvas_moved keeps the
  // canvas-coordinate content in step with it, and page_view_detach clears that callback again.
  GtkWidget *viewport = tall_viewport_new(tab->undercover.undercover_bin);
  tall_viewport_on_moved(LARK_TALL_VIEWPORT(viewport), on_canvas_moved, tab);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), viewport);

  GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
  GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled));
  g_signal_connect(v, "value-changed", G_CALLBACK(on_scrolled), tab);
  // Sideways only the parts drawn at the screen's resolution follow.
  g_signal_connect(h, "value-changed", G_CALLBACK(on_scrolled), tab);
  g_signal_connect(v, "notify::page-size", G_CALLBACK(on_viewport_height_changed), tab);
  // The horizontal page size is handled by the layout code (on_tab_page_size_changed), not here.
  g_signal_connect(h, "notify::page-size", G_CALLBACK(on_tab_page_size_changed), tab);

  GtkEventController *motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter", G_CALLBACK(on_pointer_enter), tab);
  g_signal_connect(motion, "motion", G_CALLBACK(on_pointer_motion), tab);
  g_signal_connect(motion, "leave", G_CALLBACK(on_pointer_leave), tab);
  // The controller sits on the scrolled window, so undercover gets pointer coordinates relative to
  // the scrolled window, not to the canvas.
  gtk_widget_add_controller(scrolled, motion);

  tab->widgets.hit_strip = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(tab->widgets.hit_strip), draw_hit_strip, tab, NULL);
  // The strip is 14 pixels wide and as tall as the view, at the end edge. Since it cannot be
  // targeted, the pointer reaches the scrolled window under it.
  gtk_widget_set_size_request(tab->widgets.hit_strip, 14, -1);
  gtk_widget_set_halign(tab->widgets.hit_strip, GTK_ALIGN_END);
  gtk_widget_set_vexpand(tab->widgets.hit_strip, TRUE);
  gtk_widget_set_can_target(tab->widgets.hit_strip, FALSE);
  g_object_add_weak_pointer(G_OBJECT(tab->widgets.hit_strip), (gpointer *)&tab->widgets.hit_strip);

  // The label stays hidden until page_view_set_message gives it text. It wraps at 60 characters
  // and is centred over the view.
  tab->widgets.message_label = gtk_label_new(NULL);
  gtk_label_set_wrap(GTK_LABEL(tab->widgets.message_label), TRUE);
  gtk_label_set_justify(GTK_LABEL(tab->widgets.message_label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(tab->widgets.message_label), 60);
  gtk_widget_add_css_class(tab->widgets.message_label, "dim-label");
  gtk_widget_set_halign(tab->widgets.message_label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(tab->widgets.message_label, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(tab->widgets.message_label, 24);
  gtk_widget_set_margin_end(tab->widgets.message_label, 24);
  gtk_widget_set_can_target(tab->widgets.message_label, FALSE);
  gtk_widget_set_visible(tab->widgets.message_label, FALSE);
  g_object_add_weak_pointer(G_OBJECT(tab->widgets.message_label), (gpointer *)&tab->widgets.message_label);

  tab->widgets.background = canvas_bg_create(tab->doc.app, scrolled);
  // The background is the overlay's main child and sets its size. The others float above it in the
  // order added, each later one on top: scrolled window, hit strip, message, hint.
  GtkWidget *overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), tab->widgets.background);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), scrolled);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), tab->widgets.hit_strip);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), tab->widgets.message_label);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), undercover_hint_new(&tab->undercover));
  gtk_widget_set_vexpand(overlay, TRUE);
  return overlay;
}

void page_view_set_message(TabWidgets *widgets, const char *text)
{
  // After the label is destroyed, its weak pointer has made this NULL, and the call does nothing.
  if (!widgets->message_label)
    return;
  // NULL clears and hides the label. Any non-NULL text, even an empty one, leaves it shown.
  gtk_label_set_text(GTK_LABEL(widgets->message_label), text ? text : "");
  gtk_widget_set_visible(widgets->message_label, text != NULL);
}

void widget_disconnect_controllers(GtkWidget *widget, gpointer data)
{
  // gtk_widget_observe_controllers returns a new reference and g_list_model_get_item returns each
  // item referenced, so both are released. The item count is read again on each pass.
  GListModel *controllers = gtk_widget_observe_controllers(widget);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    GObject *controller = (GObject *)g_list_model_get_item(controllers, i);
    g_signal_handlers_disconnect_by_data(controller, data);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
}

// The widgets can outlive the tab while the window goes away.
void page_view_detach(DocTab *tab)
{
  // Each field is checked first because its weak pointer may already have cleared it.
  if (tab->widgets.canvas) {
    page_access_detach(tab->widgets.canvas);
    widget_disconnect_controllers(tab->widgets.canvas, tab);
    g_signal_handlers_disconnect_by_data(tab->widgets.canvas, tab);
    // Without its draw func, a redraw that comes after the tab is freed no longer reaches
    // page_canvas_draw with that tab.
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(tab->widgets.canvas), NULL, NULL, NULL);
    // The weak pointer is removed before the field is cleared. Otherwise destroying the widget
    // later would write NULL into the tab's memory after the tab is gone.
    g_object_remove_weak_pointer(G_OBJECT(tab->widgets.canvas), (gpointer *)&tab->widgets.canvas);
    tab->widgets.canvas = NULL;
  }
  if (tab->widgets.hit_strip) {
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(tab->widgets.hit_strip), NULL, NULL, NULL);
    g_object_remove_weak_pointer(G_OBJECT(tab->widgets.hit_strip), (gpointer *)&tab->widgets.hit_strip);
    tab->widgets.hit_strip = NULL;
  }
  if (tab->widgets.scrolled_window) {
    GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window);
    GtkWidget *viewport = gtk_scrolled_window_get_child(sw);
    // The child is checked to be a tall viewport before its moved callback is cleared.
    if (viewport && LARK_IS_TALL_VIEWPORT(viewport))
      tall_viewport_on_moved(LARK_TALL_VIEWPORT(viewport), NULL, NULL);
    widget_disconnect_controllers(tab->widgets.scrolled_window, tab);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_vadjustment(sw), tab);
    g_signal_handlers_disconnect_by_data(gtk_scrolled_window_get_hadjustment(sw), tab);
    // The tick callbacks belong to the scrolled window and can only be removed through it, so this
    // happens while it is still known.
    if (tab->layout.fit_width_tick)
      gtk_widget_remove_tick_callback(tab->widgets.scrolled_window, tab->layout.fit_width_tick);
    if (tab->layout.scroll_tick)
      gtk_widget_remove_tick_callback(tab->widgets.scrolled_window, tab->layout.scroll_tick);
    g_object_remove_weak_pointer(G_OBJECT(tab->widgets.scrolled_window), (gpointer *)&tab->widgets.scrolled_window);
    tab->widgets.scrolled_window = NULL;
  }
  if (tab->widgets.message_label) {
    g_object_remove_weak_pointer(G_OBJECT(tab->widgets.message_label), (gpointer *)&tab->widgets.message_label);
    tab->widgets.message_label = NULL;
  }
  if (tab->undercover.undercover_bin) {
    undercover_detach_tab(tab->undercover.undercover_bin);
    g_object_remove_weak_pointer(G_OBJECT(tab->undercover.undercover_bin), (gpointer *)&tab->undercover.undercover_bin);
    tab->undercover.undercover_bin = NULL;
  }
  if (tab->undercover.undercover_hint) {
    g_object_remove_weak_pointer(G_OBJECT(tab->undercover.undercover_hint), (gpointer *)&tab->undercover.undercover_hint);
    tab->undercover.undercover_hint = NULL;
  }
  // The timer source is removed and its id zeroed, so no later code tries to remove the same
  // source again.
  if (tab->undercover.undercover_hint_timer) {
    g_source_remove(tab->undercover.undercover_hint_timer);
    tab->undercover.undercover_hint_timer = 0;
  }
  // The tick ids are zeroed even when the scrolled window was already gone, so no stale id is
  // handed to another widget later.
  tab->layout.fit_width_tick = 0;
  tab->layout.scroll_tick = 0;
  if (tab->layout.resize_timer) {
    g_source_remove(tab->layout.resize_timer);
    tab->layout.resize_timer = 0;
  }
}
