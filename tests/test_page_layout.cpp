/*
 * Checks the tab's page geometry without a window: quarter-turn mapping of page points and
 * rectangles, one- and two-column layouts, continuous or one row at a time, and which page an
 * offset or point falls on. It also covers the capped canvas that slides over a taller layout,
 * zoom clamping and stepping, the zoom chosen on opening, the prefetch window sizes, and how
 * render results are applied or dropped by generation. Most tests build a HeadlessTab from page
 * sizes and an optional zoom. They then change layout fields and lay the pages out again, or move
 * to a page, before reading the PageInfo positions.
 */
#include <gtest/gtest.h>

#include "app/tabs/doc_tab.h"
#include "headless_tab.h"
#include "view/render_schedule.h"
#include "view/tall_viewport.h"

namespace {

using Tab = HeadlessTab;

TEST(RotationMapping, EveryQuarterTurnRoundTrips)
{
  const double w = 612, h = 792;
  // With w 612 and h 792, a turn of 1 gives X = h − y and Y = x (792 − 20 = 772, 10). A turn of 2
  // gives w − x and h − y (602, 772), and a turn of 3 gives y and w − x (20, 602).
  struct { int r; double x, y, ex, ey; } cases[] = {
    { 0, 10, 20, 10, 20 }, { 1, 10, 20, 772, 10 }, { 2, 10, 20, 602, 772 }, { 3, 10, 20, 20, 602 },
  };
  for (const auto &c : cases) {
    double X, Y, bx, by;
    view_map_point(c.r, w, h, c.x, c.y, &X, &Y);
    EXPECT_DOUBLE_EQ(X, c.ex) << c.r;
    EXPECT_DOUBLE_EQ(Y, c.ey) << c.r;
    view_unmap_point(c.r, w, h, X, Y, &bx, &by);
    EXPECT_DOUBLE_EQ(bx, c.x) << c.r;
    EXPECT_DOUBLE_EQ(by, c.y) << c.r;
  }
  double in[4] = { 10, 20, 110, 70 }, out[4];
  // The corner (10, 20) maps to (772, 10) and (110, 70) to (722, 110), so the output is reordered
  // to keep the smaller coordinates first.
  view_map_page_rect(1, w, h, in, out);
  EXPECT_DOUBLE_EQ(out[0], 722);
  EXPECT_DOUBLE_EQ(out[1], 10);
  EXPECT_DOUBLE_EQ(out[2], 772);
  EXPECT_DOUBLE_EQ(out[3], 110);
}

TEST(PageLayout, ContinuousColumnWithMixedSizes)
{
  // The column is as wide as the widest page, 842, and narrower pages are centred: page 0 starts
  // at (842 − 612) / 2 = 115.
  Tab tab({ { 612, 792 }, { 842, 595 }, { 300, 300 } });
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_width, 842);
  EXPECT_DOUBLE_EQ(tab.p(0).view_y, 0);
  EXPECT_DOUBLE_EQ(tab.p(0).view_x, (842 - 612) / 2.0);
  EXPECT_DOUBLE_EQ(tab.p(1).view_y, 792 + ROW_GAP);
  EXPECT_DOUBLE_EQ(tab.p(1).view_x, 0);
  EXPECT_DOUBLE_EQ(tab.p(2).view_y, 792 + 595 + 2 * ROW_GAP);
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_height, 792 + 595 + 300 + 2 * ROW_GAP);
  EXPECT_EQ(tab_page_at_offset(&tab.t, 0), 0);
  EXPECT_EQ(tab_page_at_offset(&tab.t, 795), 1);      // in the gap below page 0
  EXPECT_EQ(tab_page_at_offset(&tab.t, 1e7), 2);      // past the end: the last page
}

