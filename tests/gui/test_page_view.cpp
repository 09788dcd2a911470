// The page view in a real window: what the canvas draws while paging,
// zooming and rotating, the fit modes, and the view remembered across a close.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "app/dialogs/search_bar.h"
#include "app/result_dispatch.h"
#include "app/start/open_files.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "app/tabs/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "view/page_canvas.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/worker.h"

namespace {

struct Rgb {
  int r, g, b, a;
  bool red() const { return a == 255 && r > 230 && g < 30 && b < 30; }
  bool white() const { return a == 255 && r > 245 && g > 245 && b > 245; }
  bool placeholder() const { return a == 255 && abs(r - 224) <= 1 && r == g && g == b; }
};

Rgb read_pixel(const guint8 *data, int stride, int x, int y)
{
  const guint8 *p = data + (size_t)y * stride + (size_t)x * 4;   // B, G, R, A (premultiplied)
  return { p[2], p[1], p[0], p[3] };
}

// Page i shows a red square of 40 points at a place of its own.
void square_of(int page, double *x, double *y)
{
  *x = 60 + (page % 8) * 60;
  *y = 150 + (page / 8) * 60;
}

// Canvas position of a point of a page, through rotation and zoom.
void canvas_point(DocTab *tab, int page, double x_pt, double y_pt, double *cx, double *cy)
{
  const PageInfo *p = &tab->render.pages[page];
  double X, Y;
  view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, x_pt, y_pt, &X, &Y);
  *cx = p->view_x + X * tab->layout.zoom;
  *cy = p->view_y + Y * tab->layout.zoom;
}

// The canvas as its draw function paints it, across the whole layout width
// and two viewports down from the scroll position, at once: nothing of the
// main loop runs in between.
struct CanvasImage {
  cairo_surface_t *surface;
  double top;
  CanvasImage(DocTab *tab)
  {
    top = tab_scroll_y(&tab->widgets);
    surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, (int)tab->layout.layout_width,
                                         2 * (int)tab_viewport_height(&tab->widgets));
    cairo_t *cr = cairo_create(surface);
    cairo_translate(cr, 0, -top);
    page_canvas_draw(cr, (int)tab->layout.layout_width, (int)tab->layout.layout_height, tab);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }
  ~CanvasImage() { cairo_surface_destroy(surface); }
  Rgb at_page(DocTab *tab, int page, double x_pt, double y_pt) const
  {
    double cx, cy;
    canvas_point(tab, page, x_pt, y_pt, &cx, &cy);
    int x = (int)cx, y = (int)(cy - top);
    if (x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface) || y >= cairo_image_surface_get_height(surface))
      return { -1, -1, -1, -1 };
    return read_pixel(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), x, y);
  }
};

// What the window itself shows in the scrolled window, drawn by GTK's cairo renderer.
struct WindowImage {
  GuiShot shot;
  WindowImage(DocTab *tab) : shot(tab->widgets.scrolled_window, tab->widgets.canvas) {}
  Rgb at_page(DocTab *tab, int page, double x_pt, double y_pt) const
  {
    double cx, cy;
    canvas_point(tab, page, x_pt, y_pt, &cx, &cy);
    int rgba[4];
    if (!shot.pixel(cx, cy, rgba))
      return { -1, -1, -1, -1 };
    return { rgba[0], rgba[1], rgba[2], rgba[3] };
  }
};

bool visible_rendered(DocTab *tab)
{
  if (!tab || !tab->doc.loaded || !tab->render.pages)
    return false;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++)
    if (!tab->render.pages[i].surface || tab->render.pages[i].surface_generation != tab->render.render_generation)
      return false;
  return true;
}

// The canvas has its layout size and sits where the scroll position puts it
// (the viewport places it on whole pixels).
bool laid_out(DocTab *tab)
{
  int w, h;
  gtk_widget_get_size_request(tab->widgets.canvas, &w, &h);
  graphene_point_t top = GRAPHENE_POINT_INIT(0, (float)tab_scroll_y(&tab->widgets)), shown;
  return gtk_widget_get_width(tab->widgets.canvas) == w && gtk_widget_get_height(tab->widgets.canvas) == h &&
         gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &top, &shown) && fabs(shown.y) < 1;
}

