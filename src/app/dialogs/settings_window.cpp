/*
 * Builds the settings window's three pages and ties each control to a field of app->settings: a
 * drop-down or switch handler writes the field, runs any follow-up, then saves the settings file
 * at once. settings_ui holds the widgets that other handlers touch, plus a guard that makes
 * handlers ignore changes the program makes itself; settings_window_build fills it and
 * on_settings_destroy zeroes it. Questions asked in the window carry window_serial, so an answer
 * that arrives after that window closed changes no control. Restore Defaults rebuilds the whole
 * content, and Restart Now stores the open paths and quits.
 */
#include "app/dialogs/settings_window.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/window/drop_down.h"
#include "app/dialogs/settings_rows.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "app/window/repaint_box.h"
#include "app/window/theme.h"
#include "view/canvas_background.h"
#include "view/page_layout.h"

// Shared with the Appearance page; every pointer is NULL while no window exists, because
// on_settings_destroy zeroes the whole struct.
SettingsUi settings_ui;

// Which window a pending question was asked in: answers for a window that
// went meanwhile touch no control.
static guint window_serial;

/* ---- rows and controls ---- */

// Rows come and go (the restart row) and push the rows below them: the page
// repaints all of itself.
GtkWidget *settings_page_add(GtkWidget *stack, const char *name, const char *title)
{
  GtkWidget *page = repaint_box_new(12);
  gtk_widget_set_margin_start(page, 16);
  gtk_widget_set_margin_end(page, 16);
  gtk_widget_set_margin_top(page, 16);
  gtk_widget_set_margin_bottom(page, 16);
  // The scroller goes into the stack, but the box is returned, so callers append rows to the box.
  // The box scrolls only vertically, which lets wrapped labels follow the window's width.
  GtkWidget *scroller = gtk_scrolled_window_new();
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), page);
  gtk_stack_add_titled(GTK_STACK(stack), scroller, name, title);
  return page;
}

// A left-aligned label styled by the "heading" CSS class; the top margin adds space above each
// section.
void settings_heading_add(GtkWidget *page, const char *text)
{
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_add_css_class(label, "heading");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_margin_top(label, 8);
  gtk_box_append(GTK_BOX(page), label);
}

GtkWidget *settings_row_add(GtkWidget *page, const char *title, const char *description,
                            GtkWidget *control)
{
  // The returned row is the outer box, so hiding or greying it (as is done to the restart and link
  // rows) affects the title, the description and the control together. The text column expands and
  // pushes the control to the right edge.
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  GtkWidget *text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
  GtkWidget *label = gtk_label_new(title);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_append(GTK_BOX(text), label);
  // Screen readers name the control by its row: a button keeps the words it
  // shows and is described by the row, any other control takes the title.
  if (GTK_IS_BUTTON(control))
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, label, NULL, -1);
  else
    gtk_accessible_update_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, NULL, -1);
  // Without a description the row holds only the title, and a non-button control gets no
  // described-by relation.
  if (description) {
    GtkWidget *detail = gtk_label_new(description);
    gtk_widget_add_css_class(detail, "dim-label");
    gtk_label_set_wrap(GTK_LABEL(detail), TRUE);
    gtk_label_set_xalign(GTK_LABEL(detail), 0.0f);
    gtk_box_append(GTK_BOX(text), detail);
    if (!GTK_IS_BUTTON(control))
      gtk_accessible_update_relation(GTK_ACCESSIBLE(control), GTK_ACCESSIBLE_RELATION_DESCRIBED_BY, detail, NULL,
                                     -1);
  }
  gtk_box_append(GTK_BOX(row), text);
  gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
  gtk_box_append(GTK_BOX(row), control);
  gtk_box_append(GTK_BOX(page), row);
  return row;
}

static void on_dropdown_selected(GObject *dropdown, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  // Ignored while guard is set, so selections made while the window is built or rebuilt are not
  // written back. An index of 3 or more, including GTK's no-selection value, is applied as 0. No
  // drop-down here has more than three items, so every real choice passes through unchanged.
  if (settings_ui.guard)
    return;
  guint index = gtk_drop_down_get_selected(GTK_DROP_DOWN(dropdown));
  SettingsApply apply = (SettingsApply)data;
  apply(settings_ui.app, index >= 3 ? 0 : (int)index);
  settings_save(&settings_ui.app->settings);
}

