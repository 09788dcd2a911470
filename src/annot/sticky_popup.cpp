/*
 * Builds a note's popup and handles its controls: a header with a colour swatch that opens a
 * colour dialog, a title and a delete button; a scrolling body around the text view the caller
 * passes in; and a footer grip that resizes the popup. Each handler receives the popup, finds the
 * tab with popup_tab and the note at tab->annot_menus.note_popup_index, and returns when the tab
 * is gone. Colour changes and deletion push an undo step first. Grip drags keep size and place in
 * note_popup_of's resize state and move the popup within the tab's overlay_fixed.
 */
#include "annot/sticky_popup.h"

#include <glib/gi18n.h>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/window/icons.h"
#include "view/page_layout.h"

// Smallest size in pixels the grip can shrink the popup to.
#define POPUP_MIN_WIDTH 180
#define POPUP_MIN_HEIGHT 100
// Swatch diameter and grip square, in pixels.
#define SWATCH_PIXELS 12
#define GRIP_PIXELS 14

static void on_delete_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = popup_tab(GTK_WIDGET(data));
  if (!tab)
    return;
  // Deleting from the popup is an edit like any other: it can be undone.
  undo_push(tab);
  annot_delete_note(tab, tab->annot_menus.note_popup_index);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the colour swatch ---- */

static void draw_note_swatch(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)area;
  DocTab *tab = popup_tab(GTK_WIDGET(data));
  NoteItem *note = tab ? tab_note(&tab->annots, tab->annot_menus.note_popup_index) : NULL;
  if (!note)
    return;
  // The circle leaves a pixel on each side for its 1-pixel ring; a radius of 4 is used when the
  // area has no size yet.
  double radius = (MIN(width, height) - 2) / 2.0;
  if (radius <= 0)
    radius = 4;
  cairo_arc(cr, width / 2.0, height / 2.0, radius, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, note->color[0], note->color[1], note->color[2]);
  cairo_fill_preserve(cr);
  // A 35% black ring keeps a light note colour visible.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

// Holds the app, document id and note index rather than the tab, so the callback looks the tab up
// again when the dialog finishes and does nothing if it is gone.
typedef struct ColorChoice {
  App *app;
  int doc_id;
  int index;
  GtkWidget *swatch;     // a reference
} ColorChoice;

static void on_color_chosen(GObject *source, GAsyncResult *result, gpointer data)
{
  ColorChoice *choice = (ColorChoice *)data;
  // NULL when the dialog is cancelled or fails; the note's colour then stays as it was.
  GdkRGBA *rgba = gtk_color_dialog_choose_rgba_finish(GTK_COLOR_DIALOG(source), result, NULL);
  DocTab *tab = app_find_tab_by_doc_id(choice->app, choice->doc_id);
  NoteItem *note = tab ? tab_note(&tab->annots, choice->index) : NULL;
  if (rgba && note) {
    // A colour change is an edit like any other: it can be undone.
    undo_push(tab);
    note->color[0] = rgba->red;
    note->color[1] = rgba->green;
    note->color[2] = rgba->blue;
    annot_mark_changed(tab, SEL_NOTE, choice->index);
    annot_set_dirty(tab);
    gtk_widget_queue_draw(choice->swatch);
    tab_canvas_redraw(&tab->widgets);
  }
  // The choice and the swatch reference are released on every outcome.
  if (rgba)
    gdk_rgba_free(rgba);
  g_object_unref(choice->swatch);
  g_free(choice);
}

