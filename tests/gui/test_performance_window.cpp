// The Performance window lists the open tabs with what their pages hold, and
// keeps the list current.
#include <gtest/gtest.h>

#include <string>

#include "app/dialogs/performance_window.h"
#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

namespace {

// Each test writes its PDFs into a fresh temporary folder, removed again after the test.
struct PerformanceGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The windows titled "Performance", newest last.
std::vector<GtkWidget *> performance_windows(void)
{
  std::vector<GtkWidget *> found;
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    // The item comes back with a reference of its own; it is dropped at once, and the pointer is
    // used only while the window is still a toplevel.
    g_object_unref(w);
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), "Performance") == 0)
      found.push_back(w);
  }
  return found;
}

GtkWidget *table_of(GtkWidget *window)
{
  // The window's child is a scrolled window. Its child is either the table itself or a GtkViewport
  // wrapping it, so both cases are unwrapped.
  GtkWidget *scroller = gtk_window_get_child(GTK_WINDOW(window));
  GtkWidget *viewport = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller));
  return GTK_IS_VIEWPORT(viewport) ? gtk_viewport_get_child(GTK_VIEWPORT(viewport)) : viewport;
}

const char *cell_text(GtkWidget *table, int column, int row)
{
  GtkWidget *cell = gtk_grid_get_child_at(GTK_GRID(table), column, row);
  // Gives nullptr for an empty cell or a cell that is not a label, such as the close button in
  // column 4. The string checks then fail instead of reading a button.
  return GTK_IS_LABEL(cell) ? gtk_label_get_text(GTK_LABEL(cell)) : nullptr;
}

TEST_F(PerformanceGui, ListsTheTabsAndClosesThem)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string one = fixture_write_pdf(dir, "one.pdf", spec);
  std::string two = fixture_write_pdf(dir, "two.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { one.c_str(), two.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    DocTab *first = gui_tab_at(a, 0), *second = gui_tab_at(a, 1);
    // The second tab needs a drawn page before its memory figure and its rendered count of 1/1 can
    // be checked.
    ASSERT_TRUE(WAIT_UNTIL([&] { return second->render.pages[0].surface != nullptr; }));
    tab_set_zoom(second, 1.5);
    // A dirty tab is listed with a leading "● " before its name, as row 3 shows.
    second->annots.annots_dirty = 1;

    // Showing the window twice gives two separate windows, each with its own table.
    performance_window_show(a);
    performance_window_show(a);
    std::vector<GtkWidget *> windows = performance_windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(windows[0])), GTK_WINDOW(a->window.main_window));
    EXPECT_FALSE(gtk_window_get_modal(GTK_WINDOW(windows[0])));
    GtkWidget *table = table_of(windows[1]);
    EXPECT_STREQ(cell_text(table, 0, 0), "Document");
    EXPECT_STREQ(cell_text(table, 3, 0), "Zoom");
    // The first tab is in row 2 and the second in row 3.
    EXPECT_STREQ(cell_text(table, 0, 2), "one.pdf");
    EXPECT_STREQ(cell_text(table, 0, 3), "● two.pdf");
    EXPECT_STREQ(gtk_widget_get_tooltip_text(gtk_grid_get_child_at(GTK_GRID(table), 0, 2)), one.c_str());
    char expected[64];
    // The byte count is rounded to whole mebibytes, so 3,670,016 bytes read "4 MB".
    g_snprintf(expected, sizeof expected, "%.0f MB", tab_rendered_bytes(second) / 1048576.0);
    EXPECT_STREQ(cell_text(table, 1, 3), expected);
    EXPECT_STREQ(cell_text(table, 2, 3), "1/1");
    // The zoom the status bar shows for the tab, not its pixels per point.
    EXPECT_STREQ(cell_text(table, 3, 3), "113%");
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 1);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.zoom_label)), "113%");
    int rendered = 0;
    // How many of the four pages are drawn depends on the view, so the expected "n/4" comes from
    // the tab's own surfaces.
    for (int i = 0; i < first->doc.page_count; i++)
      rendered += first->render.pages[i].surface != nullptr;
    g_snprintf(expected, sizeof expected, "%d/4", rendered);
    EXPECT_STREQ(cell_text(table, 2, 2), expected);

    // A tab closed from the window leaves both lists at their next refresh.
    GtkWidget *close = gtk_grid_get_child_at(GTK_GRID(table), 4, 2);
    ASSERT_TRUE(GTK_IS_BUTTON(close));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(close), "Close this tab");
    gtk_widget_activate(close);
    // Closing the tab from the table removes it from the application's list.
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 1; }));
    gtk_window_destroy(GTK_WINDOW(windows[0]));   // the other window keeps its own timer
    // Only a refresh of the remaining window moves the second tab up into row 2.
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(cell_text(table_of(windows[1]), 0, 2), "● two.pdf") == 0; }));
    EXPECT_EQ(gtk_grid_get_child_at(GTK_GRID(table_of(windows[1])), 0, 3), nullptr);

    // Without tabs the list says so.
    second->annots.annots_dirty = 0;
    // Row 2's close button now belongs to the last tab, so no rows remain after it.
    gtk_widget_activate(gtk_grid_get_child_at(GTK_GRID(table_of(windows[1])), 4, 2));
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(cell_text(table_of(windows[1]), 0, 2), "No tabs open.") == 0; }));
  });
}

}  // namespace