// Renders arrived, the widgets were laid out for the new scroll position and
// a frame shows them.
void settle(DocTab *tab)
{
  ASSERT_TRUE(WAIT_UNTIL([tab] { return visible_rendered(tab) && laid_out(tab); }));
  ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
}

const char *entry_text(App *app)
{
  return gtk_editable_get_text(GTK_EDITABLE(app->status.page_entry));
}

struct PageViewGui : testing::Test {
  std::string dir, pdf;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 50;
    for (int i = 0; i < spec.page_count; i++) {
      FixtureAnnot square = { i, "Square", {} };
      square_of(i, &square.rect[0], &square.rect[1]);
      square.rect[2] = square.rect[0] + 40;
      square.rect[3] = square.rect[1] + 40;
      spec.annots.push_back(square);
    }
    pdf = fixture_write_pdf(dir, "fifty.pdf", spec);
  }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The centre of page i's square, and of page j's square on page i (white there).
bool square_shown(const CanvasImage &img, DocTab *tab, int page, int other)
{
  double x, y, ox, oy;
  square_of(page, &x, &y);
  square_of(other, &ox, &oy);
  Rgb in = img.at_page(tab, page, x + 20, y + 20);
  Rgb corner = img.at_page(tab, page, x + 3, y + 3);
  Rgb elsewhere = img.at_page(tab, page, ox + 20, oy + 20);
  EXPECT_TRUE(in.red()) << "page " << page << ": " << in.r << " " << in.g << " " << in.b << " " << in.a;
  EXPECT_TRUE(corner.red()) << "page " << page;
  EXPECT_TRUE(elsewhere.white()) << "page " << page << ": " << elsewhere.r << " " << elsewhere.a;
  return in.red() && corner.red() && elsewhere.white();
}

TEST_F(PageViewGui, PagingZoomingAndRotatingChangeWhatIsDrawn)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    EXPECT_EQ(tab->doc.page_count, 50);
    tab->layout.fit_width_mode = 0;      // no refit from a late resize while we look
    tab_set_zoom(tab, ZOOM_100);
    settle(tab);

    // The window shows the first page.
    WindowImage window(tab);
    double x, y;
    square_of(0, &x, &y);
    Rgb shown = window.at_page(tab, 0, x + 20, y + 20);
    EXPECT_TRUE(shown.red()) << shown.r << " " << shown.g << " " << shown.b << " " << shown.a;
    square_of(1, &x, &y);
    shown = window.at_page(tab, 0, x + 20, y + 20);
    EXPECT_TRUE(shown.white()) << shown.r << " " << shown.g << " " << shown.b << " " << shown.a;
    EXPECT_STREQ(entry_text(a), "1");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.page_count_label)), "/ 50");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.zoom_label)), "100%");

    // Next page: page 2 at the top of the view.
    tab_next_page(tab);
    settle(tab);
    EXPECT_EQ(tab_current_page(tab), 1);
    EXPECT_STREQ(entry_text(a), "2");
    square_shown(CanvasImage(tab), tab, 1, 2);

    // Without pixels, a page is a grey placeholder until the worker answers.
    tab_release_far_pages(tab, 0, -1);
    square_of(1, &x, &y);
    EXPECT_TRUE(CanvasImage(tab).at_page(tab, 1, x + 20, y + 20).placeholder());
    tab_schedule_renders(tab);
    settle(tab);
    square_shown(CanvasImage(tab), tab, 1, 2);

    // Zooming in: the old pixels are scaled at once, new ones follow.
    int generation = tab->render.render_generation;
    tab_zoom_step_in(tab);
    EXPECT_EQ(zoom_percent(tab->layout.zoom), 110);
    EXPECT_EQ(tab->render.render_generation, generation + 1);
    EXPECT_EQ(tab_current_page(tab), 1);
    square_shown(CanvasImage(tab), tab, 1, 2);
    settle(tab);
    EXPECT_EQ(tab->render.pages[1].surface_generation, tab->render.render_generation);
    EXPECT_EQ(cairo_image_surface_get_width(tab->render.pages[1].surface), (int)ceil(612 * tab->layout.zoom - 0.01));
    square_shown(CanvasImage(tab), tab, 1, 2);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.zoom_label)), "110%");

    // Rotating: the upright pixels are turned on the fly, then replaced.
    tab_rotate_right(tab);
    EXPECT_EQ(tab->layout.rotation, 1);
    EXPECT_EQ(tab->render.pages[1].surface_rotation, 0);
    square_shown(CanvasImage(tab), tab, 1, 2);
    settle(tab);
    EXPECT_EQ(tab->render.pages[1].surface_rotation, 1);
    EXPECT_EQ(cairo_image_surface_get_width(tab->render.pages[1].surface), (int)ceil(792 * tab->layout.zoom - 0.01));
    square_shown(CanvasImage(tab), tab, 1, 2);

    // The page entry takes a page number.
    gtk_editable_set_text(GTK_EDITABLE(a->status.page_entry), "40");
    g_object_notify(G_OBJECT(a->status.page_entry), "editing");
    settle(tab);
    EXPECT_EQ(tab_current_page(tab), 39);
    EXPECT_STREQ(entry_text(a), "40");
    square_shown(CanvasImage(tab), tab, 39, 38);
    WindowImage rotated(tab);
    square_of(39, &x, &y);
    EXPECT_TRUE(rotated.at_page(tab, 39, x + 20, y + 20).red());
  });
}

