// The arithmetic of the window's actions: the name Save As gives a file, and
// how the view glides and zooms.
#include <gtest/gtest.h>

#include <math.h>

#include "app/tabs/save_as.h"
#include "app/window/pan_zoom.h"

namespace {

TEST(SaveAsName, TheDocumentsExtensionIsAddedWhenMissing)
{
  struct {
    const char *document, *chosen, *expected;   // NULL: the name stands
  } cases[] = {
    { "/d/report.pdf", "/e/copy", "/e/copy.pdf" },
    { "/d/report.pdf", "/e/copy.PDF", NULL },
    { "/d/report.pdf", "/e/copy.pdf", NULL },
    { "/d/report.pdf", "/e/copy.pdf.txt", "/e/copy.pdf.txt.pdf" },
    { "/d/Scan.EPUB", "/e/book", "/e/book.EPUB" },
    { "/d/archive.tar.gz", "/e/x", "/e/x.gz" },
    { "/d/README", "/e/copy", NULL },
    { "/d/.hidden", "/e/copy", NULL },
    { "/d/trailing.", "/e/copy", NULL },
  };
  for (const auto &c : cases) {
    char *got = save_as_with_extension(c.document, c.chosen);
    EXPECT_STREQ(got, c.expected) << c.document << " as " << c.chosen;
    g_free(got);
  }
}

TEST(PanZoom, TheGlideFollowsFrameTimes)
{
  const double one_frame = exp(-0.20833333333333331);
  struct {
    gint64 last, now;
    double expected;
  } cases[] = {
    { 0, 5000000, one_frame },             // no previous frame
    { 1000000, 1016000, exp(-0.016 / 0.08) },
    { 1000000, 1000000, one_frame },        // no time passed
    { 2000000, 1000000, one_frame },        // backwards
    { 1000000, 1600000, one_frame },        // a stall longer than half a second
    { 1000000, 1500000, exp(-0.5 / 0.08) },
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(pan_follow_factor(c.last, c.now), c.expected) << c.last << " " << c.now;
}

TEST(PanZoom, WheelZoomStepsAndLimits)
{
  // One notch down at 100 %.
  EXPECT_NEAR(wheel_zoom_target(4.0 / 3, 1, 842), 4.0 / 3 * exp(-0.08), 1e-9);
  EXPECT_NEAR(wheel_zoom_target(4.0 / 3, -1, 842), 4.0 / 3 * exp(0.08), 1e-9);
  // No page beyond 4000 pixels: a 600-point page stops at 6.6667.
  EXPECT_NEAR(wheel_zoom_target(6.6, -5, 600), 4000.0 / 600, 1e-9);
  EXPECT_NEAR(wheel_zoom_target(0.1, 3, 842), 0.1, 1e-9);
  EXPECT_NEAR(wheel_zoom_target(85, -3, 0), 85.333336, 1e-5);
}

}  // namespace
