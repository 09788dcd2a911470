/*
 * Builds the header's File menu and main menu, each a flat menu button with a popover of button
 * rows. add_row ties every row to a MenuRow holding the App and a MenuAction; a click runs
 * on_row_clicked, which may pop the menu down first and then calls the action with the row itself,
 * so a toggle can set its own check mark. The File menu's popover holds a GtkStack with a "main"
 * page and a "recent" page that is rebuilt from the history each time Recent is clicked; closing
 * the popover or pressing Escape returns to "main". Rows that need a document are kept in
 * app->actions or app->print and start insensitive.
 */
#include "app/window/menus.h"

#include <glib/gi18n.h>

#include "app/dialogs/about_window.h"
#include "app/dialogs/optimize_dialog.h"
#include "app/dialogs/performance_window.h"
#include "app/dialogs/print.h"
#include "app/dialogs/settings_window.h"
#include "app/dialogs/shortcuts_window.h"
#include "app/dialogs/source_editor.h"
#include "app/start/new_window.h"
#include "app/start/open_files.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/save_as.h"
#include "app/window/containing_folder.h"
#include "app/window/icons.h"
#include "view/page_layout.h"
#include "worker/worker.h"

// The clicked row is passed in so an action can find its stack or update its own check mark.
typedef void (*MenuAction)(App *app, GtkWidget *row);

// Walks up from the row to the nearest popover; a row outside any popover is left alone.
static void popdown_from(GtkWidget *row)
{
  GtkWidget *popover = gtk_widget_get_ancestor(row, GTK_TYPE_POPOVER);
  if (popover)
    gtk_popover_popdown(GTK_POPOVER(popover));
}

// What a row does.
typedef struct MenuRow {
  // Allocated once per row in add_row and handed to button_connect_owned together with the click
  // handler.
  App *app;
  MenuAction action;
  gboolean pops_down;   // closes the menu first
} MenuRow;

// Rows with pops_down FALSE (Recent and the two check items) keep the menu open, so the page slide
// or the changed check mark stays visible.
static void on_row_clicked(GtkButton *row, gpointer data)
{
  MenuRow *menu_row = (MenuRow *)data;
  if (menu_row->pops_down)
    popdown_from(GTK_WIDGET(row));
  menu_row->action(menu_row->app, GTK_WIDGET(row));
}

// Returns the row so callers can keep it in app->actions and change its sensitivity later.
static GtkWidget *add_row(App *app, GtkWidget *page, GtkWidget *row, MenuAction action,
                          gboolean pops_down)
{
  MenuRow *menu_row = g_new(MenuRow, 1);
  *menu_row = MenuRow{app, action, pops_down};
  button_connect_owned(row, G_CALLBACK(on_row_clicked), menu_row);
  gtk_box_append(GTK_BOX(page), row);
  return row;
}

static GtkWidget *menu_page_new(void)
{
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  return page;
}

static void add_separator(GtkWidget *page)
{
  gtk_box_append(GTK_BOX(page), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
}

// The tab a menu row acts on: the current one, once its document is loaded.
static DocTab *loaded_tab(App *app)
{
  // NULL both without a tab and while the current tab's document is still loading, so the actions
  // below treat the two cases alike.
  DocTab *tab = app_current_tab(app);
  return tab && tab->doc.loaded ? tab : NULL;
}

/* ---- the File menu ---- */

static void do_open(App *app, GtkWidget *row)
{
  (void)row;
  open_dialog_show(app);
}

static void do_new_window(App *app, GtkWidget *row)
{
  (void)row;
  relaunch_new_window(app, NULL, NULL, FALSE);
}

static void do_save_as(App *app, GtkWidget *row)
{
  (void)row;
  DocTab *tab = loaded_tab(app);
  // Save As also needs a path; a loaded tab without one is skipped silently.
  if (tab && tab->doc.path)
    save_as_dialog(app, tab);
}

static void do_close_tab(App *app, GtkWidget *row)
{
  (void)row;
  // Uses app_current_tab rather than loaded_tab, so a tab can be closed while its document is
  // still loading; a NULL tab is passed on as it is.
  tab_close_with_prompt(app, app_current_tab(app));
}

static void do_quit(App *app, GtkWidget *row)
{
  (void)row;
  // With unsaved tabs the prompt decides, and quits itself when it may.
  if (!prompt_unsaved_all(app, TRUE))
    g_application_quit(g_application_get_default());
}

// Slides back to the first page; the recent page stays in the stack until the next opening
// replaces it.
static void on_recent_back(GtkButton *button, gpointer stack)
{
  (void)button;
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "main");
}