TEST_F(PageViewGui, FitWidthAndFitPage)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.sizes = { { 612, 792 }, { 842, 595 }, { 300, 400 } };
  std::string mixed = fixture_write_pdf(dir, "mixed.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { mixed.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    settle(tab);
    double W = tab_viewport_width(&tab->widgets), H = tab_viewport_height(&tab->widgets);
    ASSERT_GT(W, 200);
    ASSERT_GT(H, 200);

    struct {
      int rotation;
      gboolean dual;
      double width;    // of the current page, or of the spread
      double gap;
    } cases[] = {
      { 0, FALSE, 612, 0 }, { 1, FALSE, 792, 0 }, { 0, TRUE, 612 + 842, 12 }, { 1, TRUE, 792 + 595, 12 },
    };
    for (const auto &c : cases) {
      tab_set_rotation(tab, c.rotation);
      tab_set_dual_page(tab, c.dual);
      tab_zoom_step_out(tab);
      EXPECT_FALSE(tab->layout.fit_width_mode);
      tab_fit_width(tab);
      EXPECT_TRUE(tab->layout.fit_width_mode);
      EXPECT_FLOAT_EQ(tab->layout.zoom, (float)((W - 24 - c.gap) / c.width)) << c.rotation << c.dual;
      double spread = tab->render.pages[0].view_width + (c.dual ? ROW_GAP + tab->render.pages[1].view_width : 0);
      EXPECT_NEAR(spread, W - 24, 0.01);
      // The spread is centred in the view, scrolling sideways when a wider page
      // makes the layout wider than the view.
      settle(tab);
      graphene_point_t centre = GRAPHENE_POINT_INIT((float)(tab->render.pages[0].view_x + spread / 2), 0), shown;
      ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &centre, &shown));
      EXPECT_NEAR(shown.x, W / 2, 1) << c.rotation << c.dual;
    }

    // Resizing in fit-width mode rescales the old pixels at once and renders
    // anew only once the size has settled.
    tab_fit_width(tab);
    settle(tab);
    int generation = tab->render.render_generation;
    int width, height;
    gtk_window_get_default_size(GTK_WINDOW(a->window.main_window), &width, &height);
    gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), width + 120, height);
    ASSERT_TRUE(WAIT_UNTIL([tab, W] { return tab_viewport_width(&tab->widgets) > W + 100; }));
    EXPECT_TRUE(tab->layout.zoom_not_rendered);
    EXPECT_EQ(tab->render.render_generation, generation);
    EXPECT_NE(tab->layout.resize_timer, 0u);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab->layout.resize_timer == 0; }));
    EXPECT_FALSE(tab->layout.zoom_not_rendered);
    EXPECT_EQ(tab->render.render_generation, generation + 1);
    W = tab_viewport_width(&tab->widgets);
    EXPECT_FLOAT_EQ(tab->layout.zoom, (float)((W - 24 - 12) / (792 + 595)));
    settle(tab);

    // Fit page: the whole first row inside the viewport, with the margins.
    tab_set_dual_page(tab, FALSE);
    tab_set_rotation(tab, 0);
    tab_fit_page(tab);
    EXPECT_FALSE(tab->layout.fit_width_mode);
    EXPECT_FLOAT_EQ(tab->layout.zoom, (float)MIN((W - 24) / 612, (H - 24) / 792));
    EXPECT_LE(tab->render.pages[0].view_height, H - 23);
    EXPECT_LE(tab->render.pages[0].view_width, W - 23);
    tab_set_dual_page(tab, TRUE);
    tab_fit_page(tab);
    EXPECT_FLOAT_EQ(tab->layout.zoom, (float)MIN((W - 24 - 12) / (612 + 842), (H - 24) / 792));
  });
}

