// Form fields, links and the outline panel in a real window: filling fields
// with real pointer and key events, following links (also in a turned view),
// the link settings' refusals and questions, and the outline's navigation.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <math.h>
#include <mupdf/pdf.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "app/tabs/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/form_fields.h"
#include "view/link_activate.h"
#include "view/page_canvas.h"
#include "view/page_layout.h"
#include "app/tabs/tab_accessors.h"

namespace {

struct Dir : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    link_set_opener(NULL);
    fixture_remove_dir(dir);
  }
};
struct FormsOnDisplay : Dir {};
struct LinksOnDisplay : Dir {};
struct OutlineOnDisplay : Dir {};
struct LinkSecurityGui : Dir {};

DocTab *loaded_tab(App *app, int index = 0)
{
  if (!WAIT_UNTIL([&] { return (int)app->tabs->len > index && gui_tab_at(app, index)->doc.loaded; }))
    return nullptr;
  DocTab *tab = gui_tab_at(app, index);
  EXPECT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.canvas) && gtk_widget_get_height(tab->widgets.canvas) > 0; }));
  tab->layout.fit_width_mode = 0;   // no refit from a late resize while the test looks
  return tab;
}

// Canvas position of a page point, through the view rotation and zoom.
void canvas_point(DocTab *tab, int page, double x, double y, double *cx, double *cy)
{
  const PageInfo *p = &tab->render.pages[page];
  double X, Y;
  view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, x, y, &X, &Y);
  *cx = p->view_x + X * tab->layout.zoom;
  *cy = p->view_y + Y * tab->layout.zoom;
}

void click_at(DocTab *tab, int page, double x, double y)
{
  double cx, cy;
  canvas_point(tab, page, x, y, &cx, &cy);
  gui_pointer_move(tab->widgets.canvas, cx, cy);
  gui_button(1, true);
  gui_button(1, false);
}

void click_widget(GtkWidget *widget)
{
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

void type_key(guint keyval)
{
  gui_key(keyval, true);
  gui_key(keyval, false);
}

// How dark the canvas is, as drawn, over a page rectangle: the share of
// pixels with every channel below 100.
double dark_share(DocTab *tab, int page, double x0, double y0, double x1, double y1)
{
  double a[2], b[2];
  canvas_point(tab, page, x0, y0, &a[0], &a[1]);
  canvas_point(tab, page, x1, y1, &b[0], &b[1]);
  int w = (int)fabs(b[0] - a[0]), h = (int)fabs(b[1] - a[1]);
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t *cr = cairo_create(surface);
  cairo_translate(cr, -MIN(a[0], b[0]), -MIN(a[1], b[1]));
  page_canvas_draw(cr, (int)tab->layout.layout_width, (int)tab->layout.layout_height, tab);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const guint8 *data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface), dark = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const guint8 *px = data + y * stride + x * 4;
      dark += px[3] == 255 && px[0] < 100 && px[1] < 100 && px[2] < 100;
    }
  cairo_surface_destroy(surface);
  return w > 0 && h > 0 ? (double)dark / (w * h) : 0;
}

// Which way the icon drawn in `widget` points, read from its pixels: 'd'
// (a shape wider than tall, the same mirrored left to right), 'r' (taller than
// wide, the same mirrored top to bottom), or '?'.
char icon_direction(GtkWidget *view, GtkWidget *widget)
{
  GuiShot shot(view, widget);
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  int background[4];
  if (w < 4 || h < 4 || !shot.pixel(0, 0, background))
    return '?';
  std::vector<bool> ink((size_t)w * h);
  int x0 = w, y0 = h, x1 = -1, y1 = -1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int rgba[4];
      bool on = shot.pixel(x, y, rgba) && abs(rgba[0] - background[0]) + abs(rgba[1] - background[1]) +
                                                 abs(rgba[2] - background[2]) > 150;
      ink[(size_t)y * w + x] = on;
      if (on) {
        x0 = MIN(x0, x), y0 = MIN(y0, y), x1 = MAX(x1, x), y1 = MAX(y1, y);
      }
    }
  if (x1 < 0)
    return '?';
  // The share of ink pixels whose mirror image inside the ink's box is ink too.
  auto mirrored = [&](bool across_x) {
    int on = 0, both = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) {
        if (!ink[(size_t)y * w + x])
          continue;
        int mx = across_x ? x0 + x1 - x : x, my = across_x ? y : y0 + y1 - y;
        on++;
        both += ink[(size_t)my * w + mx];
      }
    return (double)both / on;
  };
  int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
  if (bw > bh && mirrored(true) > 0.85)
    return 'd';
  if (bh > bw && mirrored(false) > 0.85)
    return 'r';
  return '?';
}