static void note_color_dialog(GtkWidget *popup, GtkWidget *swatch)
{
  DocTab *tab = popup_tab(popup);
  NoteItem *note = tab ? tab_note(&tab->annots, tab->annot_menus.note_popup_index) : NULL;
  if (!note)
    return;
  GtkColorDialog *dialog = gtk_color_dialog_new();
  gtk_color_dialog_set_title(dialog, _("Note color"));
  // Without alpha only red, green and blue are read back; the initial alpha is 1.
  gtk_color_dialog_set_with_alpha(dialog, FALSE);
  gtk_color_dialog_set_modal(dialog, TRUE);
  GdkRGBA initial = { (float)note->color[0], (float)note->color[1], (float)note->color[2], 1 };
  ColorChoice *choice = g_new0(ColorChoice, 1);
  choice->app = tab->doc.app;
  choice->doc_id = tab->doc.doc_id;
  choice->index = tab->annot_menus.note_popup_index;
  // The swatch stays alive until on_color_chosen redraws and releases it.
  choice->swatch = GTK_WIDGET(g_object_ref(swatch));
  gtk_color_dialog_choose_rgba(dialog, GTK_WINDOW(gtk_widget_get_root(popup)), &initial, NULL, on_color_chosen,
                               choice);
  g_object_unref(dialog);
}

static void on_swatch_released(GtkGestureClick *click, int n_press, double x, double y, gpointer data)
{
  (void)n_press;
  (void)x;
  (void)y;
  note_color_dialog(GTK_WIDGET(data), gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(click)));
}

/* ---- the resize grip ---- */

static void draw_grip(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)area;
  (void)data;
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.6);
  cairo_set_line_width(cr, 1.2);
  for (int i = 1; i <= 3; i++) {
    // Three diagonal lines, 4, 8 and 12 pixels in from the bottom-right corner.
    double d = 4.0 * i;
    cairo_move_to(cr, width - 1, height - 1 - d);
    cairo_line_to(cr, width - 1 - d, height - 1);
  }
  cairo_stroke(cr);
}

// Maps a grip-local point into overlay coordinates; false when there is no overlay or the two
// widgets cannot be related.
static gboolean grip_point_in_overlay(GtkWidget *grip, GtkWidget *overlay, double x, double y, double *ox,
                                      double *oy)
{
  graphene_point_t p = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  if (!overlay || !gtk_widget_compute_point(grip, overlay, &p, &out))
    return FALSE;
  *ox = out.x;
  *oy = out.y;
  return TRUE;
}

static void on_grip_begin(GtkGestureDrag *drag, double x, double y, gpointer data)
{
  GtkWidget *popup = GTK_WIDGET(data);
  DocTab *tab = popup_tab(popup);
  if (!tab)
    return;
  NoteResize *r = &note_popup_of(popup)->resize;
  // The start size is the allocated size, or the stored size while the popup has no allocation.
  int w = gtk_widget_get_width(popup), h = gtk_widget_get_height(popup);
  r->start_w = w > 0 ? w : r->w;
  r->start_h = h > 0 ? h : r->h;
  // The top at the press lets a popup shown above its note keep its bottom edge while its height
  // changes.
  r->start_top = r->y;
  GtkWidget *grip = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(drag));
  // The start point is kept in overlay coordinates to match on_grip_update, falling back to
  // grip-local ones.
  if (!grip_point_in_overlay(grip, tab->widgets.overlay_fixed, x, y, &r->start_x, &r->start_y)) {
    r->start_x = x;
    r->start_y = y;
  }
}

static void on_grip_update(GtkGestureDrag *drag, double dx, double dy, gpointer data)
{
  GtkWidget *popup = GTK_WIDGET(data);
  DocTab *tab = popup_tab(popup);
  if (!tab)
    return;
  NoteResize *r = &note_popup_of(popup)->resize;
  double sx, sy, ox, oy;
  gtk_gesture_drag_get_start_point(drag, &sx, &sy);
  GtkWidget *grip = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(drag));
  // The grip moves with the popup: the pointer is measured in the overlay.
  if (grip_point_in_overlay(grip, tab->widgets.overlay_fixed, sx + dx, sy + dy, &ox, &oy)) {
    dx = ox - r->start_x;
    dy = oy - r->start_y;
  }
  // Width follows the pointer to the right, never below POPUP_MIN_WIDTH.
  r->w = MAX(r->start_w + dx, (double)POPUP_MIN_WIDTH);
  // A popup above its note resizes at its top: dragging down shrinks it and the top moves so the
  // bottom stays. Example: top 100, height 200, dy 50 gives height 150 and top 150, the bottom
  // still at 300.
  if (r->above) {
    r->h = MAX(r->start_h - dy, (double)POPUP_MIN_HEIGHT);
    r->y = r->start_top + r->start_h - r->h;
  } else {
    r->h = MAX(r->start_h + dy, (double)POPUP_MIN_HEIGHT);
  }
  // Size and place are applied together; the stored x is left as it was.
  gtk_widget_set_size_request(popup, (int)r->w, (int)r->h);
  gtk_fixed_move(GTK_FIXED(tab->widgets.overlay_fixed), popup, r->x, r->y);
}

