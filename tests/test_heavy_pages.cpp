// A page of a hundred thousand annotations and a form of a hundred thousand
// fields, described through the worker's queue while other tabs are served.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fixtures.h"
#include "heavy_fixtures.h"
#include "worker_harness.h"

namespace {

enum { PAGES = 40, CROWDED = 20, ANNOTS = 100000 };

class HeavyPages : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    crowded = heavy_write_annotated(dir + "/crowded.pdf", PAGES, CROWDED, ANNOTS, &counts);
    FixturePdf small;
    small.page_count = 2;
    other = fixture_write_pdf(dir, "other.pdf", small);
  }
  void TearDown() override { fixture_remove_dir(dir); }

  std::string dir, crowded, other;
  HeavyAnnots counts;
};

WorkerRequest *render(int doc_id, int page)
{
  WorkerRequest *req = make_request(REQ_RENDER, doc_id);
  req->page = page;
  req->scale = 0.05f;
  return req;
}

ptrdiff_t index_where(WorkerHarness &h, const std::function<bool(const WorkerResult *)> &match)
{
  auto it = std::find_if(h.results.begin(), h.results.end(), match);
  return it == h.results.end() ? -1 : it - h.results.begin();
}

std::function<bool(const WorkerResult *)> rendered(int doc_id, int page)
{
  return [=](const WorkerResult *r) { return r->kind == RESULT_RENDER_DONE && r->doc_id == doc_id && r->page == page; };
}

void expect_counts(const WorkerResult *r, int slot, const HeavyAnnots &counts)
{
  EXPECT_EQ(r->stroke_counts[slot], counts.ink);
  EXPECT_EQ(r->markup_counts[slot], counts.highlights);
  EXPECT_EQ(r->note_counts[slot], counts.notes);
  EXPECT_EQ(r->link_counts[slot], counts.links);
  EXPECT_EQ(r->page_errors[slot], nullptr);
  EXPECT_DOUBLE_EQ(r->page_widths[slot], 612);
}

// A render of the crowded page waits behind what is queued after it while
// the page is read a piece per step: a render of another tab comes first,
// then the page's description, whole, then its pixels. Asked for every page,
// the same page comes whole with the end of the description.
TEST_F(HeavyPages, ACrowdedPageIsReadInPiecesBetweenOtherRequests)
{
  ASSERT_EQ(counts.total(), ANNOTS);
  WorkerHarness h;
  WorkerResult *answer = h.open(1, crowded);
  ASSERT_NE(answer, nullptr);
  ASSERT_TRUE(answer->details_pending);
  ASSERT_NE(h.open(2, other), nullptr);

  h.push_together({ render(1, CROWDED), render(2, 0) });
  ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 1), nullptr);
  ptrdiff_t details = index_where(h, [](const WorkerResult *r) { return r->doc_id == 1 && r->page_details; });
  ASSERT_GE(details, 0);
  EXPECT_LT(index_where(h, rendered(2, 0)), details);
  EXPECT_LT(details, index_where(h, rendered(1, CROWDED)));
  const WorkerResult *page = h.results[details];
  EXPECT_EQ(page->page, CROWDED);
  expect_counts(page, 0, counts);

  // Every page asked for: the render queued behind is answered first.
  ASSERT_NE(h.open(3, crowded), nullptr);
  h.clear_results();
  WorkerRequest *all = make_request(REQ_OPEN, 3);
  all->describe_all = 1;
  h.push_together({ all, render(2, 1) });
  ASSERT_TRUE(WAIT_UNTIL([&] { return index_where(h, [](const WorkerResult *r) { return r->details_end; }) >= 0; }));
  ptrdiff_t end = index_where(h, [](const WorkerResult *r) { return r->details_end; });
  EXPECT_LT(index_where(h, rendered(2, 1)), end);
  ASSERT_TRUE(h.results[end]->described[CROWDED]);
  expect_counts(h.results[end], CROWDED, counts);
  EXPECT_EQ(h.results[end]->stroke_counts[CROWDED + 1], 0);
}

