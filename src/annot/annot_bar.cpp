#include "annot/annot_bar.h"

#include <glib/gi18n.h>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "annot/image_stamp.h"
#include "annot/text_markup.h"
#include "annot/watermark_dialog.h"
#include "app/icons.h"
#include "app/tool_modes.h"
#include "view/pointer_layer.h"

typedef struct AnnotBar {
  App *app;
  GtkWidget *tool_toggles[ANNOT_TOOL_SELECT + 1];   // by AnnotTool; NULL where the bar has none
  GtkWidget *markup_buttons[MARKUP_SQUIGGLY + 1];
  GtkWidget *image_button;
  GtkWidget *watermark_button;
  GtkWidget *undo_button;
  GtkWidget *redo_button;
  int32_t syncing;                 // set while the bar writes its toggles
} AnnotBar;

static AnnotBar *bar_of(App *app)
{
  return app && app->annot_bar ? (AnnotBar *)g_object_get_data(G_OBJECT(app->annot_bar), "annot-bar") : NULL;
}

void annot_bar_sync(App *app)
{
  AnnotBar *bar = bar_of(app);
  if (!bar)
    return;
  DocTab *tab = app_current_tab(app);
  gboolean can = tab_can_annotate(tab);
  bar->syncing = 1;
  for (int tool = 0; tool <= ANNOT_TOOL_SELECT; tool++) {
    GtkWidget *toggle = bar->tool_toggles[tool];
    if (!toggle)
      continue;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), tab && tab->tool == tool);
    gtk_widget_set_sensitive(toggle, can);
  }
  bar->syncing = 0;
  for (GtkWidget *button : bar->markup_buttons)
    gtk_widget_set_sensitive(button, can);
  gtk_widget_set_sensitive(bar->image_button, can);
  gtk_widget_set_sensitive(bar->watermark_button, can);
  gtk_widget_set_sensitive(bar->undo_button, can && undo_depth(tab) > 0);
  gtk_widget_set_sensitive(bar->redo_button, can && redo_depth(tab) > 0);
}

static void set_tool(App *app, DocTab *tab, int tool)
{
  tab_set_annot_tool(tab, tool);
  canvas_forget_cursor(tab);
  annot_canvas_redraw(tab);
  annot_bar_sync(app);
}

static void on_tool_toggled(GtkToggleButton *toggle, gpointer data)
{
  AnnotBar *bar = (AnnotBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  if (bar->syncing || !tab)
    return;
  int tool = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(toggle), "annot-tool"));
  if (gtk_toggle_button_get_active(toggle))
    set_tool(bar->app, tab, tool);
  else if (tab->tool == tool)
    set_tool(bar->app, tab, ANNOT_TOOL_NONE);
}

static void on_markup_clicked(GtkButton *button, gpointer data)
{
  AnnotBar *bar = (AnnotBar *)data;
  DocTab *tab = app_current_tab(bar->app);
  if (!tab_can_annotate(tab))
    return;
  markup_toggle_on_selection(tab, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "markup-kind")));
  tab_clear_text_selection(tab);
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
  if (tab_can_annotate(tab))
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

static void on_close_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  tool_mode_leave((App *)app, TOOL_MODE_ANNOTATE);
}

static void on_annotate_tool_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  annot_mode_toggle((App *)app);
}

