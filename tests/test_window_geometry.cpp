/*
 * Tests how a saved window rectangle is fitted into a monitor's work area with
 * window_geometry_clamp, and how geometry_nearest_rect picks the monitor nearest a point. Size
 * limits are the area less the frame, divided by the scale. The largest position is the area's far
 * edge less the scaled size and the frame.
 */
#include <gtest/gtest.h>

#include "app/window/window_geometry.h"

namespace {

struct ClampCase {
  const char *what;
  GeomRect area;
  int scale, frame_width, frame_height;
  int x, y, width, height;               // saved
  int want_x, want_y, want_width, want_height;
};

TEST(WindowGeometry, ClampToTheMonitor)
{
  const GeomRect hd = { 0, 0, 1920, 1080 };
  // Traced cases: "too big" gives 1920 - 16 = 1904 and 1080 - 39 = 1041, at x = 1920 - 1904 - 16 =
  // 0. At scale 2 the limits are 1904 / 2 = 952 and 1041 / 2 = 520. The small window moves to x =
  // 1920 - 800 - 16 = 1104 and y = 1080 - 600 - 39 = 441. On the right monitor, x = 3200 - 1000 =
  // 2200.
  const ClampCase cases[] = {
    { "fits: unchanged", hd, 1, 16, 39, 100, 50, 800, 600, 100, 50, 800, 600 },
    { "too big: the area less the frame", hd, 1, 16, 39, 200, 100, 3000, 2000, 0, 0, 1904, 1041 },
    { "double scale halves the limits", hd, 2, 16, 39, 0, 0, 3000, 2000, 0, 0, 952, 520 },
    { "double scale, small window moved in", hd, 2, 16, 39, 1500, 900, 400, 300, 1104, 441, 400, 300 },
    { "past the right and bottom edges", hd, 1, 0, 0, 1800, 1000, 400, 300, 1520, 780, 400, 300 },
    { "left of and above the area", hd, 1, 0, 0, -500, -40, 400, 300, 0, 0, 400, 300 },
    { "second monitor to the right", { 1920, 0, 1280, 1024 }, 1, 0, 0, 3000, 10, 1000, 900, 2200, 10, 1000, 900 },
    { "monitor to the left", { -1280, 0, 1280, 1024 }, 1, 0, 0, -100, 0, 500, 500, -500, 0, 500, 500 },
  };
  for (const ClampCase &c : cases) {
    int x = c.x, y = c.y, width = c.width, height = c.height;
    // The position and size are changed in place.
    window_geometry_clamp(&c.area, c.scale, c.frame_width, c.frame_height, &x, &y, &width, &height);
    EXPECT_EQ(width, c.want_width) << c.what;
    EXPECT_EQ(height, c.want_height) << c.what;
    EXPECT_EQ(x, c.want_x) << c.what;
    EXPECT_EQ(y, c.want_y) << c.what;
  }
}

TEST(WindowGeometry, NearestMonitor)
{
  const GeomRect monitors[] = { { 0, 0, 1920, 1080 }, { 1920, 0, 1280, 1024 } };
  EXPECT_EQ(geometry_nearest_rect(monitors, 2, 100, 100), 0);
  EXPECT_EQ(geometry_nearest_rect(monitors, 2, 1920, 5), 1);      // the first column of the second
  EXPECT_EQ(geometry_nearest_rect(monitors, 2, 1919, 5), 0);
  EXPECT_EQ(geometry_nearest_rect(monitors, 2, 5000, 500), 1);    // detached monitor: the nearest
  // The point (1925, 1070) is below the 1024-high monitor but only a few columns past the first,
  // so the first is nearer. With no monitors the answer is -1.
  EXPECT_EQ(geometry_nearest_rect(monitors, 2, 1925, 1070), 0);   // below the shorter one, nearer the first
  EXPECT_EQ(geometry_nearest_rect(monitors, 0, 0, 0), -1);
}

}  // namespace
