// The cursors the canvas draws itself: size, hotspot, fallback and pixels.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "view/canvas_cursors.h"

namespace {

// Premultiplied ARGB pixels of a cursor's texture, one guint32 per pixel.
std::vector<guint32> cursor_pixels(GdkCursor *cursor)
{
  GdkTexture *texture = gdk_cursor_get_texture(cursor);
  int w = gdk_texture_get_width(texture), h = gdk_texture_get_height(texture);
  std::vector<guint32> pixels((size_t)w * h);
  gdk_texture_download(texture, (guchar *)pixels.data(), (gsize)w * 4);
  return pixels;
}

guint32 alpha(guint32 argb) { return argb >> 24; }
guint32 red(guint32 argb) { return (argb >> 16) & 0xff; }

TEST(CanvasCursors, RotateIsAnArcWithAHaloAndACentreDot)
{
  GdkCursor *cursor = rotate_cursor_build();
  ASSERT_NE(gdk_cursor_get_texture(cursor), nullptr);
  EXPECT_EQ(gdk_texture_get_width(gdk_cursor_get_texture(cursor)), 32);
  EXPECT_EQ(gdk_cursor_get_hotspot_x(cursor), 16);
  EXPECT_EQ(gdk_cursor_get_hotspot_y(cursor), 16);
  EXPECT_STREQ(gdk_cursor_get_name(gdk_cursor_get_fallback(cursor)), "all-scroll");
  std::vector<guint32> px = cursor_pixels(cursor);
  auto at = [&](double x, double y) { return px[(int)y * 32 + (int)x]; };
  // Dark centre dot, dark arc at the top, white halo just outside the arc.
  EXPECT_EQ(alpha(at(16, 16)), 255u);
  EXPECT_LT(red(at(16, 16)), 60u);
  EXPECT_EQ(alpha(at(16, 5)), 255u);
  EXPECT_LT(red(at(16, 5)), 60u);
  EXPECT_GT(alpha(at(16, 3)), 200u);
  EXPECT_GT(red(at(16, 3)), 200u);
  // The open side of the circle, below the centre between the two heads, and the corners stay clear.
  EXPECT_EQ(alpha(at(16, 27)), 0u);
  EXPECT_EQ(alpha(at(0, 0)), 0u);
  EXPECT_EQ(alpha(at(31, 31)), 0u);
  g_object_unref(cursor);
}

TEST(CanvasCursors, EraserDrawsTheIconWithAWhiteHaloOrFallsBackToCrosshair)
{
  GdkCursor *plain = eraser_cursor_build(NULL);
  EXPECT_STREQ(gdk_cursor_get_name(plain), "crosshair");
  g_object_unref(plain);

  // A 24 x 24 icon with an opaque black square at 8..15.
  GdkPixbuf *icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
  gdk_pixbuf_fill(icon, 0x00000000);
  GdkPixbuf *square = gdk_pixbuf_new_subpixbuf(icon, 8, 8, 8, 8);
  gdk_pixbuf_fill(square, 0x000000ff);
  g_object_unref(square);
  GdkCursor *cursor = eraser_cursor_build(icon);
  g_object_unref(icon);
  ASSERT_NE(gdk_cursor_get_texture(cursor), nullptr);
  EXPECT_EQ(gdk_cursor_get_hotspot_x(cursor), 10);
  EXPECT_EQ(gdk_cursor_get_hotspot_y(cursor), 22);
  EXPECT_STREQ(gdk_cursor_get_name(gdk_cursor_get_fallback(cursor)), "crosshair");
  std::vector<guint32> px = cursor_pixels(cursor);
  auto at = [&](int x, int y) { return px[y * 32 + x]; };
  EXPECT_EQ(at(4 + 12, 4 + 12), 0xff000000u);   // the icon, at offset (4, 4)
  EXPECT_EQ(at(4 + 7, 4 + 12), 0xffffffffu);    // one pixel of halo around it
  EXPECT_EQ(at(4 + 16, 4 + 16), 0xffffffffu);
  EXPECT_EQ(alpha(at(4 + 6, 4 + 12)), 0u);      // and no more
  g_object_unref(cursor);
}

TEST(CanvasCursors, DrawnCursorsAreMadeOnceOthersByName)
{
  GdkCursor *a = canvas_cursor_new("rotate"), *b = canvas_cursor_new("rotate");
  EXPECT_EQ(a, b);
  g_object_unref(a);
  g_object_unref(b);
  GdkCursor *text = canvas_cursor_new("text");
  EXPECT_STREQ(gdk_cursor_get_name(text), "text");
  g_object_unref(text);
}

}  // namespace