// The keyboard is in the inline editor (in the text inside the entry).
bool editor_focused(App *app, DocTab *tab)
{
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(app->window.main_window));
  return tab->forms.field_editor && focus && (focus == tab->forms.field_editor || gtk_widget_is_ancestor(focus, tab->forms.field_editor));
}

TEST_F(FormsOnDisplay, ATextFieldAndACheckBoxAreFilledWithThePointerAndKeys)
{
  FixturePdf spec;
  spec.fields = {
    { 0, "text", "name", "", { 72, 100, 272, 124 }, "", 0, {}, "", "" },
    { 0, "check", "agree", "", { 72, 150, 96, 174 }, "", 0, {}, "Yes", "" },
    { 0, "combo", "fruit", "", { 72, 200, 272, 224 }, "", 0, { "Apple", "Pear" }, "", "" },
    { 0, "text", "code", "", { 72, 250, 272, 310 }, "", PDF_TX_FIELD_IS_MULTILINE, {}, "", "/MaxLen 4" },
  };
  std::string pdf = fixture_write_pdf(dir, "form.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->render.pages[0].widget_count, 4);
    double empty = dark_share(tab, 0, 72, 150, 96, 174);

    // A click opens the inline editor with the keyboard in it.
    click_at(tab, 0, 150, 112);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab); }));
    EXPECT_EQ(tab->forms.field_editor_index, 0);
    for (guint key : { GDK_KEY_a, GDK_KEY_d, GDK_KEY_a })
      type_key(key);
    type_key(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));
    EXPECT_STREQ(field_value(tab, 0, 0), "ada");
    EXPECT_EQ(tab->forms.forms_dirty, 1u);

    // The check box ticks on a click and shows its mark.
    click_at(tab, 0, 84, 162);
    EXPECT_STREQ(field_value(tab, 0, 1), "Yes");
    EXPECT_GT(dark_share(tab, 0, 72, 150, 96, 174), empty + 0.05);
    EXPECT_GT(dark_share(tab, 0, 72, 100, 150, 124), 0.01);   // the text, drawn in the field

    // Escape in the editor keeps the stored value.
    click_at(tab, 0, 150, 112);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab); }));
    type_key(GDK_KEY_x);
    type_key(GDK_KEY_Escape);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));
    EXPECT_STREQ(field_value(tab, 0, 0), "ada");

    // Tab moves the field focus on to the check box, Space unticks it.
    type_key(GDK_KEY_Tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->forms.focus_widget_index == 1; }));
    type_key(GDK_KEY_space);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, 1), "Off") == 0; }));

    // A combo box offers its options in a popover; a click on one stores it.
    click_at(tab, 0, 172, 212);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->forms.choice_popover && gtk_widget_get_mapped(tab->forms.choice_popover); }));
    GtkWidget *pear = gui_find_button(tab->forms.choice_popover, "Pear");
    ASSERT_NE(pear, nullptr);
    // The popover takes its pointer grab a moment after it shows: the click
    // waits until the option shows the pointer is over it.
    gui_pointer_move(pear, gtk_widget_get_width(pear) / 2.0, gtk_widget_get_height(pear) / 2.0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return (gtk_widget_get_state_flags(pear) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
    click_widget(pear);
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(field_value(tab, 0, 2), "Pear") == 0; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(tab->forms.choice_popover); }));

    // A multi-line field of at most four characters takes four of a longer paste.
    click_at(tab, 0, 172, 280);
    ASSERT_TRUE(WAIT_UNTIL([&] { return editor_focused(a, tab); }));
    GtkWidget *view = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(tab->forms.field_editor));
    gtk_text_buffer_insert_at_cursor(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "abcdef", -1);
    gui_key(GDK_KEY_Control_L, true);
    type_key(GDK_KEY_Return);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->forms.field_editor; }));
    EXPECT_STREQ(field_value(tab, 0, 3), "abcd");

    // What Save hands the worker.
    WorkerRequest *req = tab_build_save_request(tab, REQ_SAVE_ANNOTATIONS);
    ASSERT_EQ(req->field_count, 4);
    EXPECT_STREQ(req->fields[0].value, "ada");
    EXPECT_STREQ(req->fields[1].value, "Off");
    EXPECT_STREQ(req->fields[2].value, "Pear");
    worker_request_free(req);
  });
}

