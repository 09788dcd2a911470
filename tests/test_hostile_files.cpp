// Files made to break a reader that trusts them, through the worker's queue:
// each opens in bounded time with its good pages, says what is wrong on the
// bad ones, and never keeps the worker from its other documents.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "hostile_fixtures.h"
#include "worker/worker_jobs.h"
#include "worker_harness.h"

namespace {

class HostileFiles : public ::testing::Test {
protected:
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    worker_set_time_budget(0);
    fixture_remove_dir(dir);
  }
  std::string dir;
};

// Until the worker has taken every queued request off the queue.
void wait_until_taken(WorkerHarness &h)
{
  ASSERT_TRUE(WAIT_UNTIL([&]() { return g_async_queue_length(h.queue()) <= 0; }));
}

WorkerResult *open_at(WorkerHarness &h, int doc_id, const std::string &path, const char *destination = NULL)
{
  WorkerRequest *req = make_request(REQ_OPEN, doc_id);
  req->path = g_strdup(path.c_str());
  req->destination = g_strdup(destination);
  h.push(req);
  return h.wait_for(RESULT_OPEN_DONE, doc_id);
}

WorkerResult *render(WorkerHarness &h, int doc_id, int page, float scale = 1)
{
  h.clear_results();
  WorkerRequest *req = make_request(REQ_RENDER, doc_id);
  req->page = page;
  req->scale = scale;
  h.push(req);
  return h.wait_for(RESULT_RENDER_DONE, doc_id);
}

int outline_depth(OutlineEntry **entries, int count)
{
  int depth = 0;
  for (int i = 0; i < count; i++) {
    int below = outline_depth(entries[i]->children, entries[i]->child_count);
    depth = MAX(depth, 1 + below);
  }
  return depth;
}

bool contains(const char *text, const char *part)
{
  return text && strstr(text, part);
}

TEST_F(HostileFiles, OpenWithTheirGoodPagesAndAReasonOnEachBadOne)
{
  struct Case {
    Hostile kind;
    int pages;
    std::vector<std::pair<int, const char *>> bad;   // page, part of its message
  } cases[] = {
    { Hostile::DeepOutline, 2, {} },
    { Hostile::NameTreeLoop, 2, {} },
    { Hostile::SvgFanOut, 1, { { 0, "This drawing is too complex to show" } } },
    { Hostile::BrokenComic, 4, { { 1, "" }, { 2, "Part of this page is too large to load" } } },
    { Hostile::HugePage, 3, {} },
    { Hostile::MissingPage, 3, { { 2, "Unable to load this page" } } },
  };
  WorkerHarness h;
  int id = 1;
  for (const Case &c : cases) {
    std::string path = fixture_write_hostile(dir, c.kind);
    SCOPED_TRACE(path);
    WorkerResult *r = open_at(h, id, path, "foo");
    ASSERT_NE(r, nullptr) << "the open never ended";
    ASSERT_EQ(r->error, nullptr) << r->error;
    ASSERT_EQ(r->page_count, c.pages);
    EXPECT_EQ(r->dest_page, -1);
    for (int p = 0; p < c.pages; p++) {
      SCOPED_TRACE(p);
      EXPECT_TRUE(isfinite(r->page_widths[p]) && r->page_widths[p] > 0);
      EXPECT_TRUE(isfinite(r->page_heights[p]) && r->page_heights[p] > 0);
      const char *expected = NULL;
      for (const auto &b : c.bad)
        if (b.first == p)
          expected = b.second;
      if (expected)
        EXPECT_TRUE(contains(r->page_errors[p], expected)) << (r->page_errors[p] ? r->page_errors[p] : "none");
      else
        EXPECT_EQ(r->page_errors[p], nullptr) << r->page_errors[p];
    }
    if (c.kind == Hostile::DeepOutline) {
      // The top level and 64 below it.
      EXPECT_EQ(outline_depth(r->outline, r->outline_count), 65);
      EXPECT_EQ(r->outline[0]->page, 0);
    }
    if (c.kind == Hostile::NameTreeLoop) {
      // The name cannot be looked up: the link, the button and the outline
      // entry lead nowhere.
      ASSERT_EQ(r->link_counts[0], 1);
      EXPECT_EQ(r->links[0][0].target_page, -1);
      ASSERT_EQ(r->widget_counts[0], 1);
      EXPECT_EQ(r->widgets[0][0].target_page, -1);
      ASSERT_EQ(r->outline_count, 1);
      EXPECT_EQ(r->outline[0]->page, -1);
    }
    if (c.kind == Hostile::HugePage) {
      EXPECT_NEAR(r->page_widths[1], 612.0 * 75000, 1);
    }
    id++;
  }
}

