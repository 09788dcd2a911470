#include "app/save_as.h"

#include <errno.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "app/history.h"
#include "app/main_window.h"
#include "app/platform.h"
#include "app/tab_save.h"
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
  gtk_file_dialog_save(chooser, app->main_window ? GTK_WINDOW(app->main_window) : NULL, NULL, on_file_chosen,
                       dialog);
  g_object_unref(chooser);
}

void save_as_dialog(App *app, DocTab *tab)
{
  if (!tab || !tab->path)
    return;
  // A field being typed in belongs to what is saved.
  field_editor_close(tab, TRUE);
  g_autofree char *folder = g_path_get_dirname(tab->path);
  g_autofree char *name = g_path_get_basename(tab->path);
  show_dialog(app, tab->doc_id, folder, name);
}

void save_as_retry(App *app, DocTab *tab)
{
  if (tab && tab->loaded && tab->path)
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
  g_free(tab->path);
  tab->path = g_strdup(path);
  history_touch(tab->path);
  if (tab->chip) {
    g_autofree char *base = g_path_get_basename(path);
    gtk_widget_set_tooltip_text(tab->chip, base);
  }
  window_title_update_if_built(app);
}

/* ---- writing through the worker ---- */

// What the file does not hold yet. The annotations read from it are in the
// file's own bytes, which a copy keeps as they are (signatures included).
static gboolean has_unwritten_edits(DocTab *tab)
{
  if (doc_tab_has_unsaved_changes(tab) || tab->watermark || (tab->deleted_objs && tab->deleted_objs->len) ||
      annot_save_in_flight(tab))
    return TRUE;
  for (int i = 0; i < tab_stroke_count(tab); i++)
    if (!tab_stroke(tab, i)->from_document || tab_stroke(tab, i)->modified)
      return TRUE;
  for (int i = 0; i < tab_markup_count(tab); i++)
    if (!tab_markup(tab, i)->from_document || tab_markup(tab, i)->modified)
      return TRUE;
  for (int i = 0; i < tab_note_count(tab); i++)
    if (!tab_note(tab, i)->from_document || tab_note(tab, i)->modified)
      return TRUE;
  return FALSE;
}

static void send_save_as(App *app, DocTab *tab, const char *target)
{
  // Written while another save is on its way, the same edits would reach
  // the copy twice: it waits for that save's result.
  if (annot_save_in_flight(tab)) {
    g_free(tab->save_as_pending);
    tab->save_as_pending = g_strdup(target);
    return;
  }
  WorkerRequest *req = tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS);
  g_free(req->path);
  req->path = g_strdup(target);
  req->save_as = 1;
  annot_save_sent(tab, req);
  queue_request(app->request_queue, req);
}

gboolean save_as_send_pending(App *app, DocTab *tab)
{
  if (!tab->save_as_pending || annot_save_in_flight(tab))
    return FALSE;
  char *target = tab->save_as_pending;
  tab->save_as_pending = NULL;
  send_save_as(app, tab, target);
  g_free(target);
  return TRUE;
}

/* ---- copying an unedited document ---- */

typedef struct {
  App *app;
  int doc_id;
  char *source;        // the tab's path when the copy began
  char *target;        // the file the user chose, links resolved
  char *temporary;     // the copy being written beside it
  uint32_t edit_generation;
} FileCopy;

static void file_copy_free(FileCopy *copy)
{
  g_free(copy->source);
  g_free(copy->target);
  g_free(copy->temporary);
  g_free(copy);
}

static void copy_failed(App *app, const char *message)
{
  char text[512];
  g_snprintf(text, sizeof text, _("Could not save as: %s"), message);
  info_bar_show(app, text);
}

static void on_file_copied(GObject *source, GAsyncResult *res, gpointer data)
{
  FileCopy *copy = (FileCopy *)data;
  GError *error = NULL;
  gboolean copied = g_file_copy_finish(G_FILE(source), res, &error);
  if (copied && g_rename(copy->temporary, copy->target) != 0) {
    copied = FALSE;
    g_set_error_literal(&error, G_FILE_ERROR, g_file_error_from_errno(errno), g_strerror(errno));
  }
  if (!copied) {
    g_unlink(copy->temporary);
    copy_failed(copy->app, error->message);
    g_error_free(error);
    file_copy_free(copy);
    return;
  }
  // The tab shows the copy from now on, unless it changed meanwhile: the
  // copy holds the document as it was.
  DocTab *tab = app_find_tab_by_doc_id(copy->app, copy->doc_id);
  if (tab && g_strcmp0(tab->path, copy->source) == 0 && tab->edit_generation == copy->edit_generation &&
      !annot_save_in_flight(tab) && !doc_tab_has_unsaved_changes(tab)) {
    save_as_follow(copy->app, tab, copy->target);
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_OPEN;
    req->reopen = 1;
    req->doc_id = tab->doc_id;
    req->path = g_strdup(tab->path);
    queue_request(copy->app->request_queue, req);
  }
  file_copy_free(copy);
}

static void copy_document(App *app, DocTab *tab, const char *chosen)
{
  // An existing file is replaced where it really is, and only once the
  // copy beside it is complete.
  char *real = final_path_name(chosen);
  g_autofree char *target = g_strdup(real ? real : chosen);
  free(real);
  g_autofree char *folder = g_path_get_dirname(target);
  g_autofree char *base = g_path_get_basename(target);
  g_autofree char *pattern = g_strdup_printf("%s/.%s.XXXXXX", folder, base);
  int fd = g_mkstemp(pattern);
  if (fd < 0) {
    copy_failed(app, g_strerror(errno));
    return;
  }
  close(fd);
  FileCopy *copy = g_new0(FileCopy, 1);
  copy->app = app;
  copy->doc_id = tab->doc_id;
  copy->source = g_strdup(tab->path);
  copy->target = g_strdup(target);
  copy->temporary = g_strdup(pattern);
  copy->edit_generation = tab->edit_generation;
  g_autoptr(GFile) from = g_file_new_for_path(tab->path);
  g_autoptr(GFile) to = g_file_new_for_path(copy->temporary);
  g_file_copy_async(from, to, G_FILE_COPY_OVERWRITE, G_PRIORITY_DEFAULT, NULL, NULL, NULL, on_file_copied, copy);
}

void save_as_chosen(App *app, int doc_id, const char *path)
{
  DocTab *tab = app_find_tab_by_doc_id(app, doc_id);
  if (!tab || !tab->path || !path)
    return;
  g_autofree char *extended = save_as_with_extension(tab->path, path);
  if (extended && g_file_test(extended, G_FILE_TEST_EXISTS)) {
    // The dialog asks before replacing a file; the name it was given did not exist.
    g_autofree char *folder = g_path_get_dirname(extended);
    g_autofree char *name = g_path_get_basename(extended);
    show_dialog(app, doc_id, folder, name);
    return;
  }
  const char *target = extended ? extended : path;
  if (same_file(tab->path, target)) {
    tab_save_with_prompt(app, tab, FALSE);
    return;
  }
  field_editor_close(tab, TRUE);
  if (has_unwritten_edits(tab))
    send_save_as(app, tab, target);
  else
    copy_document(app, tab, target);
}
