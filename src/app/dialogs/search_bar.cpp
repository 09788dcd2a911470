/*
 * Keeps the search bar in step with the current tab's search and turns the bar's input into calls
 * on that tab. search_mode_refresh copies the tab's text and options into the entry and toggles,
 * with search_guard set so the toggles' signals do not feed back. search_status_update writes the
 * counter label and, through announce, tells a screen reader the finished result. Enter, the arrow
 * buttons and the entry's match keys start or step the tab's search, and an option toggle changes
 * the option and restarts the same text. search_entry_doc_id and search_entry_text record which
 * tab and text the entry last showed.
 */
#include "app/dialogs/search_bar.h"

#include <glib/gi18n.h>
#include <string.h>

#include "app/tabs/tab_document.h"
#include "app/result_dispatch.h"
#include "app/window/tool_modes.h"
#include "app/tabs/tab_accessors.h"

/* ---- the status label ---- */

// A screen reader hears the result once the search is done, and each hit
// stepped to then; the counts that arrive while it runs would drown it out.
static void announce(App *app, const TabSearch *search, const char *text)
{
  // An empty label forgets the last announcement, so the same result is announced again after the
  // next search.
  if (!*text)
    app->search.search_announced[0] = 0;
  // Nothing is heard while the search still runs, and a refresh that repeats the text last
  // announced (say "3 / 12" twice in a row) is heard once.
  if (!*text || !tab_search_done(search) || strcmp(text, app->search.search_announced) == 0)
    return;
  g_strlcpy(app->search.search_announced, text, sizeof app->search.search_announced);
  gtk_accessible_announce(GTK_ACCESSIBLE(app->search.search_entry), text, GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
}

void search_status_update(App *app, DocTab *tab)
{
  if (!app->search.search_status_label)
    return;
  char text[64] = "";
  const TabSearch *search = tab_search_of(tab);
  int total = tab_search_total(search);
  int page = tab_search_current_page(search);
  if (!tab_search_text(search)) {
    // No search: the label stays empty.
  } else if (total == 0) {
    g_snprintf(text, sizeof text, "%s", tab_search_done(search) ? _("no results") : _("searching..."));
  } else if (page < 0) {
    g_snprintf(text, sizeof text, _("%d results"), total);
  } else {
    // Counts every hit on the pages before the current one plus the 0-based index on this page.
    // With 2 and 5 hits on pages 0 and 1 and index 2 current on page 2, the ordinal is 1 + 2 + 2 +
    // 5 = 10.
    int ordinal = 1 + tab_search_current_index(search);
    for (int i = 0; i < page; i++)
      ordinal += tab_page_hit_count(tab, i);
    g_snprintf(text, sizeof text, "%d / %d%s", ordinal, total, tab_search_done(search) ? "" : "...");
  }
  gtk_label_set_text(GTK_LABEL(app->search.search_status_label), text);
  announce(app, search, text);
}

void search_status_refresh(App *app)
{
  if (app)
    search_status_update(app, app_current_tab(app));
}

// The loading label is hidden only when no document is loading, which a negative loading_doc_id
// marks.
static void hide_idle_loading_label(App *app)
{
  if (app->loading.loading_doc_id < 0)
    loading_label_hide(app);
}

/* ---- the search row of the mode table ---- */

gboolean search_mode_can_enter(App *app, DocTab *tab)
{
  (void)app;
  return tab_can_search(tab);
}

static void set_toggle(GtkWidget *toggle, gboolean on)
{
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on);
}

// Remembers which tab and search the entry shows.
static void entry_shows_search_of(App *app, DocTab *tab)
{
  // -1 stands for no tab. A missing search text is stored as "", so it compares equal to the ""
  // that search_mode_refresh uses for the same case.
  app->search.search_entry_doc_id = tab ? tab_document_of(tab)->doc_id : -1;
  g_free(app->search.search_entry_text);
  const char *text = tab_search_text(tab_search_of(tab));
  app->search.search_entry_text = g_strdup(text ? text : "");
}

void search_mode_refresh(App *app)
{
  if (!app->search.search_entry)
    return;
  DocTab *tab = app_current_tab(app);
  const TabSearch *search = tab_search_of(tab);
  const char *text = tab_search_text(search) ? tab_search_text(search) : "";
  // The entry follows the tab and its search; any other refresh (another
  // tab loading) leaves what the user is typing alone.
  if ((tab ? tab_document_of(tab)->doc_id : -1) != app->search.search_entry_doc_id ||
      g_strcmp0(text, app->search.search_entry_text) != 0) {
    // Only a real change, so the cursor stays put.
    if (strcmp(gtk_editable_get_text(GTK_EDITABLE(app->search.search_entry)), text) != 0)
      gtk_editable_set_text(GTK_EDITABLE(app->search.search_entry), text);
    // Once recorded, later refreshes for the same tab and text leave the entry untouched.
    entry_shows_search_of(app, tab);
  }
  gtk_widget_set_sensitive(app->search.search_entry, tab_can_search(tab));

  // While the guard is set, on_option_toggled ignores the toggled signals that these set_active
  // calls raise, so mirroring the tab never restarts its search.
  app->search.search_guard = 1;
  set_toggle(app->search.search_case_toggle, tab_search_case_sensitive(search));
  set_toggle(app->search.search_word_toggle, tab_search_whole_word(search));
  set_toggle(app->search.search_regex_toggle, tab_search_regex(search));
  set_toggle(app->search.search_notes_toggle, tab_search_in_notes(search));
  set_toggle(app->search.search_forms_toggle, tab_search_in_forms(search));
  // A regular expression says itself what case and word bounds it wants.
  gboolean plain = !tab_search_regex(search);
  gtk_widget_set_sensitive(app->search.search_case_toggle, plain);
  gtk_widget_set_sensitive(app->search.search_word_toggle, plain);
  // The forms option shows only for a tab that has forms.
  gtk_widget_set_visible(app->search.search_forms_toggle, tab_has_forms(tab));
  app->search.search_guard = 0;

  search_status_update(app, tab);
  hide_idle_loading_label(app);
}

