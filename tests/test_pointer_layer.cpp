// The pointer layer without widgets: canvas/page conversions under every view
// rotation, hit tests, the text selection's requests and how its answers are
// taken, and the lazy text-line and image rectangles.
#include <gtest/gtest.h>

#include <vector>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/copy_actions.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "worker/doc_kind.h"

namespace {

// A loaded tab of two 612 x 792 pages without widgets; its requests stay in
// a queue nobody serves, so the test can read them.
struct Tab {
  // The App and DocTab start zeroed, so every field the constructor leaves alone, such as links,
  // image rectangles, the selection id and the protection setting, begins at zero or NULL.
  App app = {};
  DocTab t = {};
  // Builds the tab the tests share: zoom 2 and rotation 0 unless given, two pages, then a layout
  // computed from them.
  Tab(double zoom = 2.0, int rotation = 0)
  {
    // Only drain() pops this queue, so every request the code under test pushes stays there until
    // the test reads it.
    app.request_queue = g_async_queue_new();
    t.doc.app = &app;
    // The copy test expects this id back in its request, and the results built below pass the same
    // 4 to worker_result_new.
    t.doc.doc_id = 4;
    t.doc.loaded = 1;
    t.layout.continuous = 1;
    t.doc.doc_kind = DOC_KIND_PDF;
    // -1 is the no-selection value; the tests compare sel_page against it after a press on blank
    // space.
    t.text_selection.sel_page = -1;
    t.doc.page_count = 2;
    // g_new0 leaves each page's link, image and text-line data empty, with its loaded and
    // requested flags at 0, so the hover and word-selection tests start with nothing known about
    // either page.
    t.render.pages = g_new0(PageInfo, 2);
    for (int i = 0; i < 2; i++) {
      t.render.pages[i].width_pt = 612;
      t.render.pages[i].height_pt = 792;
    }
    t.layout.largest_page_side = 792;
    t.layout.zoom = (float)zoom;
    t.layout.rotation = rotation;
    // Fills in each page's view_x, view_y, view_width and view_height from the sizes, zoom and
    // rotation, so it must run after all of those are set; to_view and the clamping test read its
    // results.
    tab_layout_pages(&t);
  }
  // drain() runs before the unref because it pops whatever is still in the queue.
  ~Tab()
  {
    drain();
    g_async_queue_unref(app.request_queue);
    g_free(t.text_selection.sel_rects);
    g_free(t.pointer.cursor_name);
    tab_free_page_data(&t);
  }
  // The requests queued since the last call, oldest first; freed by the next call.
  std::vector<WorkerRequest *> &drain()
  {
    // The same vector is reused, so a reference returned by an earlier call shows this call's
    // requests afterwards; a test must be done with one batch before it drains again.
    for (WorkerRequest *r : taken)
      worker_request_free(r);
    taken.clear();
    // try_pop returns NULL once the queue is empty, which ends the loop; the queue hands requests
    // back in the order they were pushed.
    while (WorkerRequest *r = (WorkerRequest *)g_async_queue_try_pop(app.request_queue))
      taken.push_back(r);
    return taken;
  }
  // The canvas point of a page point.
  void to_view(int page, double x, double y, double *vx, double *vy)
  {
    // view_map_point turns the page point into the page's displayed orientation, still in points;
    // scaling by zoom and adding the page's canvas origin gives the canvas point, so at zoom 2 a
    // mapped (X, Y) lands 2X and 2Y from view_x, view_y.
    const PageInfo &p = t.render.pages[page];
    double X, Y;
    view_map_point(t.layout.rotation, p.width_pt, p.height_pt, x, y, &X, &Y);
    *vx = p.view_x + X * t.layout.zoom;
    *vy = p.view_y + Y * t.layout.zoom;
  }
  // rects holds four doubles per line, and any earlier array is freed first; text_rects_loaded is
  // set so the code treats the page's lines as known and does not ask the worker for them.
  void set_text_lines(int page, std::vector<double> rects)
  {
    PageInfo &p = t.render.pages[page];
    g_free(p.text_rects);
    p.text_rects = (double *)g_memdup2(rects.data(), rects.size() * sizeof(double));
    p.text_rect_count = (int)rects.size() / 4;
    p.text_rects_loaded = 1;
  }
  std::vector<WorkerRequest *> taken;
};

// Builds a selection answer for document 4; the rectangle count is the number of doubles divided
// by four, so eight doubles make two rectangles.
WorkerResult *select_result(int id, int page, std::vector<double> rects)
{
  WorkerResult *r = worker_result_new(RESULT_SELECT_DONE, 4);
  r->selection_id = id;
  r->page = page;
  r->sel_rect_count = (int)rects.size() / 4;
  r->sel_rects = (double *)g_memdup2(rects.data(), rects.size() * sizeof(double));
  return r;
}

TEST(PointerLayer, CanvasPointsReachTheSamePageSpotUnderEveryRotation)
{
  for (int r = 0; r < 4; r++) {
    Tab tab(2.0, r);
    SCOPED_TRACE(r);
    double vx, vy, x, y;
    tab.to_view(1, 100, 50, &vx, &vy);
    // The continuous layout places the second page apart from the first, so the canvas point must
    // fall on page 1, not on page 0.
    EXPECT_EQ(tab_page_at_point(&tab.t, vx, vy), 1);
    view_to_page_point(&tab.t, 1, vx, vy, &x, &y);
    EXPECT_NEAR(x, 100, 1e-9);
    EXPECT_NEAR(y, 50, 1e-9);

    // Beyond the page's displayed top-left corner: held at that corner,
    // which is a different page corner for each rotation.
    const PageInfo &p = tab.t.render.pages[1];
    view_to_page_point_clamped(&tab.t, 1, p.view_x - 30, p.view_y - 30, &x, &y);
    // Row r is the page corner shown at the displayed top left under rotation r; for r = 1 that is
    // (0, 792).
    const double corners[4][2] = { { 0, 0 }, { 0, 792 }, { 612, 792 }, { 612, 0 } };
    EXPECT_DOUBLE_EQ(x, corners[r][0]);
    EXPECT_DOUBLE_EQ(y, corners[r][1]);
    // And beyond the bottom-right corner: the opposite page corner.
    view_to_page_point_clamped(&tab.t, 1, p.view_x + p.view_width + 5, p.view_y + p.view_height + 5, &x, &y);
    // Subtracting from the page size gives the opposite corner: for r = 1, (612 - 0, 792 - 792) =
    // (612, 0).
    EXPECT_DOUBLE_EQ(x, 612 - corners[r][0]);
    EXPECT_DOUBLE_EQ(y, 792 - corners[r][1]);
  }
}

TEST(PointerLayer, HitTestsTakeTheFirstRectangleWithEdgesIncluded)
{
  Tab tab;
  PageInfo &p = tab.t.render.pages[0];
  p.link_count = 2;
  p.links = g_new0(LinkInfo, 2);
  // Both corners of the first link are probed below as points, so its edges count as inside.
  const double first[4] = { 200, 120, 100, 100 };   // corners in any order
  const double second[4] = { 90, 90, 300, 300 };
  memcpy(p.links[0].rect, first, sizeof first);
  memcpy(p.links[1].rect, second, sizeof second);
  p.image_rect_count = 2;
  p.image_rects = g_new(double, 8);
  const double images[8] = { 0, 0, 50, 50, 40, 40, 80, 80 };
  memcpy(p.image_rects, images, sizeof images);

  // (100, 100) lies in both links, and the first one in the array wins.
  EXPECT_EQ(page_link_at(&tab.t, 0, 100, 100), &p.links[0]);
  EXPECT_EQ(page_link_at(&tab.t, 0, 200, 120), &p.links[0]);
  // x 250 is past the first link's 200 but within the second's 90 to 300.
  EXPECT_EQ(page_link_at(&tab.t, 0, 250, 250), &p.links[1]);
  // x 301 is one past the second link's right edge.
  EXPECT_EQ(page_link_at(&tab.t, 0, 301, 250), nullptr);
  EXPECT_EQ(page_link_at(&tab.t, 1, 150, 110), nullptr);    // no links there
  EXPECT_EQ(page_link_at(&tab.t, 2, 150, 110), nullptr);    // no such page
  EXPECT_EQ(page_link_at(&tab.t, -1, 150, 110), nullptr);
  // (45, 45) lies in both images, 0 to 50 and 40 to 80, so index 0 wins; (80, 80) sits on the
  // second image's far corner and counts; x 81 misses both, and page 5 is beyond the two pages, so
  // each of those gives -1.
  EXPECT_EQ(page_image_at(&tab.t, 0, 45, 45), 0);
  EXPECT_EQ(page_image_at(&tab.t, 0, 80, 80), 1);
  EXPECT_EQ(page_image_at(&tab.t, 0, 81, 80), -1);
  EXPECT_EQ(page_image_at(&tab.t, 5, 45, 45), -1);
}

TEST(PointerLayer, WordSelectionStartsOnTextOrWhileTheLinesAreUnknown)
{
  Tab tab;
  double vx, vy;
  // Lines not loaded yet: the worker decides.
  tab.to_view(1, 300, 400, &vx, &vy);
  selection_start_at(&tab.t, vx, vy);
  auto &q = tab.drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]->type, REQ_SELECT);
  EXPECT_EQ(q[0]->page, 1);
  // A press asks for word snapping, while the drag and release requests in the next test send 0.
  EXPECT_EQ(q[0]->snap_words, 1);
  EXPECT_EQ(q[0]->selection_id, tab.t.text_selection.selection_id);
  // The press point reaches the request in page coordinates, x 300 and y 400, not as canvas
  // values.
  EXPECT_NEAR(q[0]->start_x, 300, 1e-9);
  EXPECT_NEAR(q[0]->end_y, 400, 1e-9);
  EXPECT_EQ(tab.t.text_selection.sel_page, 1);

  // Lines known: blank space starts nothing, a line does.
  tab.set_text_lines(1, { 36, 40, 300, 64 });
  // The line spans x 36 to 300 and y 40 to 64, so the earlier press point at y 400 lies below it.
  selection_start_at(&tab.t, vx, vy);
  EXPECT_TRUE(tab.drain().empty());
  // The press on blank space also drops the selection page that the first press had set to 1.
  EXPECT_EQ(tab.t.text_selection.sel_page, -1);
  // (300, 64) is the line's far corner, so edges count as on the line.
  tab.to_view(1, 300, 64, &vx, &vy);
  selection_start_at(&tab.t, vx, vy);
  EXPECT_EQ(tab.drain().size(), 1u);
  EXPECT_EQ(tab.t.text_selection.sel_page, 1);
}

