/*
 * Pages from another PDF, or a blank page, enter a tab's plan in two steps. First a PendingInsert
 * is recorded under a fresh doc id in the app-wide pending list, and a worker request is queued to
 * open or make that source. When the worker answers, organizer_result_source finds the record by
 * id and does one of three things: it reports an error, it asks for a password and queues the open
 * again, or it inserts the pages and drops the record. Each export records its tab and target in a
 * file-level queue first, and organizer_result_export matches each answer by tab id and target to
 * word its message and free that record.
 */
#include "organizer/source_insert.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "organizer/organizer_grid.h"
#include "organizer/organizer_notice.h"
#include "organizer/page_plan.h"
#include "organizer/page_sources.h"
#include "protect/password_prompt.h"

/* ---- pending insertions ---- */

static PendingInsert *pending_find(App *app, int source_doc_id, guint *index)
{
  // Linear search by source id. `index` is written only on a match, and NULL means no insertion
  // waits for that id.
  GPtrArray *pending = page_sources_get(app)->pending;
  for (guint i = 0; i < pending->len; i++) {
    PendingInsert *p = (PendingInsert *)g_ptr_array_index(pending, i);
    if (p->source_doc_id == source_doc_id) {
      if (index)
        *index = i;
      return p;
    }
  }
  return NULL;
}

static void pending_drop(App *app, int source_doc_id)
{
  // Does nothing when the id is not pending.
  guint index;
  if (pending_find(app, source_doc_id, &index))
    g_ptr_array_remove_index(page_sources_get(app)->pending, index);
}

static void pending_add(App *app, int source_doc_id, int tab_doc_id, int position, const char *path)
{
  // A NULL path stays NULL after g_strdup and marks a blank page. The position is kept as given
  // (-1 for the end) and is clamped only when the pages arrive.
  PendingInsert *p = g_new0(PendingInsert, 1);
  *p = PendingInsert{ source_doc_id, tab_doc_id, position, g_strdup(path) };
  g_ptr_array_add(page_sources_get(app)->pending, p);
}

static void queue_open_source(App *app, int doc_id, const char *path, const char *password)
{
  // On the first attempt the password is NULL, so the request carries none.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN_SOURCE;
  req->doc_id = doc_id;
  req->path = g_strdup(path);
  req->password = g_strdup(password);
  queue_request(app->request_queue, req);
}

void organizer_queue_pdf_insert(App *app, int tab_doc_id, const char *path, int position)
{
  // Nothing is queued without a worker queue or a path.
  if (!app->request_queue || !path)
    return;
  // The source gets its own id from the app counter. The record is added before the request so
  // that the answer always finds it.
  int id = app->next_doc_id++;
  pending_add(app, id, tab_doc_id, position, path);
  queue_open_source(app, id, path, NULL);
}

void organizer_insert_pdf_at(DocTab *tab, const char *path, int position)
{
  // Only a tab with its organizer open takes pages.
  if (tab && tab->doc.app && tab->organizer)
    organizer_queue_pdf_insert(tab->doc.app, tab->doc.doc_id, path, position);
}

void organizer_insert_blank(DocTab *tab, int position)
{
  OrganizerState *s = tab ? tab->organizer : NULL;
  if (!s || !tab->doc.app || !tab->doc.app->request_queue)
    return;
  int n = s->count;
  // Anything outside 0..n means the end: with 5 pages, -1 or 9 becomes 5.
  if (position < 0 || position > n)
    position = n;
  // The size of the page before the insertion point, as the grid shows it.
  double width = 595, height = 842;
  // The A4 default in points stays when the plan is empty or the previous page has no known size.
  if (n > 0) {
    // The entry before the insertion point, or the first one when inserting at 0: position 3 reads
    // entries[2], position 0 reads entries[0].
    const PlanEntry *e = &s->entries[position > 0 ? position - 1 : 0];
    // Only pages of the tab's own document have sizes in render.pages, and the index is
    // bounds-checked first.
    const PageInfo *page = e->source_doc_id == tab->doc.doc_id && tab->render.pages && e->page_index >= 0 &&
                                   e->page_index < tab->doc.page_count
                               ? &tab->render.pages[e->page_index]
                               : NULL;
    if (page && page->width_pt > 0 && page->height_pt > 0) {
      // An odd number of quarter turns swaps the sides: a 595x842 page turned once gives a
      // 842-wide, 595-high blank.
      gboolean odd = (e->quarter_turns & 1) != 0;
      width = odd ? page->height_pt : page->width_pt;
      height = odd ? page->width_pt : page->height_pt;
    }
  }
  int id = tab->doc.app->next_doc_id++;
  // The NULL path tells the result handler to show the blank-page message instead of a file name.
  pending_add(tab->doc.app, id, tab->doc.doc_id, position, NULL);
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_BLANK_SOURCE;
  req->doc_id = id;
  req->blank_width = width;
  req->blank_height = height;
  queue_request(tab->doc.app->request_queue, req);
}

