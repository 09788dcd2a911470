#include "app/tabs/save_as.h"

#include <glib/gi18n.h>
#include <stdlib.h>
#include <string.h>

#include "annot/annot_saving.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/file_watch.h"
#include "app/tabs/history.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "app/window/main_window.h"
#include "view/field_editor.h"
#include "worker/worker.h"

typedef struct {
  App *app;
  int doc_id;
} SaveAsDialog;

static void on_file_chosen(GObject *source, GAsyncResult *res, gpointer data)
{
  SaveAsDialog *dialog = (SaveAsDialog *)data;
  g_autoptr(GFile) file = gtk_file_dialog_save_finish(GTK_FILE_DIALOG(source), res, NULL);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  if (path)
    save_as_chosen(dialog->app, dialog->doc_id, path);
  g_free(dialog);
}

static void show_dialog(App *app, int doc_id, const char *folder_path, const char *name)
{
  g_autoptr(GFile) folder = g_file_new_for_path(folder_path);
  GtkFileDialog *chooser = gtk_file_dialog_new();
  gtk_file_dialog_set_title(chooser, _("Save As"));
  gtk_file_dialog_set_initial_folder(chooser, folder);
  gtk_file_dialog_set_initial_name(chooser, name);
  gtk_file_dialog_set_modal(chooser, TRUE);
  SaveAsDialog *dialog = g_new0(SaveAsDialog, 1);
  dialog->app = app;
  dialog->doc_id = doc_id;
  gtk_file_dialog_save(chooser, app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL, NULL, on_file_chosen,
                       dialog);
  g_object_unref(chooser);
}

void save_as_dialog(App *app, DocTab *tab)
{
  if (!tab || !tab->doc.path)
    return;
  // A field being typed in belongs to what is saved.
  field_editor_close(tab, TRUE);
  g_autofree char *folder = g_path_get_dirname(tab->doc.path);
  g_autofree char *name = g_path_get_basename(tab->doc.path);
  show_dialog(app, tab->doc.doc_id, folder, name);
}

void save_as_retry(App *app, DocTab *tab)
{
  if (tab && tab->doc.loaded && tab->doc.path)
    save_as_dialog(app, tab);
}

char *save_as_with_extension(const char *document_path, const char *chosen)
{
  g_autofree char *base = g_path_get_basename(document_path);
  const char *dot = strrchr(base, '.');
  if (!dot || dot == base || dot[1] == '\0')
    return NULL;
  g_autofree char *ext = g_utf8_casefold(dot, -1);
  g_autofree char *name = g_utf8_casefold(chosen, -1);
  if (g_str_has_suffix(name, ext))
    return NULL;
  return g_strconcat(chosen, dot, NULL);
}

// The same file under any name: links and spellings resolved.
static gboolean same_file(const char *a, const char *b)
{
  char *real_a = final_path_name(a), *real_b = final_path_name(b);
  gboolean same = real_a && real_b && strcmp(real_a, real_b) == 0;
  free(real_a);
  free(real_b);
  return same;
}

void save_as_follow(App *app, DocTab *tab, const char *path)
{
  // The old file keeps the view the user left it with.
  history_store_tab(tab);
  g_free(tab->doc.path);
  tab->doc.path = g_strdup(path);
  history_touch(tab->doc.path);
  if (tab->widgets.chip) {
    g_autofree char *base = g_path_get_basename(path);
    gtk_widget_set_tooltip_text(tab->widgets.chip, base);
  }
  tab_name_page_view(tab);
  file_watch_follow(tab);
  window_title_update_if_built(app);
}

/* ---- writing through the worker ---- */

static void send_save_as(App *app, DocTab *tab, const char *target)
{
  // Written while another save is on its way, the same edits would reach
  // the copy twice: it waits for that save's result.
  if (annot_save_in_flight(&tab->saving)) {
    g_free(tab->saving.save_as_pending);
    tab->saving.save_as_pending = g_strdup(target);
    return;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS);
  g_free(req->path);
  req->path = g_strdup(target);
  req->save_as = 1;
  annot_save_sent(tab, req);
  file_watch_write_begin(app, tab->doc.doc_id);
  queue_request(app->request_queue, req);
}

gboolean save_as_send_pending(App *app, DocTab *tab)
{
  if (!tab->saving.save_as_pending || annot_save_in_flight(&tab->saving))
    return FALSE;
  char *target = tab->saving.save_as_pending;
  tab->saving.save_as_pending = NULL;
  send_save_as(app, tab, target);
  g_free(target);
  return TRUE;
}

void save_as_chosen(App *app, int doc_id, const char *path)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  if (!tab || !tab->doc.path || !path)
    return;
  g_autofree char *extended = save_as_with_extension(tab->doc.path, path);
  if (extended && g_file_test(extended, G_FILE_TEST_EXISTS)) {
    // The dialog asks before replacing a file; the name it was given did not exist.
    g_autofree char *folder = g_path_get_dirname(extended);
    g_autofree char *name = g_path_get_basename(extended);
    show_dialog(app, doc_id, folder, name);
    return;
  }
  const char *target = extended ? extended : path;
  if (same_file(tab->doc.path, target)) {
    tab_save_with_prompt(app, tab, FALSE);
    return;
  }
  field_editor_close(tab, TRUE);
  // Unedited, the worker copies the bytes the document was read from, and
  // reads them back, as it writes every file.
  send_save_as(app, tab, target);
}