// The throttle's clock, stepped by the test.
gint64 test_now;

gint64 test_clock(void)
{
  return test_now;
}

// Scoped to one test: the clock hook is set when the object is built and reset when it is
// destroyed, so it must exist before any selection request.
struct SteppedClock {
  SteppedClock()
  {
    // Counted in the same units as SELECT_THROTTLE_US.
    test_now = 1000000;
    selection_set_clock(test_clock);
  }
  ~SteppedClock() { selection_set_clock(NULL); }
};

TEST(PointerLayer, DragSelectionIsThrottledButTheReleaseAlwaysSends)
{
  SteppedClock clock;
  Tab tab;
  // Setting sel_page by hand gives a selection to drag without a press.
  tab.t.text_selection.sel_page = 0;
  tab.t.text_selection.selection_end_x = 10;
  // Only this first request is sent; the next two come half an interval after it and then at most
  // one unit short of a full interval.
  selection_request(&tab.t, FALSE);
  test_now += SELECT_THROTTLE_US / 2;
  selection_request(&tab.t, FALSE);
  test_now += SELECT_THROTTLE_US / 2 - 1;
  selection_request(&tab.t, FALSE);
  EXPECT_EQ(tab.drain().size(), 1u);
  int id = tab.t.text_selection.selection_id;
  tab.t.text_selection.selection_end_x = 20;
  // A release is sent even inside the interval; each sent request takes the next selection_id, so
  // this one carries id + 1.
  selection_request(&tab.t, TRUE);
  auto &q = tab.drain();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0]->selection_id, id + 1);
  EXPECT_EQ(q[0]->snap_words, 0);
  EXPECT_DOUBLE_EQ(q[0]->end_x, 20);
  // The release restarted the interval; a move once it has passed is sent.
  test_now += SELECT_THROTTLE_US - 1;
  selection_request(&tab.t, FALSE);
  EXPECT_TRUE(tab.drain().empty());
  test_now += 1;
  selection_request(&tab.t, FALSE);
  EXPECT_EQ(tab.drain().size(), 1u);
  // Without a selection page nothing is sent.
  tab_clear_text_selection(&tab.t);
  selection_request(&tab.t, TRUE);
  EXPECT_TRUE(tab.drain().empty());
}

