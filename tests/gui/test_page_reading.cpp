// What a screen reader reads of the page view, read over the accessibility
// bus by a client in a process of its own (atspi_reader): the text of the
// page in view, its links as named children, the user's selection and caret,
// and the text following the view to another page; and the texts kept for
// pages read before.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/page_geometry.h"
#include "view/page_layout.h"

namespace {

// Helvetica at 12 points from x = 36, baselines 60 and 76 points down:
// "Alpha " is 2835 units wide, "Beta" 2057.
const double BETA_X0 = 36 + 2835 * 0.012, BETA_X1 = BETA_X0 + 2057 * 0.012;
const double LINE1_Y = 56;

struct Reading {
  int status = -1;
  std::string out, err;
  std::string text;
  int caret = -1;
  std::vector<std::pair<int, int>> selections;
  std::vector<int> extents;   // x, y, width, height per selection
  std::string line;
  std::vector<std::pair<std::string, std::string>> children;   // role name, name
  std::vector<std::string> links;                               // their addresses
};

std::string unescape(const std::string &quoted)
{
  size_t a = quoted.find('"'), b = quoted.rfind('"');
  if (a == std::string::npos || b <= a)
    return "";
  char *plain = g_strcompress(quoted.substr(a + 1, b - a - 1).c_str());
  std::string s = plain;
  g_free(plain);
  return s;
}

Reading parse(int status, const char *out, const char *err)
{
  Reading r;
  r.status = status;
  r.out = out ? out : "";
  r.err = err ? err : "";
  gchar **lines = g_strsplit(r.out.c_str(), "\n", -1);
  for (gchar **l = lines; *l; l++) {
    std::string line = *l;
    if (line.rfind("text ", 0) == 0)
      r.text = unescape(line);
    else if (line.rfind("caret ", 0) == 0)
      r.caret = atoi(line.c_str() + 6);
    else if (line.rfind("selection ", 0) == 0) {
      int a = -1, b = -1;
      sscanf(line.c_str(), "selection %d %d", &a, &b);
      r.selections.push_back({ a, b });
    } else if (line.rfind("extents ", 0) == 0) {
      int x = 0, y = 0, w = 0, h = 0;
      sscanf(line.c_str(), "extents %d %d %d %d", &x, &y, &w, &h);
      r.extents.insert(r.extents.end(), { x, y, w, h });
    } else if (line.rfind("line ", 0) == 0)
      r.line = unescape(line);
    else if (line.rfind("child ", 0) == 0)
      r.children.push_back({ line.substr(6, line.find(" \"") - 6), unescape(line) });
    else if (line.rfind("link ", 0) == 0)
      r.links.push_back(unescape(line));
  }
  g_strfreev(lines);
  return r;
}

// Runs the reader on this process while the main loop goes on answering it.
Reading read_once()
{
  g_autofree char *pid = g_strdup_printf("%d", (int)getpid());
  GError *error = NULL;
  GSubprocess *proc = g_subprocess_new(
      (GSubprocessFlags)(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &error,
      LARKSPINDLE_ATSPI_READER, pid, NULL);
  if (!proc) {
    Reading r;
    r.err = error->message;
    g_error_free(error);
    return r;
  }
  struct Done {
    bool done = false;
    char *out = NULL, *err = NULL;
  } d;
  g_subprocess_communicate_utf8_async(
      proc, NULL, NULL,
      [](GObject *source, GAsyncResult *res, gpointer data) {
        Done *d = (Done *)data;
        g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), res, &d->out, &d->err, NULL);
        d->done = true;
      },
      &d);
  EXPECT_TRUE(WAIT_UNTIL([&] { return d.done; }));
  // Its output is all read; its end follows.
  EXPECT_TRUE(g_subprocess_wait(proc, NULL, NULL));
  int status = g_subprocess_get_if_exited(proc) ? g_subprocess_get_exit_status(proc) : -1;
  Reading r = parse(status, d.out, d.err);
  g_free(d.out);
  g_free(d.err);
  g_object_unref(proc);
  return r;
}

// Reads again until the reading holds (what the bus shows follows the
// worker's answers), within the time; the last reading either way.
Reading read_until(const std::function<bool(const Reading &)> &holds, int ms = 30000)
{
  gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
  Reading r = read_once();
  while (!holds(r) && g_get_monotonic_time() < end)
    r = read_once();
  return r;
}

std::string describe(const Reading &r)
{
  return "reader exited " + std::to_string(r.status) + "\n" + r.out + r.err;
}

// Page points of a page to the canvas.
void canvas_point(DocTab *tab, int page, double x, double y, double *cx, double *cy)
{
  const PageInfo &p = tab->render.pages[page];
  double X, Y;
  view_map_point(tab->layout.rotation, p.width_pt, p.height_pt, x, y, &X, &Y);
  *cx = p.view_x + X * tab->layout.zoom;
  *cy = p.view_y + Y * tab->layout.zoom;
}

struct PageReadingOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    // Before the window is made: GTK speaks to the accessibility bus.
    g_setenv("GTK_A11Y", "atspi", TRUE);
  }
  void TearDown() override { fixture_remove_dir(dir); }
};

