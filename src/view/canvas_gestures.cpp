/*
 * Attaches the pointer controllers to a tab's canvas and routes their events. The canvas covers
 * only part of the layout, so each handler adds tab_canvas_origin to y to work in layout
 * coordinates. A drag also records that origin at press time, so its offsets stay right if the
 * view scrolls mid-drag. The press decides, in order, whether the gesture belongs to an annotation
 * popup or editing, a link, a form field, an annotation item, or text selection, and records this
 * in tab->pointer. The release then either finishes a text drag or, within CLICK_SLOP, acts on
 * what was pressed. A double press arms a word selection, which the drag end carries out, and
 * queues an idle check that opens a selected note.
 */
#include "view/canvas_gestures.h"

#include <math.h>

#include "annot/annot_gestures.h"
#include "annot/annot_selection.h"
#include "annot/context_menu.h"
#include "annot/note_popup.h"
#include "app/tabs/doc_tab.h"
#include "view/field_actions.h"
#include "view/form_fields.h"
#include "view/link_activate.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "worker/doc_kind.h"

// A release nearer than this to its press, on both axes, is a click.
#define CLICK_SLOP 3.0

static void on_canvas_drag_begin(GtkGestureDrag *gesture, double x, double y, gpointer data)
{
  DocTab *tab = (DocTab *)data;
  if (!tab_has_pages(tab))
    return;
  // Kept for layout_offset_y, which corrects later drag offsets for any scroll since the press.
  tab->pointer.press_origin = tab_canvas_origin(&tab->widgets);
  y += tab->pointer.press_origin;
  GdkModifierType state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(gesture));
  // An open note popup or annotation editing takes the press first, and nothing below runs for it.
  if (annot_popup_press(tab) || annot_canvas_press(tab, x, y, (state & GDK_SHIFT_MASK) != 0))
    return;
  tab_clear_text_selection(tab);
  tab->pointer.press_x = x;
  tab->pointer.press_y = y;
  int page = tab_page_at_point(tab, x, y);
  double px, py;
  // Clamped to the page under the press, so the selection anchor always lies inside that page.
  view_to_page_point_clamped(tab, page, x, y, &px, &py);
  tab->text_selection.sel_page = page;
  tab->text_selection.selection_start_x = tab->text_selection.selection_end_x = px;
  tab->text_selection.selection_start_y = tab->text_selection.selection_end_y = py;
  // Links count only outside protected mode; a field is looked for only when no link was hit, so a
  // link wins over a field beneath it.
  if (!tab->protection.protected_mode && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_LINKS))
    tab->pointer.pressed_link = page_link_at(tab, page, px, py);
  if (!tab->protection.protected_mode && !tab->pointer.pressed_link && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_FORMS)) {
    tab->pointer.pressed_widget_index = page_widget_at(tab, page, px, py);
    tab->pointer.pressed_widget_page = tab->pointer.pressed_widget_index >= 0 ? page : -1;
  }
  gboolean on_item = annot_browse_press(tab, page, px, py);
  if (tab->pointer.pressed_widget_index >= 0 && on_item) {
    // A form field takes the press before an annotation lying over it.
    tab->annot_selection.pressed_item_kind = SEL_NONE;
    tab->annot_selection.pressed_item_index = -1;
    on_item = FALSE;
  }
  // A text drag starts only when no link, field or annotation item claimed the press.
  if (!tab->pointer.pressed_link && tab->pointer.pressed_widget_index < 0 && !on_item && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_TEXT))
    tab->pointer.text_drag = 1;
}

// The drag's offset in layout pixels. The gesture measures it on the canvas,
// which a scroll during the drag may have moved to another part of the layout.
static double layout_offset_y(DocTab *tab, double dy)
{
  // Example: the press had origin 100, and the view has since scrolled to origin 160; a gesture dy
  // of 10 becomes 10 + 160 - 100 = 70.
  return dy + tab_canvas_origin(&tab->widgets) - tab->pointer.press_origin;
}