TEST(PointerLayer, OnlyTheLatestAnswerForTheSelectionPageIsTaken)
{
  Tab tab;
  tab.t.text_selection.sel_page = 1;
  // The tab waits for answer 5 on page 1, with a start x of 100 that only a taken answer replaces.
  tab.t.text_selection.selection_id = 5;
  tab.t.text_selection.selection_start_x = 100;
  struct Case {
    int id, page;
    bool taken;
  } cases[] = { { 4, 1, false }, { 5, 0, false }, { 5, 1, true } };
  // The stale id and the wrong page come first, so they meet the untouched selection; only the
  // last case may change it.
  for (const Case &c : cases) {
    WorkerResult *r = select_result(c.id, c.page, { 1, 2, 3, 4, 5, 6, 7, 8 });
    r->snapped = 1;
    // The snapped points are start x, start y, end x and end y, so a taken answer moves the start
    // x from 100 to 90 and the end x to 130.
    const double snapped[4] = { 90, 41, 130, 60 };
    memcpy(r->snapped_points, snapped, sizeof snapped);
    tab_apply_select_result(&tab.t, r);
    worker_result_free(r);
    EXPECT_EQ(tab.t.text_selection.sel_rect_count, c.taken ? 2 : 0) << c.id << " " << c.page;
    EXPECT_DOUBLE_EQ(tab.t.text_selection.selection_start_x, c.taken ? 90 : 100);
  }
  // Index 7 is the last of the eight doubles the taken answer carried, copied as they came.
  EXPECT_DOUBLE_EQ(tab.t.text_selection.sel_rects[7], 8);
  EXPECT_DOUBLE_EQ(tab.t.text_selection.selection_end_x, 130);

  // A cleared selection ignores what was still on its way.
  tab_clear_text_selection(&tab.t);
  // Only sel_page is put back after the clear, so the answer with id 5 is refused by other state
  // that the clear changed.
  tab.t.text_selection.sel_page = 1;
  WorkerResult *late = select_result(5, 1, { 1, 2, 3, 4 });
  tab_apply_select_result(&tab.t, late);
  worker_result_free(late);
  EXPECT_EQ(tab.t.text_selection.sel_rect_count, 0);
}

