#include <gtest/gtest.h>

#include <vector>

#include "worker_harness.h"

namespace {

WorkerRequest *render(int doc, int page, int generation)
{
  WorkerRequest *req = make_request(REQ_RENDER, doc);
  req->page = page;
  req->generation = generation;
  return req;
}

// (type, doc, page) of everything queued, head first; the queue is left as it was.
std::vector<std::tuple<int, int, int>> snapshot(GAsyncQueue *q)
{
  std::vector<WorkerRequest *> all;
  WorkerRequest *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop(q)))
    all.push_back(req);
  std::vector<std::tuple<int, int, int>> out;
  for (WorkerRequest *r : all) {
    out.emplace_back(r->type, r->doc_id, r->page);
    g_async_queue_push(q, r);
  }
  return out;
}

void drain(GAsyncQueue *q)
{
  WorkerRequest *req;
  while ((req = (WorkerRequest *)g_async_queue_try_pop(q)))
    worker_request_free(req);
}

using Row = std::tuple<int, int, int>;

TEST(RequestQueue, UrgentGoesToTheHeadOthersToTheTail)
{
  GAsyncQueue *q = g_async_queue_new();
  queue_request(q, render(1, 0, 0));
  queue_request(q, make_request(REQ_SEARCH, 1));
  queue_request_urgent(q, render(1, 7, 0));
  EXPECT_EQ(snapshot(q), (std::vector<Row>{ { REQ_RENDER, 1, 7 }, { REQ_RENDER, 1, 0 }, { REQ_SEARCH, 1, 0 } }));
  drain(q);
  g_async_queue_unref(q);
}

TEST(RequestQueue, PurgeRemovesOnlyExactMatchesAndKeepsOrder)
{
  GAsyncQueue *q = g_async_queue_new();
  queue_request_urgent(q, render(1, 5, 2));          // urgent, stays ahead
  queue_request(q, render(1, 3, 2));
  queue_request(q, make_request(REQ_SEARCH, 1));
  queue_request(q, render(1, 3, 1));                 // other generation
  queue_request(q, render(2, 3, 2));                 // other document
  queue_request(q, render(1, 3, 2));
  WorkerRequest *part = render(1, 3, 2);   // a part of the page: replaced by its work id, not here
  part->part[2] = part->part[3] = 100;
  queue_request(q, part);
  purge_render_requests(q, 1, 3, 2);
  EXPECT_EQ(snapshot(q), (std::vector<Row>{ { REQ_RENDER, 1, 5 }, { REQ_SEARCH, 1, 0 },
                                            { REQ_RENDER, 1, 3 }, { REQ_RENDER, 2, 3 },
                                            { REQ_RENDER, 1, 3 } }));
  // Nothing matches: the queue stays exactly as it was.
  auto before = snapshot(q);
  purge_render_requests(q, 9, 0, 0);
  EXPECT_EQ(snapshot(q), before);
  drain(q);
  g_async_queue_unref(q);
}

TEST(RequestQueue, CancelOutsideReturnsRemovedPages)
{
  GAsyncQueue *q = g_async_queue_new();
  for (int page : { 0, 4, 9, 5, 12 })
    queue_request(q, render(1, page, 0));
  queue_request(q, render(2, 0, 0));
  queue_request(q, make_request(REQ_THUMB, 1));
  queue_request(q, render(1, 20, PRINT_RENDER_GENERATION));   // a page being printed stays

  GArray *none = cancel_render_requests_outside(q, 1, 0, 12);
  EXPECT_EQ(none->len, 0u);
  g_array_free(none, TRUE);

  GArray *removed = cancel_render_requests_outside(q, 1, 4, 9);
  std::vector<int> pages(removed->len);
  for (guint i = 0; i < removed->len; i++)
    pages[i] = g_array_index(removed, gint32, i);
  g_array_free(removed, TRUE);
  EXPECT_EQ(pages, (std::vector<int>{ 0, 12 }));
  EXPECT_EQ(snapshot(q), (std::vector<Row>{ { REQ_RENDER, 1, 4 }, { REQ_RENDER, 1, 9 }, { REQ_RENDER, 1, 5 },
                                            { REQ_RENDER, 2, 0 }, { REQ_THUMB, 1, 0 },
                                            { REQ_RENDER, 1, 20 } }));
  drain(q);
  g_async_queue_unref(q);
}

