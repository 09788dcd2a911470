// The keyboard alone reaches every part of the window and is kept in none:
// Tab walks the controls from the page and from the search entry, steps form
// fields only from the page of a document that has some, F6 leaves any region
// and F10 opens the main menu; the organizer's grid answers the arrows,
// Space and Delete.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_access.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "organizer/organizer_grid.h"

namespace {

struct KeyboardReachOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    g_setenv("GTK_A11Y", "test", TRUE);
  }
  void TearDown() override
  {
    g_unsetenv("GTK_A11Y");
    fixture_remove_dir(dir);
  }
};

void press(guint key, guint modifier = 0)
{
  if (modifier)
    gui_key(modifier, true);
  gui_key(key, true);
  gui_key(key, false);
  if (modifier)
    gui_key(modifier, false);
}

GtkWidget *focus_of(App *app)
{
  return gtk_root_get_focus(GTK_ROOT(app->window.main_window));
}

// The names a screen reader reads of the widgets Tab takes the focus to from
// `start`, until it comes back there or `limit` presses have gone by.
std::set<std::string> walk_with_tab(App *app, GtkWidget *start, int limit, bool *came_back)
{
  std::set<std::string> names;
  *came_back = false;
  for (int i = 0; i < limit && !*came_back; i++) {
    press(GDK_KEY_Tab);
    GtkWidget *focus = focus_of(app);
    *came_back = focus == start;
    // A menu button takes the focus on the button inside it.
    GtkWidget *menu = focus ? gtk_widget_get_ancestor(focus, GTK_TYPE_MENU_BUTTON) : NULL;
    if (focus)
      names.insert(gui_accessible_name(GTK_ACCESSIBLE(menu ? menu : focus)));
  }
  return names;
}

std::string joined(const std::set<std::string> &names)
{
  std::string out = " reached:";
  for (const std::string &name : names)
    out += " \"" + name + "\"";
  return out;
}

TEST_F(KeyboardReachOnDisplay, TabWalksTheControlsFromThePageAndFromTheSearchEntry)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string path = fixture_write_pdf(dir, "plain.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    gui_window_focus(a->window.main_window);
    GtkWidget *canvas = gui_tab_at(a, 0)->widgets.canvas;
    gtk_widget_grab_focus(canvas);
    bool came_back = false;
    std::set<std::string> reached = walk_with_tab(a, canvas, 60, &came_back);
    EXPECT_TRUE(came_back) << "Tab never came back round to the page";
    for (const char *name : { "File", "Menu", "Page number" })
      EXPECT_TRUE(reached.count(name)) << name << " is out of the keyboard's reach;" << joined(reached);

    tool_mode_enter(a, TOOL_MODE_SEARCH);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->search.search_entry); }));
    gtk_widget_grab_focus(a->search.search_entry);
    reached = walk_with_tab(a, focus_of(a), 60, &came_back);
    EXPECT_TRUE(came_back) << "Tab never came back round to the search entry";
    for (const char *name : { "Close search (Esc)", "File", "Page number" })
      EXPECT_TRUE(reached.count(name)) << name << " is out of the keyboard's reach from the search entry;"
                                       << joined(reached);

    // Escape from a control of the bar, not only from its entry, closes it.
    gtk_widget_grab_focus(a->search.search_case_toggle);
    press(GDK_KEY_Escape);
    EXPECT_TRUE(WAIT_UNTIL([&] { return tool_mode_current(a) == TOOL_MODE_NONE; }))
        << "Escape on the bar's case toggle left the search bar open";
    EXPECT_TRUE(WAIT_UNTIL([&] { return focus_of(a) == gui_tab_at(a, 0)->widgets.canvas; }))
        << "the page did not take the focus back";
  });
}

TEST_F(KeyboardReachOnDisplay, FieldsAreSteppedFromThePageAndF6AndF10LeaveIt)
{
  std::string path = fixture_write_full_form(dir, "form.pdf");
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    auto tab = [&] { return gui_tab_at(a, 0); };
    gui_window_focus(a->window.main_window);
    gtk_widget_grab_focus(tab()->widgets.canvas);
    press(GDK_KEY_Tab);
    ASSERT_GE(tab()->forms.focus_widget_page, 0) << "Tab did not step to a field";

    // From the page (or a field's editor over it) to the next region, and back.
    press(GDK_KEY_Escape);
    gtk_widget_grab_focus(tab()->widgets.canvas);
    press(GDK_KEY_F6);
    GtkWidget *region = focus_of(a);
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(region == tab()->widgets.canvas || gtk_widget_is_ancestor(region, tab()->widgets.canvas));
    press(GDK_KEY_F6, GDK_KEY_Shift_L);
    EXPECT_EQ(focus_of(a), tab()->widgets.canvas);

    press(GDK_KEY_F10);
    GtkPopover *menu = gtk_menu_button_get_popover(GTK_MENU_BUTTON(a->window.main_menu_button));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
    press(GDK_KEY_Escape);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(GTK_WIDGET(menu)); }));
  });
}

TEST_F(KeyboardReachOnDisplay, TheOrganizerGridAnswersArrowsSpaceAndDelete)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string path = fixture_write_pdf(dir, "four.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    auto s = [&] { return gui_tab_at(a, 0)->organizer; };
    gui_window_focus(a->window.main_window);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizer_is_active(gui_tab_at(a, 0)) && s()->count == 4; }));
    GtkWidget *grid = organizer_grid_area(gui_tab_at(a, 0));
    gtk_widget_grab_focus(grid);
    press(GDK_KEY_Right);
    EXPECT_EQ(s()->focus, 0);
    press(GDK_KEY_Right);
    EXPECT_EQ(s()->focus, 1);
    press(GDK_KEY_space);
    EXPECT_TRUE(s()->selected[1]);
    press(GDK_KEY_Left);
    EXPECT_EQ(s()->focus, 0);
    EXPECT_TRUE(s()->selected[1]);
    press(GDK_KEY_Delete);
    ASSERT_TRUE(WAIT_UNTIL([&] { return s()->count == 3; }));
    EXPECT_EQ(focus_of(a), grid);
    // Tab leaves the grid for the window's other controls.
    press(GDK_KEY_Tab);
    EXPECT_NE(focus_of(a), grid);
  });
}

}  // namespace
