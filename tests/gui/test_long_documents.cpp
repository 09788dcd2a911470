// Documents longer than a widget can be drawn, in a real window: the page
// view and the organizer grid scroll over the whole of them, and the last
// page, reached by the page entry, the scroll bar, the wheel, a link or a
// search, is shown.
#include <gtest/gtest.h>

#include <math.h>

#include <string>

#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "organizer/thumb_cache.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "view/render_schedule.h"

namespace {

struct LongDocumentsOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

void press(guint keyval)
{
  gui_key(keyval, true);
  gui_key(keyval, false);
}

bool editing(GtkWidget *entry)
{
  return gtk_editable_label_get_editing(GTK_EDITABLE_LABEL(entry));
}

// Clicks the status bar's page entry and types the number with Return, each
// step once the window shows the one before.
void type_page_number(App *app, const char *digits)
{
  GtkWidget *entry = app->status.page_entry;
  gui_pointer_move(entry, gtk_widget_get_width(entry) / 2.0, gtk_widget_get_height(entry) / 2.0);
  ASSERT_TRUE(WAIT_UNTIL([entry] { return (gtk_widget_get_state_flags(entry) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
  gui_button(1, true);
  gui_button(1, false);
  ASSERT_TRUE(WAIT_UNTIL([entry] { return editing(entry); }));
  // Editing starts with the number selected: the first digit replaces it.
  for (const char *d = digits; *d; d++)
    press(GDK_KEY_0 + (*d - '0'));
  ASSERT_TRUE(WAIT_UNTIL([entry, digits] { return g_strcmp0(gtk_editable_get_text(GTK_EDITABLE(entry)), digits) == 0; }))
      << gtk_editable_get_text(GTK_EDITABLE(entry));
  // The jump is made as the entry leaves editing: that takes as long as a jump.
  press(GDK_KEY_Return);
  ASSERT_TRUE(WAIT_UNTIL([entry] { return !editing(entry); }));
}

// Laid out: a long document's pages are described as they come into view.
bool laid_out(App *app)
{
  return app->tabs->len == 1 && app_current_tab(app) && app_current_tab(app)->doc.loaded;
}

bool red(const int rgba[4])
{
  return rgba[3] == 255 && rgba[0] > 200 && rgba[1] < 60 && rgba[2] < 60;
}

// What the window shows at a point of a page, in points.
bool page_point_red(DocTab *tab, int page, double x_pt, double y_pt)
{
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.canvas);
  const PageInfo *p = &tab->render.pages[page];
  int rgba[4];
  return shot.pixel(p->view_x + x_pt * tab->layout.zoom, p->view_y + y_pt * tab->layout.zoom - tab_canvas_origin(&tab->widgets), rgba) &&
         red(rgba);
}

bool rendered(DocTab *tab, int page)
{
  const PageInfo *p = &tab->render.pages[page];
  return p->surface && p->surface_generation == tab->render.render_generation;
}

GtkAdjustment *vadjustment(GtkWidget *scrolled)
{
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
}

// The pointer to a point of the canvas, once the window shows the canvas
// where the scroll position says (a jump moves it at the next frame).
void pointer_to_canvas(DocTab *tab, double x, double layout_y)
{
  ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
  gui_pointer_move(tab->widgets.canvas, x, layout_y - tab_canvas_origin(&tab->widgets));
  ASSERT_TRUE(WAIT_UNTIL([&] {
    return tab->pointer.pointer_inside && fabs(tab->pointer.last_pointer_x - x) < 1 && fabs(tab->pointer.last_pointer_y - layout_y) < 1;
  }));
}

// A press and release at a point of a page, in points, where the window
// shows it.
void click_page_point(DocTab *tab, int page, double x_pt, double y_pt)
{
  const PageInfo *p = &tab->render.pages[page];
  pointer_to_canvas(tab, p->view_x + x_pt * tab->layout.zoom, p->view_y + y_pt * tab->layout.zoom);
  gui_button(1, true);
  gui_button(1, false);
}

// Pages 4,000 pixels tall at the zoom below: 2,200 of them are taller than
// the canvas's 8,000,000 pixels. Each has a red band from near its top to
// near its bottom; the first and the last page link to each other beside it.
TEST_F(LongDocumentsOnDisplay, ThePageViewReachesTheLastPageOfALayoutTallerThanTheCanvas)
{
  const int count = 2200;
  FixturePdf spec;
  spec.page_count = count;
  spec.sizes.assign(count, { 612, 3000 });
  for (int i = 0; i < count; i++)
    spec.annots.push_back({ i, "Square", { 200, 100, 400, 2900 } });
  const double link_x = 490, link_y = 200;
  spec.links = { { 0, { 420, 100, 560, 300 }, "#page=2200", "" },
                 { count - 1, { 420, 100, 560, 300 }, "#page=1", "" } };
  std::string pdf = fixture_write_pdf(dir, "tall.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([a] { return laid_out(a); }));
    DocTab *tab = app_current_tab(a);
    ASSERT_EQ(tab->doc.page_count, count);
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 4000.0 / 3000);
    ASSERT_GT(tab->layout.layout_height, (double)MAX_CANVAS_HEIGHT);
    int canvas_height = 0;
    gtk_widget_get_size_request(tab->widgets.canvas, NULL, &canvas_height);
    EXPECT_EQ(canvas_height, MAX_CANVAS_HEIGHT);

    // A selection dragged while the view scrolls out of the part of the
    // layout the canvas holds: its end follows the pointer all the same.
    GtkAdjustment *adj = vadjustment(tab->widgets.scrolled_window);
    double view = gtk_adjustment_get_page_size(adj), top = MAX_CANVAS_HEIGHT - view - 10;
    // From the top, where the canvas holds the start of the layout, to
    // near the end of what it holds.
    tab_set_scroll_y(&tab->widgets, 0);
    ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
    tab_set_scroll_y(&tab->widgets, top);
    ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
    ASSERT_EQ(tab_canvas_origin(&tab->widgets), 0);
    int on = tab_page_at_offset(tab, top + view / 2);
    const PageInfo *p = &tab->render.pages[on];
    double x = p->view_x + 500 * tab->layout.zoom, y = CLAMP(p->view_y + p->view_height / 2, top + 50, top + view - 50);
    pointer_to_canvas(tab, x, y);
    gui_button(1, true);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->pointer.text_drag != 0; }));
    tab_set_scroll_y(&tab->widgets, top + 20);
    pointer_to_canvas(tab, x, y + 30);
    EXPECT_GT(tab_canvas_origin(&tab->widgets), 0);
    double end_x, end_y;
    view_to_page_point_clamped(tab, on, x, y + 30, &end_x, &end_y);
    ASSERT_TRUE(end_y > 0 && end_y < 3000) << end_y;
    ASSERT_TRUE(WAIT_UNTIL([&] { return fabs(tab->text_selection.selection_end_y - end_y) < 0.5; }))
        << tab->text_selection.selection_end_y << " vs " << end_y;
    gui_button(1, false);

    // The page entry.
    type_page_number(a, "2200");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == count - 1 && rendered(tab, count - 1); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, count - 1, 300, 200); }));
    EXPECT_GT(tab_canvas_origin(&tab->widgets), 0);

    // Back to the start, where the canvas holds the top of the layout again.
    type_page_number(a, "1");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0 && rendered(tab, 0); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, 0, 300, 200); }));
    EXPECT_EQ(tab_canvas_origin(&tab->widgets), 0);

    // The scroll bar dragged to its end: the bottom of the last page.
    EXPECT_GE(gtk_adjustment_get_upper(adj), tab->layout.layout_height);
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
    ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab, count - 1); }));
    EXPECT_GE(tab_scroll_y(&tab->widgets) + tab_viewport_height(&tab->widgets), tab->render.pages[count - 1].view_y + tab->render.pages[count - 1].view_height);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, count - 1, 300, 2800); }));

    // The wheel moves a step at a time there, not a leap, and back to the end.
    double end = tab_scroll_y(&tab->widgets);
    pointer_to_canvas(tab, tab->layout.layout_width / 2, end + tab_viewport_height(&tab->widgets) / 2);
    for (int i = 0; i < 3; i++) {
      gui_button(4, true);
      gui_button(4, false);
    }
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_scroll_y(&tab->widgets) < end; }));
    EXPECT_GT(tab_scroll_y(&tab->widgets), end - 1000);
    EXPECT_EQ(tab_current_page(tab), count - 1);
    for (int i = 0; i < 3; i++) {
      gui_button(5, true);
      gui_button(5, false);
    }
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_scroll_y(&tab->widgets) == end; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, count - 1, 300, 2800); }));

    // Links both ways: a click on the last page, far down the layout, finds
    // its link, and the first page's leads back to the last.
    type_page_number(a, "2200");
    ASSERT_TRUE(WAIT_UNTIL([&] { return rendered(tab, count - 1) && tab->render.pages[count - 1].link_count == 1; }));
    click_page_point(tab, count - 1, link_x, link_y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0 && rendered(tab, 0); }));
    EXPECT_EQ(tab_canvas_origin(&tab->widgets), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->render.pages[0].link_count == 1; }));
    click_page_point(tab, 0, link_x, link_y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == count - 1 && rendered(tab, count - 1); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, count - 1, 300, 200); }));

    // A search from the first page finds the last page's text and shows it.
    type_page_number(a, "1");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 0 && rendered(tab, 0); }));
    g_signal_emit_by_name(a->bars.search_toggle, "clicked");
    gtk_editable_set_text(GTK_EDITABLE(a->search.search_entry), "Page 2200");
    g_signal_emit_by_name(a->search.search_entry, "activate");
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.current_hit_page == count - 1 && rendered(tab, count - 1); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_point_red(tab, count - 1, 300, 200); }));
  });
}

