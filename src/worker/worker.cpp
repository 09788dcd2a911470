// The worker thread: its loop, the library context with its memory, and the
// table of open documents.
#include "worker/worker.h"

#include <glib/gi18n.h>
#include <malloc.h>
#include <stdlib.h>

#include "worker/jpx_guard.h"
#include "worker/link_memo.h"
#include "worker/open_document.h"
#include "worker/open_walk.h"
#include "worker/scratch_appearances.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

static fz_context *worker_ctx;
static GHashTable *worker_documents;     // doc id -> WorkerDoc
static GPtrArray *replaced_documents;    // to drop after the request that replaced them
static GSourceFunc result_dispatcher;
static GAsyncQueue *posted_results;  // PostedResult, see post_result
static size_t refused_allocation;
// Steps of long work freed away from the worker thread: their drops.
static GMutex steps_lock;
static GArray *steps_to_drop;   // StepDrop
// Set while the worker thread runs; the main thread reads it to know whether
// quitting may wait for it.
static gint worker_running;
static gint worker_current_type = -1;
// The request the worker runs, noted and cleared under the queue's lock, so
// that the main thread's purges see every request taken and not yet
// answered either queued or here.
static WorkerRequest *running_request;

void worker_set_result_dispatcher(GSourceFunc dispatcher)
{
  if (!posted_results)
    posted_results = g_async_queue_new();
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

// Results wait in one queue that the main loop takes from for a few
// milliseconds at a time. As idle callbacks of their own, a burst of them
// (thirty documents opening, pages described) ran in one main-loop
// iteration, ahead of the next frame and of every key.
typedef struct {
  GSourceFunc dispatcher;  // the one set when the result was posted
  WorkerResult *result;
} PostedResult;

enum { DISPATCH_SLICE_US = 8000 };

static gint dispatch_scheduled;

static gboolean dispatch_posted_results(gpointer data)
{
  (void)data;
  gint64 until = g_get_monotonic_time() + DISPATCH_SLICE_US;
  while (PostedResult *posted = (PostedResult *)g_async_queue_try_pop(posted_results)) {
    posted->dispatcher(posted->result);
    g_free(posted);
    if (g_get_monotonic_time() >= until)
      return G_SOURCE_CONTINUE;
  }
  g_atomic_int_set(&dispatch_scheduled, 0);
  // A result posted after the queue was found empty but before the flag
  // went down found the callback still scheduled.
  if (g_async_queue_length(posted_results) > 0 && g_atomic_int_compare_and_exchange(&dispatch_scheduled, 0, 1))
    return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;
}

void post_result(WorkerResult *result)
{
  if (!result_dispatcher) {
    worker_result_free(result);
    return;
  }
  PostedResult *posted = g_new(PostedResult, 1);
  posted->dispatcher = result_dispatcher;
  posted->result = result;
  g_async_queue_push(posted_results, posted);
  if (g_atomic_int_compare_and_exchange(&dispatch_scheduled, 0, 1))
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, dispatch_posted_results, NULL, NULL);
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
  if (record->slow_pages)
    g_hash_table_destroy(record->slow_pages);
  link_memo_free(record->link_memo);
  g_free(record);
}

