#include "app/save_as.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "annot/annot_model.h"
#include "annot/annot_saving.h"
#include "app/file_watch.h"
#include "app/history.h"
#include "app/main_window.h"
#include "app/platform.h"
#include "app/safe_copy.h"
#include "app/tab_save.h"
#include "app/tabs.h"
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

// What the file does not hold yet. The annotations read from it are in the
// file's own bytes, which a copy keeps as they are (signatures included).
static gboolean has_unwritten_edits(DocTab *tab)
{
  if (doc_tab_has_unsaved_changes(tab) || tab->annots.watermark || (tab->annots.deleted_objs && tab->annots.deleted_objs->len) ||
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
  if (!tab->saving.save_as_pending || annot_save_in_flight(tab))
    return FALSE;
  char *target = tab->saving.save_as_pending;
  tab->saving.save_as_pending = NULL;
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
  uint32_t edit_generation;
  char *error;         // why the copy failed, NULL when it took the target's place
} FileCopy;

static void file_copy_free(FileCopy *copy)
{
  g_free(copy->source);
  g_free(copy->target);
  g_free(copy->error);
  g_free(copy);
}

static void copy_failed(App *app, int doc_id, const char *message)
{
  char text[512];
  g_snprintf(text, sizeof text, _("Could not save as: %s"), message);
  info_bar_show_kind(app, INFO_SAVE, doc_id, text);
}

// The file's bytes into the copy; the reason when they cannot all go.
static char *copy_bytes(const char *source, int to)
{
  int from = g_open(source, O_RDONLY | O_CLOEXEC, 0);
  if (from < 0)
    return g_strdup(g_strerror(errno));
  enum { CHUNK = 256 * 1024 };
  g_autofree char *buffer = (char *)g_malloc(CHUNK);
  char *failure = NULL;
  for (;;) {
    ssize_t got = read(from, buffer, CHUNK);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (got < 0)
        failure = g_strdup(g_strerror(errno));
      break;
    }
    for (ssize_t done = 0; done < got && !failure;) {
      ssize_t put = write(to, buffer + done, (size_t)(got - done));
      if (put < 0 && errno == EINTR)
        continue;
      if (put <= 0)
        failure = g_strdup(g_strerror(put < 0 ? errno : ENOSPC));
      else
        done += put;
    }
    if (failure)
      break;
  }
  close(from);
  return failure;
}

// Off the main loop: the copy is written beside the target and takes its
// place only when complete, as every save does.
static void copy_in_thread(GTask *task, gpointer, gpointer data, GCancellable *)
{
  FileCopy *copy = (FileCopy *)data;
  safe_copy_remove_stale_in_folder(copy->target);
  SafeCopy *written = safe_copy_create(copy->target);
  if (!written) {
    copy->error = g_strdup(g_strerror(errno));
  } else {
    copy->error = copy_bytes(copy->source, written->fd);
    if (!copy->error && safe_copy_finish(written, NULL) != SAFE_COPY_DONE)
      copy->error = g_strdup(g_strerror(errno));
    if (copy->error) {
      safe_copy_remove(written);
      safe_copy_free(written);
    }
  }
  g_task_return_boolean(task, TRUE);
}

static void on_file_copied(GObject *, GAsyncResult *res, gpointer)
{
  FileCopy *copy = (FileCopy *)g_task_get_task_data(G_TASK(res));
  // A copy that quitting abandoned has nobody left to tell.
  if (copy->app->closing.quitting)
    return;
  if (copy->error) {
    copy_failed(copy->app, copy->doc_id, copy->error);
    return;
  }
  info_bar_clear(copy->app, INFO_SAVE, copy->doc_id);
  // The tab shows the copy from now on, unless it changed meanwhile: the
  // copy holds the document as it was.
  DocTab *tab = app_find_tab_by_doc_id(copy->app, copy->doc_id);
  if (tab && g_strcmp0(tab->doc.path, copy->source) == 0 && tab->annots.edit_generation == copy->edit_generation &&
      !annot_save_in_flight(tab) && !doc_tab_has_unsaved_changes(tab)) {
    save_as_follow(copy->app, tab, copy->target);
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_OPEN;
    req->reopen = 1;
    req->doc_id = tab->doc.doc_id;
    req->path = g_strdup(tab->doc.path);
    queue_request(copy->app->request_queue, req);
  }
}

static void copy_document(App *app, DocTab *tab, const char *chosen)
{
  // An existing file is replaced where it really is.
  char *real = final_path_name(chosen);
  FileCopy *copy = g_new0(FileCopy, 1);
  copy->app = app;
  copy->doc_id = tab->doc.doc_id;
  copy->source = g_strdup(tab->doc.path);
  copy->target = g_strdup(real ? real : chosen);
  copy->edit_generation = tab->annots.edit_generation;
  free(real);
  GTask *task = g_task_new(NULL, NULL, on_file_copied, NULL);
  g_task_set_task_data(task, copy, (GDestroyNotify)file_copy_free);
  g_task_run_in_thread(task, copy_in_thread);
  g_object_unref(task);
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
  // A file another program changed no longer holds the document's bytes:
  // the worker writes the document from what it reads, or says why not.
  if (has_unwritten_edits(tab) || file_watch_file_changed(tab))
    send_save_as(app, tab, target);
  else
    copy_document(app, tab, target);
}