GtkWidget *settings_dropdown_new(const char *const *items, int selected, SettingsApply apply)
{
  GtkWidget *dropdown = drop_down_new(items, (guint)selected);
  // The apply callback travels as the signal's user data, so this one handler serves every
  // drop-down.
  g_signal_connect(dropdown, "notify::selected", G_CALLBACK(on_dropdown_selected), (gpointer)apply);
  return dropdown;
}

static void link_rows_refresh(App *app);

// The setting a switch turns on and off, and what follows a change.
typedef struct SwitchSetting {
  // Points into app->settings; the switch writes 1 or 0 here.
  guint32 *field;
  SettingsAfter after;
} SwitchSetting;

static void on_switch_active(GObject *sw, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  // Guarded like the drop-downs. The link rows are refreshed after every switch because some of
  // these switches decide whether those rows are sensitive; then `after` runs and the settings are
  // saved.
  if (settings_ui.guard)
    return;
  SwitchSetting *setting = (SwitchSetting *)data;
  *setting->field = gtk_switch_get_active(GTK_SWITCH(sw)) ? 1 : 0;
  link_rows_refresh(settings_ui.app);
  if (setting->after)
    setting->after(settings_ui.app);
  settings_save(&settings_ui.app->settings);
}

GtkWidget *settings_switch_row_add(GtkWidget *page, const char *title, const char *description,
                                   guint32 *field, SettingsAfter after)
{
  GtkWidget *sw = gtk_switch_new();
  // The initial state is set before the handler is connected, so building the row saves nothing.
  gtk_switch_set_active(GTK_SWITCH(sw), *field != 0);
  // One SwitchSetting per switch. g_free is the closure's destroy notify, so it is freed when the
  // handler goes with the switch.
  SwitchSetting *setting = g_new(SwitchSetting, 1);
  *setting = SwitchSetting{field, after};
  g_signal_connect_data(sw, "notify::active", G_CALLBACK(on_switch_active), setting,
                        (GClosureNotify)G_CALLBACK(g_free), (GConnectFlags)0);
  return settings_row_add(page, title, description, sw);
}

void settings_redraw_canvases(App *app)
{
  // The condition is checked on each pass: with no main window or no tab array, nothing is
  // redrawn.
  for (guint i = 0; app->window.main_window && app->tabs && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    tab_canvas_redraw(&tab->widgets);
  }
}

/* ---- General ---- */

static void restart_row_refresh(App *app)
{
  // The row shows only while the chosen language differs from the one the process started with.
  // Example: starting with "it" and choosing English stores "en", which shows the row; choosing
  // Italiano again hides it.
  if (settings_ui.restart_row)
    gtk_widget_set_visible(settings_ui.restart_row,
                           strcmp(app->settings.language, app->launch.startup_language) != 0);
}

static void apply_language(App *app, int index)
{
  // Indexed by drop-down position, in the same order as the items in general_page_add;
  // on_dropdown_selected keeps the index within 0 to 2. g_strlcpy truncates the copy to the
  // field's size.
  static const char *const codes[] = { "", "it", "en" };
  g_strlcpy(app->settings.language, codes[index], sizeof app->settings.language);
  restart_row_refresh(app);
}

static void apply_open_zoom(App *app, int index)
{
  // Stores the drop-down position 0 to 2 directly.
  app->settings.open_zoom = index;
}

static void apply_page_layout(App *app, int index)
{
  // The first item (Continuous) stores 1, the second stores 0.
  app->settings.open_continuous = index == 0;
}

static void on_restart_clicked(GtkButton *button, gpointer app)
{
  settings_restart_now(button, (App *)app);
}