TEST_F(LinksOnDisplay, AClickOnAnInternalLinkLandsOnItsTargetAlsoInATurnedView)
{
  FixturePdf spec;
  spec.page_count = 6;
  spec.named_dests = { { "target", 3 } };
  spec.links = { { 0, { 200, 350, 400, 450 }, "#nameddest=target", "" } };
  std::string pdf = fixture_write_pdf(dir, "links.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->render.pages[0].link_count, 1);
    EXPECT_EQ(tab->render.pages[0].links[0].target_page, 3);
    double target_y = tab->render.pages[0].links[0].target_y;
    EXPECT_NEAR(target_y, 92, 0.5);
    tab_set_zoom(tab, 1.0);
    for (int turns : { 0, 2, 1 }) {
      SCOPED_TRACE(turns);
      tab_set_rotation(tab, turns);
      tab_goto_page(tab, 0, 0);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0; }));
      ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
      click_at(tab, 0, 300, 400);
      double expected = tab->render.pages[3].view_y + tab_view_offset_of_page_y(tab, 3, target_y) * tab->layout.zoom;
      ASSERT_TRUE(WAIT_UNTIL([&] { return fabs(tab_scroll_y(&tab->widgets) - expected) < 2; }))
          << tab_scroll_y(&tab->widgets) << " vs " << expected;
      EXPECT_EQ(tab_current_page(tab), 3);
    }
  });
}

