// Windows of scale factor 2, as on a HiDPI screen (the test command starts
// these suites with GDK_SCALE=2): pages and thumbnails are rendered in
// device pixels and shown sharp, the caches count those pixels, and the
// window keeps its page number and the tab's name in view.
#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>

#include <string>

#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/thumb_cache.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

namespace {

struct HiDpiGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Every page shows a red square of 40 points at (60, 150).
FixturePdf squares(int pages)
{
  FixturePdf spec;
  spec.page_count = pages;
  for (int i = 0; i < pages; i++)
    spec.annots.push_back({ i, "Square", { 60, 150, 100, 190 } });
  return spec;
}

bool rendered(DocTab *tab)
{
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++)
    if (!tab->render.pages[i].surface || tab->render.pages[i].surface_generation != tab->render.render_generation)
      return false;
  int width, height;
  gtk_widget_get_size_request(tab->widgets.canvas, &width, &height);
  return gtk_widget_get_width(tab->widgets.canvas) == width;
}

// Device pixels across the square's left edge, from 4 points outside to 4
// inside, that are neither the page's white nor the square's red: a page
// drawn at the screen's resolution has at most one on an edge, one rendered
// at half of it and stretched has two or more.
int blurred_edge_pixels(DocTab *tab)
{
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas, 2);
  const PageInfo *p = &tab->render.pages[0];
  int y = (int)((p->view_y + 170 * tab->layout.zoom) * 2);
  int x0 = (int)((p->view_x + 56 * tab->layout.zoom) * 2), x1 = (int)((p->view_x + 64 * tab->layout.zoom) * 2);
  int blurred = 0;
  for (int x = x0; x <= x1; x++) {
    int c[4];
    graphene_point_t in = GRAPHENE_POINT_INIT(x / 2.0f, y / 2.0f), out;
    EXPECT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &out));
    EXPECT_TRUE(shot.device_pixel((int)lround(out.x * 2), (int)lround(out.y * 2), c));
    bool white = c[0] > 250 && c[1] > 250 && c[2] > 250;
    bool red = c[0] > 250 && c[1] < 5 && c[2] < 5;
    blurred += !white && !red;
  }
  return blurred;
}

// Device pixels of the screen over a rectangle of a page (points) that
// differ by more than a little from the page drawn at the screen's full
// resolution, at the best of the alignments a device pixel apart (the page
// may lie between device pixels); -1 when the rectangle is not all in view.
int unlike_full_resolution(DocTab *tab, const std::string &pdf, int page, double x0, double y0, double x1, double y1)
{
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas, 2);
  const PageInfo *p = &tab->render.pages[page];
  float zoom = (float)(page_zoom(p, tab->layout.zoom) * 2);
  int box[4] = { (int)floor(x0 * zoom), (int)floor(y0 * zoom), (int)ceil(x1 * zoom), (int)ceil(y1 * zoom) };
  FixturePixels full = fixture_render_area(pdf, page, zoom, box);
  EXPECT_GT(full.width, 0);
  // A rectangle all of one colour would match a blurred page as well.
  int ink = 0;
  for (size_t i = 0; i < full.rgb.size(); i += 3)
    ink += full.rgb[i + 1] < 128;
  EXPECT_GT(ink, 100);
  EXPECT_LT(ink, (int)full.rgb.size() / 3 - 100);

  graphene_point_t in = GRAPHENE_POINT_INIT((float)(p->view_x + (box[0] + 0.5) / 2),
                                            (float)(p->view_y - tab_canvas_origin(&tab->widgets) + (box[1] + 0.5) / 2)),
                   out;
  if (!gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &out))
    return -1;
  int left = (int)floor(out.x * 2), top = (int)floor(out.y * 2);
  int best = INT_MAX;
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++) {
      int unlike = 0;
      for (int y = 0; y < full.height; y++)
        for (int x = 0; x < full.width; x++) {
          int c[4];
          if (!shot.device_pixel(left + dx + x, top + dy + y, c))
            return -1;
          const unsigned char *f = &full.rgb[((size_t)y * full.width + x) * 3];
          unlike += abs(c[0] - f[0]) > 24 || abs(c[1] - f[1]) > 24 || abs(c[2] - f[2]) > 24;
        }
      best = MIN(best, unlike);
    }
  return best;
}

// The scrolled window's top-left corner at a point of a page, a little
// inside the view.
void scroll_to(DocTab *tab, int page, double x_pt, double y_pt)
{
  const PageInfo *p = &tab->render.pages[page];
  double zoom = page_zoom(p, tab->layout.zoom);
  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window);
  gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(sw), p->view_x + x_pt * zoom - 20);
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(sw), p->view_y + y_pt * zoom - 20);
}

