/*
 * Builds and drives a window's annotation bar: tool toggles in four groups, image and watermark
 * stamps, a colour swatch and width menu, undo and redo, clear and embed buttons, and a close
 * button, all laid out in a priority row that moves the less important groups into an overflow
 * menu as the window narrows. The bar's state is an AnnotBar attached to the action bar widget and
 * recovered through app->bars.annot_bar. No handler stores a tab: each looks up the current one
 * when it runs. After a change they call annot_bar_sync, which rewrites every toggle, the colour,
 * the width and all sensitivities from that tab. The annotate mode functions at the end switch the
 * current tab's tool off or on and ask for the whole document to be described.
 */
#include "annot/annot_bar.h"

#include <glib/gi18n.h>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "annot/image_stamp.h"
#include "annot/selection_edits.h"
#include "annot/style_bar.h"
#include "annot/watermark_dialog.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "app/window/bar_overflow.h"
#include "app/window/icons.h"
#include "app/window/tool_modes.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "worker/doc_kind.h"

// Per-window bar state, allocated zeroed in annot_bar_new and freed with the bar widget.
typedef struct AnnotBar {
  App *app;
  // Filled from the tools table in annot_bar_new; any slot without a toggle stays NULL, and the
  // loops over this array skip it.
  GtkWidget *tool_toggles[ANNOT_TOOL_SELECT + 1];   // by AnnotTool; none for ANNOT_TOOL_NONE
  GtkWidget *image_button;
  GtkWidget *watermark_button;
  GtkWidget *color_button;
  GtkWidget *width_menu;
  GtkWidget *undo_button;
  GtkWidget *redo_button;
  GtkWidget *flatten_button;
  // on_tool_toggled returns at once while this is nonzero, so the toggles that sync switches on
  // and off do not call set_tool again.
  int32_t syncing;                 // set while the bar writes its toggles
} AnnotBar;

// The pen colour of a window without tabs, and of a new tab.
static const GdkRGBA default_pen = { 1.0f, 0.92f, 0.2f, 1.0f };

// Returns NULL before annot_bar_new has stored the widget in app->bars, which makes sync, leave
// and similar calls do nothing until the bar exists.
static AnnotBar *bar_of(App *app)
{
  return app && app->bars.annot_bar ? (AnnotBar *)g_object_get_data(G_OBJECT(app->bars.annot_bar), "annot-bar") : NULL;
}

// Declared early because annot_bar_sync blocks and unblocks this handler by its address.
static void on_color_changed(GObject *button, GParamSpec *pspec, gpointer data);

// Rewrites the whole bar from the current tab; with no tab every toggle is off, the pen shows the
// default colour and, when tab_can_annotate returns false, every control that depends on it is
// disabled.
void annot_bar_sync(App *app)
{
  AnnotBar *bar = bar_of(app);
  if (!bar)
    return;
  DocTab *tab = app_current_tab(app);
  // Later lines read tab->annots only behind this flag, so it must be false whenever tab is NULL.
  gboolean can = tab_can_annotate(tab);
  bar->syncing = 1;
  for (int tool = 0; tool <= ANNOT_TOOL_SELECT; tool++) {
    GtkWidget *toggle = bar->tool_toggles[tool];
    if (!toggle)
      continue;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), tab && tab->annots.tool == tool);
    gtk_widget_set_sensitive(toggle, can);
  }
  bar->syncing = 0;
  // Only red, green and blue come from the tab; alpha stays 1.0 from default_pen, matching the
  // dialog's lack of an alpha channel.
  GdkRGBA pen = default_pen;
  if (tab) {
    pen.red = (float)tab->annots.pen_color[0];
    pen.green = (float)tab->annots.pen_color[1];
    pen.blue = (float)tab->annots.pen_color[2];
  }
  // Blocked so that showing the tab's colour does not fire on_color_changed, which would write the
  // same colour back and restyle the selection.
  g_signal_handlers_block_by_func(bar->color_button, (gpointer)on_color_changed, bar);
  gtk_color_dialog_button_set_rgba(GTK_COLOR_DIALOG_BUTTON(bar->color_button), &pen);
  g_signal_handlers_unblock_by_func(bar->color_button, (gpointer)on_color_changed, bar);
  // What acts on every page waits until the annotations of all are known.
  gboolean whole = tab_annotations_all_known(tab);
  // The image, colour and width controls follow can, while the watermark and embed buttons follow
  // whole, so a long document still accepts drawing on its described pages before they are
  // enabled.
  gtk_widget_set_sensitive(bar->image_button, can);
  gtk_widget_set_sensitive(bar->watermark_button, whole);
  gtk_widget_set_sensitive(bar->color_button, can);
  gtk_widget_set_sensitive(bar->flatten_button, whole);
  // The highlighter's width is fixed.
  gtk_widget_set_sensitive(bar->width_menu, can && tab->annots.tool != ANNOT_TOOL_HIGHLIGHTER);
  if (tab)
    style_bar_set_width(bar->width_menu, tab->annots.width_index);
  // Undo and redo are enabled only when their stacks hold at least one step.
  gtk_widget_set_sensitive(bar->undo_button, can && undo_depth(&tab->annots) > 0);
  gtk_widget_set_sensitive(bar->redo_button, can && redo_depth(&tab->annots) > 0);
}