TEST_F(PageReadingOnDisplay, TheTextLinksAndSelectionOfThePageInViewReachAScreenReader)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.page_lines = { { "Alpha Beta Gamma", "Delta Epsilon" }, { "Second page" }, { "Third page" } };
  spec.links = {
    { 0, { 97, 46, 142, 64 }, "https://example.org/gamma", "" },   // over "Gamma"
    { 0, { 66.5, 64, 110, 80 }, "#page=3", "" },                   // over "Epsilon"
    { 0, { 300, 300, 400, 350 }, "https://example.org/blank", "" },   // over nothing
  };
  std::string pdf = fixture_write_pdf(dir, "reading.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      tab = a->tabs->len == 1 ? gui_tab_at(a, 0) : NULL;
      return tab && tab->doc.loaded && tab->widgets.canvas && gtk_widget_get_mapped(tab->widgets.canvas);
    }));
    // A page taller than the view: only the first is in view.
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 2.0);
    tab_goto_page(tab, 0, 0);

    const std::string first = "Alpha Beta Gamma\nDelta Epsilon\n";
    Reading r = read_until([&](const Reading &r) { return r.text == first && r.children.size() == 3; });
    ASSERT_EQ(r.text, first) << describe(r);
    EXPECT_EQ(r.caret, 0);
    EXPECT_TRUE(r.selections.empty());
    EXPECT_EQ(r.line, "Alpha Beta Gamma\n");
    // Links by the words they cover, or by their address over no text.
    std::vector<std::pair<std::string, std::string>> links = {
      { "link", "Gamma" }, { "link", "Epsilon" }, { "link", "https://example.org/blank" } };
    EXPECT_EQ(r.children, links) << describe(r);
    EXPECT_EQ(r.links, (std::vector<std::string>{ "https://example.org/gamma", "#page=3", "https://example.org/blank" }));

    // "Beta" selected with the pointer: the selection and the caret at its end.
    double x0, x1, y;
    canvas_point(tab, 0, BETA_X0 + 1, LINE1_Y, &x0, &y);
    canvas_point(tab, 0, BETA_X1 - 1, LINE1_Y, &x1, &y);
    gui_pointer_move(tab->widgets.canvas, x0, y);
    gui_button(1, true);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_page == 0; }));
    for (int i = 1; i <= 4; i++)
      gui_pointer_move(tab->widgets.canvas, x0 + (x1 - x0) * i / 4, y);
    gui_button(1, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->text_selection.sel_rect_count == 1 && tab->text_selection.selection_end_x > BETA_X1 - 2; }));
    r = read_until([](const Reading &r) { return !r.selections.empty(); });
    ASSERT_EQ(r.selections, (std::vector<std::pair<int, int>>{ { 6, 10 } })) << describe(r);
    EXPECT_EQ(r.caret, 10);
    EXPECT_EQ(r.text.substr(6, 4), "Beta");
    // Where it is in the window, for a magnifier or the reader's highlight.
    graphene_point_t press = { (float)x0, (float)y }, left;
    ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, GTK_WIDGET(gtk_widget_get_root(tab->widgets.canvas)), &press, &left));
    ASSERT_EQ(r.extents.size(), 4u) << describe(r);
    // "B" starts 1 point (2 pixels) left of the press; the range ends within
    // the word (how far depends on whether the bus counts its end in).
    EXPECT_NEAR(r.extents[0], left.x - 2, 3);
    EXPECT_GT(r.extents[2], 0);
    EXPECT_LE(r.extents[2], (BETA_X1 - BETA_X0) * 2 + 3);
    EXPECT_LT(r.extents[1], left.y);
    EXPECT_GT(r.extents[1] + r.extents[3], left.y);

    // The next page in view: its text, without the first page's links or
    // selection.
    gui_key(GDK_KEY_Page_Down, true);
    gui_key(GDK_KEY_Page_Down, false);
    r = read_until([](const Reading &r) { return r.text == "Second page\n"; });
    EXPECT_EQ(r.text, "Second page\n") << describe(r);
    EXPECT_TRUE(r.children.empty()) << describe(r);
    EXPECT_TRUE(r.selections.empty());

    // A search takes the caret to the hit it shows.
    tool_mode_enter(a, TOOL_MODE_SEARCH);
    gtk_editable_set_text(GTK_EDITABLE(a->search.search_entry), "Second");
    g_signal_emit_by_name(a->search.search_entry, "activate");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.search_done && tab->search.current_hit_page == 1; }));
    r = read_until([](const Reading &r) { return r.text.find("Second") != std::string::npos && !r.selections.empty(); });
    int hit = (int)r.text.find("Second");
    EXPECT_EQ(r.selections, (std::vector<std::pair<int, int>>{ { hit, hit + 6 } })) << describe(r);
    EXPECT_EQ(r.caret, hit + 6);
  });
}

struct PageReading : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Paging through a long document keeps the texts of the pages read last,
// not of every page, and a page come back into view is read again.
TEST_F(PageReading, TextsOfPagesLongOutOfViewAreLetGoAndReadAgain)
{
  FixturePdf spec;
  spec.page_count = 48;
  std::string pdf = fixture_write_pdf(dir, "long.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    DocTab *tab = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      tab = a->tabs->len == 1 ? gui_tab_at(a, 0) : NULL;
      return tab && tab->doc.loaded && tab->widgets.canvas && gtk_widget_get_mapped(tab->widgets.canvas);
    }));
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 2.0);
    for (int page = 0; page < tab->doc.page_count; page++) {
      tab_goto_page(tab, page, 0);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->render.pages[page].text_loaded; })) << page;
    }
    int kept = 0;
    for (int page = 0; page < tab->doc.page_count; page++)
      kept += tab->render.pages[page].text_loaded;
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 32);
    EXPECT_FALSE(tab->render.pages[0].text_loaded);
    tab_goto_page(tab, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->render.pages[0].text_loaded; }));
    EXPECT_STREQ(tab->render.pages[0].text, "Page 1\n");
  });
}

}  // namespace
