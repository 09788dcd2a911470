// The main window's shortcuts pressed as real keys: paging, zooming, tabs,
// search, closing a tab, the Open dialog and leaving fullscreen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "view/page_layout.h"

namespace {

struct KeysOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Presses the modifiers, taps the key and releases the modifiers; each is
// handled by the window before the next goes.
void press(std::vector<guint> modifiers, guint key)
{
  for (guint m : modifiers)
    gui_key(m, true);
  gui_key(key, true);
  gui_key(key, false);
  for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m)
    gui_key(*m, false);
}

GtkWindow *find_window_titled(const char *title)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWindow *w = GTK_WINDOW(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (g_strcmp0(gtk_window_get_title(w), title) == 0)
      return w;
  }
  return nullptr;
}

TEST_F(KeysOnDisplay, ShortcutsActOnTheCurrentTabAndWindow)
{
  FixturePdf spec;
  spec.page_count = 5;
  std::string a = fixture_write_pdf(dir, "a.pdf", spec);
  std::string b = fixture_write_pdf(dir, "b.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { a.c_str(), b.c_str() }, [&](App *ap) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    gui_window_manager_start();
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 2); }));
    GtkNotebook *notebook = GTK_NOTEBOOK(ap->window.notebook);
    ASSERT_EQ(gtk_notebook_get_current_page(notebook), 1);
    DocTab *tab = gui_tab_at(ap, 1);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.canvas); }));
    gui_pointer_move(tab->widgets.canvas, 100, 100);   // the keys go where the pointer is
    tab_set_continuous(tab, FALSE);

    // Paging and zooming, with and without Ctrl.
    struct {
      std::vector<guint> modifiers;
      guint key;
      int page;
      int percent;
    } steps[] = {
      { {}, GDK_KEY_Page_Down, 1, 0 },
      { { GDK_KEY_Control_L }, GDK_KEY_Page_Down, 2, 0 },
      { {}, GDK_KEY_Page_Up, 1, 0 },
      { {}, GDK_KEY_equal, 1, +1 },
      { {}, GDK_KEY_minus, 1, -1 },
      { { GDK_KEY_Shift_L }, GDK_KEY_plus, 1, +1 },
      { { GDK_KEY_Control_L }, GDK_KEY_minus, 1, -1 },
    };
    for (const auto &s : steps) {
      double zoom = tab->layout.zoom;
      double expected = s.percent > 0 ? zoom_step_in_value(zoom) : s.percent < 0 ? zoom_step_out_value(zoom) : zoom;
      press(s.modifiers, s.key);
      EXPECT_EQ(tab->layout.shown_page, s.page) << gdk_keyval_name(s.key);
      EXPECT_EQ(zoom_percent(tab->layout.zoom), zoom_percent(expected)) << gdk_keyval_name(s.key);
    }

    // Ctrl+Tab and Ctrl+Shift+Tab move between the tabs, from the last to
    // the first and back.
    press({ GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_Tab);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0);
    press({ GDK_KEY_Control_L }, GDK_KEY_Tab);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 1);
    press({ GDK_KEY_Control_L }, GDK_KEY_Tab);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 0) << "from the last tab to the first";
    press({ GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_Tab);
    EXPECT_EQ(gtk_notebook_get_current_page(notebook), 1) << "from the first tab to the last";

    // Ctrl+F opens the search with the focus in its entry, which then keeps
    // the keys it types; Ctrl+G and Ctrl+Shift+G step through the hits.
    press({ GDK_KEY_Control_L }, GDK_KEY_f);
    EXPECT_EQ(tab->tool_mode, TOOL_MODE_SEARCH);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_has_focus(ap->search.search_entry) ||
                                      gtk_widget_is_ancestor(gtk_root_get_focus(GTK_ROOT(ap->window.main_window)),
                                                             ap->search.search_entry); }));
    double zoom = tab->layout.zoom;
    for (guint key : { GDK_KEY_p, GDK_KEY_a, GDK_KEY_g, GDK_KEY_e, GDK_KEY_minus })
      press({}, key);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(ap->search.search_entry)), "page-");
    EXPECT_EQ(tab->layout.zoom, zoom);
    press({}, GDK_KEY_BackSpace);
    press({}, GDK_KEY_Return);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->search.search_done && tab->search.search_total == 5; }));
    int first = tab->search.current_hit_page;
    press({ GDK_KEY_Control_L }, GDK_KEY_g);
    EXPECT_EQ(tab->search.current_hit_page, (first + 1) % 5);
    press({ GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_g);
    EXPECT_EQ(tab->search.current_hit_page, first);
    // Away from the entry too.
    gtk_window_set_focus(GTK_WINDOW(ap->window.main_window), NULL);
    press({ GDK_KEY_Control_L, GDK_KEY_Shift_L }, GDK_KEY_g);
    EXPECT_EQ(tab->search.current_hit_page, (first + 4) % 5);

    // Ctrl+O offers the Open dialog.
    press({ GDK_KEY_Control_L }, GDK_KEY_o);
    GtkWindow *dialog = nullptr;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (dialog = find_window_titled("Open document")) != nullptr; }));
    gtk_window_close(dialog);
    ASSERT_TRUE(WAIT_UNTIL([] { return find_window_titled("Open document") == nullptr; }));
    gui_pointer_move(tab->widgets.canvas, 120, 120);

    // Escape leaves fullscreen, which hides the header that holds its toggle.
    gtk_window_fullscreen(GTK_WINDOW(ap->window.main_window));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_window_is_fullscreen(GTK_WINDOW(ap->window.main_window)); }));
    gui_drawn(ap->window.main_window);   // laid out fullscreen, the header hidden
    press({}, GDK_KEY_Escape);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_window_is_fullscreen(GTK_WINDOW(ap->window.main_window)); }));

    // Ctrl+W closes the current tab; without tabs Escape still leaves fullscreen.
    press({ GDK_KEY_Control_L }, GDK_KEY_w);
    ASSERT_TRUE(WAIT_UNTIL([&] { return ap->tabs->len == 1; }));
    press({ GDK_KEY_Control_L }, GDK_KEY_w);
    ASSERT_TRUE(WAIT_UNTIL([&] { return ap->tabs->len == 0; }));
    gtk_window_fullscreen(GTK_WINDOW(ap->window.main_window));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_window_is_fullscreen(GTK_WINDOW(ap->window.main_window)); }));
    gui_drawn(ap->window.main_window);   // laid out fullscreen, the header hidden
    gui_pointer_move(ap->empty_bg.background_area, 100, 100);
    press({}, GDK_KEY_Escape);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_window_is_fullscreen(GTK_WINDOW(ap->window.main_window)); }));
  });
}

}  // namespace
