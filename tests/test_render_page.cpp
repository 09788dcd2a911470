// RENDER and THUMB through the worker's queue, on generated PDFs with
// annotations; the pixels are read as the canvas reads them (cairo ARGB32).
#include <gtest/gtest.h>

#include <cairo.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fixtures.h"
#include "worker_harness.h"

namespace {

enum { DOC = 4, NOT_OPEN = 99 };

struct Rgb {
  int r, g, b;
};

// One pixel of a result, unpremultiplied (every page pixel here is opaque).
Rgb pixel(const WorkerResult *r, int x, int y)
{
  uint32_t v;
  memcpy(&v, r->pixels + (size_t)y * r->stride + (size_t)x * 4, 4);
  EXPECT_EQ(v >> 24, 0xFFu) << "at " << x << "," << y;
  return { (int)((v >> 16) & 0xFF), (int)((v >> 8) & 0xFF), (int)(v & 0xFF) };
}

bool near(Rgb p, int r, int g, int b, int tolerance = 3)
{
  return abs(p.r - r) <= tolerance && abs(p.g - g) <= tolerance && abs(p.b - b) <= tolerance;
}

bool is_white(Rgb p)
{
  return near(p, 255, 255, 255, 0);
}

::testing::AssertionResult colour_is(const WorkerResult *r, int x, int y, int red, int green, int blue)
{
  Rgb p = pixel(r, x, y);
  if (near(p, red, green, blue))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << p.r << " " << p.g << " "
                                       << p.b << ", not " << red << " " << green << " " << blue;
}

class RenderPage : public testing::Test {
protected:
  std::string dir, path;
  std::vector<int> annots;   // object numbers of page 0: the red square, then the blue one
  WorkerHarness h;

  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 3;
    FixtureAnnot red = { 0, "Square", { 50, 200, 150, 300 } };
    FixtureAnnot blue = { 0, "Square", { 300, 200, 400, 300 }, { 0, 0, 1 } };
    // On page 2: a 3D annotation of 200 x 200 points, one of 30 and one of 5.
    FixtureAnnot big3d = { 2, "3D", { 100, 100, 300, 300 } };
    FixtureAnnot small3d = { 2, "3D", { 400, 500, 430, 530 } };
    FixtureAnnot tiny3d = { 2, "3D", { 100, 600, 105, 605 } };
    spec.annots = { red, blue, big3d, small3d, tiny3d };
    path = fixture_write_pdf(dir, "annots.pdf", spec);
    annots = fixture_annot_numbers(path, 0);
    ASSERT_EQ(annots.size(), 2u);
    WorkerResult *opened = h.open(DOC, path);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
  }
  void TearDown() override { fixture_remove_dir(dir); }

  WorkerResult *render(int page, float scale, int turns, std::vector<int32_t> hidden = {}, int doc = DOC,
                       std::array<int32_t, 4> part = {})
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_RENDER, doc);
    req->page = page;
    req->scale = scale;
    req->quarter_turns = turns;
    req->generation = 7;
    memcpy(req->part, part.data(), sizeof req->part);
    if (!hidden.empty()) {
      req->hidden_annot_count = (int32_t)hidden.size();
      req->hidden_annots = (int32_t *)g_memdup2(hidden.data(), sizeof(int32_t) * hidden.size());
    }
    h.push(req);
    return h.wait_for(RESULT_RENDER_DONE, doc);
  }

  WorkerResult *thumb(int page, int size, int turns, std::vector<float> sides = { 0, 0, 0, 0 },
                      int source = DOC)
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_THUMB, 42);
    req->source_doc_id = source;
    req->page = page;
    req->thumb_size = size;
    req->quarter_turns = turns;
    req->generation = 3;
    memcpy(req->thumb_sides, sides.data(), sizeof req->thumb_sides);
    h.push(req);
    return h.wait_for(RESULT_THUMB_DONE, 42);
  }
};