static GtkWidget *group_new(void)
{
  return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
}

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
  static const struct {
    int kind;
    const char *icon;
    const char *tooltip;
  } markups[] = {
    { MARKUP_HIGHLIGHT, "annot-highlight", N_("Highlight text") },
    { MARKUP_UNDERLINE, "menu-underline", N_("Underline") },
    { MARKUP_STRIKEOUT, "menu-strikeout", N_("Strikethrough") },
    { MARKUP_SQUIGGLY, "menu-squiggly", N_("Squiggly underline") },
  };
  AnnotBar *bar = g_new0(AnnotBar, 1);
  bar->app = app;
  GtkWidget *widget = gtk_action_bar_new();
  gtk_widget_add_css_class(widget, "toolbar-bar");
  g_object_set_data_full(G_OBJECT(widget), "annot-bar", bar, g_free);
  GtkActionBar *action_bar = GTK_ACTION_BAR(widget);

  // The tools scroll sideways in a narrow window, where undo, redo and
  // close stay in reach.
  GtkWidget *tools_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *tools_scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(tools_scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_NEVER);
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(tools_scroller), TRUE);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(tools_scroller), tools_box);
  gtk_widget_set_hexpand(tools_scroller, TRUE);
  gtk_action_bar_pack_start(action_bar, tools_scroller);
  enum { GROUP_COUNT = 5, MARKUP_GROUP = 4 };
  GtkWidget *groups[GROUP_COUNT];
  for (int i = 0; i < GROUP_COUNT; i++) {
    groups[i] = group_new();
    if (i > 0)
      gtk_box_append(GTK_BOX(tools_box), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_box_append(GTK_BOX(tools_box), groups[i]);
  }
  for (const auto &t : tools) {
    GtkWidget *toggle = icon_toggle_button_new(t.icon, _(t.tooltip));
    g_object_set_data(G_OBJECT(toggle), "annot-tool", GINT_TO_POINTER(t.tool));
    g_signal_connect(toggle, "toggled", G_CALLBACK(on_tool_toggled), bar);
    gtk_box_append(GTK_BOX(groups[t.group]), toggle);
    bar->tool_toggles[t.tool] = toggle;
  }
  for (const auto &m : markups) {
    GtkWidget *button = icon_button_new(m.icon, _(m.tooltip));
    g_object_set_data(G_OBJECT(button), "markup-kind", GINT_TO_POINTER(m.kind));
    g_signal_connect(button, "clicked", G_CALLBACK(on_markup_clicked), bar);
    gtk_box_append(GTK_BOX(groups[MARKUP_GROUP]), button);
    bar->markup_buttons[m.kind] = button;
  }
  bar->image_button = icon_button_new("annot-image", _("Add image (PNG, JPEG, TIFF, GIF, BMP...)"));
  g_signal_connect(bar->image_button, "clicked", G_CALLBACK(on_image_clicked), bar);
  gtk_box_append(GTK_BOX(groups[3]), bar->image_button);
  bar->watermark_button =
      icon_button_new("annot-watermark", _("Watermark (add/edit semi-transparent text on the pages)"));
  g_signal_connect(bar->watermark_button, "clicked", G_CALLBACK(on_watermark_clicked), bar);
  gtk_box_append(GTK_BOX(groups[3]), bar->watermark_button);

  GtkWidget *close = close_button_new(_("Close the annotation bar (Ctrl+Shift+A)"));
  g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), app);
  gtk_action_bar_pack_end(action_bar, close);
  GtkWidget *history = group_new();
  bar->undo_button = icon_button_new("annot-undo", _("Undo (Ctrl+Z)"));
  bar->redo_button = icon_button_new("annot-redo", _("Redo (Ctrl+Shift+Z / Ctrl+Y)"));
  g_signal_connect(bar->undo_button, "clicked", G_CALLBACK(on_undo_clicked), bar);
  g_signal_connect(bar->redo_button, "clicked", G_CALLBACK(on_redo_clicked), bar);
  gtk_box_append(GTK_BOX(history), bar->undo_button);
  gtk_box_append(GTK_BOX(history), bar->redo_button);
  gtk_action_bar_pack_end(action_bar, history);

  app->annot_bar = widget;
  if (app->annot_toggle)
    g_signal_connect(app->annot_toggle, "clicked", G_CALLBACK(on_annotate_tool_clicked), app);
  annot_bar_sync(app);
  gtk_widget_set_visible(widget, FALSE);
  return widget;
}

/* ---- the annotate mode ---- */

gboolean annot_mode_available(App *app, DocTab *tab)
{
  (void)app;
  return tab_can_annotate(tab);
}

void annot_mode_refresh(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (tab && !tab_can_annotate(tab) && tab->tool != ANNOT_TOOL_NONE)
    tab_set_annot_tool(tab, ANNOT_TOOL_NONE);
  annot_bar_sync(app);
}

void annot_mode_leave(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!bar_of(app) || !tab || tab->tool == ANNOT_TOOL_NONE)
    return;
  tab_set_annot_tool(tab, ANNOT_TOOL_NONE);
  canvas_forget_cursor(tab);
  canvas_set_cursor(tab, NULL);
  annot_canvas_redraw(tab);
  annot_bar_sync(app);
}

void annot_mode_toggle(App *app)
{
  if (app->annot_bar)
    tool_mode_toggle(app, TOOL_MODE_ANNOTATE);
}
