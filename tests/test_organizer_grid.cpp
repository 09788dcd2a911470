// The organizer grid's rules that need no window: its geometry and hit
// tests, thumbnail sizes and the bounded cache, the drop rules of a drag,
// and the names of exported images.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "organizer/crop_dialog.h"
#include "organizer/export_dialogs.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_dnd.h"
#include "organizer/page_plan.h"
#include "organizer/thumb_cache.h"
#include "view/page_geometry.h"
#include "view/tall_viewport.h"
#include "worker/organizer/export_names.h"

namespace {

TEST(OrganizerGrid, LayoutAndHitTests)
{
  OrganizerView v = {};
  // 800 pixels at W = 160: floor(780 / 188) = 4 columns, centred.
  EXPECT_EQ(grid_compute_layout(&v, 800, 10, 0, 0, 0), 160);
  EXPECT_EQ(v.columns, 4);
  EXPECT_EQ(v.rows, 3);
  EXPECT_DOUBLE_EQ(v.left, (800 - 3 * 12 - 4 * 176) / 2.0);
  // Stored widths: below 80 become 80, above the width's limit are cut.
  EXPECT_EQ(grid_compute_layout(&v, 800, 10, 50, 0, 0), 80);
  EXPECT_EQ(grid_compute_layout(&v, 300, 10, 1000, 0, 0), 252);
  EXPECT_EQ(grid_compute_layout(&v, 100, 10, 1000, 0, 0), 80);

  grid_compute_layout(&v, 800, 6, 160, 40, 0);
  double x, y;
  grid_cell_origin(&v, 5, &x, &y);
  EXPECT_DOUBLE_EQ(y, 40 + 16 + 212);
  EXPECT_EQ(organizer_cell_at(&v, x + 10, y + 10), 5);
  // The 12-pixel gaps hit nothing, nor does a cell past the end.
  EXPECT_EQ(organizer_cell_at(&v, x - 6, y + 10), -1);
  EXPECT_EQ(organizer_cell_at(&v, x + 10, y - 6), -1);
  EXPECT_EQ(organizer_cell_at(&v, x + 188 + 10, y + 10), -1);
  EXPECT_EQ(organizer_checkbox_at(&v, x + 2, y + 2), 5);
  EXPECT_EQ(organizer_checkbox_at(&v, x + 30, y + 30), -1);
  // Insertion: the nearest gap, up to n.
  EXPECT_EQ(organizer_insert_index_at(&v, x - 6, y + 50), 5);
  EXPECT_EQ(organizer_insert_index_at(&v, x + 176 + 6, y + 50), 6);
  grid_cell_origin(&v, 0, &x, &y);
  EXPECT_EQ(organizer_insert_index_at(&v, x + 100, y + 50), 1);
  EXPECT_EQ(organizer_insert_index_at(&v, 0, 0), 0);
  EXPECT_DOUBLE_EQ(grid_content_height(&v), 12 + 2 * 200 + 40 + 32);
}

// A million cells: the scroll range covers the whole grid while the area,
// capped, holds the part in view; a frame draws the same few rows wherever
// the view is, down to the last cell.
TEST(OrganizerGrid, AMillionCellsReachTheLastAndDrawOnlyWhatIsInView)
{
  const int n = 1000000;
  OrganizerView v = {};
  grid_compute_layout(&v, 800, n, 160, 40, 0);
  const double cap = MAX_CANVAS_HEIGHT, page = 700, content = grid_content_height(&v);
  const double extra = content - cap, end = content - page;
  ASSERT_GT(extra, cap);
  double origin = 0;
  int most_rows = 0;
  for (double value : { 0.0, 5e6, 7.9e6, 3e7, content / 2, end - 1e6, 12.0, end }) {
    origin = tall_viewport_origin_for_view(origin, extra, cap, value, page);
    EXPECT_GE(value - origin, 0) << value;
    EXPECT_LE(value + page - origin, cap) << value;
    // The frame asks for the whole area, in grid coordinates.
    double y0 = origin, y1 = origin + cap;
    grid_draw_band(value, page, &y0, &y1);
    int first, last;
    grid_rows_between(&v, y0 - v.row_height, y1, &first, &last);
    // The rows drawn cover the view.
    double row0 = v.top + 16;
    EXPECT_LE(row0 + first * grid_row_pitch(&v), MAX(value, row0)) << value;
    EXPECT_TRUE(last == v.rows - 1 || row0 + (last + 1) * grid_row_pitch(&v) >= value + page) << value;
    most_rows = MAX(most_rows, last - first + 1);
  }
  EXPECT_LE(most_rows * v.columns, (int)(3 * page / grid_row_pitch(&v) + 3) * v.columns);
  // At the end the last cell lies in the area, where a click finds it.
  double x, y;
  grid_cell_origin(&v, n - 1, &x, &y);
  double area_y = y + 10 - origin;
  EXPECT_GE(area_y, 0);
  EXPECT_LE(area_y, cap);
  EXPECT_EQ(organizer_cell_at(&v, x + 10, area_y + origin), n - 1);

  // One column of cells as large as a wide window allows: the grid is
  // taller than an int counts, and its last cell is still found.
  OrganizerView wide = {};
  grid_compute_layout(&wide, 3000, n, 2900, 40, 0);
  ASSERT_EQ(wide.columns, 1);
  EXPECT_DOUBLE_EQ(grid_content_height(&wide), 40 + 32 + n * 2940.0 + (n - 1) * 12.0);
  grid_cell_origin(&wide, n - 1, &x, &y);
  EXPECT_DOUBLE_EQ(y, 40 + 16 + (n - 1) * 2952.0);
  EXPECT_EQ(organizer_cell_at(&wide, x + 10, y + 10), n - 1);
}

TEST(OrganizerGrid, ThumbnailBuckets)
{
  const struct {
    int cell, scale, bucket;
  } cases[] = { { 160, 1, 160 }, { 160, 2, 320 }, { 100, 1, 128 }, { 1100, 2, 2048 }, { 80, 0, 96 } };
  for (const auto &c : cases)
    EXPECT_EQ(thumb_bucket(c.cell, c.scale), c.bucket) << c.cell << " x " << c.scale;
}

TEST(OrganizerGrid, DropTargets)
{
  // Entries 2 and 5 of 6 dragged to the gap before entry 4 start there as a block...
  const guint8 two_and_five[] = { 0, 0, 1, 0, 0, 1 };
  EXPECT_EQ(organizer_drop_target(two_and_five, 6, 4), 4);
  // ...while a block dropped where it already is changes nothing.
  const guint8 block[] = { 0, 1, 1, 0 };
  for (int index : { 1, 2, 3 })
    EXPECT_EQ(organizer_drop_target(block, 4, index), -1) << index;
  EXPECT_EQ(organizer_drop_target(block, 4, 0), 0);
  EXPECT_EQ(organizer_drop_target(block, 4, 4), 4);
}

TEST(OrganizerGrid, AutoscrollSpeed)
{
  EXPECT_DOUBLE_EQ(organizer_autoscroll_speed(28, 56), 400);
  EXPECT_DOUBLE_EQ(organizer_autoscroll_speed(14, 56), 900);
  EXPECT_DOUBLE_EQ(organizer_autoscroll_speed(0, 56), 1600);
  EXPECT_DOUBLE_EQ(organizer_autoscroll_speed(-20, 56), 1600);
  EXPECT_DOUBLE_EQ(organizer_autoscroll_speed(56, 56), 0);
}

TEST(OrganizerGrid, ExportNamesAndCropUnits)
{
  const struct {
    const char *chosen, *base;
  } bases[] = { { "Report-007.png", "Report" }, { "Report-07.png", "Report-07" }, { "-007.png", "-007" },
                { ".hidden", ".hidden" }, { "a.b.jpg", "a.b" } };
  for (const auto &b : bases) {
    g_autofree char *base = export_images_base_name(b.chosen);
    EXPECT_STREQ(base, b.base) << b.chosen;
  }
  g_autofree char *jpeg = export_image_file_name("page", 3, 12, 1);
  EXPECT_STREQ(jpeg, "page-003.jpg");
  g_autofree char *many = export_image_file_name(NULL, 7, 1200, 0);
  EXPECT_STREQ(many, "page-0007.png");
  EXPECT_NEAR(crop_mm_to_points(10), 28.3465, 1e-3);
  EXPECT_NEAR(crop_points_to_mm(5), 1.764, 1e-3);
}

// A tab with a grid view whose cache is filled by hand-made results.
struct CacheTab {
  DocTab tab = {};
  OrganizerState state = {};
  OrganizerView view = {};
  CacheTab()
  {
    tab.organizer = &state;
    state.view = &view;
    view.tab = &tab;
    thumb_cache_init(&view);
  }
  ~CacheTab() { thumb_cache_destroy(&view); }
  // An 8 MiB thumbnail of `page` at size 2048: four fill the cache.
  void arrive(int page)
  {
    WorkerResult r = {};
    r.source_doc_id = 5;
    r.page = page;
    r.thumb_size = 2048;
    r.width = 1024;
    r.height = 2048;
    r.stride = 1024 * 4;
    r.pixels = (guint8 *)g_malloc((gsize)r.stride * r.height);
    organizer_on_thumb(&tab, &r);
    g_free(r.pixels);
  }
  ThumbEntry *entry(int page)
  {
    PlanEntry e = {};
    e.source_doc_id = 5;
    e.page_index = page;
    ThumbEntry *t = thumb_cache_lookup(&view, &e, 2048);
    return t && t->surface ? t : nullptr;
  }
};

TEST(OrganizerThumbCache, EvictsTheOldestUndrawnAboveTheHighMark)
{
  const uint64_t one = 8u << 20;
  ASSERT_EQ(THUMB_CACHE_HIGH, 4 * one);
  ASSERT_EQ(THUMB_CACHE_LOW, 3 * one);
  CacheTab c;
  c.view.paint_generation = 10;
  for (int page = 0; page < 4; page++) {
    c.arrive(page);
    c.entry(page)->last_use = (uint64_t)page + 1;
  }
  EXPECT_EQ(c.view.thumb_bytes, THUMB_CACHE_HIGH);
  // Above the high mark: the two oldest go, down to the low mark; the newcomer stays.
  c.arrive(4);
  EXPECT_EQ(c.view.thumb_bytes, THUMB_CACHE_LOW);
  EXPECT_EQ(c.entry(0), nullptr);
  EXPECT_EQ(c.entry(1), nullptr);
  for (int page : { 2, 3, 4 })
    EXPECT_NE(c.entry(page), nullptr) << page;

  // What the current frame drew is never evicted.
  c.entry(2)->last_use = 10;
  c.entry(3)->last_use = 10;
  c.arrive(5);
  c.arrive(6);
  EXPECT_EQ(c.view.thumb_bytes, 5 * one);

  // Dropping a document's thumbnails forgets their bytes too.
  thumb_cache_drop_document(&c.tab, 5);
  EXPECT_EQ(c.view.thumb_bytes, 0u);
  EXPECT_EQ(g_hash_table_size(c.view.thumbs), 0u);
}

TEST(OrganizerThumbCache, LookupFallsBackToAnotherSizeAndKeysFollowWhatIsRendered)
{
  CacheTab c;
  c.arrive(0);
  PlanEntry e = {};
  e.source_doc_id = 5;
  e.entry_id = 7;
  // A zoom shows the larger image until its own size arrives.
  ThumbEntry *t = thumb_cache_lookup(&c.view, &e, 160);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(t->surface, nullptr);
  // A duplicate (another id) shares it; a turned entry does not.
  e.entry_id = 8;
  EXPECT_EQ(thumb_cache_lookup(&c.view, &e, 160), t);
  e.quarter_turns = 1;
  EXPECT_EQ(thumb_cache_lookup(&c.view, &e, 160), nullptr);
  // A failed thumbnail is kept as failed.
  WorkerResult failed = {};
  failed.source_doc_id = 5;
  failed.quarter_turns = 1;
  failed.thumb_size = 160;
  failed.error = (char *)"broken";
  organizer_on_thumb(&c.tab, &failed);
  t = thumb_cache_lookup(&c.view, &e, 160);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->failed);
  EXPECT_EQ(t->surface, nullptr);
}

}  // namespace