// A long document opens where it was left, in its middle, and the last page
// number is typed at once, while its pages are still being described: the
// view goes to the last page and stays there. The place it was left at is
// restored on the frames after the opening, and must not take it back.
TEST_F(LongDocumentsOnDisplay, ThePageEntryWinsOverThePlaceADocumentWasLeftAt)
{
  const int count = 3000;
  FixturePdf spec;
  spec.page_count = count;
  std::string pdf = fixture_write_pdf(dir, "left.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ViewState left = {};
    left.page = count / 2;
    left.y_pt = 100;
    left.zoom = 1.0;
    left.continuous = 1;
    left.valid = 1;
    history_write_view_state(pdf.c_str(), &left);
    ASSERT_NE(tab_open_path(a, pdf.c_str()), nullptr);
    ASSERT_TRUE(WAIT_UNTIL([a] { return laid_out(a); }));
    DocTab *tab = app_current_tab(a);
    ASSERT_EQ(tab->doc.page_count, count);
    // Click, number and Return all sent before the window draws its next
    // frame, while the place it was left at is still to be restored.
    GtkWidget *entry = a->status.page_entry;
    gui_pointer_move(entry, gtk_widget_get_width(entry) / 2.0, gtk_widget_get_height(entry) / 2.0);
    gui_button(1, true);
    gui_button(1, false);
    for (char digit : std::to_string(count))
      press(GDK_KEY_0 + (digit - '0'));
    press(GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([entry] { return !editing(entry); }));
    // Nothing left to restore, the last page drawn.
    ASSERT_TRUE(WAIT_UNTIL([tab] {
      return !tab->layout.scroll_tick && tab_render_window(tab).last == count - 1 && rendered(tab, count - 1);
    })) << "at page " << tab_current_page(tab) + 1 << ", a place to restore: " << (tab->layout.scroll_tick != 0);
    ASSERT_TRUE(gui_drawn(tab->widgets.canvas));
    EXPECT_EQ(tab_render_window(tab).last, count - 1);
  });
}

