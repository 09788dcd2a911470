// The pieces of the two backgrounds that need no window: decoding the
// canvas image, the parallax travel, and the compiled-in picture's format.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "app/window/wave_background.h"
#include "fixtures.h"
#include "view/canvas_background.h"

namespace {

struct Backgrounds : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Packs the colour as 0xRRGGBBAA, the order gdk_pixbuf_fill takes; {10, 200, 30, 255} gives
// 0x0AC81EFF. The alpha byte has no effect when `alpha` is false. EXPECT is used rather than
// ASSERT because gtest's ASSERT macros need a function returning void.
std::string write_png(const std::string &dir, const char *name, int width, int height, bool alpha,
                      const guint8 rgba[4])
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  guint32 fill = (guint32)rgba[0] << 24 | (guint32)rgba[1] << 16 | (guint32)rgba[2] << 8 | rgba[3];
  gdk_pixbuf_fill(pixbuf, fill);
  std::string path = dir + "/" + name;
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", NULL, NULL));
  g_object_unref(pixbuf);
  return path;
}

// Messages of the GLib log, as the default handler would have printed them.
std::vector<std::string> *captured;
// Guards `captured`: GLib may call the default handler on any thread that logs.
GMutex capture_lock;

// Keeps only messages starting with "canvas background:", then still hands each one to the default
// handler, so the log output is unchanged.
void capture(const char *domain, GLogLevelFlags level, const char *message, gpointer data)
{
  g_mutex_lock(&capture_lock);
  if (captured && g_str_has_prefix(message, "canvas background:"))
    captured->push_back(message);
  g_mutex_unlock(&capture_lock);
  g_log_default_handler(domain, level, message, data);
}

