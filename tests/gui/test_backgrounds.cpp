// The two backgrounds in a real window: behind the pages of a tab (theme,
// colour, image with parallax) and the animated picture of an empty window.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/wave_background.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/canvas_background.h"
#include "view/page_layout.h"

namespace {

struct BackgroundsGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// An image of two bands: red above, blue below.
std::string write_bands(const std::string &dir, const char *name, int width, int height)
{
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guint8 *p = gdk_pixbuf_get_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      guint8 *q = p + y * stride + x * 3;
      q[0] = y < height / 2 ? 255 : 0;
      q[1] = 0;
      q[2] = y < height / 2 ? 0 : 255;
    }
  std::string path = dir + "/" + name;
  EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", NULL, NULL));
  g_object_unref(pixbuf);
  return path;
}

// The background beside the pages, at x = 3 of the tab's view.
struct Column {
  std::vector<std::array<int, 4>> px;
  explicit Column(DocTab *tab)
  {
    GuiShot shot(tab->widgets.page_box, tab->widgets.background);
    int h = gtk_widget_get_height(tab->widgets.background);
    for (int y = 0; y < h; y++) {
      std::array<int, 4> rgba = { -1, -1, -1, -1 };
      shot.pixel(3, y, rgba.data());
      px.push_back(rgba);
    }
  }
  // The first row that is blue, -1 none.
  int first_blue() const
  {
    for (size_t y = 0; y < px.size(); y++)
      if (px[y][2] > 200 && px[y][0] < 60)
        return (int)y;
    return -1;
  }
};

void use_image(App *app, const std::string &path, bool parallax)
{
  Settings *s = &app->settings;
  s->canvas_bg = CANVAS_BG_IMAGE;
  g_free(s->canvas_bg_image);
  s->canvas_bg_image = g_strdup(path.c_str());
  s->canvas_bg_fit = CANVAS_FIT_FILL;
  s->canvas_bg_parallax = parallax;
  canvas_bg_drop_image(app);
  canvas_bg_redraw_all(app);
}

std::vector<std::string> *messages;
GMutex messages_lock;

void capture(const char *domain, GLogLevelFlags level, const char *message, gpointer data)
{
  g_mutex_lock(&messages_lock);
  if (messages && g_str_has_prefix(message, "canvas background:"))
    messages->push_back(message);
  g_mutex_unlock(&messages_lock);
  g_log_default_handler(domain, level, message, data);
}

size_t message_count(void)
{
  g_mutex_lock(&messages_lock);
  size_t n = messages->size();
  g_mutex_unlock(&messages_lock);
  return n;
}