static void general_page_add(App *app, GtkWidget *stack)
{
  Settings *s = &app->settings;
  GtkWidget *page = settings_page_add(stack, "general", _("General"));

  const char *languages[] = { _("System default"), "Italiano", "English", NULL };
  // Maps the stored code back to a position: "it" gives 1, "en" gives 2, and any other value gives
  // 0.
  int language = strcmp(s->language, "it") == 0 ? 1 : strcmp(s->language, "en") == 0 ? 2 : 0;
  settings_row_add(page, _("Language"), NULL,
                   settings_dropdown_new(languages, language, apply_language));
  GtkWidget *restart = gtk_button_new_with_label(_("Restart Now"));
  gtk_widget_add_css_class(restart, "suggested-action");
  g_signal_connect(restart, "clicked", G_CALLBACK(on_restart_clicked), app);
  // Kept in settings_ui so restart_row_refresh can show or hide it; the call below sets its first
  // state from the current language.
  settings_ui.restart_row = settings_row_add(page, _("The new language applies after a restart."),
                                             _("Open documents reopen where you are now."), restart);
  restart_row_refresh(app);

  settings_heading_add(page, _("Opening documents"));
  const char *zooms[] = { _("Fit width"), _("Fit page"), "100%", NULL };
  settings_row_add(page, _("Zoom"), _("Documents you have already opened reopen where you left them."),
                   settings_dropdown_new(zooms, CLAMP(s->open_zoom, 0, 2), apply_open_zoom));
  const char *layouts[] = { _("Continuous"), _("Single page"), NULL };
  settings_row_add(page, _("Page layout"), NULL,
                   settings_dropdown_new(layouts, s->open_continuous ? 0 : 1, apply_page_layout));

  settings_heading_add(page, _("Saving and memory"));
  settings_switch_row_add(page, _("Rewrite the file if saving fails"),
                          _("When a file can't be updated in place, a full copy replaces it. If that "
                            "fails too, you are asked where to save."),
                          &s->safe_rewrite_on_save_failure, NULL);
  settings_switch_row_add(page, _("Save memory on long documents"),
                          _("Frees pages you have scrolled past. Uses far less memory; going back "
                            "renders them again."),
                          &s->low_memory_mode, NULL);
}

/* ---- Security ---- */

static void link_rows_refresh(App *app)
{
  const Settings *s = &app->settings;
  // Example: with other documents and linked files both off, the system-program and new-window
  // rows are greyed, while the confirm row stays active as long as web addresses are allowed.
  gboolean opens_documents = s->link_allow_remote_goto || s->link_allow_launch;
  if (settings_ui.system_handler_row)
    gtk_widget_set_sensitive(settings_ui.system_handler_row, opens_documents);
  if (settings_ui.new_window_row)
    gtk_widget_set_sensitive(settings_ui.new_window_row, opens_documents);
  if (settings_ui.confirm_row)
    gtk_widget_set_sensitive(settings_ui.confirm_row, opens_documents || s->link_allow_uri);
}

typedef struct HistoryAnswer {
  App *app;
  guint window;                    // the serial of the window asked over
} HistoryAnswer;

static gboolean window_still_open(guint serial)
{
  // The window must exist and be the same one the question was asked over. A window closed and
  // then reopened has a larger serial, so an answer carrying serial 1 does nothing to the controls
  // of window 2.
  return settings_ui.window && serial == window_serial;
}

static gboolean answered_in_same_window(HistoryAnswer *answer)
{
  return window_still_open(answer->window);
}

static void on_turn_off_answer(GObject *source, GAsyncResult *result, gpointer data)
{
  HistoryAnswer *answer = (HistoryAnswer *)data;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, NULL);
  App *app = answer->app;
  // Button 1 is "Turn off". The field and the history are cleared even if the window has gone
  // meanwhile; only the controls are guarded. On any other answer the switch is put back on under
  // guard, so on_history_switch does not run again.
  if (button == 1) {
    app->settings.remember_documents = 0;
    history_clear_and_free();
    if (answered_in_same_window(answer) && settings_ui.history_delete)
      gtk_widget_set_sensitive(settings_ui.history_delete, FALSE);
    settings_save(&app->settings);
  } else if (answered_in_same_window(answer) && settings_ui.history_switch) {
    settings_ui.guard = 1;
    gtk_switch_set_active(GTK_SWITCH(settings_ui.history_switch), TRUE);
    settings_ui.guard = 0;
  }
  g_free(answer);
}

static HistoryAnswer *history_answer_new(App *app)
{
  // Captures the serial current when the question is asked; the answer callback frees it.
  HistoryAnswer *answer = g_new0(HistoryAnswer, 1);
  answer->app = app;
  answer->window = window_serial;
  return answer;
}

