#include "worker/worker.h"

#include <glib/gi18n.h>
#include <pthread.h>
#include <stdlib.h>

#include "worker/doc_metadata.h"
#include "worker/link_readers.h"
#include "worker/open_document.h"
#include "worker/page_images.h"
#include "worker/render_page.h"
#include "worker/sig_validation/sig_validate.h"
#include "worker/text_search.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Room for the library's recursion through nested content (groups, forms,
// markup), far beyond what a thread gets by default.
#define WORKER_STACK_BYTES ((size_t)256 << 20)

static fz_context *worker_ctx;
static GHashTable *worker_documents;     // doc id -> WorkerDoc
static GSourceFunc result_dispatcher;
static size_t refused_allocation;
// Set while the worker thread runs; the main thread reads it to know whether
// quitting may wait for it.
static gint worker_running;
static gint worker_current_type = -1;

static const char *const request_names[REQ_TYPE_COUNT] = {
  "OPEN", "RENDER", "SEARCH", "SELECT", "TEXT_RECTS", "COPY", "IMAGE_RECTS",
  "EXTRACT_IMAGE", "EXTRACT_EXIF", "METADATA", "SAVE_ANNOTATIONS",
  "FLATTEN_ANNOTATIONS", "FORM_JS_EVENT", "SET_PASSWORD", "EXTRACT_SOURCE",
  "SAVE_SOURCE", "RESOLVE_DEST", "VERIFY_SIGNATURES", "OPTIMIZE", "PAGES_COPY",
  "OPEN_SOURCE", "BLANK_SOURCE", "RELEASE_SOURCE", "EXPORT_PAGES_PDF",
  "EXPORT_PAGES_IMAGES", "THUMB", "CLOSE", "QUIT",
};

const char *worker_request_name(int type)
{
  if (type < 0 || type >= REQ_TYPE_COUNT)
    return "?";
  return request_names[type];
}

/* ---- main thread side ---- */

GThread *worker_start(GAsyncQueue *queue)
{
  // GLib takes the stack size from the process's thread defaults, so they
  // are widened for this one thread and put back.
  pthread_attr_t saved, roomy;
  gboolean have_saved = pthread_getattr_default_np(&saved) == 0;
  gboolean widened = FALSE;
  if (have_saved) {
    pthread_attr_init(&roomy);
    pthread_attr_setstacksize(&roomy, WORKER_STACK_BYTES);
    widened = pthread_setattr_default_np(&roomy) == 0;
    pthread_attr_destroy(&roomy);
  }
  g_atomic_int_set(&worker_running, 1);
  GThread *thread = g_thread_new("doc-worker", worker_main, queue);
  if (widened)
    pthread_setattr_default_np(&saved);
  if (have_saved)
    pthread_attr_destroy(&saved);
  return thread;
}

void queue_request(GAsyncQueue *queue, WorkerRequest *req)
{
  g_async_queue_push(queue, req);
}

void queue_request_urgent(GAsyncQueue *queue, WorkerRequest *req)
{
  g_async_queue_push_front(queue, req);
}

typedef gboolean (*RequestMatch)(const WorkerRequest *req, gconstpointer data);

// Pops up to `limit` requests under the queue's lock (all of them when limit
// is negative), frees those that match, and pushes the rest back at the tail
// in the order they came out, so the survivors keep their relative order.
static void purge_requests(GAsyncQueue *queue, RequestMatch match, gconstpointer data,
                           int limit, GArray *removed_pages)
{
  g_async_queue_lock(queue);
  if (limit < 0)
    limit = G_MAXINT;
  GPtrArray *kept = g_ptr_array_new();
  WorkerRequest *req;
  while (limit-- > 0 && (req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue))) {
    if (match(req, data)) {
      if (removed_pages)
        g_array_append_val(removed_pages, req->page);
      worker_request_free(req);
    } else {
      g_ptr_array_add(kept, req);
    }
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
}

typedef struct {
  int doc_id, page, generation, first, last;
} RenderFilter;

static gboolean render_matches_exactly(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id && req->page == f->page &&
         req->generation == f->generation;
}

