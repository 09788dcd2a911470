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
  purge_render_requests(q, 1, 3, 2);
  EXPECT_EQ(snapshot(q), (std::vector<Row>{ { REQ_RENDER, 1, 5 }, { REQ_SEARCH, 1, 0 },
                                            { REQ_RENDER, 1, 3 }, { REQ_RENDER, 2, 3 } }));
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
  ASSERT_TRUE(h.wait_until([&] { return g_async_queue_length(h.queue()) == 2; }));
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
  for (int type : { 28, 99, -1 })
    h.push(make_request(type, 1));
  h.stop();
  EXPECT_TRUE(h.results.empty());
  EXPECT_EQ(g_async_queue_length(h.queue()), 0);
}

TEST(Worker, RequestNames)
{
  EXPECT_STREQ(worker_request_name(REQ_OPEN), "OPEN");
  EXPECT_STREQ(worker_request_name(REQ_EXTRACT_SOURCE), "EXTRACT_SOURCE");
  EXPECT_STREQ(worker_request_name(REQ_QUIT), "QUIT");
  EXPECT_STREQ(worker_request_name(28), "?");
  EXPECT_STREQ(worker_request_name(-1), "?");
}

}  // namespace