// Sets the tool first, then drops the cached cursor and redraws so the canvas reflects the new
// tool, and finally resyncs so exactly one toggle stays active.
static void set_tool(App *app, DocTab *tab, int tool)
{
  tab_set_annot_tool(tab, tool);
  canvas_forget_cursor(&tab->pointer);
  tab_canvas_redraw(&tab->widgets);
  annot_bar_sync(app);
}

// Switching from pen to highlighter: the highlighter toggle turns on and calls set_tool; the sync
// inside then turns the pen off with syncing set, so that second signal is ignored.
static void on_tool_toggled(GtkToggleButton *toggle, gpointer data)
{
  AnnotBar *bar = (AnnotBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  if (bar->syncing || !tab)
    return;
  int tool = ANNOT_TOOL_NONE;
  // The tool is found by comparing widget pointers; a toggle that matches no slot leaves it as
  // ANNOT_TOOL_NONE.
  for (int t = 0; t <= ANNOT_TOOL_SELECT; t++)
    if (bar->tool_toggles[t] == GTK_WIDGET(toggle))
      tool = t;
  // Clicking the active tool's toggle again turns it off and leaves the tab with no tool; turning
  // off a toggle that is not the current tool changes nothing.
  if (gtk_toggle_button_get_active(toggle))
    set_tool(bar->app, tab, tool);
  else if (tab->annots.tool == tool)
    set_tool(bar->app, tab, ANNOT_TOOL_NONE);
}

// Stores the picked colour in the current tab, restyles the selection and resyncs, which also
// shows the colour again with this handler blocked.
static void on_color_changed(GObject *button, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  AnnotBar *bar = (AnnotBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  const GdkRGBA *rgba = gtk_color_dialog_button_get_rgba(GTK_COLOR_DIALOG_BUTTON(button));
  if (!tab || !rgba)
    return;
  tab->annots.pen_color[0] = rgba->red;
  tab->annots.pen_color[1] = rgba->green;
  tab->annots.pen_color[2] = rgba->blue;
  annot_apply_style_to_selection(tab, TRUE, FALSE);
  annot_bar_sync(bar->app);
}

// Stores the chosen width index and restyles the selection; unlike the colour handler it does not
// resync the bar.
static void on_width_chosen(int index, gpointer data)
{
  AnnotBar *bar = (AnnotBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  if (!tab)
    return;
  tab->annots.width_index = index;
  annot_apply_style_to_selection(tab, FALSE, TRUE);
}

// Index 1 is "Clear" in the button list built by on_clear_clicked; the check is made again because
// the answer comes in later, and the tool modes are refreshed after the annotations are removed.
static void on_clear_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)app;
  (void)data;
  if (button == 1 && tab_annotations_all_known(tab)) {
    tab_clear_all_annotations(tab);
    annot_tool_modes_refresh(tab);
  }
}

// Index 1 is "Embed"; as with clearing, the annotations must still all be known when the answer
// comes in.
static void on_flatten_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)data;
  if (button == 1 && tab_annotations_all_known(tab))
    tab_flatten_annotations(app, tab);
}

