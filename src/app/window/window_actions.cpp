/*
 * Connects the window's open and save buttons, the status bar's page and zoom buttons, its
 * editable page number, the notebook's tab switch and a drop target for files. The status-bar
 * buttons share one callback, which looks up the current tab at click time, so a button is bound
 * to a command and never to a particular tab. A tab switch lets every other loaded tab release its
 * pages. It then refreshes the toolbar, actions, tool mode, outline and save button for the tab
 * now shown.
 */
#include "app/window/window_actions.h"

#include <stdlib.h>

#include "app/dialogs/outline_panel.h"
#include "app/start/open_files.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tab_strip.h"
#include "app/tabs/tabs.h"
#include "app/window/icons.h"
#include "app/window/tool_modes.h"
#include "organizer/organizer_grid.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "view/render_schedule.h"

typedef void (*TabCommand)(DocTab *tab);

// A command paired with the app it reads the current tab from; one is allocated per button by
// connect_tab_command.
typedef struct TabCommandButton {
  App *app;
  TabCommand command;
} TabCommandButton;

static void run_on_current_tab(GtkButton *button, gpointer data)
{
  (void)button;
  TabCommandButton *bound = (TabCommandButton *)data;
  DocTab *tab = app_current_tab(bound->app);
  // Nothing happens with no tab open or while the current tab's document has not loaded.
  if (tab && tab->doc.loaded)
    bound->command(tab);
}

static void connect_tab_command(App *app, GtkWidget *button, TabCommand command)
{
  TabCommandButton *bound = g_new(TabCommandButton, 1);
  *bound = TabCommandButton{app, command};
  button_connect_owned(button, G_CALLBACK(run_on_current_tab), bound);
}

static void on_open_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  open_dialog_show((App *)app);
}

static void on_save_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  App *app = (App *)data;
  tab_save_with_prompt(app, app_current_tab(app), TRUE);
}

// The page number typed into the status bar; anything else is put back.
static void on_page_entry_editing(GObject *entry, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  App *app = (App *)data;
  // The handler runs on every change of the editing property; only the end of editing is acted on.
  if (gtk_editable_label_get_editing(GTK_EDITABLE_LABEL(entry)))
    return;
  DocTab *tab = app_current_tab(app);
  const char *text = gtk_editable_get_text(GTK_EDITABLE(entry));
  char *end = NULL;
  // strtol stops at the first non-digit, so "12a" gives 12, while "abc" leaves end at text and is
  // ignored. The typed number counts from 1 and becomes a 0-based index below.
  long page = strtol(text, &end, 10);
  if (tab && end != text && page >= 1 && organizer_is_active(tab)) {
    // While organizing, the number is a position in the grid.
    if (page <= tab->organizer->count)
      organizer_focus_entry(tab, (int)page - 1);
  } else if (tab && tab->doc.loaded && end != text && page >= 1 && page <= tab->doc.page_count) {
    tab_goto_page(tab, (int)page - 1, 0);
  }
  // Called whether or not the typed number was used.
  toolbar_update_page_zoom(app);
}

static void on_page_entry_released(GtkGestureClick *gesture, int n, double x, double y, gpointer data)
{
  (void)n;
  (void)x;
  (void)y;
  App *app = (App *)data;
  GtkWidget *entry = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  // Editing starts only when there is a tab whose pages the number could select.
  if (app_current_tab(app))
    gtk_editable_label_start_editing(GTK_EDITABLE_LABEL(entry));
}

static void on_switch_page(GtkNotebook *notebook, GtkWidget *page, guint index, gpointer data)
{
  (void)notebook;
  (void)page;
  App *app = (App *)data;
  tab_chips_select(app, (int)index);
  tab_strip_reveal(app, (int)index);
  // A tab in the background keeps no page pixels, nor waits for any.
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (i != index && tab->doc.loaded) {
      tab_release_far_pages(tab, 0, -1);
      tab_schedule_renders(tab);
    }
  }
  // An index beyond the tab list leaves current NULL, and only the steps for the current tab are
  // skipped.
  DocTab *current = index < app->tabs->len ? (DocTab *)g_ptr_array_index(app->tabs, index) : NULL;
  if (current) {
    tab_schedule_renders(current);
    // The pointer state the tab kept is forgotten and its cursor is set anew for the tab now
    // shown.
    canvas_forget_cursor(&current->pointer);
    canvas_set_cursor(current, NULL);
  }
  toolbar_update_page_zoom(app);
  window_update_actions(app);
  tool_mode_request_refresh(app);
  outline_panel_sync(app);
  save_button_update(app, doc_tab_has_unsaved_changes(current));
}

void window_actions_connect(App *app)
{
  g_signal_connect(app->window.new_tab_button, "clicked", G_CALLBACK(on_open_clicked), app);
  g_signal_connect(app->window.save_button, "clicked", G_CALLBACK(on_save_clicked), app);
  // Connected after the default handler, so the notebook has already switched when the app updates
  // for the new page.
  g_signal_connect_after(app->window.notebook, "switch-page", G_CALLBACK(on_switch_page), app);

  connect_tab_command(app, app->status.prev_page_button, tab_prev_page);
  connect_tab_command(app, app->status.next_page_button, tab_next_page);
  connect_tab_command(app, app->status.zoom_in_button, tab_zoom_step_in);
  connect_tab_command(app, app->status.zoom_out_button, tab_zoom_step_out);
  connect_tab_command(app, app->status.fit_width_button, tab_fit_width);
  connect_tab_command(app, app->status.fit_page_button, tab_fit_page);

  g_signal_connect(app->status.page_entry, "notify::editing", G_CALLBACK(on_page_entry_editing), app);
  GtkGesture *click = gtk_gesture_click_new();
  g_signal_connect(click, "released", G_CALLBACK(on_page_entry_released), app);
  gtk_widget_add_controller(app->status.page_entry, GTK_EVENT_CONTROLLER(click));

  // A drop may carry a list of files or a single file; G_TYPE_INVALID in the constructor leaves
  // the accepted types to set_gtypes.
  GType types[] = { GDK_TYPE_FILE_LIST, G_TYPE_FILE };
  GtkDropTarget *drop = gtk_drop_target_new(G_TYPE_INVALID, GDK_ACTION_COPY);
  gtk_drop_target_set_gtypes(drop, types, G_N_ELEMENTS(types));
  g_signal_connect(drop, "drop", G_CALLBACK(on_window_drop_files), app);
  gtk_widget_add_controller(app->window.main_window, GTK_EVENT_CONTROLLER(drop));
}
