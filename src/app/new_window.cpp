/*
 * Starts another process of this program for a new window, a tab moved into one, or a link's
 * document, by building an argument vector and handing it to a replaceable spawner function, which
 * defaults to g_spawn_async. Moving a tab writes its view to the history first, then spawns with
 * "--detached-tab" and closes the tab here only when the process started. A tab with unsaved
 * changes is asked about first; the dialog's answer finds the tab again by doc id and saves it,
 * and tab_move_after_save moves it only when that save leaves it clean.
 */
#include "app/new_window.h"

#include <glib/gi18n.h>
#include <stdlib.h>

#include "app/close_prompts.h"
#include "app/history.h"
#include "app/platform.h"
#include "app/tab_save.h"
#include "view/field_editor.h"
#include "view/page_layout.h"

// Launches without waiting for the child; argv[0] is already a full path, so no PATH search is
// asked for, and the const cast only meets g_spawn_async's signature.
static gboolean spawn_default(const char *const *argv, GError **error, gpointer data)
{
  (void)data;
  return g_spawn_async(NULL, (char **)argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, error);
}

static ProcessSpawner spawner = spawn_default;
static gpointer spawner_data;

// Passing NULL restores the default and drops the data as well, so spawn_default is never handed a
// replacement's data.
void new_window_set_spawner(ProcessSpawner replacement, gpointer data)
{
  spawner = replacement ? replacement : spawn_default;
  spawner_data = replacement ? data : NULL;
}

// Example: path "a.pdf", destination "ch2", detached FALSE gives {exe, "--new-instance",
// "--goto-dest=ch2", "<current dir>/a.pdf", NULL}.
gboolean relaunch_new_window(App *app, const char *path, const char *destination, gboolean detached)
{
  char *exe = executable_path();
  if (!exe) {
    info_bar_show(app, _("Could not determine the executable path to open a new window"));
    return FALSE;
  }
  GPtrArray *argv = g_ptr_array_new_with_free_func(g_free);
  g_ptr_array_add(argv, g_strdup(exe));
  free(exe);
  g_ptr_array_add(argv, g_strdup("--new-instance"));
  if (detached)
    g_ptr_array_add(argv, g_strdup("--detached-tab"));
  // A destination is passed only together with a path; an empty one is left out.
  if (path && destination && *destination)
    g_ptr_array_add(argv, g_strconcat("--goto-dest=", destination, NULL));
  if (path)
    g_ptr_array_add(argv, g_canonicalize_filename(path, NULL));
  g_ptr_array_add(argv, NULL);

  GError *error = NULL;
  // The spawner must not keep argv: the array and its strings are freed right after it returns.
  gboolean started = spawner((const char *const *)argv->pdata, &error, spawner_data);
  g_ptr_array_free(argv, TRUE);
  if (!started) {
    char text[512];
    g_snprintf(text, sizeof text, _("Could not open a new window: %s"),
               error ? error->message : g_strerror(ENOENT));
    info_bar_show(app, text);
  }
  g_clear_error(&error);
  return started;
}

gboolean relaunch_for_link(App *app, const char *path, const char *destination)
{
  return relaunch_new_window(app, path, destination, FALSE);
}

/* ---- moving a tab ---- */

static void move_now(App *app, DocTab *tab)
{
  // The new process restores the view from the history.
  history_store_tab(tab);
  // Written to disk before the spawn, so the new process can read the view back.
  history_save();
  // When the process fails to start, the tab stays open here.
  if (relaunch_new_window(app, tab->path, NULL, TRUE))
    tab_close_with_prompt(app, tab);
}

// Holds the doc id rather than the tab, because the tab may close while the question is open;
// freed by on_move_answer.
typedef struct {
  App *app;
  int doc_id;
} MovePrompt;

static void on_move_answer(GObject *source, GAsyncResult *res, gpointer data)
{
  MovePrompt *prompt = (MovePrompt *)data;
  int button = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), res, NULL);
  DocTab *tab = app_find_tab_by_doc_id(prompt->app, prompt->doc_id);
  g_free(prompt);
  // Only button 1, "Save and Move", goes on; Cancel, a dismissed dialog or a tab closed meanwhile
  // ends the move.
  if (!tab || button != 1)
    return;
  // The move goes on once the file holds the edits (tab_after_save).
  if (tab_save(tab->app, tab))
    tab->move_after_save = 1;
  else if (!doc_tab_has_unsaved_changes(tab))
    move_now(tab->app, tab);
}

void tab_move_to_new_window(App *app, DocTab *tab)
{
  // A tab without a file path cannot be moved, since the new process opens its document by path.
  if (!tab || !tab->path)
    return;
  field_editor_close(tab, TRUE);
  // Two processes must never hold one file with the edits in only one of them.
  if (!doc_tab_has_unsaved_changes(tab)) {
    move_now(app, tab);
    return;
  }
  char *base = g_path_get_basename(tab->path);
  char message[512];
  g_snprintf(message, sizeof message, _("Save changes to \"%s\" before moving it to a new window?"), base);
  g_free(base);
  const char *buttons[] = { _("Cancel"), _("Save and Move"), NULL };
  MovePrompt *prompt = g_new0(MovePrompt, 1);
  prompt->app = app;
  prompt->doc_id = tab->doc_id;
  // A watermarked tab adds watermark_flatten_detail() to the question.
  ask_question(app, message, tab->watermark ? watermark_flatten_detail() : NULL, buttons, 1, on_move_answer,
               prompt);
}

void tab_move_after_save(App *app, DocTab *tab, gboolean ok)
{
  // A failed save keeps the tab here, with its edits; the error is in the info bar.
  if (ok && !doc_tab_has_unsaved_changes(tab))
    move_now(app, tab);
}
