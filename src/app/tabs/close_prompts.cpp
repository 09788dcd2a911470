/*
 * Asks before a tab or the whole window closes with unsaved changes, then carries out the answer.
 * Open field and note editors are committed first, so their text counts as an edit. Saving one tab
 * marks it CLOSE_AFTER_SAVE_TAB, and it closes only when tab_after_save reports success. Save all
 * marks each tab it saves CLOSE_AFTER_SAVE_WINDOW and counts them in saves_before_close, which
 * tab_after_save counts down. quit_after_saves chooses between quitting (2) and closing the window
 * (1).
 */
#include "app/tabs/close_prompts.h"

#include <glib/gi18n.h>

#include "annot/note_popup.h"
#include "app/start/new_window.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "view/field_editor.h"

// What a tab waits for before it goes: its own close, or the window's.
enum { CLOSE_AFTER_SAVE_TAB = 1, CLOSE_AFTER_SAVE_WINDOW = 2 };

// Sets close_confirmed so that prompt_unsaved_all returns FALSE from then on instead of asking
// again. Mode 2 quits the application; otherwise the main window is closed if it still exists. The
// mode is reset afterwards.
static void finish_window_close(App *app)
{
  app->closing.close_confirmed = 1;
  if (app->closing.quit_after_saves == 2)
    g_application_quit(g_application_get_default());
  else if (app->window.main_window)
    gtk_window_close(GTK_WINDOW(app->window.main_window));
  app->closing.quit_after_saves = 0;
}

// Both wait flags are cleared before acting, so a later save result for this tab finds nothing
// waiting.
void tab_after_save(App *app, DocTab *tab, gboolean ok)
{
  // A close asked for meanwhile goes before a move.
  gboolean move = tab->saving.move_after_save && !tab->saving.close_after_save;
  tab->saving.move_after_save = 0;
  if (move) {
    tab_move_after_save(app, tab, ok);
    return;
  }
  int waiting = tab->saving.close_after_save;
  tab->saving.close_after_save = 0;
  if (waiting == CLOSE_AFTER_SAVE_TAB) {
    // A failed save keeps the tab and its edits; the error is in the info bar.
    if (ok)
      tab_close_now(app, tab);
    return;
  }
  // A window wait whose quit mode is already 0, because an earlier save failed, is ignored.
  if (waiting != CLOSE_AFTER_SAVE_WINDOW || !app->closing.quit_after_saves)
    return;
  if (!ok) {
    // The window stays: nothing else is closed behind the user's back.
    app->closing.quit_after_saves = 0;
    app->closing.saves_before_close = 0;
    // Clearing every tab's flag means the results of saves still running no longer count toward
    // closing.
    for (guint i = 0; i < app->tabs->len; i++)
      ((DocTab *)g_ptr_array_index(app->tabs, i))->saving.close_after_save = 0;
    return;
  }
  // Each successful window save counts down. For example, three tabs saving start the count at 3,
  // and the third success reaches 0 and closes the window.
  if (--app->closing.saves_before_close <= 0)
    finish_window_close(app);
}

// Button indexes follow tab_close_with_prompt's array: 0 Cancel keeps the tab, 1 Don't save closes
// it, and 2 saves it.
static void on_close_answer(App *app, DocTab *tab, int button, gpointer data)
{
  (void)data;
  if (button == 2) {
    // If tab_save returns TRUE, tab_after_save does the close; otherwise the tab closes at once.
    if (tab_save(app, tab))
      tab->saving.close_after_save = CLOSE_AFTER_SAVE_TAB;
    else
      tab_close_now(app, tab);
  } else if (button == 1) {
    tab_close_now(app, tab);
  }
}

void tab_close_with_prompt(App *app, DocTab *tab)
{
  if (!tab)
    return;
  field_editor_close(tab, TRUE);
  // Text typed into an open note is an edit like the others.
  freetext_editor_commit(tab, TRUE);
  if (!doc_tab_has_unsaved_changes(tab)) {
    tab_close_now(app, tab);
    return;
  }
  char *base = g_path_get_basename(tab->doc.path);
  char message[512];
  g_snprintf(message, sizeof message, _("Save changes to \"%s\"?"), base);
  g_free(base);
  const char *buttons[] = { _("Cancel"), _("Don't save"), _("Save"), NULL };
  ask_about_tab(app, tab, message, tab->annots.watermark ? watermark_flatten_detail() : NULL, buttons, 2,
                on_close_answer, NULL);
}