static void on_canvas_drag_update(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  (void)gesture;
  DocTab *tab = (DocTab *)data;
  dy = layout_offset_y(tab, dy);
  // Annotation editing consumes updates first; otherwise only a text drag moves the selection end.
  if (!tab_has_pages(tab) || annot_canvas_drag_update(tab, dx, dy) || !tab->pointer.text_drag)
    return;
  // The end is the press point plus the offset, clamped to the press page.
  view_to_page_point_clamped(tab, tab->text_selection.sel_page, tab->pointer.press_x + dx, tab->pointer.press_y + dy,
                             &tab->text_selection.selection_end_x, &tab->text_selection.selection_end_y);
  selection_request(tab, FALSE);
}

static void on_canvas_drag_end(GtkGestureDrag *gesture, double dx, double dy, gpointer data)
{
  (void)gesture;
  DocTab *tab = (DocTab *)data;
  dy = layout_offset_y(tab, dy);
  // Read and cleared before any early return, so an armed double click affects only this one
  // release.
  gboolean double_click = tab->pointer.double_click_armed;
  tab->pointer.double_click_armed = 0;
  if (!tab_has_pages(tab) || annot_canvas_release(tab))
    return;
  // Movement of 3 px or more on either axis is a drag: dx 2 and dy 2.9 is a click, but dx 3 is
  // not.
  if (fabs(dx) >= CLICK_SLOP || fabs(dy) >= CLICK_SLOP) {
    if (tab->pointer.text_drag) {
      view_to_page_point_clamped(tab, tab->text_selection.sel_page, tab->pointer.press_x + dx, tab->pointer.press_y + dy,
                                 &tab->text_selection.selection_end_x, &tab->text_selection.selection_end_y);
      // The last position always reaches the worker, whatever the throttle held back.
      selection_request(tab, TRUE);
    }
    tab->pointer.text_drag = 0;
    return;
  }
  // Taken before the selection is cleared.
  LinkInfo *link = tab->pointer.pressed_link;
  int widget_page = tab->pointer.pressed_widget_page, widget_index = tab->pointer.pressed_widget_index;
  tab_clear_text_selection(tab);
  // A click acts on the first of: the pressed link, the pressed annotation item, the pressed
  // field, or the armed double-click point.
  if (link) {
    link_click(tab, link);
    return;
  }
  if (annot_browse_click(tab))
    return;
  if (widget_index >= 0)
    field_widget_click(tab, widget_page, widget_index);
  else if (double_click)
    selection_start_at(tab, tab->pointer.double_click_x, tab->pointer.double_click_y);
}

// Holds the app and document id rather than the tab pointer, so a tab closed before the idle runs
// is simply not found.
typedef struct OpenNoteLater {
  App *app;
  int doc_id;
} OpenNoteLater;

// A double click opens the popup of the one selected note.
static gboolean open_selected_note(gpointer data)
{
  OpenNoteLater *later = (OpenNoteLater *)data;
  DocTab *tab = app_find_tab_by_doc_id(later->app, later->doc_id);
  // Only a lone note selection opens a popup.
  if (tab && selection_count(&tab->annot_selection) == 1 && tab->annot_selection.primary_kind == SEL_NOTE)
    note_popup_show(tab, tab->annot_selection.primary_index);
  // Freed on every path, and G_SOURCE_REMOVE makes the idle run once.
  g_free(later);
  return G_SOURCE_REMOVE;
}