TEST_F(OutlineOnDisplay, ThePanelShowsEntriesCountsHitsAndMovesToTheirPages)
{
  FixturePdf spec;
  spec.page_count = 6;
  spec.outline = { { "Intro", "#page=1", {} },
                   { "Middle", "#page=3", { { "Detail", "#page=5", {} } }, true },
                   { "End", "#page=6", {} } };
  std::string pdf = fixture_write_pdf(dir, "outline.pdf", spec);
  std::string plain = fixture_write_pdf(dir, "plain.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    click_widget(a->outline.outline_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->outline.outline_panel); }));
    EXPECT_TRUE(tab->toc.outline_shown);
    for (const char *title : { "Intro", "Middle", "Detail", "End" })
      EXPECT_NE(gui_find_label(a->outline.outline_panel, title), nullptr) << title;

    // Titles of one depth start at one x, an entry with children or not;
    // the expander is as narrow as its icon allows.
    ASSERT_TRUE(gui_drawn(a->outline.outline_panel));
    auto title_x = [&](const char *title) {
      graphene_rect_t r = {};
      EXPECT_TRUE(gtk_widget_compute_bounds(gui_find_label(a->outline.outline_panel, title), a->outline.outline_panel, &r));
      return r.origin.x;
    };
    EXPECT_EQ(title_x("Middle"), title_x("Intro"));
    EXPECT_EQ(title_x("End"), title_x("Intro"));
    EXPECT_GT(title_x("Detail"), title_x("Middle"));
    GtkWidget *middle_title = gtk_widget_get_ancestor(gui_find_label(a->outline.outline_panel, "Middle"), GTK_TYPE_BUTTON);
    GtkWidget *middle_line = gtk_widget_get_parent(middle_title);
    GtkWidget *expander = gtk_widget_get_first_child(middle_line);
    ASSERT_TRUE(GTK_IS_BUTTON(expander));
    graphene_rect_t box;
    ASSERT_TRUE(gtk_widget_compute_bounds(expander, expander, &box));
    EXPECT_EQ(box.size.width, 18);
    // The open entry's expander points down, a click closes it and it points
    // to the side; another opens it again.
    EXPECT_EQ(icon_direction(a->outline.outline_panel, expander), 'd');
    // The button under the pointer may still be drawn pressed or lit for a
    // frame or two after the click: the icon is read once that has passed.
    click_widget(expander);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(gui_find_label(a->outline.outline_panel, "Detail")); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return icon_direction(a->outline.outline_panel, expander) == 'r'; }));
    click_widget(expander);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(gui_find_label(a->outline.outline_panel, "Detail")); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return icon_direction(a->outline.outline_panel, expander) == 'd'; }));

    // Typed into the search bar, "5" is found on page 5 only: the count
    // shows on the entry whose part holds it, and the entry leads to the hit.
    tab_search_start_safe(tab, "5");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.search_done; }));
    GtkWidget *detail = gtk_widget_get_ancestor(gui_find_label(a->outline.outline_panel, "Detail"), GTK_TYPE_BUTTON);
    GtkWidget *middle = gtk_widget_get_ancestor(gui_find_label(a->outline.outline_panel, "Middle"), GTK_TYPE_BUTTON);
    ASSERT_TRUE(detail && middle);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      GtkWidget *count = gui_find_label(detail, "1");
      return count && gtk_widget_get_visible(count);
    }));
    EXPECT_EQ(gui_find_label(middle, "1"), nullptr);
    tab->search.current_hit_page = -1;
    click_widget(detail);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.current_hit_page == 4; }));
    click_widget(middle);
    double expected = tab->render.pages[2].view_y + tab_view_offset_of_page_y(tab, 2, tab->toc.outline[1]->y) * tab->layout.zoom;
    ASSERT_TRUE(WAIT_UNTIL([&] { return fabs(tab_scroll_y(&tab->widgets) - expected) < 2; }))
        << tab_scroll_y(&tab->widgets) << " vs " << expected;

    // A document without an outline says so; switching back shows the rows again.
    tab_open_path(a, plain.c_str());
    DocTab *other = loaded_tab(a, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(a->outline.outline_panel));
    click_widget(a->outline.outline_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      GtkWidget *none = gui_find_label(a->outline.outline_panel, "This document has no outline.");
      return none && gtk_widget_get_mapped(none);
    }));
    tab_switch_to(a, tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_find_label(a->outline.outline_panel, "Intro") != nullptr; }));
    EXPECT_TRUE(gtk_widget_get_visible(a->outline.outline_panel));
  });
}

// A long document is answered before its outline is read: the outline
// comes to the panel once it follows, and its entries lead to their pages.
TEST_F(OutlineOnDisplay, ALongDocumentsOutlineFollowsItsFirstPage)
{
  FixturePdf spec;
  spec.page_count = 400;
  spec.outline = { { "Opening", "#page=1", {} }, { "Closing", "#page=390", {} } };
  std::string pdf = fixture_write_pdf(dir, "long-outline.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    click_widget(a->outline.outline_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->outline.outline_panel); }));
    ASSERT_TRUE(WAIT_UNTIL([&] {
      GtkWidget *closing = gui_find_label(a->outline.outline_panel, "Closing");
      return closing && gtk_widget_get_mapped(closing);
    }));
    click_widget(gtk_widget_get_ancestor(gui_find_label(a->outline.outline_panel, "Closing"), GTK_TYPE_BUTTON));
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 389; })) << tab_current_page(tab);
  });
}