void search_mode_enter(App *app)
{
  if (app->search.search_entry)
    gtk_widget_grab_focus(app->search.search_entry);
}

// Clears the tab's search, then updates the label, which becomes empty and so also resets the
// announcement.
void search_mode_leave(App *app)
{
  DocTab *tab = app_current_tab(app);
  tab_search_clear_safe(tab);
  search_status_update(app, tab);
  hide_idle_loading_label(app);
}

void search_open(App *app)
{
  tool_mode_enter(app, TOOL_MODE_SEARCH);
}

/* ---- input ---- */

static void on_entry_activate(GtkSearchEntry *entry, gpointer data)
{
  App *app = (App *)data;
  const char *text = gtk_editable_get_text(GTK_EDITABLE(entry));
  // Enter on an empty entry does nothing.
  if (!*text)
    return;
  DocTab *tab = app_current_tab(app);
  // New text starts a search and is recorded as shown; the same text again steps to the next hit,
  // so repeated Enter walks through the hits.
  if (g_strcmp0(text, tab_search_text(tab_search_of(tab))) != 0) {
    tab_search_start_safe(tab, text);
    entry_shows_search_of(app, tab);
  } else {
    tab_search_step_safe(tab, +1);
  }
  search_status_update(app, tab);
}

static void on_leave_search(GtkWidget *widget, gpointer app)
{
  (void)widget;
  tool_mode_leave((App *)app, TOOL_MODE_SEARCH);
}

// The arrow buttons and the entry's match signals all step the current tab's search by one, -1
// back and +1 forward.
static void step(App *app, int direction)
{
  tab_search_step_safe(app_current_tab(app), direction);
}

static void on_prev(GtkButton *button, gpointer app)
{
  (void)button;
  step((App *)app, -1);
}

static void on_next(GtkButton *button, gpointer app)
{
  (void)button;
  step((App *)app, +1);
}

// The entry takes Ctrl+G and Ctrl+Shift+G itself while it has the focus.
static void on_entry_next_match(GtkSearchEntry *entry, gpointer app)
{
  (void)entry;
  step((App *)app, +1);
}

static void on_entry_previous_match(GtkSearchEntry *entry, gpointer app)
{
  (void)entry;
  step((App *)app, -1);
}

// The same text again under the options now set.
static void restart_search(App *app, DocTab *tab)
{
  const char *current = tab_search_text(tab_search_of(tab));
  // With no search under way the new option only waits for the next search.
  if (!current)
    return;
  // The text is copied first, so the restart is given a string the tab does not hold.
  char *text = g_strdup(current);
  tab_search_start_safe(tab, text);
  g_free(text);
  search_status_update(app, tab);
}

static void on_option_toggled(GtkToggleButton *toggle, gpointer data)
{
  App *app = (App *)data;
  // Changes that search_mode_refresh makes itself are ignored.
  if (app->search.search_guard)
    return;
  DocTab *tab = app_current_tab(app);
  TabSearch *search = tab_search_of(tab);
  gboolean on = gtk_toggle_button_get_active(toggle);
  GtkWidget *widget = GTK_WIDGET(toggle);
  // The toggle is told apart by its widget; any widget not listed here is taken as the
  // regular-expression toggle.
  if (widget == app->search.search_case_toggle) {
    tab_set_search_case_sensitive(search, on);
  } else if (widget == app->search.search_word_toggle) {
    tab_set_search_whole_word(search, on);
  } else if (widget == app->search.search_notes_toggle) {
    tab_set_search_in_notes(search, on);
  } else if (widget == app->search.search_forms_toggle) {
    tab_set_search_in_forms(search, on);
  } else {
    tab_set_search_regex(search, on);
    search_mode_refresh(app);   // "Aa" and whole word follow the regular-expression option
  }
  // Every option change reruns the current text under the new options.
  restart_search(app, tab);
}

// Needs the bar's widgets to exist; each handler receives the App as its data.
void search_bar_connect(App *app)
{
  g_signal_connect(app->search.search_entry, "activate", G_CALLBACK(on_entry_activate), app);
  g_signal_connect(app->search.search_entry, "stop-search", G_CALLBACK(on_leave_search), app);
  g_signal_connect(app->search.search_entry, "next-match", G_CALLBACK(on_entry_next_match), app);
  g_signal_connect(app->search.search_entry, "previous-match", G_CALLBACK(on_entry_previous_match), app);
  g_signal_connect(app->search.search_close_button, "clicked", G_CALLBACK(on_leave_search), app);
  g_signal_connect(app->search.search_prev_button, "clicked", G_CALLBACK(on_prev), app);
  g_signal_connect(app->search.search_next_button, "clicked", G_CALLBACK(on_next), app);
  GtkWidget *options[] = { app->search.search_case_toggle, app->search.search_word_toggle, app->search.search_regex_toggle,
                           app->search.search_notes_toggle, app->search.search_forms_toggle };
  for (GtkWidget *toggle : options)
    g_signal_connect(toggle, "toggled", G_CALLBACK(on_option_toggled), app);
}
