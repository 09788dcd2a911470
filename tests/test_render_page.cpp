// RENDER and THUMB through the worker's queue, on generated PDFs with
// annotations; the pixels are read as the canvas reads them (cairo ARGB32).
#include <gtest/gtest.h>

#include <cairo.h>
#include <mupdf/fitz.h>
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

namespace {

// What the library draws onto white with an alpha channel held at 255, its
// slower path: B, G, R, A rows of width * 4 bytes, or nothing when the page
// cannot be drawn.
struct Drawn {
  int width = 0, height = 0;
  std::vector<unsigned char> bgra;
};

Drawn drawn_with_alpha(fz_context *ctx, fz_document *doc, int page_index, float zoom, int thumb_size)
{
  Drawn d;
  fz_page *page = NULL;
  fz_pixmap *pix = NULL;
  fz_device *dev = NULL;
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    fz_rect bounds = fz_bound_page(ctx, page);
    if (thumb_size > 0)
      zoom = thumb_size / fz_max(bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
    fz_matrix ctm = fz_scale(zoom, zoom);
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_bgr(ctx), fz_round_rect(fz_transform_rect(bounds, ctm)), NULL, 1);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, ctm, pix);
    fz_run_page(ctx, page, dev, fz_identity, NULL);
    fz_close_device(ctx, dev);
    d.width = pix->w;
    d.height = pix->h;
    for (int y = 0; y < pix->h; y++)
      d.bgra.insert(d.bgra.end(), pix->samples + (size_t)y * pix->stride,
                    pix->samples + (size_t)y * pix->stride + (size_t)pix->w * 4);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    d = Drawn();
  }
  return d;
}

// Every byte of the worker's pixels within one level of the drawing's, and
// every alpha 255; `stray` bytes in 10,000 may be two levels off. A message
// with the count and the first that differs.
::testing::AssertionResult within_one_level(const WorkerResult *r, const Drawn &d, int stray)
{
  if (!r || !r->pixels)
    return ::testing::AssertionFailure() << "no pixels: " << (r && r->error ? r->error : "no result");
  if (r->width != d.width || r->height != d.height)
    return ::testing::AssertionFailure() << "size " << r->width << "x" << r->height << ", not " << d.width << "x"
                                         << d.height;
  long off = 0, two_off = 0;
  int first_x = -1, first_y = -1, worst = 0;
  for (int y = 0; y < d.height; y++) {
    const unsigned char *ours = r->pixels + (size_t)y * r->stride;
    const unsigned char *theirs = d.bgra.data() + (size_t)y * d.width * 4;
    for (int i = 0; i < d.width * 4; i++) {
      int diff = i % 4 == 3 ? (ours[i] != 255) * 256 : abs(ours[i] - theirs[i]);
      if (diff == 2 && (two_off + 1) * 10000 <= (long)stray * d.width * d.height * 3) {
        two_off++;
        continue;
      }
      if (diff > 1) {
        if (off++ == 0) {
          first_x = i / 4;
          first_y = y;
        }
        worst = std::max(worst, diff);
      }
    }
  }
  if (off == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << off << " bytes off by up to " << worst << ", the first at " << first_x
                                       << "," << first_y;
}

std::string stream(const std::string &dict, const std::string &data)
{
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages of what draws through transparency: constant opacity, blend
// modes, an isolated knockout group holding a non-isolated one with a blend
// mode of its own, a luminosity soft mask, an image with a soft mask,
// shadings, translucent text, and an annotation with opacity and a blend
// mode in its appearance. The first page has a page group, the second not.
std::string write_transparency_pdf(const std::string &dir)
{
  const std::string resources =
      "<< /ExtGState << /Half << /ca 0.5 /CA 0.5 >> /Mul << /BM /Multiply /ca 0.8 >> /Scr << /BM /Screen >> "
      "/Dif << /BM /Difference >> /Lum << /BM /Luminosity /ca 0.7 >> /Ovl << /BM /Overlay >> "
      "/Mask << /SMask << /S /Luminosity /G 9 0 R >> >> /NoMask << /SMask /None >> >> "
      "/Shading << /Sh0 6 0 R >> /XObject << /Grp 7 0 R /Img 10 0 R >> "
      "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";
  const std::string contents =
      "q 50 600 500 150 re W n /Sh0 sh Q\n"
      "q /Half gs 1 0 0 rg 60 620 200 100 re f 0 0.6 0 rg 160 650 200 100 re f Q\n"
      "q /Mul gs 0.9 0.8 0.1 rg 300 560 150 150 re f Q\n"
      "q /Scr gs 0.2 0.3 0.9 rg 350 600 150 150 re f Q\n"
      "q /Dif gs 1 1 1 rg 100 540 150 60 re f Q\n"
      "q /Lum gs 0.9 0.1 0.5 rg 420 520 120 150 re f Q\n"
      "q /Ovl gs 0.4 0.8 0.4 rg 80 500 400 40 re f Q\n"
      "q /Grp Do Q\n"
      "q /Mask gs 0.1 0.1 0.5 rg 50 250 500 200 re f /NoMask gs Q\n"
      "q 200 0 0 120 60 60 cm /Img Do Q\n"
      "q 0 0 1 RG 3 w 40 40 m 570 200 l S Q\n"
      "BT /Half gs /F1 36 Tf 0.8 0 0 rg 300 100 Td (Translucent) Tj ET\n";
  const std::string ramp = "/FunctionType 2 /Domain [0 1] /N 1";
  std::vector<std::string> objects = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceRGB >> "
    "/Resources 5 0 R /Contents 12 0 R /Annots [13 0 R] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents 12 0 R /Annots [13 0 R] >>",
    resources,
    "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 550 0] /Function << " + ramp +
        " /C0 [1 0.9 0.2] /C1 [0.1 0.3 0.9] >> /Extend [true true] >>",
    stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /I true /K true >> "
           "/Resources << /ExtGState << /Half << /ca 0.5 >> >> /XObject << /Inner 8 0 R >> >>",
           "q /Half gs 1 0.5 0 rg 100 300 150 150 re f 0 0.5 1 rg 180 350 150 150 re f Q /Inner Do"),
    stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency >> "
           "/Resources << /ExtGState << /Mul << /BM /Multiply /ca 0.6 >> >> >>",
           "/Mul gs 0.5 0 0.5 rg 220 320 120 80 re f"),
    stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceRGB >> "
           "/Resources << /Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [50 0 550 0] "
           "/Function << " + ramp + " /C0 [0 0 0] /C1 [1 1 1] >> >> >> >>",
           "/S sh"),
    stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
           "/SMask 11 0 R /Filter /ASCIIHexDecode",
           "FF0000 00FF00 0000FF FFFF00>"),
    stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
           "/Filter /ASCIIHexDecode",
           "FF 80 40 C0>"),
    stream("", contents),
    "<< /Type /Annot /Subtype /Square /Rect [400 300 560 460] /CA 0.6 /C [0 0 1] /AP << /N 14 0 R >> >>",
    stream("/Type /XObject /Subtype /Form /BBox [400 300 560 460] "
           "/Resources << /ExtGState << /M << /BM /Multiply >> >> >>",
           "/M gs 0 0.8 0.8 rg 400 300 160 160 re f 0 0 1 RG 4 w 402 302 156 156 re S"),
  };
  return fixture_write_raw_pdf(dir, "transparency.pdf", objects);
}