typedef struct {
  App *app;
  gboolean quit;
} QuitPrompt;

// choose_finish gives -1 on error and 0 for Cancel, and both keep everything. The answer is also
// dropped if the app is already quitting or the window is gone.
static void on_unsaved_all_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  QuitPrompt *prompt = (QuitPrompt *)data;
  App *app = prompt->app;
  gboolean quit = prompt->quit;
  g_free(prompt);
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  if (app->closing.quitting || !app->window.main_window || button <= 0)
    return;
  // The count starts at 0 and only counts saves that were queued, so Don't save (1) closes at
  // once.
  app->closing.quit_after_saves = quit ? 2 : 1;
  app->closing.saves_before_close = 0;
  if (button == 2) {
    for (guint i = 0; i < app->tabs->len; i++) {
      DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
      if (doc_tab_has_unsaved_changes(tab) && tab_save(app, tab)) {
        tab->saving.close_after_save = CLOSE_AFTER_SAVE_WINDOW;
        app->closing.saves_before_close++;
      }
    }
  }
  // The window goes only once every save has reported success.
  if (app->closing.saves_before_close == 0)
    finish_window_close(app);
}

// Returns TRUE when closing must wait for a question or for earlier saves, and FALSE when nothing
// is unsaved or the close was already confirmed.
gboolean prompt_unsaved_all(App *app, gboolean quit)
{
  if (app->closing.close_confirmed || !app->tabs)
    return FALSE;
  GPtrArray *unsaved = g_ptr_array_new();
  gboolean watermark = FALSE;
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    field_editor_close(tab, TRUE);
    freetext_editor_commit(tab, TRUE);
    if (doc_tab_has_unsaved_changes(tab)) {
      g_ptr_array_add(unsaved, tab);
      watermark |= tab->annots.watermark != NULL;
    }
  }
  if (unsaved->len == 0) {
    g_ptr_array_free(unsaved, TRUE);
    return FALSE;
  }
  if (app->closing.saves_before_close > 0) {
    // Saves for an earlier answer are still running: wait for them.
    g_ptr_array_free(unsaved, TRUE);
    return TRUE;
  }
  char message[512];
  GString *detail = g_string_new(NULL);
  // A single document is named in the message. With several, their base names go one per line into
  // the detail, and the watermark note follows after a blank line.
  if (unsaved->len == 1) {
    char *base = g_path_get_basename(((DocTab *)g_ptr_array_index(unsaved, 0))->doc.path);
    g_snprintf(message, sizeof message, _("Save changes to \"%s\" before closing?"), base);
    g_free(base);
  } else {
    g_snprintf(message, 256, _("%u documents have unsaved changes"), unsaved->len);
    for (guint i = 0; i < unsaved->len; i++) {
      char *base = g_path_get_basename(((DocTab *)g_ptr_array_index(unsaved, i))->doc.path);
      g_string_append_printf(detail, "%s%s", i ? "\n" : "", base);
      g_free(base);
    }
  }
  if (watermark)
    g_string_append_printf(detail, "%s%s", detail->len ? "\n\n" : "", watermark_flatten_detail());
  const char *buttons[] = { _("Cancel"), _("Don't save"), unsaved->len == 1 ? _("Save") : _("Save all"), NULL };
  QuitPrompt *prompt = g_new0(QuitPrompt, 1);
  prompt->app = app;
  prompt->quit = quit;
  ask_question(app, message, detail->str, buttons, 2, on_unsaved_all_answer, prompt);
  g_string_free(detail, TRUE);
  g_ptr_array_free(unsaved, TRUE);
  return TRUE;
}

void close_other_tabs(App *app, DocTab *keep)
{
  // By id: closing changes the tab array, and a tab may go meanwhile.
  GArray *ids = g_array_new(FALSE, FALSE, sizeof(gint32));
  for (guint i = 0; i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (tab != keep)
      g_array_append_val(ids, tab->doc.doc_id);
  }
  for (guint i = 0; i < ids->len; i++)
    tab_close_with_prompt(app, app_find_tab_by_doc_id(app, g_array_index(ids, gint32, i)));
  g_array_free(ids, TRUE);
}