TEST_F(BackgroundsGui, BehindThePagesColourOrImageWithParallax)
{
  FixturePdf spec;
  spec.page_count = 30;
  std::string pdf = fixture_write_pdf(dir, "long.pdf", spec);
  std::string bands = write_bands(dir, "bands.png", 100, 100);
  std::string garbage = fixture_write_bytes(dir, "broken.png", "no picture here");
  std::string big = write_bands(dir, "big.png", 1500, 1500);
  std::string small = write_bands(dir, "small.png", 20, 10);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tab_set_zoom(tab, 0.5);   // narrow pages: background on both sides
    ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
    int h = gtk_widget_get_height(tab->widgets.background);
    ASSERT_GT(h, 100);
    std::array<int, 4> theme = Column(tab).px[h / 2];

    a->settings.canvas_bg = CANVAS_BG_COLOR;
    a->settings.canvas_bg_color[0] = 0.0f;
    a->settings.canvas_bg_color[1] = 0.8f;
    a->settings.canvas_bg_color[2] = 0.0f;
    canvas_bg_redraw_all(a);
    ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
    std::array<int, 4> green = Column(tab).px[h / 2];
    EXPECT_EQ(green, (std::array<int, 4>{ 0, 204, 0, 255 }));

    // A filled image; with parallax it moves by its travel from top to bottom.
    GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
    for (bool parallax : { false, true }) {
      SCOPED_TRACE(parallax);
      use_image(a, bands, parallax);
      gtk_adjustment_set_value(v, 0);
      ASSERT_TRUE(WAIT_UNTIL([&] { return a->canvas_bg.canvas_bg_image != nullptr; }));
      ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
      int top = Column(tab).first_blue();
      gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v));
      ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
      int bottom = Column(tab).first_blue();
      ASSERT_GT(top, 0);
      int travel = parallax ? h / 4 : 0;   // a long document: a quarter of the area
      EXPECT_NEAR(top - bottom, travel, 2);
    }

    // An unreadable image leaves the background empty, with one message per attempt.
    std::vector<std::string> seen;
    messages = &seen;
    g_log_set_default_handler(capture, NULL);
    use_image(a, garbage, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return message_count() == 1; }));
    ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
    canvas_bg_redraw_all(a);
    ASSERT_TRUE(gui_drawn(tab->widgets.page_box));
    EXPECT_EQ(Column(tab).px[h / 2], theme);
    EXPECT_EQ(message_count(), 1u);   // not read again at every draw
    canvas_bg_drop_image(a);
    canvas_bg_redraw_all(a);
    ASSERT_TRUE(WAIT_UNTIL([&] { return message_count() == 2; }));
    g_log_set_default_handler(g_log_default_handler, NULL);
    messages = nullptr;

    // Two images chosen quickly: only the second shows, whichever decode ends last.
    use_image(a, big, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(a->canvas_bg.canvas_bg_path, big.c_str()) == 0; }));
    use_image(a, small, false);
    // Both decodes answered: the first one's image had its chance to win.
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->canvas_bg.canvas_bg_decoding == 0; }));
    ASSERT_NE(a->canvas_bg.canvas_bg_image, nullptr);
    EXPECT_EQ(cairo_image_surface_get_width(a->canvas_bg.canvas_bg_image), 20);
    EXPECT_STREQ(a->canvas_bg.canvas_bg_path, small.c_str());
  });
}

// What wave_draw paints for the window's area now.
std::vector<unsigned char> wave_pixels(App *app)
{
  int w = gtk_widget_get_width(app->empty_bg.background_area), h = gtk_widget_get_height(app->empty_bg.background_area);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create(surface);
  wave_draw(GTK_DRAWING_AREA(app->empty_bg.background_area), cr, w, h, app);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const unsigned char *data = cairo_image_surface_get_data(surface);
  std::vector<unsigned char> out(data, data + (size_t)cairo_image_surface_get_stride(surface) * h);
  cairo_surface_destroy(surface);
  return out;
}

int inked(const std::vector<unsigned char> &pixels)
{
  int count = 0;
  for (size_t i = 3; i < pixels.size(); i += 4)
    count += pixels[i] != 0;
  return count;
}