/* ---- the file dialog ---- */

typedef struct {
  // The app and the tab's doc id, not the tab itself, because the tab can close while the dialog
  // is open.
  App *app;
  int doc_id;
  int position;
} AddPdfCtx;

static void on_add_pdf_chosen(GObject *source, GAsyncResult *res, gpointer data)
{
  AddPdfCtx *ctx = (AddPdfCtx *)data;
  // A cancelled or failed dialog gives no file, and the error is ignored.
  g_autoptr(GFile) file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), res, NULL);
  g_autofree char *path = file ? g_file_get_path(file) : NULL;
  // Nothing is inserted while quitting or once the tab is gone, but ctx is freed in every case.
  DocTab *tab = path && !ctx->app->closing.quitting ? app_find_tab_by_doc_id(ctx->app, ctx->doc_id) : NULL;
  if (tab)
    organizer_insert_pdf_at(tab, path, ctx->position);
  g_free(ctx);
}

void organizer_add_pdf_dialog(DocTab *tab, gboolean at_end)
{
  if (!tab || !tab->doc.app || !tab->organizer)
    return;
  GtkFileDialog *dialog = gtk_file_dialog_new();
  // at_end also picks the position below: -1 for the end, 0 for the beginning.
  gtk_file_dialog_set_title(dialog, at_end ? _("Add a PDF at the end") : _("Add a PDF at the beginning"));
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, _("PDF documents"));
  gtk_file_filter_add_mime_type(filter, "application/pdf");
  gtk_file_filter_add_suffix(filter, "pdf");
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  g_list_store_append(filters, filter);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  gtk_file_dialog_set_default_filter(dialog, filter);
  // The list store and the dialog keep their own references, so the local ones are dropped.
  g_object_unref(filters);
  g_object_unref(filter);
  // The dialog starts in the folder of the tab's file when it has one.
  if (tab->doc.path) {
    g_autofree char *folder = g_path_get_dirname(tab->doc.path);
    g_autoptr(GFile) dir = g_file_new_for_path(folder);
    gtk_file_dialog_set_initial_folder(dialog, dir);
  }
  gtk_file_dialog_set_modal(dialog, TRUE);
  AddPdfCtx *ctx = g_new0(AddPdfCtx, 1);
  *ctx = AddPdfCtx{ tab->doc.app, tab->doc.doc_id, at_end ? -1 : 0 };
  gtk_file_dialog_open(dialog, GTK_WINDOW(tab->doc.app->window.main_window), NULL, on_add_pdf_chosen, ctx);
  g_object_unref(dialog);
}

/* ---- the worker's answers ---- */

static void on_source_password(App *app, const char *password, gpointer data)
{
  // The id was packed into the pointer when the prompt was opened.
  int id = GPOINTER_TO_INT(data);
  // Ignored when quitting or when the insertion was already dropped.
  PendingInsert *p = app->closing.quitting ? NULL : pending_find(app, id, NULL);
  if (!p)
    return;
  // A NULL password means the prompt was cancelled. Otherwise the same id is reopened, and the
  // record stays for the next answer.
  if (password)
    queue_open_source(app, id, p->path, password);
  else
    pending_drop(app, id);
}