// Asks for nothing when some pages are not yet described or when the document has no strokes,
// markups or notes to clear.
static void on_clear_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = ((AnnotBar *)data)->app;
  DocTab *tab = app_current_tab(app);
  if (!tab_annotations_all_known(tab) ||
      (tab_stroke_count(&tab->annots) == 0 && tab_markup_count(&tab->annots) == 0 && tab_note_count(&tab->annots) == 0))
    return;
  const char *buttons[] = { _("Cancel"), _("Clear"), NULL };
  ask_about_tab(app, tab, _("Clear all annotations in this document?"),
                _("This also applies to annotations already saved in the PDF once \"Save\" has been pressed."),
                buttons, 0, on_clear_answer, NULL);
}

// The confirmation carries a long warning because embedding cannot be undone.
static void on_flatten_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = ((AnnotBar *)data)->app;
  DocTab *tab = app_current_tab(app);
  if (!tab_annotations_all_known(tab))
    return;
  const char *buttons[] = { _("Cancel"), _("Embed"), NULL };
  ask_about_tab(app, tab, _("Embed all annotations into the document's content?"),
                _("Irreversible operation: every stroke, note, free text, highlight, and watermark becomes a "
                  "permanent part of the page, like the document's original text - it will no longer be "
                  "possible to select, edit, or remove them individually in this or other apps."),
                buttons, 0, on_flatten_answer, NULL);
}

static void on_image_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  image_stamp_choose(((AnnotBar *)data)->app);
}

static void on_watermark_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = ((AnnotBar *)data)->app;
  DocTab *tab = app_current_tab(app);
  if (tab_annotations_all_known(tab))
    watermark_dialog(app, tab);
}

static void on_undo_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = app_current_tab(((AnnotBar *)data)->app);
  if (tab_can_annotate(tab))
    annot_undo(tab);
}

static void on_redo_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  DocTab *tab = app_current_tab(((AnnotBar *)data)->app);
  if (tab_can_annotate(tab))
    annot_redo(tab);
}

// Its data is the App itself, not the AnnotBar, as connected in annot_bar_new.
static void on_close_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  tool_mode_leave((App *)app, TOOL_MODE_ANNOTATE);
}

// Connected to the window's annotate toggle, when there is one, and receives the App as data.
static void on_annotate_tool_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  annot_mode_toggle((App *)app);
}

// Each group is a horizontal box with 2 pixels between its buttons.
static GtkWidget *group_new(void)
{
  return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
}

// A group with a separator before it, as one piece of the bar.
static GtkWidget *separated(GtkWidget *group)
{
  // The outer box puts 6 pixels between the separator and the group.
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  gtk_box_append(GTK_BOX(box), group);
  return box;
}

// The colour button shows a small flat swatch, like the bar's icons.
static GtkWidget *color_button_new(void)
{
  GtkColorDialog *dialog = gtk_color_dialog_new();
  gtk_color_dialog_set_title(dialog, _("Annotation color"));
  gtk_color_dialog_set_with_alpha(dialog, FALSE);
  GtkWidget *button = gtk_color_dialog_button_new(dialog);
  gtk_widget_set_tooltip_text(button, _("Custom color..."));
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  // Reaches into the colour button's own children; if GTK lays them out differently the steps are
  // skipped and the button keeps its default look.
  if (GtkWidget *inner = gtk_widget_get_first_child(button)) {
    gtk_widget_add_css_class(inner, "flat");
    if (GtkWidget *swatch = gtk_widget_get_first_child(inner)) {
      gtk_widget_set_size_request(swatch, 16, 16);
      gtk_widget_set_valign(swatch, GTK_ALIGN_CENTER);
    }
  }
  return button;
}

// `menu_label`: the button's row in the overflow menu when the bar is too
// narrow for it; NULL for buttons that always stay on the bar.
static GtkWidget *bar_button(GtkWidget *group, const char *icon, const char *tooltip, const char *menu_label,
                             GCallback clicked, AnnotBar *bar)
{
  // Every button gets the same AnnotBar as data, so its handlers can reach the App and the current
  // tab.
  GtkWidget *button = icon_button_new(icon, tooltip);
  g_signal_connect(button, "clicked", clicked, bar);
  gtk_box_append(GTK_BOX(group), button);
  if (menu_label)
    bar_overflow_offer(button, icon, menu_label);
  return button;
}

// When the window is narrow, the least used controls go first: clearing
// and flattening, then the image and the watermark, into the overflow menu.
enum {
  // Only the order matters: lower values give way first when space runs out, and the tools, at 5,
  // stay longest.
  PRIORITY_PERMANENT = 1,
  PRIORITY_STAMPS = 2,
  PRIORITY_HISTORY = 3,
  PRIORITY_STYLE = 4,
  PRIORITY_TOOLS = 5,
};