WorkerDoc *worker_documents_insert(int doc_id, fz_document *doc)
{
  fz_document *old = worker_documents_steal(doc_id);
  if (old)
    fz_drop_document(worker_ctx, old);
  scratch_appearances_confine(doc);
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

void worker_drop_document_later(fz_document *doc)
{
  if (doc)
    g_ptr_array_add(replaced_documents, doc);
}

static void drop_replaced_documents(void)
{
  for (guint i = 0; i < replaced_documents->len; i++)
    fz_drop_document(worker_ctx, (fz_document *)g_ptr_array_index(replaced_documents, i));
  g_ptr_array_set_size(replaced_documents, 0);
}

typedef struct {
  void *step;
  void (*drop)(void *step);
} StepDrop;

void worker_drop_step_later(void *step, void (*drop)(void *step))
{
  StepDrop entry = { step, drop };
  g_mutex_lock(&steps_lock);
  if (!steps_to_drop)
    steps_to_drop = g_array_new(FALSE, FALSE, sizeof(StepDrop));
  g_array_append_val(steps_to_drop, entry);
  g_mutex_unlock(&steps_lock);
}

static void drop_freed_steps(void)
{
  g_mutex_lock(&steps_lock);
  GArray *steps = steps_to_drop;
  steps_to_drop = NULL;
  g_mutex_unlock(&steps_lock);
  for (guint i = 0; steps && i < steps->len; i++) {
    StepDrop *entry = &g_array_index(steps, StepDrop, i);
    entry->drop(entry->step);
  }
  if (steps)
    g_array_free(steps, TRUE);
}

// Requests left in the queue at the end are never run: those with steps
// left are freed here, while the library can still drop what they hold.
static void free_requests_with_steps(GAsyncQueue *queue)
{
  g_async_queue_lock(queue);
  GPtrArray *kept = g_ptr_array_new();
  WorkerRequest *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue))) {
    if (req->step)
      worker_request_free(req);
    else
      g_ptr_array_add(kept, req);
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
  drop_freed_steps();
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

const char *worker_page_refusal(int doc_id, int page)
{
  WorkerDoc *record = worker_find_record(doc_id);
  if (!record)
    return NULL;
  if (record->refusal)
    return record->refusal;
  if (record->slow_pages && g_hash_table_contains(record->slow_pages, GINT_TO_POINTER(page)))
    return _("This page took too long to draw");
  return NULL;
}

void worker_note_job_end(int doc_id, int page)
{
  WorkerDoc *record = worker_find_record(doc_id);
  if (!record || !worker_job_ran_out_of_time())
    return;
  if (!record->slow_pages)
    record->slow_pages = g_hash_table_new(g_direct_hash, g_direct_equal);
  g_hash_table_add(record->slow_pages, GINT_TO_POINTER(page));
}

void worker_run_page_job(int doc_id, int page_index, fz_page *page, fz_device *dev, fz_matrix ctm)
{
  fz_context *ctx = worker_ctx;
  const char *refusal = worker_page_refusal(doc_id, page_index);
  if (refusal)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", refusal);
  fz_cookie *cookie = worker_job_begin(doc_id);
  fz_try(ctx) {
    fz_run_page(ctx, page, dev, ctm, cookie);
    worker_job_check(ctx);
  }
  fz_always(ctx) {
    worker_job_end();
    worker_note_job_end(doc_id, page_index);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Closing may still draw into the device's pixels, so it goes before they
// do; what closing throws matters no more than what the device drew.
void worker_drop_device(fz_context *ctx, fz_device *dev)
{
  if (!dev)
    return;
  fz_try(ctx)
    fz_close_device(ctx, dev);
  fz_catch(ctx)
    fz_ignore_error(ctx);
  fz_drop_device(ctx, dev);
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
  worker_forget_open_files();
}

WorkerRequest *worker_running_request_locked(void)
{
  return running_request;
}

// Long work put back behind the quit ends here: what its steps keep belongs
// to the library, which only this thread may touch. Quitting has stopped
// all work, so each ends at its next step, with its result.
static void end_stepped_work(GAsyncQueue *queue)
{
  GPtrArray *kept = g_ptr_array_new();
  WorkerRequest *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop(queue))) {
    if (!req->step) {
      g_ptr_array_add(kept, req);
      continue;
    }
    while (req->step)
      worker_run_request(req);
    drop_replaced_documents();
    worker_work_end(req->work_id);
    worker_request_free(req);
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
}

static const fz_alloc_context capped_allocator = { NULL, capped_malloc, capped_realloc, capped_free };

// What a closed document held goes back to the system once the worker has
// had nothing to do for a moment. The library's store keeps what it decoded
// (images, fonts, page lists) up to its limit for documents that may be
// drawn again: with none left open it holds nothing anyone will ask for. The heap keeps
// what is freed for reuse (page buffers are kept on purpose, see
// keep_page_buffers), and the documents' many small objects leave free
// pages inside it that no trim of its top reaches: malloc_trim(0) returns
// those of every thread's heap, the main loop's freed surfaces included.
static gboolean memory_to_give_back;
enum { GIVE_BACK_AFTER_US = 500000 };

static void give_back_memory(void)
{
  if (worker_ctx && g_hash_table_size(worker_documents) == 0) {
    fz_empty_store(worker_ctx);
    fz_purge_glyph_cache(worker_ctx);
  }
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void worker_serve(GAsyncQueue *queue, fz_context *ctx)
{
  worker_ctx = ctx;
  worker_documents = g_hash_table_new(g_direct_hash, g_direct_equal);
  replaced_documents = g_ptr_array_new();
  worker_jobs_start();

  for (;;) {
    // While a tab wants every page of a document described, that goes on
    // between requests.
    gboolean walking = worker_ctx && worker_open_walks_running();
    // After a close, memory is given back once no request has come for a
    // moment: the tab's surfaces and the window's last frame of it are
    // freed on the main loop meanwhile, and a close of many tabs at once
    // gives back once.
    gboolean giving_back = memory_to_give_back && !walking;
    // The type is noted under the queue's lock: quitting looks at the queue
    // and the running type together.
    g_async_queue_lock(queue);
    WorkerRequest *req =
        (WorkerRequest *)(walking       ? g_async_queue_try_pop_unlocked(queue)
                          : giving_back ? g_async_queue_timeout_pop_unlocked(queue, GIVE_BACK_AFTER_US)
                                        : g_async_queue_pop_unlocked(queue));
    gboolean known = req && req->type >= 0 && req->type < REQ_TYPE_COUNT && req->type != REQ_QUIT;
    if (known) {
      g_atomic_int_set(&worker_current_type, req->type);
      running_request = req;
    }
    g_async_queue_unlock(queue);
    if (!req) {
      if (walking) {
        worker_open_walk_continue(TRUE);
      } else if (giving_back) {
        memory_to_give_back = FALSE;
        give_back_memory();
      }
      continue;
    }
    if (req->type == REQ_QUIT) {
      worker_request_free(req);
      end_stepped_work(queue);
      break;
    }
    if (known) {
      worker_run_request(req);
      // A file written is the document's own only for the reopen of the
      // request that wrote it.
      worker_file_written(NULL, NULL);
      drop_replaced_documents();
      drop_freed_steps();
      if (req->type == REQ_CLOSE)
        memory_to_give_back = TRUE;
      g_atomic_int_set(&worker_current_type, -1);
    }
    // Work with steps left waits behind everything queued meanwhile, and
    // the description of every page wanted goes on between its steps.
    g_async_queue_lock(queue);
    running_request = NULL;
    gboolean again = known && req->step;
    if (again)
      g_async_queue_push_unlocked(queue, req);
    g_async_queue_unlock(queue);
    if (again && walking) {
      worker_open_walk_continue(FALSE);
    } else if (!again) {
      // Answered: a stop that comes later finds it neither queued nor running.
      worker_work_end(req->work_id);
      worker_request_free(req);
    }
  }

  free_requests_with_steps(queue);
  worker_open_walks_drop();
  drop_replaced_documents();
  g_ptr_array_free(replaced_documents, TRUE);
  replaced_documents = NULL;
  drop_all_documents();
  worker_jobs_stop();
  worker_ctx = NULL;
}

// Drawing a page with images allocates and frees buffers of megabytes (the
// decoder's coefficients, the decoded pixels) for every page. With glibc's
// sliding thresholds they went back to the system after each page and were
// faulted in anew for the next, which cost image-heavy thumbnails twice their
// drawing; fixed thresholds keep such buffers for reuse.
// The thresholds are the whole process's. GTK's software renderer (chosen
// where there is no GPU) allocates and frees its frame's surfaces on the
// main thread's heap, 12 MiB a frame for a window of 1000 by 800: a heap
// that gave back more than 8 MiB at its top faulted them in anew for every
// frame, which doubled a tab switch. What stays at a heap's top goes back
// once the worker is idle after a close (give_back_memory).
#define KEPT_HEAP_TOP_BYTES (64 << 20)

static void keep_page_buffers(void)
{
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, (int)WORKER_FRESH_MAPPING_BYTES);
  mallopt(M_TRIM_THRESHOLD, KEPT_HEAP_TOP_BYTES);
#endif
}

gpointer worker_main(gpointer data)
{
  GAsyncQueue *queue = (GAsyncQueue *)data;
  keep_page_buffers();
  if (!jpx_guard_active())
    g_warning("worker: JPEG 2000 images are decoded with their tile-part index, which can corrupt memory");
  fz_context *ctx = fz_new_context(&capped_allocator, NULL, 256u << 20);
  if (ctx) {
    fz_try(ctx)
      fz_register_document_handlers(ctx);
    fz_catch(ctx) {
      g_warning("worker: cannot register document handlers: %s", fz_caught_message(ctx));
      fz_ignore_error(ctx);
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

/* ---- what quitting asks ---- */

void worker_mark_running(void)
{
  g_atomic_int_set(&worker_running, 1);
}

int worker_is_running(void)
{
  return g_atomic_int_get(&worker_running);
}

int worker_running_request_type(void)
{
  return g_atomic_int_get(&worker_current_type);
}