TEST_F(BackgroundsGui, EmptyWindowAnimatesOnlyWithoutTabs)
{
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    EXPECT_TRUE(gtk_widget_get_visible(a->empty_bg.background_area));
    EXPECT_TRUE(gtk_widget_get_visible(a->empty_bg.background_buttons));
    EXPECT_NE(a->empty_bg.wave_timer, 0u);
    double phase = a->empty_bg.wave_phase;
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->empty_bg.wave_phase >= phase + 0.1; }));

    // The mountain and the waves are different pictures, both drawn.
    a->empty_bg.wave_style = 0;
    std::vector<unsigned char> mountain = wave_pixels(a);
    a->empty_bg.wave_style = 1;
    std::vector<unsigned char> waves = wave_pixels(a);
    EXPECT_GT(inked(mountain), 1000);
    EXPECT_GT(inked(waves), 1000);
    EXPECT_NE(mountain, waves);
    EXPECT_TRUE(a->empty_bg.wave_image_tried);
    ASSERT_NE(a->empty_bg.wave_pixels, nullptr);

    // Without a usable picture the mountain draws the waves, and no second load is tried.
    const guint8 *picture = a->empty_bg.wave_pixels;
    a->empty_bg.wave_pixels = nullptr;
    a->empty_bg.wave_style = 0;
    EXPECT_EQ(wave_pixels(a), waves);
    EXPECT_EQ(a->empty_bg.wave_pixels, nullptr);
    a->empty_bg.wave_pixels = picture;

    // A document stops it; closing the last tab starts it again.
    tab_open_path(a, pdf.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    EXPECT_FALSE(gtk_widget_get_visible(a->empty_bg.background_area));
    EXPECT_FALSE(gtk_widget_get_visible(a->empty_bg.background_buttons));
    EXPECT_EQ(a->empty_bg.wave_timer, 0u);

    // The About window's preview moves the phase itself while the main
    // timer is stopped, and leaves it to the main timer otherwise.
    GtkWidget *window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), wave_preview_new(a));
    gtk_window_present(GTK_WINDOW(window));
    phase = a->empty_bg.wave_phase;
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->empty_bg.wave_phase >= phase + 0.11; }));
    a->empty_bg.wave_timer = G_MAXUINT;   // as if the main timer ran
    phase = a->empty_bg.wave_phase;
    // The preview's timer runs at idle priority: its next tick is waited for.
    GSource *preview_timer = g_main_context_find_source_by_id(
        NULL, GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(gtk_window_get_child(GTK_WINDOW(window))),
                                                 "wave-preview-timer")));
    ASSERT_NE(preview_timer, nullptr);
    gint64 due = g_source_get_ready_time(preview_timer);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_source_get_ready_time(preview_timer) > due; }));
    EXPECT_EQ(a->empty_bg.wave_phase, phase);
    a->empty_bg.wave_timer = 0;

    tab_close_now(a, gui_tab_at(a, 0));
    EXPECT_TRUE(gtk_widget_get_visible(a->empty_bg.background_area));
    EXPECT_TRUE(gtk_widget_get_visible(a->empty_bg.background_buttons));
    EXPECT_NE(a->empty_bg.wave_timer, 0u);

    // A closed preview stops its timer.
    guint preview_id = g_source_get_id(preview_timer);
    gtk_window_destroy(GTK_WINDOW(window));
    EXPECT_EQ(g_main_context_find_source_by_id(NULL, preview_id), nullptr);
    tab_open_path(a, pdf.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    // Nothing is left to move the phase: no main timer, the preview's gone.
    phase = a->empty_bg.wave_phase;
    EXPECT_EQ(a->empty_bg.wave_timer, 0u);
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    EXPECT_EQ(a->empty_bg.wave_phase, phase);
  });
}

struct BackgroundsOnDisplay : testing::Test {};

void click_on(GtkWidget *widget)
{
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

GtkWidget *shown_window(const char *title)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0 && gtk_widget_get_mapped(w))
      return w;
  }
  return NULL;
}

TEST_F(BackgroundsOnDisplay, StyleButtonsAndTheMenuRows)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    ASSERT_TRUE(gui_input_available());
    GtkWidget *previous = gtk_widget_get_first_child(a->empty_bg.background_buttons);
    GtkWidget *next = gtk_widget_get_last_child(a->empty_bg.background_buttons);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(previous), "Previous background");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(next), "Next background");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(next) && gtk_widget_get_width(next) > 0; }));
    EXPECT_EQ(a->empty_bg.wave_style, 0);
    click_on(next);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->empty_bg.wave_style == 1; }));
    click_on(previous);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->empty_bg.wave_style == 0; }));

    // The main menu's rows open the settings and Performance windows.
    GtkWidget *menu = gui_find_menu_button(a->window.header, "Menu", NULL);
    ASSERT_NE(menu, nullptr);
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu)));
    for (const char *row : { "Settings", "Performance..." }) {
      click_on(menu);
      GtkWidget *item = gui_find_button(popover, row);
      ASSERT_NE(item, nullptr);
      ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(item) && gtk_widget_get_width(item) > 0; }));
      click_on(item);
      const char *title = strcmp(row, "Settings") == 0 ? "Settings" : "Performance";
      ASSERT_TRUE(WAIT_UNTIL([&] { return shown_window(title) != nullptr; })) << row;
      EXPECT_FALSE(gtk_widget_get_visible(popover));
      gtk_window_destroy(GTK_WINDOW(shown_window(title)));
    }
  });
}

}  // namespace