std::string write_translucent_svg(const std::string &dir)
{
  return fixture_write_bytes(
      dir, "translucent.svg",
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"300\" height=\"200\">"
      "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#fc0\" stop-opacity=\"0.2\"/>"
      "<stop offset=\"1\" stop-color=\"#06f\"/></linearGradient></defs>"
      "<rect x=\"10\" y=\"10\" width=\"150\" height=\"100\" fill=\"red\" fill-opacity=\"0.5\"/>"
      "<g opacity=\"0.6\"><circle cx=\"150\" cy=\"100\" r=\"60\" fill=\"blue\"/>"
      "<circle cx=\"190\" cy=\"100\" r=\"60\" fill=\"green\"/></g>"
      "<rect x=\"20\" y=\"130\" width=\"260\" height=\"50\" fill=\"url(#g)\" stroke=\"black\" "
      "stroke-opacity=\"0.4\" stroke-width=\"6\"/></svg>\n");
}

// A picture whose alpha runs from clear at the left to opaque at the right.
std::string write_translucent_png(fz_context *ctx, const std::string &dir)
{
  std::string path = dir + "/translucent.png";
  fz_pixmap *pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 64, 48, NULL, 1);
  fz_try(ctx) {
    for (int y = 0; y < 48; y++)
      for (int x = 0; x < 64; x++) {
        unsigned char *p = pix->samples + (size_t)y * pix->stride + (size_t)x * 4;
        int a = x * 255 / 63;
        // Premultiplied, as the library keeps pixmaps.
        p[0] = (unsigned char)(a * (y * 5) / 255);
        p[1] = (unsigned char)(a * 40 / 255);
        p[2] = (unsigned char)(a * (255 - y * 5) / 255);
        p[3] = (unsigned char)a;
      }
    fz_save_pixmap_as_png(ctx, pix, path.c_str());
  }
  fz_always(ctx)
    fz_drop_pixmap(ctx, pix);
  fz_catch(ctx)
    fz_rethrow(ctx);
  return path;
}

struct PageSet {
  std::string path;
  int first = 0, last = -1;   // 0-based, -1: the last page
  std::vector<float> zooms;
  int stray = 0;              // bytes in 10,000 that may be two levels off
};

