// SELECT, COPY, TEXT_RECTS and PAGE_TEXT through the worker's queue, on a
// generated PDF with two lines of 18-point Helvetica.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "worker_harness.h"

namespace {

enum { DOC = 5 };

// Helvetica advance widths (per 1000 units) at 18 points, from x = 36:
// "Alpha " is 2835 units wide and "Beta" 2057, so "Beta" spans 87.03..124.06.
const double BETA_X0 = 36 + 2835 * 0.018, BETA_X1 = BETA_X0 + 2057 * 0.018;

class TextSelect : public testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 2;
    spec.lines = { "Alpha Beta Gamma", "Delta Epsilon" };
    open(fixture_write_pdf(dir, "text.pdf", spec), DOC);
    WorkerRequest *req = make_request(REQ_TEXT_RECTS, DOC);
    h.push(req);
    WorkerResult *lines = h.wait_for(RESULT_TEXT_RECTS_DONE, DOC);
    ASSERT_NE(lines, nullptr);
    ASSERT_EQ(lines->line_rect_count, 2);
    for (int i = 0; i < 8; i++)
      line[i / 4][i % 4] = lines->line_rects[i];
    h.clear_results();
  }
  void TearDown() override { fixture_remove_dir(dir); }

  void open(const std::string &path, int doc_id)
  {
    WorkerResult *opened = h.open(doc_id, path);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
  }

  double mid_y(int l) const { return (line[l][1] + line[l][3]) / 2; }

  WorkerResult *select(double x0, double y0, double x1, double y1, int id, int snap, int page = 0)
  {
    WorkerRequest *req = make_request(REQ_SELECT, DOC);
    req->page = page;
    req->start_x = x0;
    req->start_y = y0;
    req->end_x = x1;
    req->end_y = y1;
    req->selection_id = id;
    req->snap_words = snap;
    h.push(req);
    WorkerResult *found = nullptr;
    WAIT_UNTIL([&] {
      for (WorkerResult *r : h.results)
        if (r->kind == RESULT_SELECT_DONE && r->selection_id == id)
          found = r;
      return found != nullptr;
    });
    return found;   // NULL: the test failed
  }

  std::string copy(double x0, double y0, double x1, double y1)
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_COPY, DOC);
    req->start_x = x0;
    req->start_y = y0;
    req->end_x = x1;
    req->end_y = y1;
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_COPY_DONE, DOC);
    EXPECT_NE(r, nullptr);
    return r && r->text ? r->text : "<none>";
  }

  WorkerHarness h;
  std::string dir;
  double line[2][4];
};

TEST_F(TextSelect, TextLinesInReadingOrder)
{
  // Baselines at 60 and 84 points: each box holds its baseline, the first above the second.
  for (int l = 0; l < 2; l++) {
    EXPECT_NEAR(line[l][0], 36, 1);
    EXPECT_LT(line[l][1], 60 + 24 * l);
    EXPECT_GT(line[l][3], 60 + 24 * l);
  }
  EXPECT_LE(line[0][3], line[1][3]);
  EXPECT_GT(line[0][2], line[1][2]);   // "Alpha Beta Gamma" is longer than "Delta Epsilon"
}

// The text read out to assistive technology: a line of the page to a line,
// and a rectangle per character, by which the view finds the characters
// of a selection or under a link.
TEST_F(TextSelect, PageTextKeepsLinesAndEachCharactersBox)
{
  WorkerRequest *req = make_request(REQ_PAGE_TEXT, DOC);
  req->page = 1;
  h.push(req);
  WorkerResult *r = h.wait_for(RESULT_PAGE_TEXT_DONE, DOC);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->page, 1);
  ASSERT_STREQ(r->text, "Alpha Beta Gamma\nDelta Epsilon\n");
  ASSERT_EQ(r->char_rect_count, (int)g_utf8_strlen(r->text, -1));
  const double *beta = &r->char_rects[4 * 6];   // its "B"
  EXPECT_NEAR(beta[0], BETA_X0, 1.0);
  EXPECT_LT(beta[1], mid_y(0));
  EXPECT_GT(beta[3], mid_y(0));
  const double *delta = &r->char_rects[4 * 17];   // "D", first of the second line
  EXPECT_NEAR(delta[0], 36, 1.0);
  EXPECT_GT(delta[1], beta[1]);
}