static void on_canvas_click(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)gesture;
  DocTab *tab = (DocTab *)data;
  // A click on the page gives it the keyboard, unless the focus is already
  // on the page or in an editor over it, which see to the click themselves.
  GtkRoot *root = gtk_widget_get_root(tab->widgets.canvas);
  GtkWidget *focus = root ? gtk_root_get_focus(root) : NULL;
  if (!focus || (focus != tab->widgets.overlay_fixed && !gtk_widget_is_ancestor(focus, tab->widgets.overlay_fixed)))
    gtk_widget_grab_focus(tab->widgets.canvas);
  // Focus is handled even before the document has loaded.
  if (!tab->doc.loaded)
    return;
  // Every press disarms; only the second press of a double click can arm again.
  tab->pointer.double_click_armed = 0;
  if (n_press != 2)
    return;
  y += tab_canvas_origin(&tab->widgets);
  // A word selection is armed only with no annotation tool, no open note popup, and a text-capable
  // document.
  if (tab->annots.tool == ANNOT_TOOL_NONE && !tab->annot_menus.note_popup && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_TEXT)) {
    tab->pointer.double_click_armed = 1;
    tab->pointer.double_click_x = x;
    tab->pointer.double_click_y = y;
  }
  // After this press has been through the drag handler too, which may
  // have closed a popup or selected the note.
  OpenNoteLater *later = g_new0(OpenNoteLater, 1);
  later->app = tab->doc.app;
  later->doc_id = tab->doc.doc_id;
  g_idle_add(open_selected_note, later);
}

static void on_canvas_secondary(GtkGestureClick *gesture, int n_press, double x, double y, gpointer data)
{
  (void)gesture;
  (void)n_press;
  DocTab *tab = (DocTab *)data;
  // The menu gets layout coordinates, like the other handlers.
  canvas_context_menu(tab, x, y + tab_canvas_origin(&tab->widgets));
}

static void on_canvas_motion(GtkEventControllerMotion *motion, double x, double y, gpointer data)
{
  (void)motion;
  DocTab *tab = (DocTab *)data;
  if (!tab->doc.loaded)
    return;
  y += tab_canvas_origin(&tab->widgets);
  // "enter" also comes here, so annotation and hover state are updated as soon as the pointer
  // comes in.
  annot_canvas_motion(tab, x, y);
  canvas_update_hover(tab, x, y);
}

static void on_canvas_leave(GtkEventControllerMotion *motion, gpointer data)
{
  (void)motion;
  DocTab *tab = (DocTab *)data;
  tab->pointer.pointer_inside = 0;
  // Clears any field hover when the pointer leaves.
  form_hover_set(tab, -1, -1);
}

void canvas_gestures_attach(DocTab *tab)
{
  GtkGesture *drag = gtk_gesture_drag_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(drag), GDK_BUTTON_PRIMARY);
  // The tab is passed as a raw pointer with no destroy notify, so the handlers rely on the tab
  // outliving the canvas.
  g_signal_connect(drag, "drag-begin", G_CALLBACK(on_canvas_drag_begin), tab);
  g_signal_connect(drag, "drag-update", G_CALLBACK(on_canvas_drag_update), tab);
  g_signal_connect(drag, "drag-end", G_CALLBACK(on_canvas_drag_end), tab);
  gtk_widget_add_controller(tab->widgets.canvas, GTK_EVENT_CONTROLLER(drag));

  // A separate click gesture on the same primary button supplies the press count that the drag
  // gesture does not report.
  GtkGesture *click = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
  g_signal_connect(click, "pressed", G_CALLBACK(on_canvas_click), tab);
  gtk_widget_add_controller(tab->widgets.canvas, GTK_EVENT_CONTROLLER(click));

  GtkGesture *secondary = gtk_gesture_click_new();
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(secondary), GDK_BUTTON_SECONDARY);
  g_signal_connect(secondary, "pressed", G_CALLBACK(on_canvas_secondary), tab);
  gtk_widget_add_controller(tab->widgets.canvas, GTK_EVENT_CONTROLLER(secondary));

  GtkEventController *motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "enter", G_CALLBACK(on_canvas_motion), tab);
  g_signal_connect(motion, "motion", G_CALLBACK(on_canvas_motion), tab);
  g_signal_connect(motion, "leave", G_CALLBACK(on_canvas_leave), tab);
  gtk_widget_add_controller(tab->widgets.canvas, GTK_EVENT_CONTROLLER(motion));
}