// A fit mode means the zoom follows the view: showing two pages in a row or
// turning them fits the new spread at once, page 2's right edge in view and
// nothing to scroll sideways.
TEST_F(PageViewGui, TwoPagesAndRotationRefitInAFitMode)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string path = fixture_write_pdf(dir, "three.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = app_current_tab(a);
    settle(tab);
    GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    // The spread of pages 1 and 2 fits, and the window shows page 2's right
    // edge (a point just inside it, on the page's top edge once turned).
    auto spread_fits = [&](const char *what) {
      SCOPED_TRACE(what);
      settle(tab);
      double W = tab_viewport_width(&tab->widgets);
      EXPECT_LE(tab->render.pages[1].view_x + tab->render.pages[1].view_width - tab->render.pages[0].view_x, W - 23);
      EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h) + 0.5);
      int rgba[4];
      bool turned = tab->layout.rotation % 2;
      ASSERT_TRUE(gui_page_pixel(tab, 1, turned ? 300 : 612 - 4, turned ? 4 : 300, rgba));
      EXPECT_TRUE(rgba[0] > 245 && rgba[1] > 245 && rgba[2] > 245 && rgba[3] == 255)
          << rgba[0] << " " << rgba[3];
    };
    for (GtkWidget *fit : { a->status.fit_width_button, a->status.fit_page_button }) {
      bool width = fit == a->status.fit_width_button;
      SCOPED_TRACE(width ? "fit width" : "fit page");
      g_signal_emit_by_name(fit, "clicked");
      settle(tab);
      float zoom = tab->layout.zoom;
      g_signal_emit_by_name(a->actions.dual_item, "clicked");
      ASSERT_TRUE(tab->layout.dual_page);
      if (width) {
        EXPECT_LT(tab->layout.zoom, zoom * 0.6f);
      }
      spread_fits("two pages");
      zoom = tab->layout.zoom;
      g_signal_emit_by_name(a->actions.rotate_right_item, "clicked");
      ASSERT_EQ(tab->layout.rotation, 1);
      if (width) {
        EXPECT_LT(tab->layout.zoom, zoom * 0.9f);
      }
      spread_fits("two pages turned");
      EXPECT_TRUE(width ? tab->layout.fit_width_mode : tab->layout.fit_page_mode);
      g_signal_emit_by_name(a->actions.rotate_left_item, "clicked");
      g_signal_emit_by_name(a->actions.dual_item, "clicked");
      ASSERT_FALSE(tab->layout.dual_page);
      ASSERT_EQ(tab->layout.rotation, 0);
    }
  });
}