static void on_history_switch(GObject *sw, GParamSpec *pspec, gpointer data)
{
  (void)pspec;
  App *app = (App *)data;
  if (settings_ui.guard)
    return;
  // Turning on needs no confirmation: the history is loaded, and the Delete button is re-enabled
  // with its label restored, since it may read "Deleted". Turning off only asks; the switch stays
  // off until on_turn_off_answer either confirms or restores it.
  if (gtk_switch_get_active(GTK_SWITCH(sw))) {
    app->settings.remember_documents = 1;
    history_load();
    gtk_button_set_label(GTK_BUTTON(settings_ui.history_delete), _("Delete..."));
    gtk_widget_set_sensitive(settings_ui.history_delete, TRUE);
    settings_save(&app->settings);
    return;
  }
  const char *buttons[] = { _("Cancel"), _("Turn off"), NULL };
  ask_question_over(GTK_WINDOW(settings_ui.window), _("Stop remembering documents?"),
                    _("The recent files and the saved position of every document are deleted now."),
                    buttons, 0, on_turn_off_answer, history_answer_new(app));
}

static void on_delete_answer(GObject *source, GAsyncResult *result, gpointer data)
{
  HistoryAnswer *answer = (HistoryAnswer *)data;
  // On Delete (button 1) the history is cleared. The button then reads "Deleted" and stays greyed
  // until the history switch is turned on again.
  if (gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, NULL) == 1) {
    history_clear();
    if (answered_in_same_window(answer) && settings_ui.history_delete) {
      gtk_button_set_label(GTK_BUTTON(settings_ui.history_delete), _("Deleted"));
      gtk_widget_set_sensitive(settings_ui.history_delete, FALSE);
    }
  }
  g_free(answer);
}

static void on_delete_history(GtkButton *button, gpointer app)
{
  (void)button;
  const char *buttons[] = { _("Cancel"), _("Delete"), NULL };
  ask_question_over(GTK_WINDOW(settings_ui.window), _("Delete the document history?"),
                    _("Clears the recent files and the saved position of every document. The "
                      "documents themselves are not touched."),
                    buttons, 0, on_delete_answer, history_answer_new((App *)app));
}

static void security_page_add(App *app, GtkWidget *stack)
{
  Settings *s = &app->settings;
  GtkWidget *page = settings_page_add(stack, "security", _("Security"));
  settings_switch_row_add(page, _("Protected Mode"),
                          _("New documents open with links, form fields and annotations inactive, so "
                            "nothing opens by accident. Turn it off for one document from the bar "
                            "above it."),
                          &s->protected_mode_default, NULL);
  settings_switch_row_add(page, _("Undercover"),
                          _("New documents open blurred and darkened except around the pointer, so "
                            "people nearby can't read them. Turn it off for one document from the "
                            "Protect bar."),
                          &s->undercover_default, NULL);
  settings_switch_row_add(page, _("Run JavaScript in forms"),
                          _("Lets form fields calculate totals and check or format values. Scripts "
                            "can only read and write fields of the same document."),
                          &s->js_forms_enabled, NULL);
  settings_switch_row_add(page, _("Check digital signatures"),
                          _("When a PDF is opened, checks that signed content is unchanged and who "
                            "signed it. Signers are trusted only if their certificate is in the "
                            "trusted certificates folder. The app never goes online: revocation is "
                            "checked only with the evidence the document carries."),
                          &s->verify_signatures_on_open, NULL);

  settings_heading_add(page, _("Links"));
  settings_switch_row_add(page, _("Follow links within the document"),
                          _("Table of contents, cross-references, notes."), &s->link_allow_internal,
                          NULL);
  settings_switch_row_add(page, _("Open other documents"),
                          _("In a new tab, at the page the link points to."),
                          &s->link_allow_remote_goto, NULL);
  settings_switch_row_add(page, _("Open linked files"),
                          _("Only formats this app can display. Programs and scripts are never run."),
                          &s->link_allow_launch, NULL);
  // Kept in settings_ui so link_rows_refresh can grey these rows; the refresh after the last link
  // row sets their first state.
  settings_ui.system_handler_row =
      settings_switch_row_add(page, _("Open other formats with the system's program"),
                              _("Spreadsheets, archives and other files this app can't display."),
                              &s->link_allow_system_handler, NULL);
  settings_ui.new_window_row =
      settings_switch_row_add(page, _("Let links open a new window"),
                              _("Otherwise the document opens in a new tab."),
                              &s->link_allow_new_window, NULL);
  settings_switch_row_add(page, _("Open web and email addresses"),
                          _("In the default browser or mail app."), &s->link_allow_uri, NULL);
  settings_ui.confirm_row =
      settings_switch_row_add(page, _("Ask before opening anything outside the document"),
                              _("Shows the file or address and waits for your OK."),
                              &s->link_confirm_always, NULL);
  link_rows_refresh(app);

  settings_heading_add(page, _("History"));
  // This switch has its own handler instead of settings_switch_row_add, because turning it off
  // waits for a confirmation.
  settings_ui.history_switch = gtk_switch_new();
  gtk_switch_set_active(GTK_SWITCH(settings_ui.history_switch), s->remember_documents != 0);
  g_signal_connect(settings_ui.history_switch, "notify::active", G_CALLBACK(on_history_switch), app);
  settings_row_add(page, _("Remember opened documents"),
                   _("Recent files and where you left off in each one, kept only on this computer."),
                   settings_ui.history_switch);
  settings_ui.history_delete = gtk_button_new_with_label(_("Delete..."));
  gtk_widget_add_css_class(settings_ui.history_delete, "destructive-action");
  // The Delete button is active only while documents are remembered.
  gtk_widget_set_sensitive(settings_ui.history_delete, s->remember_documents != 0);
  g_signal_connect(settings_ui.history_delete, "clicked", G_CALLBACK(on_delete_history), app);
  settings_row_add(page, _("Delete the document history"), NULL, settings_ui.history_delete);
}