// A row of the recent documents.
typedef struct RecentRow {
  App *app;
  // Owned by the RecentRow and freed in recent_row_free.
  char *path;
} RecentRow;

// Destroy notify given to g_signal_connect_data, so it runs when the row's click handler goes away
// together with the row.
static void recent_row_free(gpointer data, GClosure *closure)
{
  (void)closure;
  RecentRow *recent = (RecentRow *)data;
  g_free(recent->path);
  g_free(recent);
}

static void on_recent_chosen(GtkButton *row, gpointer data)
{
  RecentRow *recent = (RecentRow *)data;
  // The row goes when the page is next rebuilt: work on a copy of its path.
  g_autofree char *path = g_strdup(recent->path);
  App *app = recent->app;
  // The menu is closed before the document is opened.
  popdown_from(GTK_WIDGET(row));
  // open_paths takes an array and a count; here it gets a single path.
  const char *paths[] = { path };
  open_paths(app, paths, 1);
}

// A frameless button serves as the page title: the "nav-next-page" icon, mirrored by the
// "icon-mirror-h" class, acts as the back arrow. The stack is passed without a reference, which
// holds because the header lives inside that stack.
static GtkWidget *recent_header(GtkWidget *stack)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget *back = symbolic_image_new("nav-next-page");
  gtk_widget_add_css_class(back, "icon-mirror-h");
  gtk_box_append(GTK_BOX(box), back);
  GtkWidget *title = gtk_label_new(_("Recent"));
  gtk_widget_add_css_class(title, "heading");
  gtk_box_append(GTK_BOX(box), title);
  GtkWidget *header = gtk_button_new();
  gtk_button_set_has_frame(GTK_BUTTON(header), FALSE);
  gtk_widget_set_hexpand(header, TRUE);
  gtk_widget_add_css_class(header, "menu-popover-item");
  gtk_widget_set_tooltip_text(header, _("Back"));
  gtk_button_set_child(GTK_BUTTON(header), box);
  g_signal_connect(header, "clicked", G_CALLBACK(on_recent_back), stack);
  return header;
}

// Built anew at every opening, from the history as it is now.
static void show_recent_page(App *app, GtkWidget *row)
{
  // The row is on the menu's first page.
  GtkStack *stack = GTK_STACK(gtk_widget_get_ancestor(row, GTK_TYPE_STACK));
  // Dropping the previous page also drops its rows and, with them, their RecentRow data, so only
  // one child is named "recent".
  GtkWidget *old = gtk_stack_get_child_by_name(stack, "recent");
  if (old)
    gtk_stack_remove(stack, old);

  GtkWidget *page = menu_page_new();
  gtk_box_append(GTK_BOX(page), recent_header(GTK_WIDGET(stack)));
  add_separator(page);
  // A NULL-terminated vector that may itself be NULL; the loop condition handles both cases, and
  // it is freed with g_strfreev below.
  char **paths = history_recent_list();
  for (int i = 0; paths && paths[i]; i++) {
    char *base = g_path_get_basename(paths[i]);
    // The label shows only the base name and the tooltip shows the full path, so two files with
    // the same name in different folders differ only in their tooltips.
    GtkWidget *item = popover_text_item_new(base, NULL);
    g_free(base);
    gtk_widget_set_tooltip_text(item, paths[i]);
    // Each row keeps its own copy of the path, because the vector is freed once the loop ends.
    RecentRow *recent = g_new(RecentRow, 1);
    *recent = RecentRow{app, g_strdup(paths[i])};
    g_signal_connect_data(item, "clicked", G_CALLBACK(on_recent_chosen), recent, recent_row_free, (GConnectFlags)0);
    gtk_box_append(GTK_BOX(page), item);
  }
  // An empty or NULL history gets one insensitive placeholder row in place of the list.
  if (!paths || !paths[0]) {
    GtkWidget *none = popover_text_item_new(_("No Recent Files"), NULL);
    gtk_widget_set_sensitive(none, FALSE);
    gtk_box_append(GTK_BOX(page), none);
  }
  g_strfreev(paths);
  gtk_stack_add_named(stack, page, "recent");
  // The page is switched to only after it has been added, so the slide transition plays.
  gtk_stack_set_visible_child_name(stack, "recent");
}

