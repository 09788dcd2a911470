/*
 * Keeps each tab's tool mode and the header's toggles and bars in step with it, driven by a table
 * whose rows give each mode's widgets as App offsets and its can_enter, refresh, enter and leave
 * operations. Enter, leave and toggle all end in tool_mode_switch, which stores the new mode on
 * the current tab, calls the old mode's leave, refreshes, then calls the new mode's enter.
 * tool_mode_refresh rereads the current tab, drops a mode that can no longer be entered, and sets
 * every toggle's sensitivity and state and which bar is shown. Refreshes and focus moves are
 * skipped once the application is quitting.
 */
#include "app/window/tool_modes.h"

#include <glib/gi18n.h>

#include "annot/annot_bar.h"
#include "app/dialogs/search_bar.h"
#include "app/tabs/doc_tab.h"
#include "app/window/bar_animation.h"
#include "app/window/icons.h"
#include "organizer/organizer_bar.h"
#include "protect/protect_bar.h"

// Rows are found by their mode field, not by position, so the order here only sets the order in
// which refresh visits them.
const ToolModeEntry tool_mode_table[TOOL_MODE_ROWS] = {
  { TOOL_MODE_SEARCH, "Cerca", offsetof(App, search.search_bar), offsetof(App, bars.search_toggle),
    search_mode_can_enter, search_mode_refresh, search_mode_enter, search_mode_leave },
  { TOOL_MODE_ANNOTATE, "Annota", offsetof(App, bars.annot_bar), offsetof(App, bars.annot_toggle),
    annot_mode_available, annot_mode_refresh, annot_mode_enter, annot_mode_leave },
  { TOOL_MODE_PROTECT, "Proteggi", offsetof(App, bars.protect_bar), offsetof(App, bars.protect_toggle),
    protect_mode_can_enter, protect_mode_refresh, protect_mode_enter, protect_mode_leave },
  { TOOL_MODE_ORGANIZE, "Organizza", offsetof(App, bars.organizer_bar), offsetof(App, bars.organizer_toggle),
    organizer_mode_can_enter, organizer_mode_refresh, organizer_mode_enter, organizer_mode_leave },
};

// Linear search; TOOL_MODE_NONE and any value not in the table give NULL, which every caller
// treats as "no row".
static const ToolModeEntry *row_of(int mode)
{
  for (const ToolModeEntry &row : tool_mode_table)
    if ((int)row.mode == mode)
      return &row;
  return NULL;
}

// Turns a stored offsetof into the address of that App member, so writing through the result sets
// the member; the member must be a GtkWidget pointer.
static GtkWidget **member(App *app, size_t offset)
{
  return (GtkWidget **)((char *)app + offset);
}

const char *tool_mode_debug_name(int mode)
{
  const ToolModeEntry *row = row_of(mode);
  return row ? row->debug_name : "nessuna";
}

ToolMode tool_mode_current(App *app)
{
  // A NULL app counts as having no tab, so the result is TOOL_MODE_NONE.
  DocTab *tab = app ? app_current_tab(app) : NULL;
  return tab ? (ToolMode)tab->tool_mode : TOOL_MODE_NONE;
}

gboolean tool_mode_can_enter(App *app, int mode)
{
  const ToolModeEntry *row = row_of(mode);
  DocTab *tab = app_current_tab(app);
  // A row without can_enter is never enterable, so its toggle stays insensitive.
  if (!row || !tab || !row->can_enter)
    return FALSE;
  // While a tab organizes its pages, it can only leave that mode.
  if (mode != TOOL_MODE_ORGANIZE && tab->tool_mode == TOOL_MODE_ORGANIZE)
    return FALSE;
  return row->can_enter(app, tab);
}

void tool_mode_refresh(App *app)
{
  DocTab *tab = app_current_tab(app);
  int mode = tab ? tab->tool_mode : TOOL_MODE_NONE;
  // The tab's mode is cleared before leave is called, the same order tool_mode_switch uses.
  if (mode != TOOL_MODE_NONE && !tool_mode_can_enter(app, mode)) {
    tab->tool_mode = TOOL_MODE_NONE;
    const ToolModeEntry *row = row_of(mode);
    if (row && row->leave)
      row->leave(app);
    mode = TOOL_MODE_NONE;
  }
  gboolean mode_on = mode != TOOL_MODE_NONE;
  for (const ToolModeEntry &row : tool_mode_table) {
    // Checked after the current mode is settled, so while a tab organizes, every toggle but the
    // organize one is insensitive.
    gboolean allowed = tool_mode_can_enter(app, row.mode);
    if (row.refresh)
      row.refresh(app);
    GtkWidget *toggle = *member(app, row.toggle);
    if (toggle) {
      gtk_widget_set_sensitive(toggle, allowed);
      if (GTK_IS_TOGGLE_BUTTON(toggle))
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), mode == (int)row.mode);
    }
    // Without a mode the bars stay as they are while the bar area slides out.
    GtkWidget *bar = *member(app, row.bar);
    if (bar && mode_on)
      gtk_widget_set_visible(bar, mode == (int)row.mode);
  }
  // Slides the whole bar area in or out according to the mode just settled.
  toolbar_animate_visibility(app);
}