/* ---- Restore Defaults ---- */

static void on_restore_answer(GObject *source, GAsyncResult *result, gpointer data)
{
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, NULL);
  // Only button 1 (Restore) acts, and only for the window the question was asked over, since the
  // rebuild below uses settings_ui's window and stack.
  if (button != 1 || !window_still_open(GPOINTER_TO_UINT(data)))
    return;
  App *app = settings_ui.app;
  // Read before settings_defaults overwrites the field, so the history is loaded again when
  // remembering was off until now.
  gboolean history_was_off = !app->settings.remember_documents;
  settings_defaults(&app->settings);
  if (history_was_off)
    history_load();
  settings_save(&app->settings);
  // After the defaults are saved, the theme, the document canvases and their backgrounds are
  // updated so the change shows at once.
  theme_apply(app->settings.theme);
  settings_redraw_canvases(app);
  canvas_bg_drop_image(app);
  canvas_bg_redraw_all(app);

  // Copied because the name belongs to the old stack, which the new content replaces.
  // settings_window_build points settings_ui.stack at the new stack, where the same page is then
  // shown without a transition.
  char *page = g_strdup(gtk_stack_get_visible_child_name(GTK_STACK(settings_ui.stack)));
  gtk_window_set_child(GTK_WINDOW(settings_ui.window), settings_window_build(app));
  if (page)
    gtk_stack_set_visible_child_full(GTK_STACK(settings_ui.stack), page, GTK_STACK_TRANSITION_TYPE_NONE);
  g_free(page);
}

static void on_restore_clicked(GtkButton *button, gpointer data)
{
  (void)button;
  (void)data;
  const char *buttons[] = { _("Cancel"), _("Restore"), NULL };
  // The serial travels as the user data itself, so nothing needs freeing when the answer is
  // ignored.
  ask_question_over(GTK_WINDOW(settings_ui.window), _("Restore the default settings?"),
                    _("Every setting goes back to its initial value. The document history is kept."),
                    buttons, 0, on_restore_answer, GUINT_TO_POINTER(window_serial));
}

/* ---- the window ---- */