// An outline's rows are widgets, thousands for a long document: they are
// built for the panel in view only, not for every tab opened or passed
// through with Ctrl+Tab, nor again when a tab behind the current one opens.
TEST_F(OutlineOnDisplay, RowsAreBuiltOnlyForThePanelInView)
{
  std::vector<std::string> paths;
  for (const char *name : { "a", "b", "c" }) {
    std::vector<FixtureOutline> outline;
    for (int i = 1; i <= 200; i++)
      outline.push_back({ std::string(name) + " " + std::to_string(i), "#page=1", {} });
    paths.push_back(fixture_write_outline_pdf(dir, std::string(name) + ".pdf", outline));
  }
  std::string late = fixture_write_outline_pdf(dir, "late.pdf", { { "late 1", "#page=1", {} } });
  static App app;
  app_init(&app);
  gui_run_app(&app, gui_args(paths), [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 3); }));
    ASSERT_EQ(gui_tab_at(a, 0)->toc.outline_count, 200);
    auto rows = [&] { return gtk_widget_get_first_child(a->outline.outline_entries_box); };
    auto current = [&] { return gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)); };
    auto ctrl_tab = [&] {
      int before = current();
      gui_key(GDK_KEY_Control_L, true);
      type_key(GDK_KEY_Tab);
      gui_key(GDK_KEY_Control_L, false);
      ASSERT_TRUE(WAIT_UNTIL([&] { return current() != before; }));
    };
    gui_window_focus(a->window.main_window);
    EXPECT_EQ(rows(), nullptr);
    for (int i = 0; i < 3; i++) {
      ctrl_tab();
      EXPECT_EQ(rows(), nullptr) << "tab " << current();
    }

    // Shown, the panel has the current tab's rows; a tab without the panel
    // drops them, and coming back builds them again.
    click_widget(a->outline.outline_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->outline.outline_panel); }));
    std::string first = std::string(1, (char)('a' + current())) + " 1";
    EXPECT_NE(gui_find_label(a->outline.outline_panel, first.c_str()), nullptr) << first;
    int shown = current();
    ctrl_tab();
    EXPECT_FALSE(gtk_widget_get_visible(a->outline.outline_panel));
    EXPECT_EQ(rows(), nullptr);
    tab_switch_to(a, gui_tab_at(a, shown));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->outline.outline_panel); }));
    EXPECT_NE(gui_find_label(a->outline.outline_panel, first.c_str()), nullptr) << first;

    // A document opening behind the current tab leaves its rows as they
    // are (its answer comes on a later turn of the main loop).
    tab_open_path(a, late.c_str());
    tab_switch_to(a, gui_tab_at(a, shown));
    GtkWidget *row = rows();
    ASSERT_NE(row, nullptr);
    g_object_add_weak_pointer(G_OBJECT(row), (gpointer *)&row);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 4); }));
    EXPECT_EQ(row, rows());
    if (row)
      g_object_remove_weak_pointer(G_OBJECT(row), (gpointer *)&row);
  });
}

// What the links asked, launched and opened, instead of the system.
struct Outside {
  std::vector<std::string> questions, launched, windows;
  bool answer = true;
};

void record_launch(App *app, const char *uri, gpointer data)
{
  (void)app;
  ((Outside *)data)->launched.push_back(uri);
}

gboolean record_window(const char *path, const char *destination, gpointer data)
{
  ((Outside *)data)->windows.push_back(std::string(path) + " " + (destination ? destination : ""));
  return TRUE;
}

void record_question(App *app, const char *message, const char *detail, void (*done)(gboolean, gpointer),
                     gpointer done_data, gpointer data)
{
  (void)app;
  Outside *out = (Outside *)data;
  out->questions.push_back(std::string(message) + " | " + detail);
  done(out->answer, done_data);
}

std::string info_text(App *app)
{
  return gtk_widget_get_visible(app->info.info_bar) ? gtk_label_get_text(GTK_LABEL(app->info.info_bar_label)) : "";
}