// A million cells at the default size are far taller than the grid's area
// can be: the grid still scrolls to the last, which shows its thumbnail.
TEST_F(LongDocumentsOnDisplay, TheOrganizerGridReachesTheLastOfAMillionCells)
{
  FixturePdf spec;
  spec.annots.push_back({ 0, "Square", { 0, 0, 612, 792 } });
  std::string pdf = fixture_write_pdf(dir, "red.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([a] { return laid_out(a); }));
    DocTab *tab = app_current_tab(a);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    OrganizerState *s = tab->organizer;
    ASSERT_TRUE(s && s->view && s->count == 1);
    OrganizerView *v = s->view;
    const int n = 1000000;
    // The one page a million times over, as duplicating would make it.
    s->entries = g_renew(PlanEntry, s->entries, n);
    for (int i = 1; i < n; i++) {
      s->entries[i] = s->entries[0];
      s->entries[i].entry_id = s->next_entry_id++;
    }
    s->count = s->capacity = n;
    organizer_plan_changed(tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return v->n == n && gtk_widget_get_mapped(v->area); }));
    GtkAdjustment *adj = vadjustment(v->scrolled);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_adjustment_get_upper(adj) >= grid_content_height(v); }));
    int area_height = 0;
    gtk_widget_get_size_request(v->area, NULL, &area_height);
    EXPECT_EQ(area_height, MAX_CANVAS_HEIGHT);

    type_page_number(a, "1000000");
    double x, y;
    grid_cell_origin(v, n - 1, &x, &y);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_adjustment_get_value(adj) + gtk_adjustment_get_page_size(adj) > y; }));
    auto last_cell_red = [&] {
      ThumbEntry *t = thumb_cache_lookup(v, &s->entries[n - 1], organizer_grid_bucket(v));
      if (!t || !t->surface)
        return false;
      GuiShot shot(v->scrolled, v->area);
      int rgba[4];
      return shot.pixel(x + 8 + v->cell / 2.0, y + 8 + v->cell / 2.0 - grid_area_origin(v), rgba) && red(rgba);
    };
    ASSERT_TRUE(WAIT_UNTIL(last_cell_red));
    EXPECT_GT(grid_area_origin(v), 0);

    organizer_plan_reset(tab);
    organizer_plan_changed(tab);
  });
}

}   // namespace