// Uses no transition, so the next opening starts on "main" without a leftover slide.
static void on_file_menu_closed(GtkPopover *popover, gpointer stack)
{
  (void)popover;
  gtk_stack_set_visible_child_full(GTK_STACK(stack), "main", GTK_STACK_TRANSITION_TYPE_NONE);
}

// Escape on a further page goes back to the first; there it closes the menu.
static gboolean on_file_menu_key(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                 GdkModifierType state, gpointer stack)
{
  (void)controller;
  (void)keycode;
  (void)state;
  // Returning FALSE lets Escape reach the popover's own handling on the first page; returning TRUE
  // consumes it elsewhere.
  if (keyval != GDK_KEY_Escape ||
      g_strcmp0(gtk_stack_get_visible_child_name(GTK_STACK(stack)), "main") == 0)
    return FALSE;
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "main");
  return TRUE;
}

GtkWidget *file_menu_new(App *app)
{
  GtkWidget *button = gtk_menu_button_new();
  gtk_menu_button_set_label(GTK_MENU_BUTTON(button), _("File"));
  // The accessible label is set explicitly as well as the visible one.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, _("File"), -1);
  menu_button_make_flat(GTK_MENU_BUTTON(button));

  GtkWidget *stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
  // Not homogeneous, so each page takes its own size rather than the size of the largest page.
  gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
  gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);

  GtkWidget *page = menu_page_new();
  add_row(app, page, popover_item_new("menu-open", _("Open..."), "Ctrl+O"), do_open, TRUE);
  add_row(app, page, popover_item_new_plain("menu-move-window", _("New Window")), do_new_window, TRUE);
  // Does not pop down, because clicking it only slides to the recent page.
  add_row(app, page, popover_submenu_item_new("menu-recent", _("Recent")), show_recent_page, FALSE);
  // Save As and Close Tab start insensitive and are stored so that other code can enable them.
  app->actions.save_as_item =
      add_row(app, page, popover_item_new_plain("menu-save-as", _("Save As...")), do_save_as, TRUE);
  gtk_widget_set_sensitive(app->actions.save_as_item, FALSE);
  app->actions.close_tab_item =
      add_row(app, page, popover_item_new("menu-close-tab", _("Close Tab"), "Ctrl+W"), do_close_tab, TRUE);
  gtk_widget_set_sensitive(app->actions.close_tab_item, FALSE);
  add_separator(page);
  add_row(app, page, popover_item_new_plain("menu-quit", _("Quit")), do_quit, TRUE);
  gtk_stack_add_named(GTK_STACK(stack), page, "main");

  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), stack);
  g_signal_connect(popover, "closed", G_CALLBACK(on_file_menu_closed), stack);
  GtkEventController *keys = gtk_event_controller_key_new();
  // The capture phase lets on_file_menu_key see Escape before the popover does.
  gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
  g_signal_connect(keys, "key-pressed", G_CALLBACK(on_file_menu_key), stack);
  gtk_widget_add_controller(popover, keys);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  return button;
}

/* ---- the main menu ---- */

static void on_print_clicked(GtkButton *button, gpointer data)
{
  // The print button is not a MenuRow, so it closes the menu itself.
  popdown_from(GTK_WIDGET(button));
  print_document((App *)data);
}