TEST(PageLayout, TwoPagesWithOddCountCentresTheLastRow)
{
  Tab tab({ { 100, 200 }, { 100, 200 }, { 100, 250 } });
  tab.t.layout.dual_page = 1;
  tab_layout_pages(&tab.t);
  // 212 is two 100-wide pages with a 12-wide gap, so the second page starts at 112 and the lone
  // third page is centred at (212 − 100) / 2 = 56.
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_width, 212);
  EXPECT_DOUBLE_EQ(tab.p(0).view_x, 0);
  EXPECT_DOUBLE_EQ(tab.p(1).view_x, 112);
  EXPECT_DOUBLE_EQ(tab.p(1).view_y, 0);
  EXPECT_DOUBLE_EQ(tab.p(2).view_x, 56);
  // The second row starts below the 200-tall first row plus the gap, at 212, and is 250 tall,
  // which gives the 462 total.
  EXPECT_DOUBLE_EQ(tab.p(2).view_y, 212);
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_height, 462);
  // Points are resolved by row and then by x within the row; y = 300 falls in the second row,
  // which holds only page 2.
  EXPECT_EQ(tab_page_at_point(&tab.t, 150, 10), 1);
  EXPECT_EQ(tab_page_at_point(&tab.t, 50, 10), 0);
  EXPECT_EQ(tab_page_at_point(&tab.t, 150, 300), 2);
}

TEST(PageLayout, RotationSwapsDisplayedSize)
{
  Tab tab({ { 612, 792 } }, 1.5);
  tab.t.layout.rotation = 1;
  tab_layout_pages(&tab.t);
  // 612 × 1.5 = 918 and 792 × 1.5 = 1188, swapped by the quarter turn.
  EXPECT_DOUBLE_EQ(tab.p(0).view_width, 1188);
  EXPECT_DOUBLE_EQ(tab.p(0).view_height, 918);
}

TEST(PageLayout, SinglePageModeShowsOneRow)
{
  Tab tab({ { 100, 100 }, { 100, 150 }, { 100, 100 }, { 100, 100 }, { 100, 120 }, { 100, 100 } });
  tab.t.layout.continuous = 0;
  tab.t.layout.dual_page = 1;
  // Page 5 shares the row that starts at page 4, so that row is shown. Pages of other rows are
  // parked at 1e9, and the layout is as tall as the row's taller page, 120.
  tab_goto_page(&tab.t, 5, 0);
  EXPECT_EQ(tab.t.layout.shown_page, 4);
  EXPECT_DOUBLE_EQ(tab.p(4).view_y, 0);
  EXPECT_DOUBLE_EQ(tab.p(5).view_y, 0);
  EXPECT_DOUBLE_EQ(tab.p(0).view_y, 1e9);
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_height, 120);
  EXPECT_EQ(tab_current_page(&tab.t), 4);
  tab_page_step_rows(&tab.t, 1);          // past the end: nothing
  EXPECT_EQ(tab.t.layout.shown_page, 4);
  // Two rows back from the row of pages 4 and 5 is the row of pages 0 and 1.
  tab_page_step_rows(&tab.t, -2);
  EXPECT_EQ(tab.t.layout.shown_page, 0);
  tab_page_step_rows(&tab.t, -1);         // before the start: nothing
  EXPECT_EQ(tab.t.layout.shown_page, 0);
}

TEST(PageLayout, TallDocumentKeepsItsTrueHeight)
{
  std::vector<std::pair<double, double>> sizes(3000, { 612, 3000 });
  Tab tab(sizes, 1.0);
  EXPECT_GT(tab.t.layout.layout_height, (double)MAX_CANVAS_HEIGHT);
  // 3000 pages of 3000 pt pass the canvas cap, yet the height stays the exact sum with 2999 gaps
  // and is not scaled down.
  EXPECT_DOUBLE_EQ(tab.t.layout.layout_height, 3000 * 3000.0 + 2999 * ROW_GAP);
}