/* ---- building ---- */

GtkWidget *sticky_popup_new(GtkWidget *view)
{
  // This box is the data every handler below receives.
  GtkWidget *popup = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(popup, "note-popup");
  gtk_widget_set_size_request(popup, STICKY_POPUP_WIDTH, STICKY_POPUP_HEIGHT);

  GtkWidget *header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_widget_add_css_class(header, "note-popup-header");
  GtkWidget *swatch = gtk_drawing_area_new();
  gtk_widget_add_css_class(swatch, "note-popup-swatch");
  gtk_widget_set_size_request(swatch, SWATCH_PIXELS, SWATCH_PIXELS);
  gtk_widget_set_valign(swatch, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(swatch, 2);
  gtk_widget_set_margin_end(swatch, 4);
  gtk_widget_set_cursor_from_name(swatch, "pointer");
  gtk_widget_set_tooltip_text(swatch, _("Change note color..."));
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(swatch), draw_note_swatch, popup, NULL);
  GtkGesture *click = gtk_gesture_click_new();
  g_signal_connect(click, "released", G_CALLBACK(on_swatch_released), popup);
  gtk_widget_add_controller(swatch, GTK_EVENT_CONTROLLER(click));
  gtk_box_append(GTK_BOX(header), swatch);
  GtkWidget *title = gtk_label_new(_("Note"));
  gtk_widget_add_css_class(title, "note-popup-title");
  gtk_box_append(GTK_BOX(header), title);
  GtkWidget *spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(spacer, TRUE);
  gtk_box_append(GTK_BOX(header), spacer);
  GtkWidget *remove = icon_button_new("annot-clear", _("Delete note"));
  gtk_widget_add_css_class(remove, "note-popup-btn");
  g_signal_connect(remove, "clicked", G_CALLBACK(on_delete_clicked), popup);
  gtk_box_append(GTK_BOX(header), remove);
  gtk_box_append(GTK_BOX(popup), header);

  GtkWidget *body = gtk_scrolled_window_new();
  gtk_widget_add_css_class(body, "note-popup-body");
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(body), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_widget_set_vexpand(body, TRUE);
  // The margins go on the passed text view, which becomes the scrolled body's child.
  gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 4);
  gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(view), 4);
  gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 6);
  gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 6);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(body), view);
  gtk_box_append(GTK_BOX(popup), body);

  GtkWidget *footer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(footer, "note-popup-footer");
  GtkWidget *fill = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_hexpand(fill, TRUE);
  gtk_box_append(GTK_BOX(footer), fill);
  // The grip sits at the footer's right end, pushed there by the expanding filler.
  GtkWidget *grip = gtk_drawing_area_new();
  gtk_widget_add_css_class(grip, "note-popup-grip");
  gtk_widget_set_size_request(grip, GRIP_PIXELS, GRIP_PIXELS);
  gtk_widget_set_cursor_from_name(grip, "nwse-resize");
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(grip), draw_grip, NULL, NULL);
  GtkGesture *drag = gtk_gesture_drag_new();
  g_signal_connect(drag, "drag-begin", G_CALLBACK(on_grip_begin), popup);
  g_signal_connect(drag, "drag-update", G_CALLBACK(on_grip_update), popup);
  gtk_widget_add_controller(grip, GTK_EVENT_CONTROLLER(drag));
  gtk_box_append(GTK_BOX(footer), grip);
  gtk_box_append(GTK_BOX(popup), footer);
  return popup;
}