static void on_fullscreen_clicked(GtkButton *button, gpointer data)
{
  App *app = (App *)data;
  popdown_from(GTK_WIDGET(button));
  GtkWindow *window = GTK_WINDOW(app->window.main_window);
  // Toggles based on the window's current state.
  if (gtk_window_is_fullscreen(window))
    gtk_window_unfullscreen(window);
  else
    gtk_window_fullscreen(window);
}

static void do_move_to_new_window(App *app, GtkWidget *row)
{
  (void)row;
  DocTab *tab = loaded_tab(app);
  if (tab)
    tab_move_to_new_window(app, tab);
}

static void do_open_folder(App *app, GtkWidget *row)
{
  (void)row;
  show_in_file_manager(app);
}

static void do_toggle_continuous(App *app, GtkWidget *row)
{
  // Does nothing until a document is loaded.
  DocTab *tab = loaded_tab(app);
  if (!tab)
    return;
  tab_set_continuous(tab, !tab->layout.continuous);
  // The check mark is taken from the tab after the setter has run, so it shows the value the tab
  // actually stored.
  menu_check_item_set(row, tab->layout.continuous);
}

static void do_toggle_dual(App *app, GtkWidget *row)
{
  DocTab *tab = loaded_tab(app);
  if (!tab)
    return;
  tab_set_dual_page(tab, !tab->layout.dual_page);
  menu_check_item_set(row, tab->layout.dual_page);
}

static void do_rotate_left(App *app, GtkWidget *row)
{
  (void)row;
  tab_rotate_left(loaded_tab(app));
}

static void do_rotate_right(App *app, GtkWidget *row)
{
  (void)row;
  tab_rotate_right(loaded_tab(app));
}

static void do_settings(App *app, GtkWidget *row)
{
  (void)row;
  settings_window_show(app);
}

static void do_performance(App *app, GtkWidget *row)
{
  (void)row;
  performance_window_show(app);
}

static void do_properties(App *app, GtkWidget *row)
{
  (void)row;
  DocTab *tab = loaded_tab(app);
  if (!tab)
    return;
  // No dialog opens here; a zero-filled REQ_METADATA request carrying the tab's doc_id is queued
  // for the worker.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_METADATA;
  req->doc_id = tab->doc.doc_id;
  queue_request(app->request_queue, req);
}

static void do_pdf_source(App *app, GtkWidget *row)
{
  (void)row;
  source_editor_request(app);
}

static void do_optimize(App *app, GtkWidget *row)
{
  (void)row;
  optimize_dialog_show(app, loaded_tab(app));
}

static void do_shortcuts(App *app, GtkWidget *row)
{
  (void)row;
  shortcuts_window_show(app);
}

static void do_about(App *app, GtkWidget *row)
{
  (void)row;
  about_dialog_show(app);
}

// Without a current tab both marks are cleared; items not yet stored by main_menu_new are skipped.
void main_menu_update_checks(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (app->actions.continuous_item)
    menu_check_item_set(app->actions.continuous_item, tab && tab->layout.continuous);
  if (app->actions.dual_item)
    menu_check_item_set(app->actions.dual_item, tab && tab->layout.dual_page);
}

// Runs on every show, because the current tab may have changed since the menu was last open.
static void on_main_menu_show(GtkWidget *popover, gpointer app)
{
  (void)popover;
  main_menu_update_checks((App *)app);
}