// Whether the keyboard focus is somewhere the user can no longer reach once
// the bars have changed: nowhere, on a hidden widget (a bar just hidden, the
// organizer's grid), or on the bars sliding out. Left there, it would fall to
// whatever holds them, and keys meant for the page would go nowhere.
static gboolean focus_left_behind(App *app, int mode)
{
  // With no main window, focus counts as lost, so the canvas takes it.
  GtkWidget *focus = app->window.main_window ? gtk_root_get_focus(GTK_ROOT(app->window.main_window)) : NULL;
  if (!focus || !gtk_widget_is_visible(focus))
    return TRUE;
  // Focus inside the bar area is only stranded when no mode remains, because only then does the
  // area slide out.
  return mode == TOOL_MODE_NONE && app->status.tool_bar_box &&
         (focus == app->status.tool_bar_box || gtk_widget_is_ancestor(focus, app->status.tool_bar_box));
}

void tool_mode_switch(App *app, int mode)
{
  DocTab *tab = app_current_tab(app);
  // No tab or no change: nothing to leave or enter, only the widgets are brought back in line.
  if (!tab || mode == tab->tool_mode) {
    if (!app->closing.quitting)
      tool_mode_refresh(app);
    return;
  }
  const ToolModeEntry *old_row = row_of(tab->tool_mode);
  const ToolModeEntry *new_row = row_of(mode);
  // Stored before leave and the refresh, so both already see the new mode; outside quitting, the
  // refresh has shown the new bar before enter runs. can_enter is not checked here;
  // tool_mode_enter checks it.
  tab->tool_mode = mode;
  if (old_row && old_row->leave)
    old_row->leave(app);
  if (!app->closing.quitting)
    tool_mode_refresh(app);
  if (new_row && new_row->enter)
    new_row->enter(app);
  // The page view takes the keyboard back.
  if (!app->closing.quitting && tab->widgets.canvas && focus_left_behind(app, mode))
    gtk_widget_grab_focus(tab->widgets.canvas);
}

void tool_mode_enter(App *app, int mode)
{
  // Values outside the table are ignored, with no refresh.
  if (!row_of(mode))
    return;
  if (tool_mode_can_enter(app, mode))
    tool_mode_switch(app, mode);
  else if (!app->closing.quitting)
    tool_mode_refresh(app);
}

void tool_mode_leave(App *app, int mode)
{
  // Leaving a mode the tab is not in only brings the widgets back in line.
  if ((int)tool_mode_current(app) == mode)
    tool_mode_switch(app, TOOL_MODE_NONE);
  else if (!app->closing.quitting)
    tool_mode_refresh(app);
}

void tool_mode_toggle(App *app, int mode)
{
  if ((int)tool_mode_current(app) == mode)
    tool_mode_switch(app, TOOL_MODE_NONE);
  else
    tool_mode_enter(app, mode);
}

void tool_mode_request_refresh(App *app)
{
  if (app && !app->closing.quitting)
    tool_mode_refresh(app);
}

/* ---- the tool buttons ---- */

static void on_search_tool_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  tool_mode_toggle((App *)app, TOOL_MODE_SEARCH);
}

GtkWidget *tool_buttons_new(App *app)
{
  // Each entry's member is the App field that receives its toggle, the same fields tool_mode_table
  // reads as toggle offsets; buttons are appended in this order.
  static const struct {
    const char *icon;
    const char *tooltip;
    size_t member;
  } tools[] = {
    { "ui-protect", N_("Protect document (set/change/remove password)"), offsetof(App, bars.protect_toggle) },
    { "ui-annotate", N_("Annotations (pen, highlighter) - Ctrl+Shift+A"), offsetof(App, bars.annot_toggle) },
    { "ui-search", N_("Search the document (Ctrl+F)"), offsetof(App, bars.search_toggle) },
    { "ui-organize", N_("Organize pages (rotate, delete, reorder, merge, export)"),
      offsetof(App, bars.organizer_toggle) },
  };
  app->actions.tool_buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(app->actions.tool_buttons, "linked");
  for (const auto &tool : tools) {
    GtkWidget *toggle = gtk_toggle_button_new();
    gtk_button_set_child(GTK_BUTTON(toggle), symbolic_image_new(tool.icon));
    gtk_widget_set_tooltip_text(toggle, _(tool.tooltip));
    gtk_box_append(GTK_BOX(app->actions.tool_buttons), toggle);
    *member(app, tool.member) = toggle;
  }
  // The other tools' buttons are connected when those tools are built.
  g_signal_connect(app->bars.search_toggle, "clicked", G_CALLBACK(on_search_tool_clicked), app);
  // The box as a whole starts insensitive; tool_mode_refresh sets only the individual toggles.
  gtk_widget_set_sensitive(app->actions.tool_buttons, FALSE);
  return app->actions.tool_buttons;
}