// The scroll range runs over the whole layout while the canvas, capped,
// holds the part around the view: from the first page to the last, whether
// scrolled through or jumped to, the view falls inside the canvas, and the
// canvas moves only a few times on the way.
TEST(PageLayout, EveryPageOfALayoutTallerThanTheCanvasIsReached)
{
  const int count = 20000;
  std::vector<std::pair<double, double>> sizes(count, { 612, 792 });
  Tab tab(sizes, 0.98 * ZOOM_100);
  const double cap = MAX_CANVAS_HEIGHT, page = 900;
  // extra is how far the canvas origin can slide. end is the last scroll value that still shows a
  // full 900-tall view.
  const double extra = tab.t.layout.layout_height - cap, end = tab.t.layout.layout_height - page;
  // The layout must be more than twice the cap for the canvas to have to move more than once.
  ASSERT_GT(extra, cap);
  double origin = 0;
  int moves = 0;
  // Each check needs an origin within [0, extra] and the view [value, value + page] inside the
  // canvas [origin, origin + cap], and it counts every change of origin.
  auto show = [&](double value) {
    double moved = tall_viewport_origin_for_view(origin, extra, cap, value, page);
    moves += moved != origin;
    origin = moved;
    EXPECT_GE(origin, 0);
    EXPECT_LE(origin, extra);
    EXPECT_GE(value - origin, 0) << value;
    EXPECT_LE(value + page - origin, cap) << value;
  };
  for (double value = 0; value < end; value += 613.25)   // wheel steps through the document
    show(value);
  show(end);
  // On average, each move must cover at least half the cap.
  EXPECT_LE(moves, (int)(tab.t.layout.layout_height / (cap / 2)) + 1);
  const PageInfo &last = tab.p(count - 1);
  EXPECT_EQ(tab_page_at_offset(&tab.t, end + page - 1), count - 1);
  EXPECT_LE(last.view_y + last.view_height - origin, cap);
  // Jumps: the page entry, a link or a search hit set the scroll position.
  for (int target : { 7210, 0, 19999, 12345, 19998 })
    show(MIN(tab.p(target).view_y, end));
  // A layout that fits keeps the canvas at its top.
  EXPECT_EQ(tall_viewport_origin_for_view(0, 0, 5000, 4000, page), 0);
  // With nothing to slide, the origin returns to 0 whatever it was before.
  EXPECT_EQ(tall_viewport_origin_for_view(3e6, 0, 5000, 4000, page), 0);
}

TEST(Zoom, ClampAndPageSideCap)
{
  EXPECT_NEAR(zoom_clamp(100, 40), ZOOM_MAX, 1e-5);            // 64 x 85.3 < 4000
  // A 612 pt side caps the zoom so that 612 × zoom stays at 4000.
  EXPECT_DOUBLE_EQ(zoom_clamp(100, 612), 4000.0 / 612);
  EXPECT_DOUBLE_EQ(zoom_clamp(0.01, 612), ZOOM_MIN);
  EXPECT_EQ(zoom_percent(ZOOM_100), 100);
  EXPECT_EQ(zoom_percent(zoom_step_in_value(ZOOM_100)), 110);
  EXPECT_EQ(zoom_percent(zoom_step_out_value(ZOOM_100)), 90);
  EXPECT_EQ(zoom_percent(zoom_step_in_value(64 * ZOOM_100)), 6400);
  EXPECT_EQ(zoom_percent(zoom_step_out_value(0.1 * ZOOM_100)), 10);
  EXPECT_EQ(zoom_percent(zoom_step_in_value(1.0)), 80);        // 75 % steps to 80 %
}

TEST(Zoom, SetZoomBumpsGenerationOnlyOnChange)
{
  // Starting at the top step, zooming in leaves the zoom as it is.
  Tab tab({ { 40, 40 } }, 64 * ZOOM_100);
  int gen = tab.t.render.render_generation;
  tab_zoom_step_in(&tab.t);                 // already at 6400 %: nothing to redo
  EXPECT_EQ(tab.t.render.render_generation, gen);
  EXPECT_FALSE(tab.t.layout.fit_width_mode);
  tab_set_zoom(&tab.t, ZOOM_100);
  EXPECT_EQ(tab.t.render.render_generation, gen + 1);
  // The expected width uses ZOOM_100 rounded to float, as the zoom is stored.
  EXPECT_DOUBLE_EQ(tab.p(0).view_width, 40.0 * (double)(float)ZOOM_100);
}

TEST(Zoom, InitialZoomBySetting)
{
  Tab wide({ { 4000, 1000 } });
  tab_apply_initial_zoom(&wide.t, OPEN_ZOOM_100, 1100);
  EXPECT_FLOAT_EQ(wide.t.layout.zoom, 1.0f);                        // 4000 / 4000 caps 133 %
  Tab plain({ { 612, 792 } });
  tab_apply_initial_zoom(&plain.t, OPEN_ZOOM_100, 1100);
  // For an ordinary page, OPEN_ZOOM_100 gives the float nearest 4/3.
  EXPECT_FLOAT_EQ(plain.t.layout.zoom, 1.3333334f);
  Tab page({ { 612, 792 } });
  page.t.layout.fit_width_mode = 1;
  tab_apply_initial_zoom(&page.t, OPEN_ZOOM_FIT_WIDTH, 1100);
  // Fit width divides the width less 24, 1076, by the 612 pt page side.
  EXPECT_FLOAT_EQ(page.t.layout.zoom, (float)((1100 - 24) / 612.0));
  EXPECT_TRUE(page.t.layout.fit_width_mode);
  tab_apply_initial_zoom(&page.t, OPEN_ZOOM_FIT_PAGE, 1100);
  // Fit page is only marked as pending, and it turns fit-width mode off.
  EXPECT_TRUE(page.t.layout.fit_page_pending);
  EXPECT_FALSE(page.t.layout.fit_width_mode);
  Tab empty({});
  tab_apply_initial_zoom(&empty.t, OPEN_ZOOM_FIT_WIDTH, 1100);
  // With no pages, fit width leaves the zoom at 1.5.
  EXPECT_FLOAT_EQ(empty.t.layout.zoom, 1.5f);
}