// Opening and closing the outline changes the view's width: a page shown
// in a fit mode fits again, its right edge in view and nothing to scroll
// sideways.
TEST_F(PageViewGui, AFitModeRefitsWhenTheOutlineChangesTheViewsWidth)
{
  FixturePdf spec;
  spec.page_count = 2;
  FixtureOutline chapter;
  chapter.title = "Chapter";
  chapter.uri = "#page=2";
  spec.outline = { chapter };
  std::string path = fixture_write_pdf(dir, "outlined.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = app_current_tab(a);
    settle(tab);
    GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    for (GtkWidget *fit : { a->status.fit_page_button, a->status.fit_width_button }) {
      g_signal_emit_by_name(fit, "clicked");
      settle(tab);
      for (bool outline : { true, false }) {
        double before = tab_viewport_width(&tab->widgets);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->outline.outline_toggle), outline);
        ASSERT_TRUE(WAIT_UNTIL([&] {
          return fabs(tab_viewport_width(&tab->widgets) - before) > 100 && tab->layout.resize_timer == 0 && !tab->layout.zoom_not_rendered;
        }));
        settle(tab);
        double W = tab_viewport_width(&tab->widgets);
        EXPECT_LE(tab->render.pages[0].view_width, W - 23) << outline;
        EXPECT_NEAR(tab->render.pages[0].view_width, fit == a->status.fit_width_button ? W - 24 : MIN(W - 24, (tab_viewport_height(&tab->widgets) - 24) * 612 / 792), 1) << outline;
        EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h) + 0.5) << outline;
        int rgba[4];
        ASSERT_TRUE(gui_page_pixel(tab, 0, 612 - 4, 300, rgba)) << outline;
        EXPECT_TRUE(rgba[0] > 245 && rgba[1] > 245 && rgba[2] > 245) << outline;
      }
    }
  });
}

// Making the window much smaller: the page fits again in a fit mode, and in
// any mode a page narrower than the view sits in its middle with nothing to
// scroll sideways, the outline or the search bar open or not.
TEST_F(PageViewGui, ThePageStaysInViewWhenTheWindowShrinks)
{
  FixturePdf spec;
  spec.page_count = 3;
  FixtureOutline chapter;
  chapter.title = "Chapter";
  chapter.uri = "#page=2";
  spec.outline = { chapter };
  std::string path = fixture_write_pdf(dir, "shrinks.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = app_current_tab(a);
    GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    // Rendered, and the canvas has its layout size (the search bar moves it
    // down, so it is not where settle() looks for it).
    auto drawn = [&] {
      int w, h;
      gtk_widget_get_size_request(tab->widgets.canvas, &w, &h);
      ASSERT_TRUE(WAIT_UNTIL([&] {
        return visible_rendered(tab) && gtk_widget_get_width(tab->widgets.canvas) == w &&
               gtk_widget_get_height(tab->widgets.canvas) == h;
      }));
      ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
    };
    auto resize = [&](int width, int height) {
      gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), width, height);
      ASSERT_TRUE(WAIT_UNTIL([&] {
        return fabs(gtk_widget_get_width(a->window.main_window) - width) < 2 && tab->layout.resize_timer == 0 &&
               !tab->layout.zoom_not_rendered;
      }));
      drawn();
    };
    struct {
      const char *what;
      bool outline, search;
      int zoom_steps_out;   // 0: fit width
    } cases[] = {
      { "fit width", false, false, 0 },
      { "fit width, outline open", true, false, 0 },
      { "fit width, search bar open", false, true, 0 },
      { "a zoom of its own", false, false, 10 },
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      resize(1500, 1000);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(a->outline.outline_toggle), c.outline);
      if (c.search)
        search_open(a);
      else
        tool_mode_leave(a, TOOL_MODE_SEARCH);
      tab_fit_width(tab);
      for (int i = 0; i < c.zoom_steps_out; i++)
        tab_zoom_step_out(tab);
      drawn();
      double wide = tab_viewport_width(&tab->widgets);
      ASSERT_GT(wide, 1100);

      resize(800, 600);
      double W = tab_viewport_width(&tab->widgets);
      ASSERT_LE(W, 800);
      const PageInfo *p = &tab->render.pages[0];
      if (c.zoom_steps_out == 0) {
        EXPECT_NEAR(p->view_width, W - 24, 1);
      }
      ASSERT_LT(p->view_width, W);
      EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h) + 0.5);
      graphene_point_t left = GRAPHENE_POINT_INIT((float)p->view_x, 0), right, shown;
      right = GRAPHENE_POINT_INIT((float)(p->view_x + p->view_width), 0);
      ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &left, &shown));
      double left_in_view = shown.x;
      ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &right, &shown));
      EXPECT_NEAR(left_in_view, W - shown.x, 2) << left_in_view << " " << shown.x << " of " << W;
      // The right edge of the page is on screen.
      int rgba[4];
      ASSERT_TRUE(gui_page_pixel(tab, 0, 612 - 4, 300, rgba));
      EXPECT_TRUE(rgba[0] > 245 && rgba[1] > 245 && rgba[2] > 245) << rgba[0] << " " << rgba[3];
    }
  });
}