// A web address that nothing on the system opens (no browser here) is
// not dropped in silence: the info bar says so, as for a folder.
TEST_F(LinksOnDisplay, AWebLinkNoBrowserOpensIsReported)
{
  FixturePdf spec;
  spec.links = { { 0, { 200, 350, 400, 450 }, "https://example.invalid/paper", "" } };
  std::string pdf = fixture_write_pdf(dir, "web.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    Outside outside;
    LinkOpener opener = { NULL, NULL, record_question, &outside };   // the system's launcher
    link_set_opener(&opener);
    click_at(tab, 0, 300, 400);
    ASSERT_EQ(outside.questions.size(), 1u);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_visible(a->info.info_bar); }));
    std::string info = info_text(a);
    EXPECT_NE(info.find("Nothing could open the address “https://example.invalid/paper”: no browser answered"),
              std::string::npos)
        << info;
  });
}

// In a long document a page is drawn before its links' named destinations
// are looked up: a click on such a link meanwhile asks for its target and
// lands there (the zoom kept, as for a link whose target was known), or says
// the destination does not exist. Once looked up, the page's links carry
// their targets.
TEST_F(LinksOnDisplay, AClickBeforeANamedTargetIsKnownLandsOnIt)
{
  FixturePdf spec;
  spec.page_count = 40;
  spec.named_dests = { { "far", 35 } };
  spec.links = { { 0, { 200, 350, 400, 450 }, "#nameddest=far", "" },
                 { 0, { 200, 500, 400, 600 }, "#nameddest=nowhere", "" } };
  std::string pdf = fixture_write_pdf(dir, "long-links.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return tab->render.pages[0].link_count == 2 && tab->render.pages[0].links[0].target_page == 35;
    }));
    EXPECT_EQ(tab->render.pages[0].links[0].uri, nullptr);
    tab_set_zoom(tab, 1.0);
    ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
    // The links as the page's drawing described them, before the lookup.
    const char *uris[] = { "#nameddest=far", "#nameddest=nowhere" };
    for (int k = 0; k < 2; k++) {
      LinkInfo *link = &tab->render.pages[0].links[k];
      link->target_page = -1;
      link->uri = g_strdup(uris[k]);
    }

    click_at(tab, 0, 300, 400);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 35; }));
    EXPECT_DOUBLE_EQ(tab->layout.zoom, 1.0);
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));

    tab_goto_page(tab, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0; }));
    ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
    click_at(tab, 0, 300, 550);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_visible(a->info.info_bar); }));
    EXPECT_EQ(info_text(a), "This link's destination doesn't exist in this document");
    EXPECT_EQ(tab_current_page(tab), 0);
    EXPECT_EQ(tab->pointer.link_dests_asked, 0);
  });
}