// The TeX manual of the benchmarks, where LARKSPINDLE_BENCH_FILES or the TeX
// documentation holds it.
std::string pgf_manual()
{
  const char *bench = g_getenv("LARKSPINDLE_BENCH_FILES");
  for (std::string dir : { std::string(bench ? bench : ""), std::string("/usr/share/texlive/texmf-dist/doc/generic/pgf"),
                           std::string("/usr/share/doc/texlive-doc/generic/pgf") }) {
    std::string path = dir + "/pgfmanual.pdf";
    if (!dir.empty() && g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
      return path;
  }
  return "";
}

// Pages drawn opaque give the pixels of the library's alpha path, within one
// level, at the zooms of the view and for thumbnails: generated pages of
// transparency, other kinds of document, and real pages where they are found.
TEST(RenderPixels, OpaquePagesMatchTheAlphaPath)
{
  std::string dir = fixture_temp_dir();
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  fz_register_document_handlers(ctx);
  const float view[] = { 4.0f / 3, 2.0f };
  const std::vector<float> all = { 1.0f, 4.0f / 3, 2.0f, 16.0f / 3 };
  std::vector<PageSet> sets = {
    // The library's two paths round a few pixels at the edges of the
    // translucent annotation, blended by multiplying, two levels apart.
    { write_transparency_pdf(dir), 0, -1, all, 10 },
    { write_translucent_svg(dir), 0, -1, all },
    { write_translucent_png(ctx, dir), 0, -1, all },
    { fixture_write_epub(dir, "book.epub", 2), 0, -1, { view[0], view[1] } },
    { fixture_write_cbz(dir, "comic.cbz", 2), 0, -1, { view[0], view[1] } },
  };
  std::string manual = pgf_manual();
  if (!manual.empty())
    sets.push_back({ manual, 9, 39, { view[0], view[1] } });
  else
    printf("pgfmanual.pdf not found (LARKSPINDLE_BENCH_FILES): its pages are not compared\n");
  // Real files of other producers, beside the project when it is checked out
  // with them.
  std::string shared = std::string(LARKSPINDLE_SOURCE_DIR) + "/../shared/files";
  for (const std::string &name : fixture_dir_names(shared)) {
    // Its JPEG 2000 images are the library's to fix, not the drawing's.
    if (g_str_has_suffix(name.c_str(), ".pdf") && name != "bug_jpx.pdf")
      sets.push_back({ shared + "/" + name, 0, 4, { view[0] } });
  }

  WorkerHarness h;
  int doc_id = 100, compared = 0;
  for (const PageSet &set : sets) {
    SCOPED_TRACE(set.path);
    fz_document *doc = NULL;
    fz_try(ctx)
      doc = fz_open_document(ctx, set.path.c_str());
    fz_catch(ctx)
      fz_report_error(ctx);
    WorkerResult *opened = h.open(++doc_id, set.path);
    ASSERT_NE(opened, nullptr);
    if (!doc || opened->error || opened->page_count < 1) {
      // A real file the worker refuses (a password) is not drawn by either.
      EXPECT_NE(set.path.find("/shared/files/"), std::string::npos) << (opened->error ? opened->error : "");
      fz_drop_document(ctx, doc);
      continue;
    }
    int last = set.last < 0 ? opened->page_count - 1 : std::min(set.last, opened->page_count - 1);
    for (int page = set.first; page <= last; page++) {
      for (float zoom : set.zooms) {
        Drawn d = drawn_with_alpha(ctx, doc, page, zoom, 0);
        h.clear_results();
        WorkerRequest *req = make_request(REQ_RENDER, doc_id);
        req->page = page;
        req->scale = zoom;
        req->generation = 1;
        h.push(req);
        // Long pages of real files on a loaded machine: the wait is a
        // safeguard against a lost answer, not a measure of speed.
        WorkerResult *r = h.wait_for(RESULT_RENDER_DONE, doc_id);
        ASSERT_NE(r, nullptr);
        if (d.bgra.empty() && !r->pixels)
          continue;
        EXPECT_TRUE(within_one_level(r, d, set.stray)) << "page " << page + 1 << " at " << zoom * 75 << " %";
        compared++;
      }
      Drawn d = drawn_with_alpha(ctx, doc, page, 0, 160);
      h.clear_results();
      WorkerRequest *req = make_request(REQ_THUMB, doc_id + 1000);
      req->source_doc_id = doc_id;
      req->page = page;
      req->thumb_size = 160;
      h.push(req);
      WorkerResult *r = h.wait_for(RESULT_THUMB_DONE, doc_id + 1000);
      ASSERT_NE(r, nullptr);
      if (!d.bgra.empty() || r->pixels) {
        EXPECT_TRUE(within_one_level(r, d, set.stray)) << "thumbnail of page " << page + 1;
      }
    }
    fz_drop_document(ctx, doc);
  }
  EXPECT_GE(compared, 20);
  fz_drop_context(ctx);
  fixture_remove_dir(dir);
}

}  // namespace