TEST_F(RenderPage, RotatedPageIsLaidOutForCairo)
{
  WorkerResult *r = render(0, 1.0f, 1);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->page, 0);
  EXPECT_EQ(r->generation, 7);
  EXPECT_EQ(r->width, 792);
  EXPECT_EQ(r->height, 612);
  EXPECT_EQ(r->stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, 792));
  // Quarter turn clockwise: page point (x, y) lands at (792 - y, x). The red
  // square's centre (100, 250) is at (542, 100), the blue one's (350, 250) at (542, 350).
  EXPECT_TRUE(colour_is(r, 542, 100, 255, 0, 0));
  EXPECT_TRUE(colour_is(r, 542, 350, 0, 0, 255));
  EXPECT_TRUE(is_white(pixel(r, 100, 100)));
  EXPECT_TRUE(is_white(pixel(r, 791, 611)));

  // The same pixels wrapped as the canvas wraps them.
  cairo_surface_t *s = cairo_image_surface_create_for_data(r->pixels, CAIRO_FORMAT_ARGB32, r->width,
                                                           r->height, r->stride);
  EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(s);

  WorkerResult *zoomed = render(0, 2.0f, 0);
  ASSERT_NE(zoomed, nullptr);
  EXPECT_EQ(zoomed->width, 1224);
  EXPECT_EQ(zoomed->height, 1584);
  EXPECT_TRUE(colour_is(zoomed, 200, 500, 255, 0, 0));

  // Buffers of more than 32 MiB are allocated another way; same layout.
  WorkerResult *large = render(0, 4.5f, 0);
  ASSERT_NE(large, nullptr);
  ASSERT_EQ(large->error, nullptr) << large->error;
  EXPECT_EQ(large->width, 2754);
  EXPECT_EQ(large->height, 3564);
  EXPECT_GT((size_t)large->stride * large->height, (size_t)32 << 20);
  EXPECT_TRUE(colour_is(large, 450, 1125, 255, 0, 0));
  EXPECT_TRUE(is_white(pixel(large, 2753, 3563)));
}

// A part of a page holds the very pixels the whole page has there, at the
// same zoom and turn, and stops at the page's edges.
TEST_F(RenderPage, APartIsThePixelsOfTheWholePage)
{
  struct {
    int turns;
    std::array<int32_t, 4> part, drawn;
  } cases[] = {
    { 0, { 150, 450, 350, 650 }, { 150, 450, 350, 650 } },   // over the red square's lower right corner
    { 1, { 1000, 100, 1201, 299 }, { 1000, 100, 1201, 299 } },   // the same square, turned
    { 0, { 1100, 1500, 1400, 1700 }, { 1100, 1500, 1224, 1584 } },   // past the page's corner
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.part[0]);
    WorkerResult *whole = render(0, 2.0f, c.turns);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->error, nullptr) << whole->error;
    int stride = whole->stride;
    std::vector<guint8> page(whole->pixels, whole->pixels + (size_t)stride * whole->height);

    WorkerResult *part = render(0, 2.0f, c.turns, {}, DOC, c.part);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->error, nullptr) << part->error;
    EXPECT_EQ(std::vector<int32_t>(part->part, part->part + 4), std::vector<int32_t>(c.drawn.begin(), c.drawn.end()));
    ASSERT_EQ(part->width, c.drawn[2] - c.drawn[0]);
    ASSERT_EQ(part->height, c.drawn[3] - c.drawn[1]);
    int differ = 0, red = 0;
    for (int y = 0; y < part->height; y++)
      for (int x = 0; x < part->width; x++) {
        const guint8 *a = part->pixels + (size_t)y * part->stride + (size_t)x * 4;
        const guint8 *b = page.data() + (size_t)(c.drawn[1] + y) * stride + (size_t)(c.drawn[0] + x) * 4;
        differ += memcmp(a, b, 4) != 0;
        red += a[2] > 200 && a[1] < 50;
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(red > 0, c.part[0] < 1100);
  }
}

TEST_F(RenderPage, HiddenAnnotationsAreLeftOut)
{
  struct {
    std::vector<int32_t> hidden;
    bool red, blue;
  } cases[] = {
    { {}, true, true },
    { { annots[0] }, false, true },
    { { annots[1], annots[0] }, false, false },
    { { 99999 }, true, true },   // no such annotation: everything is drawn
  };
  for (const auto &c : cases) {
    WorkerResult *r = render(0, 1.0f, 0, c.hidden);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(!is_white(pixel(r, 100, 250)), c.red) << c.hidden.size();
    EXPECT_EQ(!is_white(pixel(r, 350, 250)), c.blue) << c.hidden.size();
    // The page's own text ("Page 1" on the baseline 60 points down) is there either way.
    bool text = false;
    for (int x = 36; x < 120 && !text; x++)
      for (int y = 45; y < 62 && !text; y++)
        text = pixel(r, x, y).r < 128;
    EXPECT_TRUE(text);
  }

  // A page without annotations renders the same with or without hidden numbers.
  WorkerResult *plain = render(1, 1.0f, 0);
  ASSERT_NE(plain, nullptr);
  size_t size = (size_t)plain->stride * plain->height;
  std::vector<guint8> first(plain->pixels, plain->pixels + size);
  WorkerResult *hiding = render(1, 1.0f, 0, { annots[0], 99999 });
  ASSERT_NE(hiding, nullptr);
  ASSERT_EQ((size_t)hiding->stride * hiding->height, size);
  EXPECT_EQ(memcmp(first.data(), hiding->pixels, size), 0);
}