// Builds the bar and its AnnotBar, registers the bar in app->bars, syncs it once and returns it
// hidden.
GtkWidget *annot_bar_new(App *app)
{
  static const struct {
    int tool;
    const char *icon;
    const char *tooltip;
    int group;
  } tools[] = {
    { ANNOT_TOOL_SELECT, "annot-select", N_("Select (click an annotation to select it, drag to move it)"), 0 },
    { ANNOT_TOOL_ERASER, "annot-eraser", N_("Eraser (click a stroke, shape, note, or text to delete it)"), 0 },
    { ANNOT_TOOL_PEN, "annot-pen", N_("Pen (freehand stroke)"), 1 },
    { ANNOT_TOOL_HIGHLIGHTER, "annot-highlight", N_("Highlighter (translucent freehand stroke)"), 1 },
    { ANNOT_TOOL_RECT, "annot-rect", N_("Rectangle"), 2 },
    { ANNOT_TOOL_ELLIPSE, "annot-ellipse", N_("Ellipse"), 2 },
    { ANNOT_TOOL_LINE, "annot-line", N_("Line"), 2 },
    { ANNOT_TOOL_ARROW, "annot-arrow", N_("Arrow"), 2 },
    { ANNOT_TOOL_POLYGON, "annot-polygon",
      N_("Polygon (click each vertex; double-click, Enter or the first point to close)"), 2 },
    { ANNOT_TOOL_POLYLINE, "annot-polyline", N_("Polyline (click each vertex; double-click or Enter to finish)"), 2 },
    { ANNOT_TOOL_NOTE, "annot-note", N_("Sticky note (click to place it and write)"), 3 },
    { ANNOT_TOOL_FREETEXT, "annot-freetext", N_("Free text on the page (click to place it)"), 3 },
  };
  AnnotBar *bar = g_new0(AnnotBar, 1);
  bar->app = app;
  GtkWidget *widget = gtk_action_bar_new();
  gtk_widget_add_css_class(widget, "toolbar-bar");
  // Ties the AnnotBar's lifetime to the widget: g_free runs when the widget is finalized.
  g_object_set_data_full(G_OBJECT(widget), "annot-bar", bar, g_free);
  PriorityBar *row = LARK_PRIORITY_BAR(priority_bar_new(6));
  gtk_action_bar_pack_start(GTK_ACTION_BAR(widget), GTK_WIDGET(row));

  enum { TOOL_GROUPS = 4 };
  GtkWidget *groups[TOOL_GROUPS];
  for (int i = 0; i < TOOL_GROUPS; i++) {
    groups[i] = group_new();
    // Every group after the first gets a separator before it, and all four share PRIORITY_TOOLS,
    // so they give way together.
    priority_bar_add(row, i > 0 ? separated(groups[i]) : groups[i], PRIORITY_BAR_START, PRIORITY_TOOLS);
  }
  // Each entry's group must be below TOOL_GROUPS, and each tool fills its own slot in
  // tool_toggles.
  for (const auto &t : tools) {
    GtkWidget *toggle = icon_toggle_button_new(t.icon, _(t.tooltip));
    g_signal_connect(toggle, "toggled", G_CALLBACK(on_tool_toggled), bar);
    gtk_box_append(GTK_BOX(groups[t.group]), toggle);
    bar->tool_toggles[t.tool] = toggle;
  }
  // The image and the watermark close the notes' group.
  GtkWidget *stamps = group_new();
  bar->image_button = bar_button(stamps, "annot-image", _("Add image (PNG, JPEG, TIFF, GIF, BMP...)"),
                                 _("Add image..."), G_CALLBACK(on_image_clicked), bar);
  bar->watermark_button = bar_button(stamps, "annot-watermark",
                                     _("Watermark (add/edit semi-transparent text on the pages)"),
                                     _("Watermark..."), G_CALLBACK(on_watermark_clicked), bar);
  priority_bar_add(row, stamps, PRIORITY_BAR_START, PRIORITY_STAMPS);
  // The stamps follow the notes' group with 2 pixels, the spacing inside a group, and no
  // separator, so they read as part of it.
  priority_bar_set_spacing_before(row, stamps, 2);

  GtkWidget *style = group_new();
  bar->color_button = color_button_new();   // its colour comes with the first sync
  g_signal_connect(bar->color_button, "notify::rgba", G_CALLBACK(on_color_changed), bar);
  gtk_box_append(GTK_BOX(style), bar->color_button);
  bar->width_menu = style_bar_width_only(1, on_width_chosen, bar);
  gtk_box_append(GTK_BOX(style), bar->width_menu);
  priority_bar_add(row, separated(style), PRIORITY_BAR_START, PRIORITY_STYLE);

  // From the left the end reads [undo, redo] | [clear, flatten] close.
  GtkWidget *history = group_new();
  // Undo and redo pass no menu label, so they never move into the overflow menu.
  bar->undo_button =
      bar_button(history, "annot-undo", _("Undo (Ctrl+Z)"), NULL, G_CALLBACK(on_undo_clicked), bar);
  bar->redo_button = bar_button(history, "annot-redo", _("Redo (Ctrl+Shift+Z / Ctrl+Y)"), NULL,
                                G_CALLBACK(on_redo_clicked), bar);
  priority_bar_add(row, history, PRIORITY_BAR_END, PRIORITY_HISTORY);
  GtkWidget *permanent = group_new();
  // The clear button is not kept in AnnotBar, so sync never disables it; on_clear_clicked checks
  // the state itself.
  bar_button(permanent, "annot-clear", _("Clear all annotations in this document"), _("Clear all annotations..."),
             G_CALLBACK(on_clear_clicked), bar);
  bar->flatten_button = bar_button(permanent, "annot-flatten",
                                   _("Embed Annotations Into Content (makes them permanent and no longer removable - "
                                     "irreversible operation)"),
                                   _("Embed annotations into the content..."), G_CALLBACK(on_flatten_clicked), bar);
  priority_bar_add(row, separated(permanent), PRIORITY_BAR_END, PRIORITY_PERMANENT);
  // The overflow menu sits at the end of the row, before the close button.
  bar_overflow_add(row, PRIORITY_BAR_END);
  GtkWidget *close = close_button_new(_("Close the annotation bar (Ctrl+Shift+A)"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), app);
  // PRIORITY_BAR_NEVER_HIDDEN keeps the close button on the bar however narrow the window gets.
  priority_bar_add(row, close, PRIORITY_BAR_END, PRIORITY_BAR_NEVER_HIDDEN);

  // Stored before the first sync, because bar_of finds the AnnotBar only through this field.
  app->bars.annot_bar = widget;
  if (app->bars.annot_toggle)
    g_signal_connect(app->bars.annot_toggle, "clicked", G_CALLBACK(on_annotate_tool_clicked), app);
  annot_bar_sync(app);
  gtk_widget_set_visible(widget, FALSE);
  return widget;
}