TEST_F(TextSelect, DoubleClickSnapsToTheWordAndCopiesIt)
{
  double x = (BETA_X0 + BETA_X1) / 2, y = mid_y(0);
  WorkerResult *r = select(x, y, x, y, 7, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->page, 0);
  ASSERT_TRUE(r->snapped);
  EXPECT_NEAR(r->snapped_points[0], BETA_X0, 1.0);
  EXPECT_NEAR(r->snapped_points[2], BETA_X1, 1.0);
  ASSERT_EQ(r->sel_rect_count, 1);
  EXPECT_NEAR(r->sel_rects[0], BETA_X0, 1.0);
  EXPECT_NEAR(r->sel_rects[2], BETA_X1, 1.0);
  EXPECT_EQ(copy(r->snapped_points[0], r->snapped_points[1], r->snapped_points[2], r->snapped_points[3]),
            "Beta");
}

TEST_F(TextSelect, DragAcrossLinesHighlightsEachLineAndCopiesWithNewlines)
{
  WorkerResult *r = select(20, mid_y(0), 400, mid_y(1), 3, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->snapped);
  ASSERT_EQ(r->sel_rect_count, 2);
  for (int l = 0; l < 2; l++) {
    EXPECT_NEAR(r->sel_rects[4 * l + 0], line[l][0], 1.0);
    EXPECT_NEAR(r->sel_rects[4 * l + 2], line[l][2], 1.0);
  }
  EXPECT_EQ(copy(20, mid_y(0), 400, mid_y(1)), "Alpha Beta Gamma\nDelta Epsilon");
  // Ends given in either order select the same text.
  EXPECT_EQ(copy(BETA_X1 + 1, mid_y(0), BETA_X0 - 1, mid_y(0)), "Beta");
}

// Every handler answers once, empty, for a document that is not open or a
// page that does not exist; the worker goes on serving the document.
TEST_F(TextSelect, MissingDocumentOrPageGivesEmptyResults)
{
  std::string comic = fixture_write_cbz(dir, "pictures.cbz", 1);   // a page without text
  open(comic, DOC + 1);
  struct Case {
    int doc_id, page;
  } cases[] = { { 99, 0 }, { DOC, 7 }, { DOC, -1 }, { DOC + 1, 0 } };
  for (const Case &c : cases) {
    h.clear_results();
    for (int type : { REQ_SELECT, REQ_COPY, REQ_PAGE_TEXT, REQ_TEXT_RECTS }) {
      WorkerRequest *req = make_request(type, c.doc_id);
      req->page = c.page;
      req->end_x = req->end_y = 500;
      req->selection_id = 11;
      req->snap_words = 1;
      h.push(req);
    }
    WorkerResult *text_rects = h.wait_for(RESULT_TEXT_RECTS_DONE, c.doc_id);
    ASSERT_NE(text_rects, nullptr);
    ASSERT_EQ(h.results.size(), 4u);
    WorkerResult *sel = h.results[0], *copied = h.results[1], *text = h.results[2];
    SCOPED_TRACE(testing::Message() << "doc " << c.doc_id << " page " << c.page);
    EXPECT_EQ(sel->kind, RESULT_SELECT_DONE);
    EXPECT_EQ(sel->selection_id, 11);
    EXPECT_EQ(sel->page, c.page);
    EXPECT_EQ(sel->sel_rect_count, 0);
    EXPECT_EQ(copied->kind, RESULT_COPY_DONE);
    EXPECT_TRUE(copied->text == nullptr || copied->text[0] == '\0');
    EXPECT_EQ(text->kind, RESULT_PAGE_TEXT_DONE);
    EXPECT_EQ(text->page, c.page);
    EXPECT_TRUE(text->text == nullptr || text->text[0] == '\0');
    EXPECT_EQ(text->char_rect_count, 0);
    EXPECT_EQ(text_rects->page, c.page);
    EXPECT_EQ(text_rects->line_rect_count, 0);
    EXPECT_EQ(text_rects->line_rects, nullptr);
  }
  // Still serving.
  WorkerResult *r = select(20, mid_y(0), 400, mid_y(0), 12, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->sel_rect_count, 1);
}

}  // namespace