TEST(RequestQueue, TakingThumbnailsLeavesOtherRequestsInOrder)
{
  GAsyncQueue *q = g_async_queue_new();
  queue_request(q, make_request(REQ_THUMB, 1));
  queue_request(q, render(1, 3, 0));
  queue_request(q, make_request(REQ_THUMB, 2));
  queue_request(q, make_request(REQ_THUMB, 1));
  queue_request(q, make_request(REQ_METADATA, 1));

  GPtrArray *taken = take_thumb_requests(q, 1);
  EXPECT_EQ(taken->len, 2u);
  g_ptr_array_unref(taken);
  EXPECT_EQ(snapshot(q), (std::vector<Row>{ { REQ_RENDER, 1, 3 }, { REQ_THUMB, 2, 0 }, { REQ_METADATA, 1, 0 } }));
  drain(q);
  g_async_queue_unref(q);
}

TEST(Worker, QuitRunsAfterQueuedWorkAndLeavesLaterRequests)
{
  WorkerHarness h;
  // Keep the worker from starting until everything is queued.
  g_async_queue_lock(h.queue());
  for (int i = 0; i < 3; i++)
    g_async_queue_push_unlocked(h.queue(), make_request(REQ_METADATA, 1));
  g_async_queue_push_unlocked(h.queue(), make_request(REQ_QUIT, 0));
  g_async_queue_push_unlocked(h.queue(), make_request(REQ_SEARCH, 7));
  g_async_queue_push_unlocked(h.queue(), make_request(REQ_CLOSE, 8));
  g_async_queue_unlock(h.queue());
  // The worker pops everything up to QUIT and stops.
  ASSERT_TRUE(WAIT_UNTIL([&] { return g_async_queue_length(h.queue()) == 2; }));
  h.stop();   // QUIT was already consumed; stop's own QUIT joins a finished thread
  auto left = snapshot(h.queue());
  // stop() queued a further QUIT behind the two that were never run.
  ASSERT_GE(left.size(), 2u);
  EXPECT_EQ(left[0], (Row{ REQ_SEARCH, 7, 0 }));
  EXPECT_EQ(left[1], (Row{ REQ_CLOSE, 8, 0 }));
}

TEST(Worker, UnknownRequestTypesAreFreedWithoutResult)
{
  WorkerHarness h;
  for (int type : { (int)REQ_TYPE_COUNT, 99, -1 })
    h.push(make_request(type, 1));
  h.stop();
  EXPECT_TRUE(h.results.empty());
  EXPECT_EQ(g_async_queue_length(h.queue()), 0);
}

// The result that answers each request, in arrival order.
const WorkerResult *answer_to(WorkerHarness &h, int kind, int doc_id)
{
  for (const WorkerResult *r : h.results)
    if (r->kind == kind && r->doc_id == doc_id)
      return r;
  return nullptr;
}