void organizer_result_source(App *app, const WorkerResult *result)
{
  int id = result->doc_id;
  PendingInsert *p = pending_find(app, id, NULL);
  // An answer that failed or asks for a password is ignored here. Only a source that opened is
  // released.
  if (!p) {
    // Nobody waits for it any more.
    if (!result->error && !result->needs_password)
      organizer_release_source(app, id);
    return;
  }
  // base is NULL for a blank page, so the messages fall back to the raw error or the blank-page
  // text.
  g_autofree char *base = p->path ? g_path_get_basename(p->path) : NULL;
  if (result->error) {
    char text[768];
    if (base)
      g_snprintf(text, sizeof text, _("Unable to add \"%s\": %s"), base, result->error);
    else
      g_strlcpy(text, result->error, sizeof text);
    info_bar_show(app, text);
    pending_drop(app, id);
    return;
  }
  // The record stays until on_source_password decides. bad_password lets the prompt say that the
  // last try failed.
  if (result->needs_password) {
    password_prompt_with_callback(app, p->path, result->bad_password, on_source_password, GINT_TO_POINTER(id));
    return;
  }
  PageSources *ps = page_sources_get(app);
  // The id is recorded as accepted before the tab checks, so a source that then goes unused is
  // handed to organizer_release_unused_sources.
  g_array_append_val(ps->accepted, id);
  DocTab *tab = app_find_tab_by_doc_id(app, p->tab_doc_id);
  // The tab closed, its organizer closed, the document is not loaded, or the source has no pages.
  if (!tab || !tab->organizer || !tab->doc.loaded || result->page_count < 1) {
    pending_drop(app, id);
    organizer_release_unused_sources(app);
    return;
  }
  int n = tab->organizer->count;
  // The clamped index of the first new entry, used to reveal it. With 4 entries and position -1 it
  // is 4, while the raw position goes to the insert call.
  int at = p->position >= 0 && p->position < n ? p->position : n;
  int count = result->page_count;
  organizer_insert_source_pages(tab, id, count, p->position);
  pending_drop(app, id);
  char text[512];
  if (base)
    g_snprintf(text, sizeof text, ngettext("%d page added from %s", "%d pages added from %s", count), count, base);
  else
    g_strlcpy(text, _("Blank page added"), sizeof text);
  organizer_show_notice(tab, text);
  organizer_reveal_entry(tab, at);
}

/* ---- exports ---- */

typedef struct {
  // The tab's doc id, whether the export writes images, and the target path, which this record
  // owns.
  int32_t tab_doc_id;
  int32_t images;
  char *target;
} PendingExport;

// Shared by every tab. An entry stays until an answer with the same tab and target arrives.
static GQueue pending_exports = G_QUEUE_INIT;

void organizer_export_queue_push(DocTab *tab, gboolean images, const char *target)
{
  // The target is copied, so the caller keeps its own string.
  PendingExport *e = g_new0(PendingExport, 1);
  *e = PendingExport{ tab->doc.doc_id, images ? 1 : 0, g_strdup(target) };
  g_queue_push_tail(&pending_exports, e);
}

void organizer_result_export(App *app, const WorkerResult *result)
{
  // An image export goes in steps, so a later export may end first: the
  // result names its target.
  PendingExport *e = NULL;
  // Only the first match is taken and unlinked, so two exports to the same target of one tab are
  // answered in order.
  for (GList *l = pending_exports.head; l; l = l->next) {
    PendingExport *p = (PendingExport *)l->data;
    // g_strcmp0 lets a NULL target match a NULL export_target.
    if (p->tab_doc_id == result->doc_id && g_strcmp0(p->target, result->export_target) == 0) {
      e = p;
      g_queue_delete_link(&pending_exports, l);
      break;
    }
  }
  char text[768];
  // On an error the record, if one matched, is still freed below.
  if (result->error) {
    g_snprintf(text, sizeof text, _("Export failed: %s"), result->error);
    info_bar_show(app, text);
  } else {
    DocTab *tab = app_find_tab_by_doc_id(app, result->doc_id);
    // "?" stands for the target when no record matched.
    g_autofree char *base = e && e->target ? g_path_get_basename(e->target) : g_strdup("?");
    // Stopped with its tab: what was written, or that nothing was.
    if (result->cancelled && e && e->images)
      g_snprintf(text, sizeof text,
                 ngettext("Export stopped: %d image saved in %s", "Export stopped: %d images saved in %s",
                          result->pages_exported),
                 result->pages_exported, base);
    else if (result->cancelled)
      g_strlcpy(text, _("Export stopped: no file was written"), sizeof text);
    else if (e && e->images)
      g_snprintf(text, sizeof text,
                 ngettext("%d image saved in %s", "%d images saved in %s", result->pages_exported),
                 result->pages_exported, base);
    else
      g_snprintf(text, sizeof text, _("Pages exported to %s"), base);
    // Told in the window when its tab closed meanwhile.
    if (tab)
      organizer_show_notice(tab, text);
    else
      info_bar_show(app, text);
  }
  // The record and its target are freed only here, after the message is built.
  if (e) {
    g_free(e->target);
    g_free(e);
  }
}