TEST_F(RenderPage, FailuresComeBackWithoutPixels)
{
  WorkerResult *r = render(0, 1.0f, 0, {}, NOT_OPEN);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "Document not open");
  EXPECT_EQ(r->pixels, nullptr);
  EXPECT_EQ(r->generation, 7);

  r = render(12, 1.0f, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->pixels, nullptr);
  EXPECT_EQ(r->page, 12);

  r = thumb(0, 160, 0, { 0, 0, 0, 0 }, NOT_OPEN);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "Document not open");
  EXPECT_EQ(r->pixels, nullptr);
  EXPECT_EQ(r->source_doc_id, NOT_OPEN);
}

TEST_F(RenderPage, ThumbnailSizeIsClampedButReportedAsAsked)
{
  struct { int asked, longest; } cases[] = { { 2, 8 }, { 160, 160 }, { 10000, 4096 } };
  for (const auto &c : cases) {
    WorkerResult *r = thumb(0, c.asked, 0);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(std::max(r->width, r->height), c.longest) << c.asked;
    EXPECT_EQ(r->height, c.longest) << c.asked;   // the page is portrait
    EXPECT_EQ(r->thumb_size, c.asked);
    EXPECT_EQ(r->doc_id, 42);
    EXPECT_EQ(r->source_doc_id, DOC);
    EXPECT_EQ(r->generation, 3);
    EXPECT_EQ(r->stride, cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, r->width));
  }
  // Quarter turns are taken modulo 4: five turns lie the page on its side.
  WorkerResult *r = thumb(0, 160, 5);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->width, 160);
  EXPECT_EQ(r->quarter_turns, 5);
}

TEST_F(RenderPage, ThumbnailSidesAddMarginsOrCrop)
{
  // A margin of 100 points above: the page (and its red square) moves down.
  WorkerResult *r = thumb(0, 892, 0, { 100, 0, 0, 0 });
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->height, 892);
  EXPECT_EQ(r->width, 612);
  float sides[4] = { 100, 0, 0, 0 };
  EXPECT_EQ(memcmp(r->thumb_sides, sides, sizeof sides), 0);
  EXPECT_TRUE(is_white(pixel(r, 100, 50)));
  EXPECT_TRUE(colour_is(r, 100, 350, 255, 0, 0));

  // Cropping 100 points off the left: the blue square's centre moves from 350 to 250.
  r = thumb(0, 792, 0, { 0, 0, 0, -100 });
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->width, 512);
  EXPECT_TRUE(colour_is(r, 250, 250, 0, 0, 255));
  EXPECT_TRUE(is_white(pixel(r, 350, 250)));

  // Nothing left of the page.
  r = thumb(0, 160, 0, { 0, 0, -792, 0 });
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "empty page");
  EXPECT_EQ(r->pixels, nullptr);
}

TEST_F(RenderPage, ThumbnailsMark3DAnnotationsWithPlaceholders)
{
  const WorkerResult *r = NULL;
  auto count_label_pixels = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        n += near(pixel(r, x, y), 64, 77, 102, 40);
    return n;
  };
  // 792 pixels for 792 points: one pixel per point.
  r = thumb(2, 792, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  // 200 x 200: the box and the "3D" label.
  EXPECT_TRUE(colour_is(r, 110, 110, 230, 237, 247));
  EXPECT_GT(count_label_pixels(100, 100, 300, 300), 200);
  // 30 x 30 (text size 12) is labelled too; 5 x 5 gets the box alone.
  EXPECT_GT(count_label_pixels(400, 500, 430, 530), 5);
  EXPECT_TRUE(colour_is(r, 102, 602, 230, 237, 247));
  EXPECT_EQ(count_label_pixels(100, 600, 105, 605), 0);

  // A quarter of the size: the 30-point one is 7.5 pixels with text size 3,
  // so only its box; the 5-point one is 1.25 pixels and gets nothing.
  r = thumb(2, 198, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_TRUE(colour_is(r, 104, 129, 230, 237, 247));
  EXPECT_EQ(count_label_pixels(100, 125, 108, 133), 0);
  EXPECT_GT(count_label_pixels(25, 25, 75, 75), 10);
  EXPECT_TRUE(is_white(pixel(r, 25, 150)));
}

}  // namespace