static gboolean render_outside_range(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id &&
         (req->page < f->first || req->page > f->last);
}

void purge_render_requests(GAsyncQueue *queue, int doc_id, int page, int generation)
{
  RenderFilter f = { doc_id, page, generation, 0, 0 };
  purge_requests(queue, render_matches_exactly, &f, -1, NULL);
}

GArray *cancel_render_requests_outside(GAsyncQueue *queue, int doc_id, int first, int last)
{
  RenderFilter f = { doc_id, 0, 0, first, last };
  GArray *pages = g_array_new(FALSE, FALSE, sizeof(gint32));
  // Only what was queued when the lock was taken is looked at.
  g_async_queue_lock(queue);
  int queued = MAX(g_async_queue_length_unlocked(queue), 0);
  g_async_queue_unlock(queue);
  purge_requests(queue, render_outside_range, &f, queued, pages);
  return pages;
}

void worker_set_result_dispatcher(GSourceFunc dispatcher)
{
  result_dispatcher = dispatcher;
}

/* ---- worker thread side ---- */

WorkerResult *worker_result_new(int kind, int doc_id)
{
  WorkerResult *result = g_new0(WorkerResult, 1);
  result->kind = kind;
  result->doc_id = doc_id;
  return result;
}

void post_result(WorkerResult *result)
{
  if (!result_dispatcher) {
    worker_result_free(result);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, result_dispatcher, result, NULL);
}

fz_context *worker_context(void)
{
  return worker_ctx;
}

WorkerDoc *worker_find_record(int doc_id)
{
  if (!worker_documents)
    return NULL;
  return (WorkerDoc *)g_hash_table_lookup(worker_documents, GINT_TO_POINTER(doc_id));
}

fz_document *worker_find_document(int doc_id)
{
  WorkerDoc *record = worker_find_record(doc_id);
  return record ? record->doc : NULL;
}

WorkerDoc *worker_record_of(fz_document *doc)
{
  GHashTableIter iter;
  gpointer value;
  if (!worker_documents || !doc)
    return NULL;
  g_hash_table_iter_init(&iter, worker_documents);
  while (g_hash_table_iter_next(&iter, NULL, &value))
    if (((WorkerDoc *)value)->doc == doc)
      return (WorkerDoc *)value;
  return NULL;
}

static void record_free(WorkerDoc *record)
{
  g_free(record->refusal);
  g_free(record);
}

WorkerDoc *worker_documents_insert(int doc_id, fz_document *doc)
{
  fz_document *old = worker_documents_steal(doc_id);
  if (old)
    fz_drop_document(worker_ctx, old);
  WorkerDoc *record = g_new0(WorkerDoc, 1);
  record->doc = doc;
  g_hash_table_insert(worker_documents, GINT_TO_POINTER(doc_id), record);
  return record;
}

fz_document *worker_documents_steal(int doc_id)
{
  WorkerDoc *record = worker_find_record(doc_id);
  if (!record)
    return NULL;
  fz_document *doc = record->doc;
  g_hash_table_remove(worker_documents, GINT_TO_POINTER(doc_id));
  record_free(record);
  return doc;
}

char *worker_caught_message(void)
{
  return g_strdup(fz_caught_message(worker_ctx));
}

/* ---- the library's memory ---- */

static void *capped_malloc(void *, size_t size)
{
  if (size > WORKER_LARGEST_ALLOCATION) {
    refused_allocation = MAX(refused_allocation, size);
    return NULL;
  }
  return malloc(size);
}

static void *capped_realloc(void *, void *old, size_t size)
{
  if (size > WORKER_LARGEST_ALLOCATION) {
    refused_allocation = MAX(refused_allocation, size);
    return NULL;
  }
  return realloc(old, size);
}

static void capped_free(void *, void *ptr)
{
  free(ptr);
}

size_t worker_take_refused_allocation(void)
{
  size_t size = refused_allocation;
  refused_allocation = 0;
  return size;
}

char *worker_page_failure_message(const char *library_message)
{
  size_t refused = worker_take_refused_allocation();
  if (refused > 0) {
    char *size = g_format_size(refused);
    char *text = g_strdup_printf(_("Part of this page is too large to load (%s)"), size);
    g_free(size);
    return text;
  }
  return g_strdup(library_message);
}