TEST_F(HostileFiles, BadPagesRefuseToDrawAndGoodPagesStillDraw)
{
  WorkerHarness h;
  ASSERT_NE(open_at(h, 1, fixture_write_hostile(dir, Hostile::SvgFanOut)), nullptr);
  ASSERT_NE(open_at(h, 2, fixture_write_hostile(dir, Hostile::BrokenComic)), nullptr);
  ASSERT_NE(open_at(h, 3, fixture_write_hostile(dir, Hostile::HugePage)), nullptr);
  struct Case {
    int doc, page;
    float scale;
    const char *error;   // NULL: pixels
  } cases[] = {
    { 1, 0, 1, "This drawing is too complex to show" },
    { 2, 1, 1, "" },
    { 2, 2, 1, "" },
    { 2, 3, 1, NULL },
    { 3, 1, 1, "This page is too large to draw at this zoom" },
    { 3, 1, 4000.0f / (792 * 75000), NULL },
    { 3, 2, 1, NULL },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "document " << c.doc << " page " << c.page);
    WorkerResult *r = render(h, c.doc, c.page, c.scale);
    ASSERT_NE(r, nullptr) << "the render never ended";
    if (c.error) {
      EXPECT_TRUE(contains(r->error, c.error)) << (r->error ? r->error : "no error");
      EXPECT_EQ(r->pixels, nullptr);
    } else {
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_NE(r->pixels, nullptr);
    }
  }
  // The drawing's text is not read either.
  h.clear_results();
  h.push(make_request(REQ_TEXT_RECTS, 1));
  WorkerResult *text = h.wait_for(RESULT_TEXT_RECTS_DONE, 1);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->line_rect_count, 0);
}

TEST_F(HostileFiles, APageThatNeverEndsIsStoppedByTheBudgetTheTabClosingAndQuitting)
{
  const int endless_page = 11;
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  WorkerHarness h;
  ASSERT_NE(open_at(h, 1, endless), nullptr);

  // The time budget; the page is then not run again, so that it cannot keep
  // the worker from other pages each time it is asked for. From here on the
  // budget is far longer than any wait of the test, so a page that ran
  // until the budget stopped it would make the wait fail.
  worker_set_time_budget(300);
  WorkerResult *r = render(h, 1, endless_page);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "This page took too long to draw");
  worker_set_time_budget(10 * 60 * 1000);
  r = render(h, 1, endless_page, 0.5f);
  ASSERT_NE(r, nullptr) << "the page was drawn again";
  EXPECT_STREQ(r->error, "This page took too long to draw");
  h.clear_results();
  WorkerRequest *select = make_request(REQ_SELECT, 1);
  select->page = endless_page;
  select->end_x = select->end_y = 500;
  h.push(select);
  WorkerResult *selected = h.wait_for(RESULT_SELECT_DONE, 1);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->sel_rect_count, 0);
  r = render(h, 1, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->pixels, nullptr) << r->error;

  // The tab closing: its running render stops, another document's does not.
  ASSERT_NE(open_at(h, 2, endless), nullptr);
  ASSERT_NE(open_at(h, 3, endless), nullptr);
  h.clear_results();
  WorkerRequest *req = make_request(REQ_RENDER, 2);
  req->page = endless_page;
  req->scale = 1;
  h.push(req);
  wait_until_taken(h);
  worker_jobs_abandon_document(2);
  r = h.wait_for(RESULT_RENDER_DONE, 2);
  ASSERT_NE(r, nullptr) << "the render went on";
  EXPECT_EQ(r->pixels, nullptr);
  r = render(h, 3, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->pixels, nullptr) << r->error;

  // Quitting does not wait for the render either.
  req = make_request(REQ_RENDER, 3);
  req->page = endless_page;
  req->scale = 1;
  h.push(req);
  wait_until_taken(h);
  EXPECT_TRUE(h.stop_as_on_quit(20000)) << "quitting waited for the render";
}

TEST_F(HostileFiles, TextIsSearchedByItsLengthPastANulCharacter)
{
  WorkerHarness h;
  ASSERT_NE(open_at(h, 1, fixture_write_hostile(dir, Hostile::NulText)), nullptr);
  for (int regex : { 0, 1 }) {
    SCOPED_TRACE(regex);
    h.clear_results();
    WorkerRequest *req = make_request(REQ_SEARCH, 1);
    req->pattern = g_strdup("needle");
    req->case_sensitive = 1;
    req->regex = regex;
    req->search_id = 5;
    h.push(req);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      for (WorkerResult *r : h.results)
        if (r->kind == RESULT_SEARCH_HITS && r->page == -1)
          return true;
      return false;
    }));
    int hits = 0;
    for (WorkerResult *r : h.results)
      if (r->kind == RESULT_SEARCH_HITS && r->page == 0)
        hits += r->hit_count;
    EXPECT_EQ(hits, 1);
  }
}

}  // namespace
