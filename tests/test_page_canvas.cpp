// A page's pixels drawn on the canvas as the worker rendered them.
#include <gtest/gtest.h>

#include <math.h>

#include "app/tabs/doc_tab.h"
#include "headless_tab.h"
#include "view/page_canvas.h"

namespace {

// At zooms that put the page's edges between pixels, the pixels rendered for
// it (one-pixel stripes, which scaling blends into greys) come through as
// they are and cover the page up to its edges.
TEST(RenderedPage, DrawnPixelForPixelBetweenPixelEdges)
{
  for (double zoom : { 1.0, 1.3338, 1.5105 }) {
    SCOPED_TRACE(zoom);
    HeadlessTab tab({ { 612, 792 } }, zoom);
    PageInfo &p = tab.p(0);
    int sw = (int)ceil(p.view_width), sh = (int)ceil(p.view_height);
    p.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, sw, sh);
    guint8 *data = cairo_image_surface_get_data(p.surface);
    int stride = cairo_image_surface_get_stride(p.surface);
    for (int y = 0; y < sh; y++)
      for (int x = 0; x < sw; x++)
        ((guint32 *)(data + (size_t)y * stride))[x] = x % 2 ? 0xFF000000u : 0xFFFFFFFFu;
    cairo_surface_mark_dirty(p.surface);

    int width = (int)ceil(tab.t.layout.layout_width), height = (int)ceil(tab.t.layout.layout_height);
    cairo_surface_t *canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t *cr = cairo_create(canvas);
    page_canvas_draw(cr, width, height, &tab.t);
    cairo_destroy(cr);
    cairo_surface_flush(canvas);
    const guint8 *out = cairo_image_surface_get_data(canvas);
    int out_stride = cairo_image_surface_get_stride(canvas);
    int blended = 0, uncovered = 0, seen = 0;
    for (int y = (int)ceil(p.view_y); y < (int)floor(p.view_y + p.view_height); y++)
      for (int x = (int)ceil(p.view_x); x < (int)floor(p.view_x + p.view_width); x++) {
        guint32 px = ((const guint32 *)(out + (size_t)y * out_stride))[x];
        seen++;
        if (px >> 24 != 0xFF)
          uncovered++;
        else if (px != 0xFF000000u && px != 0xFFFFFFFFu)
          blended++;
      }
    ASSERT_GT(seen, 0);
    EXPECT_EQ(blended, 0);
    EXPECT_EQ(uncovered, 0);
    cairo_surface_destroy(canvas);
  }
}

}  // namespace