TEST(PointerLayer, LinesAndImagesAreAskedForOncePerVisitedPage)
{
  Tab tab;
  double vx, vy;
  tab.to_view(0, 50, 50, &vx, &vy);
  // The first hover on page 0 asks for its images and then its lines; the second, on the same
  // page, adds nothing because both are already requested.
  canvas_update_hover(&tab.t, vx, vy);
  canvas_update_hover(&tab.t, vx + 5, vy);
  auto &q = tab.drain();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]->type, REQ_IMAGE_RECTS);
  EXPECT_EQ(q[1]->type, REQ_TEXT_RECTS);
  EXPECT_EQ(q[1]->page, 0);
  EXPECT_TRUE(tab.t.pointer.pointer_inside);
  // The pointer state follows the latest move, 5 units right of the first.
  EXPECT_DOUBLE_EQ(tab.t.pointer.last_pointer_x, vx + 5);

  // The answers are stored, and the page is not asked again.
  WorkerResult *lines = worker_result_new(RESULT_TEXT_RECTS_DONE, 4);
  lines->page = 0;
  lines->line_rect_count = 1;
  const double line[4] = { 36, 40, 300, 64 };
  lines->line_rects = (double *)g_memdup2(line, sizeof line);
  tab_apply_text_rects_result(&tab.t, lines);
  worker_result_free(lines);
  WorkerResult *images = worker_result_new(RESULT_IMAGE_RECTS_DONE, 4);
  images->page = 0;
  tab_apply_image_rects_result(&tab.t, images);
  worker_result_free(images);
  EXPECT_TRUE(tab.t.render.pages[0].text_rects_loaded);
  // Storing the answer clears the requested flag and sets loaded.
  EXPECT_FALSE(tab.t.render.pages[0].text_rects_requested);
  EXPECT_EQ(tab.t.render.pages[0].text_rect_count, 1);
  EXPECT_TRUE(tab.t.render.pages[0].image_rects_loaded);
  // An answer with no image rectangles still marks the page loaded, with a count of 0.
  EXPECT_EQ(tab.t.render.pages[0].image_rect_count, 0);
  canvas_update_hover(&tab.t, vx, vy);
  EXPECT_TRUE(tab.drain().empty());

  // Protected mode looks at text only; a kind without text asks for nothing.
  tab.t.protection.protected_mode = 1;
  // Page 1 has had no request yet, so the missing image request is down to the protected mode.
  tab.to_view(1, 50, 50, &vx, &vy);
  canvas_update_hover(&tab.t, vx, vy);
  auto &q2 = tab.drain();
  ASSERT_EQ(q2.size(), 1u);
  EXPECT_EQ(q2[0]->type, REQ_TEXT_RECTS);
  // The flag from the request just made is cleared by hand, so the empty queue that follows shows
  // the document kind alone stops the request.
  tab.t.render.pages[1].text_rects_requested = 0;
  tab.t.doc.doc_kind = DOC_KIND_CBZ;
  canvas_update_hover(&tab.t, vx, vy);
  EXPECT_TRUE(tab.drain().empty());

  // Answers for pages the tab does not have change nothing.
  WorkerResult *stray = worker_result_new(RESULT_TEXT_RECTS_DONE, 4);
  // Page 2 is past the tab's two pages; the test needs only that the call returns.
  stray->page = 2;
  tab_apply_text_rects_result(&tab.t, stray);
  worker_result_free(stray);
}