TEST_F(HiDpiGui, PagesAreRenderedAndShownInDevicePixels)
{
  std::string pdf = fixture_write_pdf(dir, "squares.pdf", squares(24));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    ASSERT_EQ(gtk_widget_get_scale_factor(tab->widgets.canvas), 2) << "the test command sets GDK_SCALE=2";
    tab->layout.fit_width_mode = 0;
    // Edges between device pixels and on them.
    for (double zoom : { ZOOM_100, 1.4 }) {
      SCOPED_TRACE(zoom);
      tab_set_zoom(tab, zoom);
      ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab); }));
      cairo_surface_t *surface = tab->render.pages[0].surface;
      EXPECT_EQ(cairo_image_surface_get_width(surface), (int)ceil(612 * tab->layout.zoom * 2 - 0.01));
      EXPECT_EQ(cairo_image_surface_get_height(surface), (int)ceil(792 * tab->layout.zoom * 2 - 0.01));
      EXPECT_LE(blurred_edge_pixels(tab), 1);
    }

    // Paging through: the surfaces kept beyond the pages around the view
    // stay within the budget, counted in the device pixels they hold.
    for (int page = 0; page < 24; page += 3) {
      tab_goto_page(tab, page, 0);
      ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab); }));
      RenderWindow w = tab_render_window(tab);
      gint64 total = 0, outside = 0;
      for (int i = 0; i < tab->doc.page_count; i++) {
        cairo_surface_t *s = tab->render.pages[i].surface;
        if (!s)
          continue;
        gint64 bytes = (gint64)cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s);
        total += bytes;
        outside += i < w.lo || i > w.hi ? bytes : 0;
      }
      EXPECT_EQ(tab_rendered_bytes(tab), total);
      EXPECT_TRUE(outside == 0 || total <= SURFACE_CACHE_BYTES) << page << ": " << total;
    }
  });
}

// The document's tab at the largest zoom on the scale-2 screen, where a
// page's side in device pixels is about twice MAX_PAGE_PIXELS.
void open_at_largest_zoom(App *a, DocTab **out)
{
  ASSERT_TRUE(WAIT_UNTIL([&] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
  DocTab *tab = app_current_tab(a);
  ASSERT_EQ(gtk_widget_get_scale_factor(tab->widgets.canvas), 2) << "the test command sets GDK_SCALE=2";
  tab->layout.fit_width_mode = 0;
  tab_set_zoom(tab, ZOOM_MAX);
  ASSERT_GT(792 * tab->layout.zoom * 2, 1.9 * MAX_PAGE_PIXELS);
  *out = tab;
}

// At the largest zoom the view is twice MAX_PAGE_PIXELS in device pixels:
// the surfaces are held to that cap in device pixels, as on a plain screen,
// and drawn stretched over the whole page.
TEST_F(HiDpiGui, TheLargestZoomHoldsNoLargerSurfacesThanAPlainScreen)
{
  std::string pdf = fixture_write_pdf(dir, "squares.pdf", squares(6));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    DocTab *tab = NULL;
    open_at_largest_zoom(a, &tab);
    if (::testing::Test::HasFatalFailure())
      return;
    ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab); }));
    int surfaces = 0;
    for (int i = 0; i < tab->doc.page_count; i++) {
      cairo_surface_t *s = tab->render.pages[i].surface;
      if (!s)
        continue;
      surfaces++;
      EXPECT_LE(cairo_image_surface_get_width(s), MAX_PAGE_PIXELS + 1) << i;
      EXPECT_LE(cairo_image_surface_get_height(s), MAX_PAGE_PIXELS + 1) << i;
    }
    EXPECT_GE(surfaces, 1);
    // The largest surface allowed, not a smaller one.
    EXPECT_GE(cairo_image_surface_get_height(tab->render.pages[0].surface), MAX_PAGE_PIXELS - 1);

    // The square's middle is red and the page beside it white where the
    // page lies in the view.
    const PageInfo *p = &tab->render.pages[0];
    GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window);
    GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(sw), *v = gtk_scrolled_window_get_vadjustment(sw);
    gtk_adjustment_set_value(h, p->view_x + 80 * tab->layout.zoom - gtk_adjustment_get_page_size(h) / 2);
    gtk_adjustment_set_value(v, p->view_y + 170 * tab->layout.zoom - gtk_adjustment_get_page_size(v) / 2);
    ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab); }));
    GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas, 2);
    int c[4];
    ASSERT_TRUE(shot.pixel(p->view_x + 80 * tab->layout.zoom, p->view_y + 170 * tab->layout.zoom, c));
    EXPECT_TRUE(c[0] > 240 && c[1] < 15 && c[2] < 15) << c[0] << "," << c[1] << "," << c[2];
    ASSERT_TRUE(shot.pixel(p->view_x + 52 * tab->layout.zoom, p->view_y + 170 * tab->layout.zoom, c));
    EXPECT_TRUE(c[0] > 240 && c[1] > 240 && c[2] > 240) << c[0] << "," << c[1] << "," << c[2];
  });
}