GtkWidget *settings_window_build(App *app)
{
  settings_ui.app = app;
  // The guard stays set while the pages are built, so guarded handlers ignore any notify the
  // controls send meanwhile; it is cleared just before the content is returned.
  settings_ui.guard = 1;
  GtkWidget *stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_CROSSFADE);
  gtk_widget_set_hexpand(stack, TRUE);
  gtk_widget_set_vexpand(stack, TRUE);
  settings_ui.stack = stack;
  general_page_add(app, stack);
  settings_appearance_page_add(app, stack);
  security_page_add(app, stack);

  GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The sidebar column is at least 170 pixels wide, with the Restore button below the page list.
  gtk_widget_set_size_request(column, 170, -1);
  GtkWidget *sidebar = gtk_stack_sidebar_new();
  gtk_stack_sidebar_set_stack(GTK_STACK_SIDEBAR(sidebar), GTK_STACK(stack));
  gtk_widget_set_vexpand(sidebar, TRUE);
  gtk_box_append(GTK_BOX(column), sidebar);
  GtkWidget *restore = gtk_button_new_with_label(_("Restore Defaults"));
  gtk_widget_set_margin_start(restore, 8);
  gtk_widget_set_margin_end(restore, 8);
  gtk_widget_set_margin_top(restore, 8);
  gtk_widget_set_margin_bottom(restore, 8);
  g_signal_connect(restore, "clicked", G_CALLBACK(on_restore_clicked), NULL);
  gtk_box_append(GTK_BOX(column), restore);

  GtkWidget *content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_append(GTK_BOX(content), column);
  gtk_box_append(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
  gtk_box_append(GTK_BOX(content), stack);
  settings_ui.guard = 0;
  return content;
}

static void on_settings_destroy(GtkWidget *window, gpointer data)
{
  (void)window;
  (void)data;
  // Zeroing drops every widget pointer and the guard. The next settings_window_show then builds a
  // new window, and late answers find no window.
  memset(&settings_ui, 0, sizeof settings_ui);
}

void settings_window_show(App *app)
{
  // One window at a time: while settings_ui.window is set, it is only presented again. Each new
  // window raises window_serial, which makes questions from earlier windows stale.
  if (!settings_ui.window) {
    GtkWidget *window = gtk_window_new();
    settings_ui.window = window;
    window_serial++;
    gtk_window_set_title(GTK_WINDOW(window), _("Settings"));
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(app->window.main_window));
    // Destroyed together with the main window, which also runs on_settings_destroy.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(window), 660, 520);
    dialog_install_header(GTK_WINDOW(window), TRUE);
    gtk_window_set_child(GTK_WINDOW(window), settings_window_build(app));
    g_signal_connect(window, "destroy", G_CALLBACK(on_settings_destroy), NULL);
  }
  gtk_window_present(GTK_WINDOW(settings_ui.window));
}

/* ---- Restart Now ---- */

// The names of the tabs holding unsaved changes, one a line, or NULL when
// none does; `first` gets the first such tab.
static char *unsaved_tab_names(App *app, DocTab **first)
{
  // Example: tabs a.pdf (unsaved), b.pdf (saved) and c.pdf (unsaved) give "a.pdf\nc.pdf", with
  // first pointing at a.pdf.
  GString *names = NULL;
  *first = NULL;
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (!doc_tab_has_unsaved_changes(tab))
      continue;
    if (!*first) {
      *first = tab;
      names = g_string_new(NULL);
    } else {
      g_string_append_c(names, '\n');
    }
    g_autofree char *base = g_path_get_basename(tab->doc.path ? tab->doc.path : "");
    g_string_append(names, base);
  }
  return names ? g_string_free(names, FALSE) : NULL;
}

void settings_restart_now(GtkButton *button, App *app)
{
  (void)button;
  DocTab *first = NULL;
  g_autofree char *names = unsaved_tab_names(app, &first);
  if (names) {
    // The user sees which documents hold the restart, the first of them in front.
    tab_switch_to(app, first);
    GtkAlertDialog *alert = gtk_alert_dialog_new("%s", _("Some documents have unsaved changes"));
    g_autofree char *detail = g_strdup_printf("%s\n\n%s", names, _("Save or close them, then restart."));
    gtk_alert_dialog_set_detail(alert, detail);
    // The alert goes over the settings window when it exists, otherwise over the main window.
    GtkWidget *parent = settings_ui.window ? settings_ui.window : app->window.main_window;
    gtk_alert_dialog_show(alert, GTK_WINDOW(parent));
    g_object_unref(alert);
    return;
  }
  // Only tabs with a path are kept. The array is NULL-terminated and replaces any earlier
  // respawn_argv before the application quits.
  GPtrArray *paths = g_ptr_array_new();
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (tab->doc.path)
      g_ptr_array_add(paths, g_strdup(tab->doc.path));
  }
  g_ptr_array_add(paths, NULL);
  g_strfreev(app->launch.respawn_argv);
  app->launch.respawn_argv = (char **)g_ptr_array_free(paths, FALSE);
  g_application_quit(g_application_get_default());
}