TEST(PointerLayer, CopyAndImageRequestsNeedSomethingToCopy)
{
  Tab tab;
  // No selection page, a NULL tab and then a press without a highlight each send nothing; neither
  // do a page past the last, page -1 or image index -1.
  request_copy_text(&tab.t);
  request_copy_text(NULL);
  tab.t.text_selection.sel_page = 1;   // a press, no highlight yet
  request_copy_text(&tab.t);
  request_extract_image(&tab.t, 2, 0, TRUE);
  request_extract_image(&tab.t, -1, 0, TRUE);
  request_extract_image(&tab.t, 0, -1, FALSE);
  EXPECT_TRUE(tab.drain().empty());

  // An answer with the tab's current id for page 1 gives the selection one rectangle and its
  // snapped ends.
  WorkerResult *r = select_result(tab.t.text_selection.selection_id, 1, { 1, 2, 3, 4 });
  r->snapped = 1;
  const double ends[4] = { 10, 20, 30, 40 };
  memcpy(r->snapped_points, ends, sizeof ends);
  tab_apply_select_result(&tab.t, r);
  worker_result_free(r);
  request_copy_text(&tab.t);
  // Page 1 has no image rectangles loaded, yet index 3 is sent, so this request does not check the
  // index against known images.
  request_extract_image(&tab.t, 1, 3, FALSE);
  auto &q = tab.drain();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]->type, REQ_COPY);
  EXPECT_EQ(q[0]->doc_id, 4);
  EXPECT_EQ(q[0]->page, 1);
  // The copy covers the snapped ends taken from the answer, (10, 20) to (30, 40), not the press
  // point.
  EXPECT_DOUBLE_EQ(q[0]->start_x, 10);
  EXPECT_DOUBLE_EQ(q[0]->start_y, 20);
  EXPECT_DOUBLE_EQ(q[0]->end_x, 30);
  EXPECT_DOUBLE_EQ(q[0]->end_y, 40);
  EXPECT_EQ(q[1]->type, REQ_EXTRACT_IMAGE);
  EXPECT_EQ(q[1]->page, 1);
  EXPECT_EQ(q[1]->image_index, 3);
  EXPECT_EQ(q[1]->to_clipboard, 0);
}

}  // namespace