GtkWidget *main_menu_new(App *app)
{
  GtkWidget *button = gtk_menu_button_new();
  menu_button_set_icon(GTK_MENU_BUTTON(button), "ui-menu-hamburger");
  menu_button_make_flat(GTK_MENU_BUTTON(button));
  menu_button_set_name(GTK_MENU_BUTTON(button), _("Menu"));

  GtkWidget *page = menu_page_new();
  // Print and Fullscreen sit side by side in a linked box with 8 px side margins.
  GtkWidget *window_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(window_row, "linked");
  gtk_widget_set_margin_start(window_row, 8);
  gtk_widget_set_margin_end(window_row, 8);
  // Stored in app->print, where the rest of the app can reach it.
  app->print.print_button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(app->print.print_button), symbolic_image_new("menu-print"));
  gtk_widget_set_tooltip_text(app->print.print_button, _("Print"));
  gtk_widget_set_hexpand(app->print.print_button, TRUE);
  g_signal_connect(app->print.print_button, "clicked", G_CALLBACK(on_print_clicked), app);
  gtk_box_append(GTK_BOX(window_row), app->print.print_button);
  GtkWidget *fullscreen = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(fullscreen), symbolic_image_new("menu-fullscreen"));
  gtk_widget_set_tooltip_text(fullscreen, _("Fullscreen"));
  gtk_widget_set_hexpand(fullscreen, TRUE);
  g_signal_connect(fullscreen, "clicked", G_CALLBACK(on_fullscreen_clicked), app);
  gtk_box_append(GTK_BOX(window_row), fullscreen);
  gtk_box_append(GTK_BOX(page), window_row);
  add_separator(page);
  app->actions.move_window_item = add_row(app, page, popover_item_new_plain("menu-move-window", _("Move to New Window")),
                                  do_move_to_new_window, TRUE);
  add_separator(page);
  app->actions.open_folder_item = add_row(app, page, popover_item_new_plain("menu-open-folder", _("Open Containing Folder")),
                                  do_open_folder, TRUE);
  app->actions.continuous_item = add_row(app, page, popover_check_item_new("menu-continuous-mode", _("Continuous Mode")),
                                 do_toggle_continuous, FALSE);
  app->actions.dual_item = add_row(app, page, popover_check_item_new("menu-dual-mode", _("Dual")), do_toggle_dual, FALSE);
  add_separator(page);
  app->actions.rotate_left_item = add_row(app, page, popover_item_new_plain("menu-rotate-left", _("Rotate Left")),
                                  do_rotate_left, TRUE);
  app->actions.rotate_right_item = add_row(app, page, popover_item_new_plain("menu-rotate-right", _("Rotate Right")),
                                   do_rotate_right, TRUE);
  add_separator(page);
  app->actions.properties_item = add_row(app, page, popover_item_new_plain("menu-properties", _("Document Properties")),
                                 do_properties, TRUE);
  app->actions.pdf_source_item = add_row(app, page, popover_item_new_plain("menu-pdf-source", _("Open PDF Source")),
                                 do_pdf_source, TRUE);
  app->actions.optimize_item = add_row(app, page, popover_item_new_plain("menu-optimize", _("Optimize PDF")),
                               do_optimize, TRUE);
  add_separator(page);
  add_row(app, page, popover_item_new_plain("menu-settings", _("Settings")), do_settings, TRUE);
  add_row(app, page, popover_item_new_plain("menu-performance", _("Performance...")), do_performance, TRUE);
  add_row(app, page, popover_item_new_plain("menu-shortcuts", _("Keyboard Shortcuts")), do_shortcuts, TRUE);
  add_row(app, page, popover_item_new_plain("menu-about", _("About Larkspindle")), do_about, TRUE);
  // Lists the same pointers that were stored above; any new row that needs a document must be
  // added here too, or it starts enabled.
  GtkWidget *needs_document[] = { app->print.print_button, app->actions.move_window_item, app->actions.open_folder_item,
                                  app->actions.continuous_item, app->actions.dual_item, app->actions.rotate_left_item,
                                  app->actions.rotate_right_item, app->actions.properties_item, app->actions.pdf_source_item,
                                  app->actions.optimize_item };
  for (GtkWidget *row : needs_document)
    gtk_widget_set_sensitive(row, FALSE);

  GtkWidget *popover = gtk_popover_new();
  gtk_popover_set_child(GTK_POPOVER(popover), page);
  // Refreshes the check marks each time the popover is shown.
  g_signal_connect(popover, "show", G_CALLBACK(on_main_menu_show), app);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  return button;
}