/* ---- page work under a job ---- */

void worker_run_page_job(int doc_id, fz_page *page, fz_device *dev, fz_matrix ctm)
{
  fz_context *ctx = worker_ctx;
  WorkerDoc *record = worker_find_record(doc_id);
  if (record && record->refusal)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", record->refusal);
  fz_cookie *cookie = worker_job_begin(doc_id);
  fz_try(ctx) {
    fz_run_page(ctx, page, dev, ctm, cookie);
    worker_job_check(ctx);
  }
  fz_always(ctx) worker_job_end();
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- requests ---- */

void worker_post_refusal(const WorkerRequest *req, int kind, const char *message)
{
  WorkerResult *result = worker_result_new(kind, req->doc_id);
  result->error = g_strdup(message);
  result->page = req->page;
  result->generation = req->generation;
  result->search_id = req->search_id;
  result->selection_id = req->selection_id;
  result->to_clipboard = req->to_clipboard;
  result->save_as = req->save_as;
  result->flattened = req->type == REQ_FLATTEN_ANNOTATIONS;
  result->event_page = req->event_page;
  result->event_widget = req->event_widget;
  result->source_doc_id = req->source_doc_id;
  result->quarter_turns = req->quarter_turns;
  memcpy(result->thumb_sides, req->thumb_sides, sizeof result->thumb_sides);
  result->thumb_size = req->thumb_size;
  result->dest_page = -1;
  if (kind == RESULT_SEARCH_HITS)
    result->page = -1;   // the end of the search
  if (kind == RESULT_OPEN_DONE || kind == RESULT_PAGE_SOURCE_DONE)
    result->title = req->path && *req->path ? g_path_get_basename(req->path) : g_strdup("");
  post_result(result);
}

typedef void (*RequestRunner)(const WorkerRequest *req);

static void run_open(const WorkerRequest *req)
{
  worker_open_document(req->doc_id, req->path, req->password, 0, req->destination, req->js_enabled);
}

static void run_render(const WorkerRequest *req)
{
  worker_render_page(req->doc_id, req->page, req->scale, req->quarter_turns, req->generation,
                     req->hidden_annots, req->hidden_annot_count);
}

static void run_search(const WorkerRequest *req)
{
  worker_search(req->doc_id, req->pattern, req->search_id, req->case_sensitive, req->regex,
                req->whole_word);
}

static void run_select(const WorkerRequest *req)
{
  worker_select(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y,
                req->selection_id, req->snap_words);
}

static void run_text_rects(const WorkerRequest *req)
{
  worker_text_rects(req->doc_id, req->page);
}

static void run_copy(const WorkerRequest *req)
{
  worker_copy_text(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y);
}

static void run_image_rects(const WorkerRequest *req)
{
  worker_image_rects(req->doc_id, req->page);
}

static void run_extract_image(const WorkerRequest *req)
{
  worker_extract_image(req->doc_id, req->page, req->image_index, req->to_clipboard);
}

static void run_extract_exif(const WorkerRequest *req)
{
  worker_extract_exif(req->doc_id, req->page, req->image_index);
}

static void run_metadata(const WorkerRequest *req)
{
  worker_metadata(req->doc_id);
}

static void run_resolve_dest(const WorkerRequest *req)
{
  worker_resolve_dest(req->doc_id, req->destination);
}

static void run_close(const WorkerRequest *req)
{
  worker_close_document(req->doc_id);
  worker_jobs_forget_document(req->doc_id);
}

static void run_verify_signatures(const WorkerRequest *req)
{
  worker_verify_signatures(req->doc_id, req->trusted_roots_dir);
}

static void run_thumb(const WorkerRequest *req)
{
  worker_render_thumb(req->doc_id, req->source_doc_id, req->page, req->quarter_turns,
                      req->thumb_size, req->generation, req->thumb_sides);
}

// Every request type: its handler (NULL until it is built: the request is
// then answered with an error in its own result kind), the result kind (-1
// for the types that post nothing), whether it only reads pages and so may
// run while its document's opening walk goes on, and whether it writes
// files, which quitting waits for.
static const struct {
  RequestRunner run;
  int result_kind;
  gboolean page_work;
  gboolean writes;
} request_table[REQ_TYPE_COUNT] = {   // in request type order
  { run_open, RESULT_OPEN_DONE, FALSE, FALSE },   // OPEN
  { run_render, RESULT_RENDER_DONE, TRUE, FALSE },   // RENDER
  { run_search, RESULT_SEARCH_HITS, TRUE, FALSE },   // SEARCH
  { run_select, RESULT_SELECT_DONE, TRUE, FALSE },   // SELECT
  { run_text_rects, RESULT_TEXT_RECTS_DONE, TRUE, FALSE },   // TEXT_RECTS
  { run_copy, RESULT_COPY_DONE, TRUE, FALSE },   // COPY
  { run_image_rects, RESULT_IMAGE_RECTS_DONE, TRUE, FALSE },   // IMAGE_RECTS
  { run_extract_image, RESULT_IMAGE_DONE, TRUE, FALSE },   // EXTRACT_IMAGE
  { run_extract_exif, RESULT_EXIF_DONE, TRUE, FALSE },   // EXTRACT_EXIF
  { run_metadata, RESULT_METADATA_DONE, TRUE, FALSE },   // METADATA
  { NULL, RESULT_SAVE_DONE, FALSE, TRUE },   // SAVE_ANNOTATIONS
  { NULL, RESULT_SAVE_DONE, FALSE, TRUE },   // FLATTEN_ANNOTATIONS
  { NULL, RESULT_FORM_JS_DONE, FALSE, FALSE },   // FORM_JS_EVENT
  { NULL, RESULT_PASSWORD_DONE, FALSE, TRUE },   // SET_PASSWORD
  { NULL, RESULT_SOURCE_EXTRACTED, FALSE, FALSE },   // EXTRACT_SOURCE
  { NULL, RESULT_SOURCE_SAVED, FALSE, TRUE },   // SAVE_SOURCE
  { run_resolve_dest, RESULT_DEST_RESOLVED, TRUE, FALSE },   // RESOLVE_DEST
  { run_verify_signatures, RESULT_SIGNATURES_DONE, TRUE, FALSE },   // VERIFY_SIGNATURES
  { NULL, RESULT_OPTIMIZE_DONE, FALSE, TRUE },   // OPTIMIZE
  { NULL, RESULT_PAGES_COPY_DONE, FALSE, FALSE },   // PAGES_COPY
  { NULL, RESULT_PAGE_SOURCE_DONE, FALSE, FALSE },   // OPEN_SOURCE
  { NULL, RESULT_PAGE_SOURCE_DONE, FALSE, FALSE },   // BLANK_SOURCE
  { run_close, -1, FALSE, FALSE },   // RELEASE_SOURCE
  { NULL, RESULT_PAGES_EXPORTED, FALSE, TRUE },   // EXPORT_PAGES_PDF
  { NULL, RESULT_PAGES_EXPORTED, FALSE, TRUE },   // EXPORT_PAGES_IMAGES
  { run_thumb, RESULT_THUMB_DONE, TRUE, FALSE },   // THUMB
  { run_close, -1, FALSE, FALSE },   // CLOSE
  { NULL, -1, FALSE, FALSE },   // QUIT
};

static gboolean known_type(int type)
{
  return type >= 0 && type < REQ_TYPE_COUNT;
}

static void run_request(const WorkerRequest *req)
{
  int kind = request_table[req->type].result_kind;
  if (!worker_ctx) {
    if (kind >= 0)
      worker_post_refusal(req, kind, _("The document library could not be started"));
    return;
  }
  if (!request_table[req->type].run) {
    if (kind >= 0)
      worker_post_refusal(req, kind, _("This feature is not available yet"));
    return;
  }
  // Only page work overlaps a document's opening walk; anything else that
  // names the document (a save, a second open, a close) comes after it.
  if (!request_table[req->type].page_work) {
    if (req->type == REQ_CLOSE || req->type == REQ_RELEASE_SOURCE)
      worker_open_walk_cancel(req->doc_id);
    else
      worker_open_walk_finish(req->doc_id);
  }
  request_table[req->type].run(req);
}

static void drop_all_documents(void)
{
  GHashTableIter iter;
  gpointer value;
  g_hash_table_iter_init(&iter, worker_documents);
  while (g_hash_table_iter_next(&iter, NULL, &value)) {
    fz_drop_document(worker_ctx, ((WorkerDoc *)value)->doc);
    record_free((WorkerDoc *)value);
  }
  g_hash_table_destroy(worker_documents);
  worker_documents = NULL;
}

static const fz_alloc_context capped_allocator = { NULL, capped_malloc, capped_realloc, capped_free };

void worker_serve(GAsyncQueue *queue, fz_context *ctx)
{
  worker_ctx = ctx;
  worker_documents = g_hash_table_new(g_direct_hash, g_direct_equal);
  worker_jobs_start();

  for (;;) {
    // While documents are still being walked, the walk goes on between requests.
    gboolean walking = worker_ctx && worker_open_walks_pending();
    WorkerRequest *req = (WorkerRequest *)(walking ? g_async_queue_try_pop(queue) : g_async_queue_pop(queue));
    if (!req) {
      if (walking)
        worker_open_walk_continue();
      continue;
    }
    if (req->type == REQ_QUIT) {
      worker_request_free(req);
      break;
    }
    if (known_type(req->type)) {
      g_atomic_int_set(&worker_current_type, req->type);
      run_request(req);
      g_atomic_int_set(&worker_current_type, -1);
    }
    worker_request_free(req);
  }

  worker_open_walks_drop();
  drop_all_documents();
  worker_jobs_stop();
  worker_ctx = NULL;
}

gpointer worker_main(gpointer data)
{
  GAsyncQueue *queue = (GAsyncQueue *)data;
  fz_context *ctx = fz_new_context(&capped_allocator, NULL, 256u << 20);
  if (ctx) {
    fz_try(ctx)
      fz_register_document_handlers(ctx);
    fz_catch(ctx) {
      g_warning("worker: cannot register document handlers: %s", fz_caught_message(ctx));
      fz_drop_context(ctx);
      ctx = NULL;
    }
  } else {
    g_warning("worker: cannot create the document library context");
  }
  worker_serve(queue, ctx);
  fz_drop_context(ctx);
  g_atomic_int_set(&worker_running, 0);
  return NULL;
}

/* ---- quitting ---- */

static gboolean request_writes(const WorkerRequest *req, gconstpointer)
{
  return known_type(req->type) && request_table[req->type].writes;
}

static gboolean request_does_not_write(const WorkerRequest *req, gconstpointer data)
{
  return !request_writes(req, data);
}

static gboolean writes_queued(GAsyncQueue *queue)
{
  g_async_queue_lock(queue);
  int n = MAX(g_async_queue_length_unlocked(queue), 0);
  gboolean found = FALSE;
  GPtrArray *kept = g_ptr_array_new();
  for (int i = 0; i < n; i++) {
    WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue);
    if (!req)
      break;
    found = found || request_writes(req, NULL);
    g_ptr_array_add(kept, req);
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
  return found;
}

gboolean worker_stop(GAsyncQueue *queue, GThread *thread, int grace_ms)
{
  worker_jobs_abandon_all();
  purge_requests(queue, request_does_not_write, NULL, -1, NULL);
  WorkerRequest *quit = g_new0(WorkerRequest, 1);
  quit->type = REQ_QUIT;
  queue_request(queue, quit);

  gint64 deadline = g_get_monotonic_time() + (gint64)grace_ms * 1000;
  while (g_atomic_int_get(&worker_running)) {
    int type = g_atomic_int_get(&worker_current_type);
    gboolean writing = (known_type(type) && request_table[type].writes) || writes_queued(queue);
    if (!writing && g_get_monotonic_time() > deadline)
      return FALSE;
    g_usleep(2000);
  }
  g_thread_join(thread);
  return TRUE;
}
