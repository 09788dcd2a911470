// The search-hit store of a tab: adding hits page by page, stepping through
// them across the document, and clearing.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "headless_tab.h"
#include "view/page_canvas.h"
#include "view/page_geometry.h"
#include "view/search_hits.h"

namespace {

double *rects(std::vector<double> values)
{
  double *r = g_new(double, values.size());
  memcpy(r, values.data(), sizeof(double) * values.size());
  return r;
}

std::pair<int, int> current(const HeadlessTab &tab)
{
  return { tab.t.search.current_hit_page, tab.t.search.current_hit_index };
}

TEST(SearchHits, AddingKeepsThePageSortedAndRefusesBadPages)
{
  HeadlessTab tab(std::vector<std::pair<double, double>>(3, { 612, 792 }));
  // The first batch is taken as it comes (reading order).
  tab_search_add_hits(&tab.t, 1, rects({ 300, 50, 340, 60, 10, 50, 40, 60 }), 2);
  ASSERT_EQ(tab.p(1).hit_count, 2);
  EXPECT_EQ(tab.p(1).hits[0], 300);
  // A later batch joins it, sorted by top then left.
  tab_search_add_hits(&tab.t, 1, rects({ 100, 20, 120, 30, 50, 50, 60, 60 }), 2);
  ASSERT_EQ(tab.p(1).hit_count, 4);
  const double expected_x0[] = { 100, 10, 50, 300 };
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(tab.p(1).hits[i * 4], expected_x0[i]) << i;
  // Pages that do not exist, and empty batches, only free the array.
  tab_search_add_hits(&tab.t, 3, rects({ 0, 0, 1, 1 }), 1);
  tab_search_add_hits(&tab.t, -1, rects({ 0, 0, 1, 1 }), 1);
  tab_search_add_hits(&tab.t, 0, rects({ 0, 0, 1, 1 }), 0);
  EXPECT_EQ(tab.p(0).hit_count, 0);
}

TEST(SearchHits, SteppingWrapsAroundTheDocument)
{
  HeadlessTab tab(std::vector<std::pair<double, double>>(5, { 612, 792 }));
  tab_search_step(&tab.t, 1);                  // no hits yet: nothing
  EXPECT_EQ(current(tab), std::make_pair(-1, 0));
  tab_search_add_hits(&tab.t, 1, rects({ 0, 10, 5, 20, 0, 30, 5, 40 }), 2);
  tab_search_add_hits(&tab.t, 3, rects({ 0, 10, 5, 20 }), 1);
  tab.t.search.search_total = 3;

  // From no current hit: forward from the current page (0).
  const std::pair<int, int> forward[] = { { 1, 0 }, { 1, 1 }, { 3, 0 }, { 1, 0 } };
  for (const auto &want : forward) {
    tab_search_step(&tab.t, 1);
    EXPECT_EQ(current(tab), want);
  }
  const std::pair<int, int> backward[] = { { 3, 0 }, { 1, 1 }, { 1, 0 }, { 3, 0 } };
  for (const auto &want : backward) {
    tab_search_step(&tab.t, -1);
    EXPECT_EQ(current(tab), want);
  }
  // Going to a hit that does not exist changes nothing.
  tab_search_goto_hit(&tab.t, 1, 2);
  tab_search_goto_hit(&tab.t, 0, 0);
  EXPECT_EQ(current(tab), std::make_pair(3, 0));

  // With one page of hits, stepping past its last hit comes back to its first.
  tab_search_goto_hit(&tab.t, 1, 1);
  g_clear_pointer(&tab.p(3).hits, g_free);
  tab.p(3).hit_count = 0;
  tab_search_step(&tab.t, 1);
  EXPECT_EQ(current(tab), std::make_pair(1, 0));

  tab.t.search.search_text = g_strdup("needle");
  tab.t.search.search_done = 1;
  tab.t.search.local_hit_count = 1;
  tab_search_clear(&tab.t);
  EXPECT_EQ(tab.p(1).hit_count, 0);
  EXPECT_EQ(tab.p(1).hits, nullptr);
  EXPECT_EQ(tab.t.search.search_text, nullptr);
  EXPECT_EQ(tab.t.search.search_total, 0);
  EXPECT_EQ(tab.t.search.search_done, 0);
  EXPECT_EQ(tab.t.search.local_hit_count, 0);
  EXPECT_EQ(current(tab), std::make_pair(-1, 0));
}

TEST(SearchHits, SinglePageModeGoesToTheHitsPage)
{
  HeadlessTab tab(std::vector<std::pair<double, double>>(4, { 612, 792 }));
  tab.t.layout.continuous = 0;
  tab_layout_pages(&tab.t);
  tab_search_add_hits(&tab.t, 2, rects({ 0, 10, 5, 20 }), 1);
  tab.t.search.search_total = 1;
  tab_search_step(&tab.t, -1);
  EXPECT_EQ(current(tab), std::make_pair(2, 0));
  EXPECT_EQ(tab.t.layout.shown_page, 2);
}

// The rows of a hit strip `height` pixels tall that the tab's marks paint.
std::vector<int> marked_rows(DocTab *tab, int height)
{
  const int width = 12;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t *cr = cairo_create(surface);
  search_ticks_draw(cr, width, height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  std::vector<int> rows;
  const guint8 *data = cairo_image_surface_get_data(surface);
  for (int y = 0; y < height; y++)
    if (((const uint32_t *)(data + y * cairo_image_surface_get_stride(surface)))[width / 2] >> 24)
      rows.push_back(y);
  cairo_surface_destroy(surface);
  return rows;
}

// A million pages at 100 %: the last ones lie more than 10^9 pixels down. A
// hit on the last page is found there and marked at the foot of the strip;
// in single page mode only the shown page's hits are marked.
TEST(SearchHits, AHitOnTheLastOfAMillionPagesIsPlacedAndMarked)
{
  const int n = 1000000;
  HeadlessTab tab(std::vector<std::pair<double, double>>(n, { 612, 792 }), ZOOM_100);
  ASSERT_GT(tab.p(n - 1).view_y, 1e9);
  tab_search_add_hits(&tab.t, n - 1, rects({ 100, 700, 200, 720 }), 1);
  tab_search_add_hits(&tab.t, 0, rects({ 100, 10, 200, 30 }), 1);
  double y = tab.p(n - 1).view_y + 710 * ZOOM_100;
  EXPECT_EQ(tab_page_at_offset(&tab.t, y), n - 1);
  const int height = 1000;
  int foot = (int)floor(y / tab.t.layout.layout_height * height);
  std::vector<int> rows = marked_rows(&tab.t, height);
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), foot) != rows.end()) << foot;
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), 0) != rows.end());

  tab.t.layout.continuous = 0;
  tab.t.layout.shown_page = n - 1;
  tab_layout_pages(&tab.t);
  EXPECT_EQ(tab.p(n - 1).view_y, 0);
  EXPECT_TRUE(tab.p(0).off_row);
  rows = marked_rows(&tab.t, height);
  ASSERT_FALSE(rows.empty());
  EXPECT_GT(rows.front(), height / 2) << "the first page's hit is marked off its row";
}

}  // namespace
