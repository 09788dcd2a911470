/*
 * Keeps the organizer's page sources in one PageSources on the app, made on first use, and
 * exchanges requests about them with the worker. Copying queues a PAGES_COPY request under a fresh
 * document id and points the clipboard at that id while it is not yet ready. The result either
 * marks the clipboard ready and adds the id to the accepted list, or clears the clipboard; paste
 * then inserts the clipboard's pages as one block. An accepted source is released only when
 * neither the clipboard, a pending insertion, nor any tab's plan or undo and redo snapshots name
 * it.
 */
#include "organizer/page_sources.h"

#include <glib/gi18n.h>

#include "app/tabs/doc_tab.h"
#include "organizer/organizer_notice.h"
#include "organizer/page_plan.h"
#include "organizer/thumb_cache.h"

static void pending_insert_free(gpointer data)
{
  PendingInsert *p = (PendingInsert *)data;
  g_free(p->path);
  g_free(p);
}

PageSources *page_sources_get(App *app)
{
  // Made on first use; -1 marks that there is no clipboard document and no origin tab yet.
  if (!app->clipboard.page_sources) {
    PageSources *ps = g_new0(PageSources, 1);
    ps->clipboard.doc_id = -1;
    ps->clipboard.origin_doc_id = -1;
    ps->accepted = g_array_new(FALSE, FALSE, sizeof(gint32));
    // The pending list owns its entries: removing one frees its path and the entry itself.
    ps->pending = g_ptr_array_new_with_free_func(pending_insert_free);
    app->clipboard.page_sources = ps;
  }
  return app->clipboard.page_sources;
}

// Frees the lists only; no RELEASE_SOURCE is queued for the accepted ids here.
void page_sources_free(App *app)
{
  PageSources *ps = app->clipboard.page_sources;
  if (!ps)
    return;
  g_array_free(ps->accepted, TRUE);
  g_ptr_array_unref(ps->pending);
  g_free(ps);
  app->clipboard.page_sources = NULL;
}

/* ---- releasing ---- */

static gboolean entries_use(const PlanEntry *entries, int count, int doc_id)
{
  for (int i = 0; i < count; i++)
    if (entries[i].source_doc_id == doc_id)
      return TRUE;
  return FALSE;
}

static gboolean snapshots_use(GPtrArray *stack, int doc_id)
{
  for (guint i = 0; i < stack->len; i++) {
    const PlanSnapshot *snap = (const PlanSnapshot *)g_ptr_array_index(stack, i);
    if (entries_use(snap->entries, snap->count, doc_id))
      return TRUE;
  }
  return FALSE;
}

// A source counts as used when it is the clipboard, waits for a pending insertion, or appears in
// any tab's current plan or in a snapshot on its undo or redo stack.
static gboolean source_in_use(App *app, const PageSources *ps, int doc_id)
{
  if (ps->clipboard.doc_id == doc_id)
    return TRUE;
  for (guint i = 0; i < ps->pending->len; i++)
    if (((const PendingInsert *)g_ptr_array_index(ps->pending, i))->source_doc_id == doc_id)
      return TRUE;
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    const OrganizerState *s = ((DocTab *)g_ptr_array_index(app->tabs, i))->organizer;
    if (s && (entries_use(s->entries, s->count, doc_id) || snapshots_use(s->undo_stack, doc_id) ||
              snapshots_use(s->redo_stack, doc_id)))
      return TRUE;
  }
  return FALSE;
}

void organizer_release_source(App *app, int doc_id)
{
  // Nothing is queued when a tab has that document id open or there is no request queue.
  if (app_find_tab_by_doc_id(app, doc_id) || !app->request_queue)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RELEASE_SOURCE;
  req->doc_id = doc_id;
  queue_request(app->request_queue, req);
}

void organizer_release_unused_sources(App *app)
{
  PageSources *ps = page_sources_get(app);
  // Walks from the end so that removing index i leaves the indices still to visit unchanged: with
  // accepted [5, 7, 9] and only 9 unused, 9 goes first and 5 and 7 keep their places.
  for (guint i = ps->accepted->len; i-- > 0;) {
    int doc_id = g_array_index(ps->accepted, gint32, i);
    if (source_in_use(app, ps, doc_id))
      continue;
    organizer_release_source(app, doc_id);
    g_array_remove_index(ps->accepted, i);
  }
}

/* ---- the page clipboard ---- */

int organizer_request_pages_copy(App *app, const PlanEntry *entries, int count)
{
  // Without entries or a queue it returns -1 before taking an id from next_doc_id.
  if (count < 1 || !app->request_queue)
    return -1;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_PAGES_COPY;
  req->doc_id = app->next_doc_id++;
  // The request gets its own copy of the entries, so the caller may free its array once this
  // returns.
  req->plan = (PlanEntry *)g_memdup2(entries, sizeof(PlanEntry) * count);
  req->plan_count = count;
  int doc_id = req->doc_id;
  queue_request(app->request_queue, req);
  return doc_id;
}