TEST(Worker, WithoutTheLibraryEveryRequestIsAnsweredWithAnError)
{
  WorkerHarness h{ WorkerHarness::WithoutLibrary{} };
  WorkerRequest *open = make_request(REQ_OPEN, 1);
  open->path = g_strdup("/some/where/book.pdf");
  h.push(open);
  WorkerRequest *render = make_request(REQ_RENDER, 1);
  render->page = 3;
  render->generation = 7;
  h.push(render);
  WorkerRequest *search = make_request(REQ_SEARCH, 2);
  search->search_id = 4;
  search->page = 5;
  h.push(search);
  WorkerRequest *thumb = make_request(REQ_THUMB, 3);
  thumb->source_doc_id = 9;
  thumb->thumb_size = 160;
  h.push(thumb);
  WorkerRequest *flatten = make_request(REQ_FLATTEN_ANNOTATIONS, 4);
  flatten->save_as = 1;
  h.push(flatten);
  h.push(make_request(REQ_CLOSE, 1));   // posts nothing, with or without the library
  h.stop();

  ASSERT_EQ(h.results.size(), 5u);
  for (const WorkerResult *r : h.results)
    EXPECT_STREQ(r->error, "The document library could not be started");
  const WorkerResult *opened = answer_to(h, RESULT_OPEN_DONE, 1);
  ASSERT_NE(opened, nullptr);
  EXPECT_STREQ(opened->title, "book.pdf");
  EXPECT_EQ(opened->dest_page, -1);
  const WorkerResult *rendered = answer_to(h, RESULT_RENDER_DONE, 1);
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(rendered->page, 3);
  EXPECT_EQ(rendered->generation, 7);
  const WorkerResult *searched = answer_to(h, RESULT_SEARCH_HITS, 2);
  ASSERT_NE(searched, nullptr);
  EXPECT_EQ(searched->search_id, 4);
  EXPECT_EQ(searched->page, -1);   // the end of the search
  const WorkerResult *thumbed = answer_to(h, RESULT_THUMB_DONE, 3);
  ASSERT_NE(thumbed, nullptr);
  EXPECT_EQ(thumbed->source_doc_id, 9);
  EXPECT_EQ(thumbed->thumb_size, 160);
  const WorkerResult *saved = answer_to(h, RESULT_SAVE_DONE, 4);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->save_as, 1);
  EXPECT_EQ(saved->flattened, 1);
}

// A result that takes its time to apply, and the ticks of a high-priority
// timer, which the main loop runs between results when it is let go.
struct BurstLog {
  int ticks = 0;
  std::vector<int> ticks_at;  // the ticks seen when each result was applied
};
BurstLog *burst_log;

gboolean slow_dispatch(gpointer data)
{
  gint64 until = g_get_monotonic_time() + 3000;
  while (g_get_monotonic_time() < until) {
  }
  burst_log->ticks_at.push_back(burst_log->ticks);
  worker_result_free((WorkerResult *)data);
  return G_SOURCE_REMOVE;
}

gboolean tick(gpointer data)
{
  (void)data;
  burst_log->ticks++;
  return G_SOURCE_CONTINUE;
}

// Thirty results posted at once, each 3 ms or more to apply: the main loop
// gets back between them after a few, never after all thirty.
TEST(Worker, ABurstOfResultsLetsTheMainLoopRunBetweenThem)
{
  BurstLog log;
  burst_log = &log;
  worker_set_result_dispatcher(slow_dispatch);
  guint timer = g_timeout_add_full(G_PRIORITY_HIGH, 1, tick, NULL, NULL);
  const int count = 30;
  for (int i = 0; i < count; i++)
    post_result(worker_result_new(RESULT_RENDER_DONE, 1));
  while ((int)log.ticks_at.size() < count)
    g_main_context_iteration(NULL, TRUE);
  g_source_remove(timer);
  worker_set_result_dispatcher(NULL);
  burst_log = NULL;
  for (int i = 3; i < count; i++)
    EXPECT_GT(log.ticks_at[i], log.ticks_at[i - 3]) << "results " << i - 3 << " to " << i << " in one go";
}

TEST(Worker, RequestNames)
{
  EXPECT_STREQ(worker_request_name(REQ_OPEN), "OPEN");
  EXPECT_STREQ(worker_request_name(REQ_EXTRACT_SOURCE), "EXTRACT_SOURCE");
  EXPECT_STREQ(worker_request_name(REQ_QUIT), "QUIT");
  EXPECT_STREQ(worker_request_name(REQ_TYPE_COUNT), "?");
  EXPECT_STREQ(worker_request_name(-1), "?");
}

}  // namespace