// The tab closes while its crowded page is read: the reading ends, the
// render waiting for it gets its one answer, and no description comes.
TEST_F(HeavyPages, ClosingMidwayEndsTheReading)
{
  WorkerHarness h;
  ASSERT_NE(h.open(1, crowded), nullptr);
  ASSERT_NE(h.open(2, other), nullptr);
  h.clear_results();
  h.push_together({ render(1, CROWDED), make_request(REQ_CLOSE, 1), render(2, 0) });
  // Loading the crowded page is the library's work of seconds.
  ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 1), nullptr);
  ASSERT_NE(h.wait_for(RESULT_RENDER_DONE, 2), nullptr);
  // Anything still on its way is in before the worker stops.
  h.stop();
  int answers = 0;
  for (WorkerResult *r : h.results) {
    EXPECT_FALSE(r->doc_id == 1 && (r->page_details || r->details_end)) << "described after the close";
    answers += r->kind == RESULT_RENDER_DONE && r->doc_id == 1;
  }
  EXPECT_EQ(answers, 1);
  EXPECT_LT(index_where(h, rendered(2, 0)), index_where(h, rendered(1, CROWDED)));
}

// A form of 100,000 fields on 2,000 pages: the open answers without
// waiting for its fields, its pages are described between requests (the
// tab may draw meanwhile), each once and whole.
TEST(HeavyForm, TheOpenAnswersAndOtherTabsAreServedWhileItsPagesAreDescribed)
{
  enum { FORM_PAGES = 2000 };
  std::string dir = fixture_temp_dir();
  HeavyForm per_page, whole;
  per_page.text_fields = 40;
  per_page.check_boxes = 7;
  per_page.radio_groups = 3;
  std::string form = heavy_write_form(dir + "/form.pdf", FORM_PAGES, per_page, &whole);
  ASSERT_EQ(whole.fields(), 100000);
  FixturePdf small;
  std::string other = fixture_write_pdf(dir, "other.pdf", small);
  WorkerHarness h;
  ASSERT_NE(h.open(2, other), nullptr);
  h.clear_results();

  WorkerRequest *open = make_request(REQ_OPEN, 1);
  open->path = g_strdup(form.c_str());
  h.push_together({ open, render(2, 0) });
  WorkerResult *answer = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->page_count, FORM_PAGES);
  EXPECT_TRUE(answer->details_pending);

  // Each page comes once: in the answer, on its own or with the end.
  std::vector<int> times(FORM_PAGES, 0);
  auto count = [&](const WorkerResult *r, int slot, int page) {
    times[page]++;
    EXPECT_EQ(r->widget_counts[slot], whole.widgets / FORM_PAGES) << page;
    if (r->widget_counts[slot] > 47) {
      EXPECT_EQ(r->widgets[slot][0].kind, WIDGET_TEXT);
      EXPECT_EQ(r->widgets[slot][40].kind, WIDGET_CHECK_BOX);
      EXPECT_EQ(r->widgets[slot][47].kind, WIDGET_RADIO_BUTTON);
      EXPECT_EQ(std::string(r->widgets[slot][0].name), "p" + std::to_string(page + 1) + ".t0");
    }
  };
  auto described = [&] {
    ptrdiff_t pages = 0;
    for (const WorkerResult *r : h.results)
      if (r->doc_id == 1 && r->page_details)
        pages += r->page_count;
    return pages;
  };
  ptrdiff_t in_answer = 0;
  for (int p = 0; p < FORM_PAGES; p++)
    in_answer += answer->widget_counts[p] > 0;
  ASSERT_TRUE(WAIT_UNTIL([&] {
        return index_where(h, [](const WorkerResult *r) { return r->doc_id == 1 && r->details_end; }) >= 0 ||
               described() + in_answer >= FORM_PAGES;
      }));
  ptrdiff_t last = -1;
  for (size_t i = 0; i < h.results.size(); i++) {
    const WorkerResult *r = h.results[i];
    if (r->doc_id != 1)
      continue;
    if (r == answer || r->details_end) {
      for (int p = 0; p < FORM_PAGES; p++)
        if (r == answer ? r->widget_counts[p] > 0 : r->described[p] != 0)
          count(r, p, p);
    } else if (r->page_details) {
      for (int k = 0; k < r->page_count; k++)
        count(r, k, r->page + k);
    }
    if (r != answer && (r->details_end || r->page_details))
      last = (ptrdiff_t)i;
  }
  EXPECT_EQ(std::count(times.begin(), times.end(), 1), FORM_PAGES) << "every page described once";
  ptrdiff_t render_at = index_where(h, rendered(2, 0));
  ASSERT_GE(render_at, 0);
  EXPECT_LT(render_at, last);
  fixture_remove_dir(dir);
}

} // namespace
