// The scheduling pass with a real request queue (no worker reads it): which
// pages are asked for, in which order, what is purged, and which surfaces go.
// Single-page mode places the visible row without a scrolled window.
#include <gtest/gtest.h>

#include "headless_tab.h"
#include "view/render_schedule.h"

namespace {

std::vector<int> range(int from, int to)   // inclusive, either direction
{
  std::vector<int> v;
  for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
    v.push_back(i);
  return v;
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts)
{
  std::vector<int> v;
  for (const auto &p : parts)
    v.insert(v.end(), p.begin(), p.end());
  return v;
}

HeadlessTab single_page_tab(int pages, double height_pt)
{
  return HeadlessTab(std::vector<std::pair<double, double>>(pages, { 100, height_pt }), 1.0, true);
}

TEST(RenderSchedule, VisibleFirstThenAheadThenBehind)
{
  HeadlessTab tab(std::vector<std::pair<double, double>>(200, { 100, 50 }), 1.0, true);
  tab.t.layout.continuous = 0;
  tab_layout_pages(&tab.t);
  tab_schedule_renders(&tab.t);
  // 50-pixel pages: 24 ahead, 12 behind (none before page 0).
  EXPECT_EQ(tab.queued_pages(), range(0, 24));
  EXPECT_TRUE(tab.p(0).render_urgent);
  EXPECT_TRUE(tab.p(24).render_pending);
  EXPECT_FALSE(tab.p(24).render_urgent);

  // A jump: everything outside 88..124 leaves the queue and is no longer pending.
  tab_goto_page(&tab.t, 100, 0);
  EXPECT_EQ(tab.queued_pages(), concat({ { 100 }, range(101, 124), range(99, 88) }));
  EXPECT_FALSE(tab.p(5).render_pending);

  // Page 101 was queued as a prefetch; now visible, it moves to the head, once.
  tab_goto_page(&tab.t, 101, 0);
  std::vector<int> expected = concat({ { 101, 100 }, range(102, 124), range(99, 89), { 125 } });
  EXPECT_EQ(tab.queued_pages(), expected);
  EXPECT_TRUE(tab.p(101).render_urgent);
  tab_schedule_renders(&tab.t);
  EXPECT_EQ(tab.queued_pages(), expected);

  // Coming back: the pages whose requests were removed are asked for again.
  tab_goto_page(&tab.t, 0, 0);
  EXPECT_EQ(tab.queued_pages(), range(0, 24));
}

TEST(RenderSchedule, TallPagesShrinkTheWindow)
{
  HeadlessTab tab = single_page_tab(20, 1000);
  tab.t.layout.continuous = 0;
  tab.t.layout.shown_page = 10;
  tab_layout_pages(&tab.t);
  tab_schedule_renders(&tab.t);
  EXPECT_EQ(tab.queued_pages(), concat({ { 10 }, range(11, 14), { 9 } }));

  // Two pages a row: both visible pages go to the head, the last one first.
  tab.t.layout.dual_page = 1;
  tab_layout_pages(&tab.t);
  tab_schedule_renders(&tab.t);
  std::vector<int> queued = tab.queued_pages();
  ASSERT_GE(queued.size(), 2u);
  EXPECT_EQ(queued[0], 11);
  EXPECT_EQ(queued[1], 10);
}

TEST(RenderSchedule, StaleResultIsDroppedAndThePageAskedAgain)
{
  HeadlessTab tab = single_page_tab(3, 100);
  tab.t.layout.continuous = 0;
  tab_layout_pages(&tab.t);
  tab_schedule_renders(&tab.t);
  int old_generation = tab.t.render.render_generation;
  tab_set_zoom(&tab.t, 2.0);               // new generation, every page asked again
  ASSERT_EQ(tab.t.render.render_generation, old_generation + 1);
  WorkerResult late = {};
  late.page = 0;
  late.generation = old_generation;
  late.pixels = (guint8 *)g_malloc0(16);
  late.width = late.height = 2;
  late.stride = 8;
  tab_apply_render_result(&tab.t, &late);
  g_free(late.pixels);
  EXPECT_EQ(tab.p(0).surface, nullptr);
  tab_schedule_renders(&tab.t);
  EXPECT_TRUE(tab.p(0).render_urgent);
  std::vector<int> queued = tab.queued_pages();
  EXPECT_EQ(queued.front(), 0);
}

// Surfaces of `rows` rows of 4 KiB on one shared buffer: the cache sees their size only.
struct FakeSurfaces {
  int rows;
  std::vector<guint8> buffer;
  explicit FakeSurfaces(int rows) : rows(rows), buffer((size_t)4096 * rows) {}
  void give(HeadlessTab &tab, int page)
  {
    tab.p(page).surface = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_ARGB32, 1024, rows, 4096);
    tab.p(page).surface_generation = tab.t.render.render_generation;
  }
};

void show_page_30(HeadlessTab &tab)
{
  tab.t.layout.continuous = 0;
  tab.t.layout.shown_page = 30;
  tab_layout_pages(&tab.t);
}

TEST(RenderSchedule, SurfaceCacheStaysBounded)
{
  // Surfaces of 8 MiB: 64 MiB keeps 8 of them, the window 29..34 and the nearest on each side.
  FakeSurfaces large(2048);
  HeadlessTab tab = single_page_tab(60, 1000);
  show_page_30(tab);
  for (int i = 0; i < 60; i++)
    large.give(tab, i);
  ASSERT_EQ(tab_rendered_bytes(&tab.t), 60 * (gint64)(8 << 20));
  tab_schedule_renders(&tab.t);
  EXPECT_EQ(tab_rendered_bytes(&tab.t), 8 * (gint64)(8 << 20));
  for (int i = 0; i < 60; i++)
    EXPECT_EQ(tab.p(i).surface != nullptr, i >= 28 && i <= 35) << i;
  EXPECT_TRUE(tab.queued_pages().empty());   // every page of the window is current

  // Surfaces of 1 MiB all fit; low-memory mode keeps only what lies within 8 pages of the window.
  FakeSurfaces small(256);
  HeadlessTab light = single_page_tab(60, 1000);
  show_page_30(light);
  for (int i = 0; i < 60; i++)
    small.give(light, i);
  tab_schedule_renders(&light.t);
  EXPECT_EQ(tab_rendered_bytes(&light.t), 60 * (gint64)(1 << 20));
  light.app.settings.low_memory_mode = 1;
  tab_schedule_renders(&light.t);
  for (int i = 0; i < 60; i++)
    EXPECT_EQ(light.p(i).surface != nullptr, i >= 21 && i <= 42) << i;

  // A tab in the background keeps none.
  tab_release_far_pages(&light.t, 0, -1);
  EXPECT_EQ(tab_rendered_bytes(&light.t), 0);
}

}  // namespace