// Yet what the view shows of a page at the largest zoom is as sharp as the
// screen: the page's text and the square's corner match the page drawn at
// the full resolution, where the view opens and where it is scrolled to,
// across the page and on the next one. Pages scrolled away keep no sharp part.
TEST_F(HiDpiGui, TheLargestZoomShowsThePageAtTheScreensResolution)
{
  std::string pdf = fixture_write_pdf(dir, "squares.pdf", squares(3));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    DocTab *tab = NULL;
    open_at_largest_zoom(a, &tab);
    if (::testing::Test::HasFatalFailure())
      return;
    auto sharp = [&] { return rendered(tab) && tab_sharp_parts_ready(tab); };
    struct {
      int page;
      double x0, y0, x1, y1;   // points
    } places[] = {
      { 0, 34, 42, 100, 64 },    // "Page 1"
      { 0, 50, 140, 70, 160 },   // the square's top-left corner, half a view further down
      { 0, 90, 180, 110, 200 },  // its bottom-right corner
      { 1, 34, 42, 100, 64 },    // "Page 2"
    };
    for (const auto &place : places) {
      SCOPED_TRACE(place.page * 1000 + place.y0);
      scroll_to(tab, place.page, place.x0, place.y0);
      ASSERT_TRUE(WAIT_UNTIL(sharp));
      EXPECT_EQ(unlike_full_resolution(tab, pdf, place.page, place.x0, place.y0, place.x1, place.y1), 0);
      RenderWindow w = tab_render_window(tab);
      for (guint i = 0; tab->render.sharp_parts && i < tab->render.sharp_parts->len; i++) {
        int page = g_array_index(tab->render.sharp_parts, SharpPart, i).page;
        EXPECT_TRUE(page >= w.first && page <= w.last) << page;
      }
    }
  });
}

TEST_F(HiDpiGui, OrganizerThumbnailsAreRenderedInDevicePixels)
{
  std::string pdf = fixture_write_pdf(dir, "squares.pdf", squares(3));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = app_current_tab(a);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizer_is_active(tab); }));
    OrganizerView *v = tab->organizer->view;
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizer_cell_surface(tab, 0) != NULL; }));
    EXPECT_EQ(organizer_grid_bucket(v), thumb_bucket(v->cell, 2));
    EXPECT_GE(organizer_grid_bucket(v), 2 * v->cell);
    cairo_surface_t *thumb = organizer_cell_surface(tab, 0);
    EXPECT_EQ(cairo_image_surface_get_height(thumb), organizer_grid_bucket(v));
  });
}

// The window as it opens on a small HiDPI screen shows the page number and
// the tab's whole name.
TEST_F(HiDpiGui, TheWindowKeepsThePageNumberAndTheTabsName)
{
  std::string pdf = fixture_write_pdf(dir, "quarterly-report.pdf", squares(12));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = app_current_tab(a);
    // Laid out once both have their room.
    auto fits = [](GtkWidget *w) {
      int natural;
      gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, NULL, &natural, NULL, NULL);
      return gtk_widget_get_mapped(w) && gtk_widget_get_width(w) >= natural;
    };
    ASSERT_TRUE(WAIT_UNTIL([&] { return fits(a->status.page_entry) && fits(a->status.page_count_label); }));
    for (GtkWidget *w : { a->status.page_entry, a->status.page_count_label }) {
      EXPECT_TRUE(gtk_widget_get_mapped(w) && gtk_widget_get_child_visible(w));
      int natural;
      gtk_widget_measure(w, GTK_ORIENTATION_HORIZONTAL, -1, NULL, &natural, NULL, NULL);
      EXPECT_GE(gtk_widget_get_width(w), natural);
    }
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.page_count_label)), "/ 12");
    // The title's label is wholly inside the strip's visible part.
    ASSERT_TRUE(tab->widgets.title_label && gtk_widget_get_mapped(tab->widgets.title_label));
    EXPECT_TRUE(gtk_widget_get_child_visible(tab->widgets.title_label)) << "the name is shown in full";
    graphene_rect_t bounds;
    GtkWidget *scroller = gtk_widget_get_ancestor(tab->widgets.title_label, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_TRUE(scroller && gtk_widget_compute_bounds(tab->widgets.title_label, scroller, &bounds));
    EXPECT_GE(bounds.origin.x, 0);
    EXPECT_LE(bounds.origin.x + bounds.size.width, gtk_widget_get_width(scroller) + 0.5);
  });
}

}  // namespace