// A page much narrower than another sits in the middle of a wide layout:
// opening, fit page and fit width bring the current page into the view.
// A document opened after the window was made wider fits the width the
// window has then, not the width it started with; nothing further (a resize)
// is needed to get there.
TEST_F(PageViewGui, ADocumentOpenedAfterAResizeFitsTheWindowsWidthThen)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string first_pdf = fixture_write_pdf(dir, "first.pdf", spec);
  std::string second = fixture_write_pdf(dir, "second.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { first_pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *first = app_current_tab(a);
    settle(first);
    double before = tab_viewport_width(&first->widgets);
    int width, height;
    gtk_window_get_default_size(GTK_WINDOW(a->window.main_window), &width, &height);
    gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), width + 400, height);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_viewport_width(&first->widgets) > before + 300 && first->layout.resize_timer == 0; }));
    settle(first);

    const char *paths[] = { second.c_str() };
    open_paths(a, paths, 1);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    DocTab *tab = app_current_tab(a);
    ASSERT_NE(tab, first);
    settle(tab);
    double W = tab_viewport_width(&tab->widgets);
    EXPECT_NEAR(W, tab_viewport_width(&first->widgets), 1);
    EXPECT_NEAR(tab->layout.zoom, (W - 24) / 612, 0.005) << "fit to a view " << W << " wide";
    EXPECT_NEAR(tab->render.pages[0].view_width, W - 24, 1);
  });
}

TEST_F(PageViewGui, PagesOfVeryDifferentWidthsAreShownWhereTheViewIs)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.sizes = { { 300, 400 }, { 3000, 400 }, { 250, 400 } };
  std::string wide = fixture_write_pdf(dir, "wide.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { wide.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    // Where the page's middle shows in the view, once the view has settled.
    auto page_middle_in_view = [&](int page) {
      EXPECT_TRUE(WAIT_UNTIL([&] { return tab->layout.fit_width_tick == 0 && tab->layout.scroll_tick == 0; }));
      settle(tab);
      EXPECT_GT(tab->layout.layout_width, tab_viewport_width(&tab->widgets) + 100) << "the layout is wider than the view";
      WindowImage window(tab);
      const PageInfo *p = &tab->render.pages[page];
      Rgb middle = window.at_page(tab, page, p->width_pt / 2, 20);
      EXPECT_TRUE(middle.white()) << page << ": " << middle.r << " " << middle.a;
      graphene_point_t in = GRAPHENE_POINT_INIT((float)(p->view_x + p->view_width / 2), 0), out;
      EXPECT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &out));
      return out.x;
    };
    EXPECT_NEAR(page_middle_in_view(0), tab_viewport_width(&tab->widgets) / 2, 2) << "opening";
    EXPECT_GT(gtk_adjustment_get_value(h), 0);
    double W = tab_viewport_width(&tab->widgets);

    tab_goto_page(tab, 2, 0);
    tab_fit_page(tab);
    EXPECT_NEAR(page_middle_in_view(2), W / 2, 2) << "fit page";

    // Fit width of the wide page, then of a narrow one.
    tab_goto_page(tab, 1, 0);
    tab_fit_width(tab);
    EXPECT_NEAR(tab->render.pages[1].view_width, W - 24, 0.5);
    tab_goto_page(tab, 0, 0);
    tab_fit_width(tab);
    EXPECT_NEAR(page_middle_in_view(0), W / 2, 2) << "fit width";
  });
}