void organizer_copy(DocTab *tab)
{
  if (!tab || !tab->organizer || !tab->doc.app)
    return;
  int n = 0;
  g_autofree PlanEntry *entries = plan_target_entries(tab->organizer, FALSE, &n);
  if (n == 0)
    return;
  int doc_id = organizer_request_pages_copy(tab->doc.app, entries, n);
  if (doc_id < 0)
    return;
  PageSources *ps = page_sources_get(tab->doc.app);
  // The clipboard now names the new id, not ready, with the requested count until the result
  // reports the built one. The id is not in accepted yet, so the release below cannot touch it.
  ps->clipboard = PageClipboard{ doc_id, n, 0, tab->doc.doc_id };
  // A copy held before goes, unless a plan or its history still uses it.
  organizer_release_unused_sources(tab->doc.app);
  organizer_plan_changed(tab);
}

void organizer_result_pages_copy(App *app, const WorkerResult *result)
{
  PageSources *ps = page_sources_get(app);
  int doc_id = result->doc_id;
  // A failed copy left no document behind, so only a built one is released.
  if (doc_id != ps->clipboard.doc_id) {
    // A later copy took its place.
    if (!result->error)
      organizer_release_source(app, doc_id);
    return;
  }
  if (result->error) {
    // The clipboard is emptied and marked not ready, but it keeps the tab the pages came from.
    ps->clipboard = PageClipboard{ -1, 0, 0, ps->clipboard.origin_doc_id };
    char text[512];
    g_snprintf(text, sizeof text, _("Copy failed: %s"), result->error);
    info_bar_show(app, text);
  } else {
    // Only a built clipboard enters accepted, which lets organizer_release_unused_sources release
    // it after a later copy.
    g_array_append_val(ps->accepted, doc_id);
    ps->clipboard.page_count = result->page_count;
    ps->clipboard.ready = 1;
    DocTab *origin = app_find_tab_by_doc_id(app, ps->clipboard.origin_doc_id);
    if (origin) {
      char text[128];
      g_snprintf(text, sizeof text, ngettext("%d page copied", "%d pages copied", result->page_count),
                 result->page_count);
      organizer_show_notice(origin, text);
    }
  }
  // The current tab's organizer is notified whichever branch ran, so it sees the clipboard's new
  // state.
  DocTab *current = app_current_tab(app);
  if (current && current->organizer)
    organizer_plan_changed(current);
}

void organizer_paste(DocTab *tab, int index)
{
  if (!tab || !tab->organizer || !tab->doc.app)
    return;
  const PageClipboard *clip = &page_sources_get(tab->doc.app)->clipboard;
  if (clip->doc_id < 0)
    return;
  if (!clip->ready) {
    organizer_show_notice(tab, _("The copied pages are not ready yet."));
    return;
  }
  if (clip->page_count <= 0)
    return;
  // A FALSE from organizer_insert_block is reported as a lack of memory.
  if (!organizer_insert_block(tab, clip->doc_id, clip->page_count, index))
    info_bar_show(tab->doc.app, _("Not enough memory to paste the pages."));
}

void organizer_insert_source_pages(DocTab *tab, int source_doc_id, int page_count, int position)
{
  if (!tab || !tab->organizer || !tab->doc.app || page_count <= 0)
    return;
  int n = tab->organizer->count;
  // Positions outside the plan, -1 included, mean the end: with 5 entries, position 7 inserts at
  // 5.
  int at = position >= 0 && position < n ? position : n;
  if (!organizer_insert_block(tab, source_doc_id, page_count, at)) {
    info_bar_show(tab->doc.app, _("Not enough memory to add the pages."));
    return;
  }
  GPtrArray *pending = page_sources_get(tab->doc.app)->pending;
  // The tab's other pending insertions at or after `at` move on by page_count. With insertions
  // waiting at 3 and 6 and two pages inserted at 3, they wait at 5 and 8. Those for this same
  // source stay where they are.
  for (guint i = 0; i < pending->len; i++) {
    PendingInsert *p = (PendingInsert *)g_ptr_array_index(pending, i);
    if (p->tab_doc_id == tab->doc.doc_id && p->source_doc_id != source_doc_id && p->position >= at)
      p->position += page_count;
  }
}

void organizer_result_saved(DocTab *tab)
{
  OrganizerState *s = tab->organizer;
  if (!s)
    return;
  // The document's pages changed: its thumbnails show what it was.
  thumb_cache_drop_document(tab, tab->doc.doc_id);
  // Earlier plans name pages of the file as it was before the save.
  g_ptr_array_set_size(s->undo_stack, 0);
  g_ptr_array_set_size(s->redo_stack, 0);
  organizer_plan_reset(tab);
}