TEST(RenderSchedule, PrefetchWindowSizes)
{
  // Short or zero heights get the widest window (24 ahead, 12 behind) and tall ones the narrowest
  // (4 and 1). A height of 300 falls between them.
  struct { double h; int ahead, behind; } cases[] = {
    { 1000, 4, 1 }, { 50, 24, 12 }, { 0, 24, 12 }, { 300, 8, 3 }, { 5000, 4, 1 },
  };
  for (const auto &c : cases) {
    int ahead, behind;
    render_window_sizes(c.h, &ahead, &behind);
    EXPECT_EQ(ahead, c.ahead) << c.h;
    EXPECT_EQ(behind, c.behind) << c.h;
  }
}

TEST(RenderSchedule, StaleAndOutOfRangeResultsChangeNothing)
{
  Tab tab({ { 100, 100 }, { 100, 100 } });
  tab.t.render.render_generation = 5;
  tab.p(1).render_pending = tab.p(1).render_urgent = 1;
  // In a two-page tab, -1, 2 and 7 match no page, so page 1 keeps its pending flag.
  for (int page : { -1, 2, 7 }) {
    WorkerResult r = {};
    r.page = page;
    r.generation = 5;
    tab_apply_render_result(&tab.t, &r);
  }
  EXPECT_TRUE(tab.p(1).render_pending);
  WorkerResult stale = {};
  stale.page = 1;
  stale.generation = 4;
  stale.pixels = (guint8 *)g_malloc0(16);
  stale.width = stale.height = 2;
  stale.stride = 8;
  // A result from an older generation clears the page's flags but leaves it without a surface.
  tab_apply_render_result(&tab.t, &stale);
  EXPECT_FALSE(tab.p(1).render_pending);
  EXPECT_FALSE(tab.p(1).render_urgent);
  EXPECT_EQ(tab.p(1).surface, nullptr);
  EXPECT_NE(stale.pixels, nullptr);       // dropped with the result, not taken
  g_free(stale.pixels);

  WorkerResult fresh = stale;
  fresh.generation = 5;
  fresh.pixels = (guint8 *)g_malloc0(16);
  tab_apply_render_result(&tab.t, &fresh);
  EXPECT_EQ(fresh.pixels, nullptr);       // taken over by the surface
  ASSERT_NE(tab.p(1).surface, nullptr);
  EXPECT_EQ(tab.p(1).surface_generation, 5);
  // 16 bytes are the stride of 8 times the height of 2.
  EXPECT_EQ(tab_rendered_bytes(&tab.t), 16);
}

}  // namespace

namespace {

TEST(PageLayout, DestinationHeightFollowsTheViewRotation)
{
  // This is a bare DocTab with no layout pass, only page 0's size in points. The offset is of y =
  // 100 within that page: 100 unturned, 792 − 100 = 692 upside down, and 0 for the quarter turns.
  DocTab t = {};
  t.doc.loaded = 1;
  t.layout.continuous = 1;
  t.doc.page_count = 1;
  t.render.pages = g_new0(PageInfo, 1);
  t.render.pages[0].width_pt = 612;
  t.render.pages[0].height_pt = 792;
  struct { int rotation; double expected; } cases[] = { { 0, 100 }, { 1, 0 }, { 2, 692 }, { 3, 0 } };
  for (const auto &c : cases) {
    t.layout.rotation = c.rotation;
    EXPECT_DOUBLE_EQ(tab_view_offset_of_page_y(&t, 0, 100), c.expected) << c.rotation;
  }
  g_free(t.render.pages);
}

}  // namespace