TEST_F(PageViewGui, ReopeningRestoresPageZoomAndRotation)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 2 * ZOOM_100);
    tab_set_rotation(tab, 1);
    tab_goto_page(tab, 7, 100);
    settle(tab);
    EXPECT_EQ(tab_current_page(tab), 7);
    float zoom = tab->layout.zoom;
    tab_close_now(a, tab);
    ASSERT_EQ(a->tabs->len, 0u);

    const char *paths[] = { pdf.c_str() };
    open_paths(a, paths, 1);
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    tab = app_current_tab(a);
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab_current_page(tab) == 7; }));
    settle(tab);
    EXPECT_EQ(tab->layout.rotation, 1);
    EXPECT_EQ(tab->layout.zoom, zoom);
    EXPECT_FALSE(tab->layout.fit_width_mode);
    EXPECT_NEAR(tab_scroll_y(&tab->widgets), tab->render.pages[7].view_y + 100 * tab->layout.zoom, 1);
    EXPECT_STREQ(entry_text(a), "8");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.zoom_label)), "200%");
    // Page 8 drawn on its side at 200 %.
    square_shown(CanvasImage(tab), tab, 7, 15);

    // Fit width is remembered as such: it fits the view again, page 3 upright.
    tab_set_rotation(tab, 0);
    tab_goto_page(tab, 2, 0);
    tab_fit_width(tab);
    settle(tab);
    tab_close_now(a, tab);
    open_paths(a, paths, 1);
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    tab = app_current_tab(a);
    settle(tab);
    EXPECT_TRUE(tab->layout.fit_width_mode);
    EXPECT_EQ(tab->layout.rotation, 0);
    EXPECT_FLOAT_EQ(tab->layout.zoom, (float)((tab_viewport_width(&tab->widgets) - 24) / 612));
    ASSERT_TRUE(WAIT_UNTIL([tab] { return tab_current_page(tab) == 2; }));
  });
}

// Worker results held back from the main loop until the test lets them in.
GQueue held_results = G_QUEUE_INIT;

gboolean hold_result(gpointer data)
{
  g_queue_push_tail(&held_results, data);
  return G_SOURCE_REMOVE;
}

bool reopen_held()
{
  for (GList *l = held_results.head; l; l = l->next) {
    const WorkerResult *r = (const WorkerResult *)l->data;
    if (r->kind == RESULT_OPEN_DONE && r->reopened)
      return true;
  }
  return false;
}

// A reopen that lands while the window is read for a page's pixel replaces
// the tab's pages: the pixel is read where the pages the tab has now are.
TEST_F(PageViewGui, APagePixelIsReadFromThePagesOfAReopenThatLandsMeanwhile)
{
  std::string copy = fixture_write_bytes(dir, "copy.pdf", fixture_read_file(pdf));
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return app_current_tab(a) && app_current_tab(a)->doc.loaded; }));
    DocTab *tab = app_current_tab(a);
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, ZOOM_100);
    settle(tab);

    worker_set_result_dispatcher(hold_result);
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_OPEN;
    req->doc_id = tab->doc.doc_id;
    req->reopen = 1;
    req->path = g_strdup(copy.c_str());
    queue_request(a->request_queue, req);
    bool held = WAIT_UNTIL(reopen_held);
    worker_set_result_dispatcher(dispatch_worker_result);
    ASSERT_TRUE(held);
    // Handed to the main loop ahead of everything else: the first iteration
    // of the shot applies the reopen.
    while (!g_queue_is_empty(&held_results))
      g_idle_add_full(G_PRIORITY_HIGH, dispatch_worker_result, g_queue_pop_head(&held_results), NULL);
    int generation = tab->render.render_generation;
    double x, y;
    square_of(0, &x, &y);
    int rgba[4];
    ASSERT_TRUE(gui_page_pixel(tab, 0, x + 20, y + 20, rgba));
    EXPECT_GT(tab->render.render_generation, generation) << "the reopen landed during the shot";
    Rgb shown = { rgba[0], rgba[1], rgba[2], rgba[3] };
    // The reopened page's square, or its placeholder until the worker draws it again.
    EXPECT_TRUE(shown.red() || shown.placeholder()) << shown.r << " " << shown.g << " " << shown.b;
  });
}

}  // namespace