/* ---- the annotate mode ---- */

gboolean annot_mode_available(App *app, DocTab *tab)
{
  (void)app;
  // A long document shows the bar at once; its tools work on the pages
  // described, and entering asks for the others.
  return tab && tab->doc.loaded && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_PDF_EDITING);
}

// Queues a description of every page so that the actions on the whole document become available
// once all annotations are known.
void annot_mode_enter(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (tab)
    tab_queue_describe_all(app, tab);
}

// Drops the current tool when the tab can no longer be annotated, then resyncs either way.
void annot_mode_refresh(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (tab && !tab_can_annotate(tab) && tab->annots.tool != ANNOT_TOOL_NONE)
    tab_set_annot_tool(tab, ANNOT_TOOL_NONE);
  annot_bar_sync(app);
}

// Does nothing without a bar or tab or when no tool is active; unlike set_tool it also clears the
// canvas cursor.
void annot_mode_leave(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!bar_of(app) || !tab || tab->annots.tool == ANNOT_TOOL_NONE)
    return;
  tab_set_annot_tool(tab, ANNOT_TOOL_NONE);
  canvas_forget_cursor(&tab->pointer);
  canvas_set_cursor(tab, NULL);
  tab_canvas_redraw(&tab->widgets);
  annot_bar_sync(app);
}

// Does nothing until annot_bar_new has registered the bar.
void annot_mode_toggle(App *app)
{
  if (app->bars.annot_bar)
    tool_mode_toggle(app, TOOL_MODE_ANNOTATE);
}