// Decoded sides are scaled to at most 3840, keeping the ratio. For example, 6000 x 400 gives 3840
// x 256 (400 * 3840 / 6000). 100 x 5000 gives 76.8, rounded to 77. 8000 x 1 gives 0.48, which is
// held at 1.
TEST_F(Backgrounds, ImagesDecodeOrientedAndBounded)
{
  const guint8 opaque[4] = { 10, 200, 30, 255 };
  FixtureExif turned;
  turned.ifd0 = { fixture_exif_ints(true, 0x0112, 3, { 6 }) };   // Orientation: a quarter turn
  struct Case {
    std::string path;
    int width, height;
  } cases[] = {
    { write_png(dir, "wide.png", 6000, 400, false, opaque), 3840, 256 },
    { write_png(dir, "tall.png", 100, 5000, false, opaque), 77, 3840 },
    { write_png(dir, "thin.png", 8000, 1, false, opaque), 3840, 1 },   // a side never drops to 0
    { write_png(dir, "small.png", 30, 20, false, opaque), 30, 20 },
    // Taken turned a quarter: shown upright, so the sides swap.
    { fixture_write_bytes(dir, "turned.jpg", fixture_jpeg(40, 20, { fixture_exif_segment(fixture_tiff(turned)) })),
      20, 40 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    cairo_surface_t *surface = canvas_bg_decode(c.path.c_str());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(cairo_image_surface_get_format(surface), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(cairo_image_surface_get_width(surface), c.width);
    EXPECT_EQ(cairo_image_surface_get_height(surface), c.height);
    cairo_surface_destroy(surface);
  }

  // Opaque images stay opaque; translucent ones are premultiplied.
  const guint8 half_red[4] = { 255, 0, 0, 128 };
  // A cairo ARGB32 pixel is one native-endian 32-bit word, so it is read as a guint32. The
  // half-alpha red gives alpha 0x80 and red 255 * 128 / 255 = 0x80. The opaque colour comes back
  // unchanged as 0xFF0AC81E.
  for (bool alpha : { false, true }) {
    cairo_surface_t *surface =
        canvas_bg_decode(write_png(dir, alpha ? "half.png" : "full.png", 2, 2, alpha, alpha ? half_red : opaque).c_str());
    ASSERT_NE(surface, nullptr);
    guint32 pixel = *(const guint32 *)cairo_image_surface_get_data(surface);
    EXPECT_EQ(pixel, alpha ? 0x80800000u : 0xFF0AC81Eu);
    cairo_surface_destroy(surface);
  }
}

// The capturing handler is installed only around the three decodes. `captured` is reset afterwards
// so later logs never write into this vector once it is gone. The garbage file is decoded twice to
// show that a repeat failure is reported again, not merged into the first message.
TEST_F(Backgrounds, UnreadableImagesGiveNothingAndOneMessageEach)
{
  std::vector<std::string> messages;
  captured = &messages;
  g_log_set_default_handler(capture, NULL);
  std::string garbage = fixture_write_bytes(dir, "garbage.png", "not an image at all");
  std::string missing = dir + "/missing.png";
  EXPECT_EQ(canvas_bg_decode(garbage.c_str()), nullptr);
  EXPECT_EQ(canvas_bg_decode(missing.c_str()), nullptr);
  EXPECT_EQ(canvas_bg_decode(garbage.c_str()), nullptr);
  g_log_set_default_handler(g_log_default_handler, NULL);
  captured = nullptr;
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(g_str_has_prefix(messages[0].c_str(), ("canvas background: cannot read " + garbage + ": ").c_str()));
  EXPECT_TRUE(g_str_has_prefix(messages[1].c_str(), ("canvas background: cannot read " + missing + ": ").c_str()));
}

// The expected values fit travel = min(extent / 4, 15 % of upper - lower - page) and offset =
// travel * (value - lower) / (upper - lower - page). For the last case the range is 1100 - 100 -
// 800 = 200, so travel is 30 and offset is 30 * 100 / 200 = 15.
TEST(CanvasParallax, TravelIsAQuarterOfTheAreaAtMostAndFollowsTheScroll)
{
  struct Case {
    double lower, upper, page, value;
    int extent;
    double travel, offset;
  } cases[] = {
    { 0, 20000, 800, 0, 800, 200, 0 },         // long document: a quarter of the area
    { 0, 20000, 800, 19200, 800, 200, 200 },   // at the bottom: the whole travel
    { 0, 20000, 800, 9600, 800, 200, 100 },
    { 0, 1500, 800, 700, 800, 105, 105 },      // short: 15 % of the scrollable range
    { 0, 800, 800, 0, 800, 0, 0 },             // nothing to scroll
    { 100, 1100, 800, 200, 800, 30, 15 },      // measured from the lower bound
  };
  for (const Case &c : cases) {
    // gtk_adjustment_new returns a floating reference. Sinking it lets the g_object_unref below
    // free the adjustment.
    GtkAdjustment *adjustment = gtk_adjustment_new(c.value, c.lower, c.upper, 1, 10, c.page);
    g_object_ref_sink(adjustment);
    // Starting at -1 shows that both outputs were actually written.
    double travel = -1, offset = -1;
    canvas_bg_parallax(adjustment, c.extent, &travel, &offset);
    EXPECT_DOUBLE_EQ(travel, c.travel) << c.upper << " " << c.value;
    EXPECT_DOUBLE_EQ(offset, c.offset) << c.upper << " " << c.value;
    g_object_unref(adjustment);
  }
}

TEST(WavePicture, OnlyAnExactSizeIsAccepted)
{
  // Builds width and height as 32-bit little-endian values, followed by `pixels` bytes. A 2 x 3
  // picture takes 18 bytes, three per pixel, after the 8-byte header.
  auto bytes = [](int w, int h, size_t pixels) {
    std::string s;
    for (int v : { w, h })
      for (int i = 0; i < 4; i++)
        s += (char)(((unsigned)v >> (8 * i)) & 0xFF);
    s.append(pixels, '\x80');
    return s;
  };
  struct Case {
    std::string data;
    bool ok;
  } cases[] = {
    { bytes(2, 3, 18), true },
    { bytes(2, 3, 17), false },
    { bytes(2, 3, 19), false },
    { bytes(0, 3, 0), false },
    { bytes(-2, -3, 18), false },              // the product fits, the sides do not
    { bytes(65536, 65536, 0), false },         // a size that overflows 32 bits
    { std::string("\x01\x00\x00\x00\x01\x00\x00", 7), false },
    { std::string(), false },
  };
  // On success the pixels must point into the buffer itself, 8 bytes past the header, not into a
  // copy.
  for (const Case &c : cases) {
    GBytes *b = g_bytes_new(c.data.data(), c.data.size());
    int w = 0, h = 0;
    const guint8 *pixels = nullptr;
    EXPECT_EQ(wave_image_parse(b, &w, &h, &pixels), c.ok) << c.data.size();
    if (c.ok) {
      EXPECT_EQ(w, 2);
      EXPECT_EQ(h, 3);
      EXPECT_EQ(pixels, (const guint8 *)g_bytes_get_data(b, NULL) + 8);
    }
    g_bytes_unref(b);
  }
  // The picture compiled into the program is one of them.
  GBytes *picture = g_resources_lookup_data("/org/tessaloom/images_background/montagna-neve.rgb",
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
  int w = 0, h = 0;
  const guint8 *pixels = nullptr;
  EXPECT_TRUE(wave_image_parse(picture, &w, &h, &pixels));
  g_bytes_unref(picture);
}

}  // namespace
