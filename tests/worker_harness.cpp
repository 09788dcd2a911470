/*
 * Runs a document worker thread on a request queue for tests and gathers what it posts back. Each
 * harness makes itself the current one and installs collect_result as the dispatcher. Results
 * arrive as idle callbacks, so they reach the current harness's results only when the default main
 * context is iterated. Stopping pushes a quit request, joins the thread and drains the callbacks
 * still waiting. Destruction then frees the requests left on the queue and every collected result.
 */
#include "worker_harness.h"

#include <sys/fsuid.h>
#include <unistd.h>

namespace {
WorkerHarness *current_harness;

gpointer serve_without_library(gpointer queue)
{
  worker_serve((GAsyncQueue *)queue, NULL);
  return NULL;
}

gboolean collect_result(gpointer data)
{
  WorkerResult *result = (WorkerResult *)data;
  // With no harness alive, the result is freed here, so a post that arrives after a harness is
  // gone does not leak.
  if (current_harness)
    current_harness->results.push_back(result);
  else
    worker_result_free(result);
  return G_SOURCE_REMOVE;
}

// The file-system identity belongs to the calling thread only.
gpointer worker_main_as_nobody(gpointer queue)
{
  setfsgid(65534);
  setfsuid(65534);
  return worker_main(queue);
}
}  // namespace

WorkerRequest *make_request(int type, int doc_id)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = type;
  req->doc_id = doc_id;
  return req;
}

bool queue_holds(GAsyncQueue *queue, const std::function<bool(const WorkerRequest *)> &match)
{
  // Every request is popped under the lock and pushed back in the same order, so the worker cannot
  // take one mid-scan and the queue order is kept; match sees all of them, even after a hit.
  bool found = false;
  g_async_queue_lock(queue);
  std::vector<gpointer> all;
  while (gpointer r = g_async_queue_try_pop_unlocked(queue))
    all.push_back(r);
  for (gpointer r : all) {
    found |= match((const WorkerRequest *)r);
    g_async_queue_push_unlocked(queue, r);
  }
  g_async_queue_unlock(queue);
  return found;
}

WorkerHarness::WorkerHarness(bool ordinary_user)
{
  current_harness = this;
  worker_set_result_dispatcher(collect_result);
  queue_ = g_async_queue_new();
  // A switch to another file-system identity happens only for a root process; otherwise the usual
  // worker_start thread runs.
  if (ordinary_user && geteuid() == 0)
    thread_ = g_thread_new("doc-worker", worker_main_as_nobody, queue_);
  else
    thread_ = worker_start(queue_);
}

WorkerHarness::WorkerHarness(WithoutLibrary)
{
  current_harness = this;
  worker_set_result_dispatcher(collect_result);
  queue_ = g_async_queue_new();
  thread_ = g_thread_new("doc-worker", serve_without_library, queue_);
}

bool WorkerHarness::stop_as_on_quit(int grace_ms)
{
  bool joined = worker_stop(queue_, thread_, grace_ms);
  // thread_ is cleared only on a join, so stop(), which the destructor calls, pushes QUIT and
  // joins only a thread not yet joined.
  if (joined)
    thread_ = NULL;
  collect_posted();
  return joined;
}

void WorkerHarness::stop()
{
  if (!thread_)
    return;
  push(make_request(REQ_QUIT, 0));
  g_thread_join(thread_);
  thread_ = NULL;
  // Results posted before QUIT are still waiting as idle callbacks.
  collect_posted();
}

void WorkerHarness::collect_posted()
{
  // Non-blocking iterations repeat until no source is ready, delivering every pending result.
  while (g_main_context_iteration(NULL, FALSE))
    ;
}

WorkerHarness::~WorkerHarness()
{
  stop();
  WorkerRequest *left;
  while ((left = (WorkerRequest *)g_async_queue_try_pop(queue_)))
    worker_request_free(left);
  g_async_queue_unref(queue_);
  clear_results();
  // current_harness is reset last, so results drained by stop() above land in this harness and are
  // freed by clear_results.
  current_harness = NULL;
}

void WorkerHarness::clear_results()
{
  for (WorkerResult *r : results)
    worker_result_free(r);
  results.clear();
}

void WorkerHarness::push_together(std::initializer_list<WorkerRequest *> requests)
{
  // Pushing all of them under one lock means the worker cannot pop any of them until all are
  // queued, and nothing else can be queued between them.
  g_async_queue_lock(queue_);
  for (WorkerRequest *req : requests)
    g_async_queue_push_unlocked(queue_, req);
  g_async_queue_unlock(queue_);
}

WorkerResult *WorkerHarness::find(int kind, int doc_id) const
{
  // The earliest matching result wins; a doc_id below zero matches any document.
  for (WorkerResult *r : results)
    if (r->kind == kind && (doc_id < 0 || r->doc_id == doc_id))
      return r;
  return NULL;
}

WorkerResult *WorkerHarness::wait_for(int kind, int doc_id)
{
  std::string what = "a result of kind " + std::to_string(kind);
  if (doc_id >= 0)
    what += " for document " + std::to_string(doc_id);
  WorkerResult *found = NULL;
  // found is set inside the predicate, so what is returned is the result seen by the check that
  // succeeded.
  wait_for_event(what, [&] { return (found = find(kind, doc_id)) != NULL; });
  return found;
}

WorkerResult *WorkerHarness::open(int doc_id, const std::string &path)
{
  WorkerRequest *req = make_request(REQ_OPEN, doc_id);
  req->path = g_strdup(path.c_str());
  push(req);
  return wait_for(RESULT_OPEN_DONE, doc_id);
}
