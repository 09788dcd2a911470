// The main thread's side of the worker: starting and stopping its thread,
// and the queue of requests with its purges.
#include <pthread.h>

#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Room for the library's recursion through nested content (groups, forms,
// markup), far beyond what a thread gets by default.
#define WORKER_STACK_BYTES ((size_t)256 << 20)

// GLib cannot give one thread a stack size of its own, so the handle GLib
// joins runs the request loop on a thread of ours that has the room, and
// waits for it. Nothing else in the process sees a changed default.
static void *worker_main_roomy(void *queue)
{
  pthread_setname_np(pthread_self(), "doc-worker");
  return worker_main(queue);
}

static gpointer worker_host(gpointer queue)
{
  pthread_attr_t roomy;
  pthread_t thread;
  pthread_attr_init(&roomy);
  gboolean started = pthread_attr_setstacksize(&roomy, WORKER_STACK_BYTES) == 0 &&
                     pthread_create(&thread, &roomy, worker_main_roomy, queue) == 0;
  pthread_attr_destroy(&roomy);
  if (!started) {
    // Without the room, the library's deepest recursion may fail, but every
    // request is still answered.
    g_warning("worker: no thread with a %zu MiB stack; using an ordinary one",
              WORKER_STACK_BYTES >> 20);
    return worker_main(queue);
  }
  pthread_join(thread, NULL);
  return NULL;
}

GThread *worker_start(GAsyncQueue *queue)
{
  worker_mark_running();
  return g_thread_new("doc-worker", worker_host, queue);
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

// Stops the work of a request the worker has begun (its steps hold the
// library's objects, freed only on the worker): the worker answers it at
// its next step.
static void stop_begun(const WorkerRequest *req)
{
  if (req->work_id > 0)
    worker_jobs_cancel_work(req->work_id);
}

// Pops up to `limit` requests under the queue's lock (all of them when limit
// is negative), takes out those that match (into `taken` when given, else
// freed), and pushes the rest back at the tail in the order they came out,
// so the survivors keep their relative order. A matching request the worker
// has begun stays, and is stopped when `stop_matching_begun`; so is the one
// it runs now.
static void purge_requests(GAsyncQueue *queue, RequestMatch match, gconstpointer data,
                           int limit, GArray *removed_pages, GPtrArray *taken = NULL,
                           gboolean stop_matching_begun = FALSE)
{
  g_async_queue_lock(queue);
  if (limit < 0)
    limit = G_MAXINT;
  WorkerRequest *running = worker_running_request_locked();
  if (stop_matching_begun && running && match(running, data))
    stop_begun(running);
  GPtrArray *kept = g_ptr_array_new();
  WorkerRequest *req;
  while (limit-- > 0 && (req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue))) {
    if (req->step) {
      if (stop_matching_begun && match(req, data))
        stop_begun(req);
      g_ptr_array_add(kept, req);
    } else if (match(req, data)) {
      if (removed_pages)
        g_array_append_val(removed_pages, req->page);
      if (taken)
        g_ptr_array_add(taken, req);
      else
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

// A render of the whole page: the view replaces a part it asked for by its
// work id, and the part answers that it was stopped.
static gboolean render_matches_exactly(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id && req->page == f->page &&
         req->generation == f->generation && req->part[2] <= req->part[0];
}

static gboolean render_outside_range(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id &&
         req->generation != PRINT_RENDER_GENERATION &&
         (req->page < f->first || req->page > f->last);
}

void purge_render_requests(GAsyncQueue *queue, int doc_id, int page, int generation)
{
  RenderFilter f = { doc_id, page, generation, 0, 0 };
  purge_requests(queue, render_matches_exactly, &f, -1, NULL, NULL, TRUE);
}

void promote_render_request(GAsyncQueue *queue, int doc_id, int page, int generation)
{
  RenderFilter f = { doc_id, page, generation, 0, 0 };
  g_async_queue_lock(queue);
  int n = MAX(g_async_queue_length_unlocked(queue), 0);
  WorkerRequest *promoted = NULL;
  GPtrArray *kept = g_ptr_array_new();
  for (int i = 0; i < n; i++) {
    WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue);
    if (!req)
      break;
    // A render in steps keeps its turn: each of its steps goes to the tail.
    if (!promoted && !req->step && render_matches_exactly(req, &f))
      promoted = req;
    else
      g_ptr_array_add(kept, req);
  }
  if (promoted)
    g_async_queue_push_unlocked(queue, promoted);
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
}

GArray *cancel_render_requests_outside(GAsyncQueue *queue, int doc_id, int first, int last)
{
  RenderFilter f = { doc_id, 0, 0, first, last };
  GArray *pages = g_array_new(FALSE, FALSE, sizeof(gint32));
  // Only what was queued when the lock was taken is looked at.
  g_async_queue_lock(queue);
  int queued = MAX(g_async_queue_length_unlocked(queue), 0);
  g_async_queue_unlock(queue);
  purge_requests(queue, render_outside_range, &f, queued, pages, NULL, TRUE);
  return pages;
}

static gboolean thumb_of_document(const WorkerRequest *req, gconstpointer data)
{
  return req->type == REQ_THUMB && req->doc_id == GPOINTER_TO_INT(data);
}

GPtrArray *take_thumb_requests(GAsyncQueue *queue, int doc_id)
{
  GPtrArray *taken = g_ptr_array_new_with_free_func((GDestroyNotify)worker_request_free);
  purge_requests(queue, thumb_of_document, GINT_TO_POINTER(doc_id), -1, NULL, taken);
  return taken;
}

/* ---- quitting ---- */

// Long work waiting for its next step is left to the worker, which alone
// may drop what the step keeps: stopped by quitting, it ends at that step.
static gboolean quit_does_not_wait(const WorkerRequest *req, gconstpointer)
{
  return !worker_request_quit_waits(req->type) && !req->step;
}

// Whether quitting must wait for the worker: it runs or has queued a save of
// the user's edits, or a copy is being renamed over its file. Looked at under
// the queue's lock, which the worker holds while it takes a request and
// notes its type, so that a save is never seen neither queued nor running.
static gboolean quit_must_wait(GAsyncQueue *queue)
{
  g_async_queue_lock(queue);
  gboolean wait = worker_renaming() || worker_request_quit_waits(worker_running_request_type());
  int n = MAX(g_async_queue_length_unlocked(queue), 0);
  GPtrArray *kept = g_ptr_array_new();
  for (int i = 0; i < n; i++) {
    WorkerRequest *req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue);
    if (!req)
      break;
    wait = wait || worker_request_quit_waits(req->type);
    g_ptr_array_add(kept, req);
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
  return wait;
}

gboolean worker_stop(GAsyncQueue *queue, GThread *thread, int grace_ms)
{
  worker_jobs_abandon_all();
  purge_requests(queue, quit_does_not_wait, NULL, -1, NULL);
  WorkerRequest *quit = g_new0(WorkerRequest, 1);
  quit->type = REQ_QUIT;
  queue_request(queue, quit);

  gint64 deadline = g_get_monotonic_time() + (gint64)grace_ms * 1000;
  while (worker_is_running()) {
    if (!quit_must_wait(queue) && g_get_monotonic_time() > deadline)
      return FALSE;
    g_usleep(2000);
  }
  g_thread_join(thread);
  return TRUE;
}