TEST_F(LinkSecurityGui, EachTargetIsOpenedAskedOrRefusedAsTheSettingsSay)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "main.pdf", spec);
  spec.named_dests = { { "intro", 1 } };
  std::string other = fixture_write_pdf(dir, "other doc.pdf", spec);
  std::string notes = fixture_write_bytes(dir, "notes.txt", "plain text\n");
  std::string tool = fixture_write_bytes(dir, "tool.sh", "#!/bin/sh\necho hi\n");
  g_chmod(tool.c_str(), 0755);
  std::string entry = fixture_write_bytes(dir, "entry.desktop", "[Desktop Entry]\nType=Application\nExec=xterm\n");
  char *notes_uri = g_filename_to_uri(notes.c_str(), NULL, NULL);

  struct Row {
    const char *what;
    int action;
    const char *uri, *file, *named_dest;
    int target_page, new_window;
    void (*settings)(Settings *);
    bool answer;
    std::string info, question, launched, window;
    int tabs;   // tabs open afterwards
  };
  auto none = [](Settings *) {};
  std::vector<Row> rows = {
    { "page", ACTION_GOTO, NULL, NULL, NULL, 2, 0, none, true, "", "", "", "", 1 },
    { "missing page", ACTION_NONE, "#nowhere", NULL, NULL, -1, 0, none, true,
      "This link's destination doesn't exist in this document", "", "", "", 1 },
    { "internal jumps off", ACTION_NAMED, NULL, NULL, NULL, 1, 0, [](Settings *s) { s->link_allow_internal = 0; },
      true, "This link requests a page move: not allowed (Settings > Security)", "", "", "", 1 },
    { "other document, declined", ACTION_GOTO_REMOTE, NULL, "other doc.pdf", "#nameddest=intro", -1, 0, none, false,
      "", "Open the linked document? | " + dir + "/other doc.pdf", "", "", 1 },
    { "new window", ACTION_GOTO_REMOTE, NULL, "other doc.pdf", "#page=3", -1, 1,
      [](Settings *s) { s->link_allow_new_window = 1; s->link_confirm_always = 0; }, true, "", "", "",
      dir + "/other doc.pdf #page=3", 1 },
    { "other document", ACTION_GOTO_REMOTE, NULL, "other doc.pdf", "#nameddest=intro", -1, 0, none, true,
      "", "Open the linked document? | " + dir + "/other doc.pdf", "", "", 2 },
    { "file: with a page, already open", ACTION_NONE, "FILE:other%20doc.pdf#page=3", NULL, NULL, -1, 0,
      [](Settings *s) { s->link_confirm_always = 0; }, true, "", "", "", "", 2 },
    { "other documents off", ACTION_NONE, "file:other%20doc.pdf", NULL, NULL, -1, 0,
      [](Settings *s) { s->link_allow_remote_goto = 0; }, true,
      "This link requests opening another document: not allowed (Settings > Security)", "", "", "", 2 },
    { "web address", ACTION_URI, "https://example.org/a?b=1", NULL, NULL, -1, 0,
      [](Settings *s) { s->link_confirm_always = 0; }, true, "",
      "Open this link in the browser? | https://example.org/a?b=1", "https://example.org/a?b=1", "", 2 },
    { "mail, declined", ACTION_NONE, "mailto:someone@example.org", NULL, NULL, -1, 0, none, false, "",
      "Open this link in the browser? | mailto:someone@example.org", "", "", 2 },
    { "addresses off", ACTION_URI, "http://example.org/", NULL, NULL, -1, 0,
      [](Settings *s) { s->link_allow_uri = 0; }, true,
      "This link requests opening an address: not allowed (Settings > Security)", "", "", "", 2 },
    { "script", ACTION_URI, "javascript:alert(1)", NULL, NULL, -1, 0, none, true,
      "This link requests opening an address (javascript): not supported", "", "", "", 2 },
    { "share", ACTION_NONE, "smb://server/share/x.pdf", NULL, NULL, -1, 0, none, true,
      "This link requests opening an address (smb): not supported", "", "", "", 2 },
    { "custom scheme", ACTION_URI, "someapp:run?cmd=rm", NULL, NULL, -1, 0, none, true,
      "This link requests opening an address (someapp): not supported", "", "", "", 2 },
    { "text file, system program off", ACTION_LAUNCH, NULL, "notes.txt", NULL, -1, 0,
      [](Settings *s) { s->link_allow_launch = 1; }, true,
      "The link points to a file this app doesn't open (to allow opening it with the system's program: "
      "Settings > Security)", "", "", "", 2 },
    { "text file", ACTION_LAUNCH, NULL, "notes.txt", NULL, -1, 0,
      [](Settings *s) { s->link_allow_launch = 1; s->link_allow_system_handler = 1; }, true, "",
      std::string("Open this link in the browser? | ") + notes_uri, notes_uri, "", 2 },
    { "file: address of a text file", ACTION_URI, notes_uri, NULL, NULL, -1, 0,
      [](Settings *s) { s->link_allow_system_handler = 1; }, true, "",
      std::string("Open this link in the browser? | ") + notes_uri, notes_uri, "", 2 },
    { "launches off", ACTION_LAUNCH, NULL, "notes.txt", NULL, -1, 0, none, true,
      "This link requests opening a file: not allowed (Settings > Security)", "", "", "", 2 },
    { "program", ACTION_LAUNCH, NULL, "tool.sh", NULL, -1, 0,
      [](Settings *s) { s->link_allow_launch = 1; s->link_allow_system_handler = 1; }, true,
      "The link points to a program or a script, which this app never runs", "", "", "", 2 },
    { "desktop entry", ACTION_LAUNCH, NULL, "entry.desktop", NULL, -1, 0,
      [](Settings *s) { s->link_allow_launch = 1; s->link_allow_system_handler = 1; }, true,
      "The link points to a program or a script, which this app never runs", "", "", "", 2 },
    { "missing file", ACTION_LAUNCH, NULL, "..\\gone.pdf", NULL, -1, 0, [](Settings *s) { s->link_allow_launch = 1; },
      true, "The file the link points to doesn't exist next to this document", "", "", "", 2 },
    { "no file at all", ACTION_GOTO_REMOTE, NULL, NULL, NULL, -1, 0, none, true,
      "The link doesn't indicate which file to open", "", "", "", 2 },
    { "form submission", ACTION_SUBMIT_FORM, NULL, NULL, NULL, -1, 0, none, true,
      "This link requests sending the form's data over the network (SubmitForm): not supported", "", "", "", 2 },
  };

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    DocTab *tab = loaded_tab(a);
    ASSERT_NE(tab, nullptr);
    Outside outside;
    LinkOpener opener = { record_launch, record_window, record_question, &outside };
    link_set_opener(&opener);
    for (const Row &row : rows) {
      SCOPED_TRACE(row.what);
      settings_defaults(&a->settings);
      row.settings(&a->settings);
      outside = Outside();
      outside.answer = row.answer;
      info_bar_hide(a);
      LinkInfo link = {};
      link.action = row.action;
      link.uri = (char *)row.uri;
      link.file = (char *)row.file;
      link.named_dest = (char *)row.named_dest;
      link.target_page = row.target_page;
      link.new_window = row.new_window;
      link.action_name = row.action == ACTION_SUBMIT_FORM ? (char *)"SubmitForm" : NULL;
      link_activate(a, tab, &link);
      // A page rendered after this hides the info bar. A jump whose target
      // is not known is told once the worker has looked for it.
      if (row.uri && row.uri[0] == '#' && !row.info.empty()) {
        ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_visible(a->info.info_bar); }));
      }
      std::string info = info_text(a);
      // Documents opened by the link load before the next row.
      ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, a->tabs->len); }));
      if (row.target_page >= 0 && row.info.empty()) {
        ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == row.target_page; }));
      }
      EXPECT_EQ(info, row.info);
      EXPECT_EQ(outside.questions.empty() ? "" : outside.questions[0], row.question);
      EXPECT_EQ(outside.launched.empty() ? "" : outside.launched[0], row.launched);
      EXPECT_EQ(outside.windows.empty() ? "" : outside.windows[0], row.window);
      EXPECT_EQ((int)a->tabs->len, row.tabs);
      tab_switch_to(a, tab);
    }
    DocTab *opened = gui_tab_at(a, 1);
    EXPECT_EQ(std::string(opened->doc.path), dir + "/other doc.pdf");
    // Opened at its named destination, then shown again at the page the
    // second link named.
    tab_switch_to(a, opened);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(opened) == 2; }));

    // In protected mode a click on a link does nothing, until the banner's
    // button turns links on for the tab.
    tab_switch_to(a, tab);
    LinkInfo jump = {};
    jump.action = ACTION_GOTO;
    jump.target_page = 0;
    tab->protection.protected_mode = 1;
    gtk_widget_set_visible(tab->protection.protected_banner, TRUE);
    link_click(tab, &jump);
    ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
    EXPECT_EQ(tab_current_page(tab), 2);
    GtkWidget *disable = gui_find_button(tab->protection.protected_banner, "Disable for this PDF");
    ASSERT_NE(disable, nullptr);
    g_signal_emit_by_name(disable, "clicked");
    EXPECT_FALSE(gtk_widget_get_visible(tab->protection.protected_banner));
    link_click(tab, &jump);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0; }));
  });
  g_free(notes_uri);
}

}  // namespace
