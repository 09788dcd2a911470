// What a screen reader finds in the window, read from the accessibility tree
// of the real window: every control has a name, the settings' controls are
// named by their rows, the password fields by their labels, the menu's check
// rows say whether they are checked, and the organizer's pages are items of
// a list, each with its number and whether it is selected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/menus.h"
#include "app/settings_window.h"
#include "app/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_access.h"
#include "gui/gui_harness.h"
#include "organizer/crop_dialog.h"
#include "organizer/export_dialogs.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "protect/password_dialog.h"

namespace {

struct Accessibility : testing::Test {
  std::string dir;
  void SetUp() override
  {
    dir = fixture_temp_dir();
    // Names and states are kept by GTK's test context, not without one.
    g_setenv("GTK_A11Y", "test", TRUE);
  }
  void TearDown() override { fixture_remove_dir(dir); }

  std::string three_pages()
  {
    FixturePdf spec;
    spec.page_count = 3;
    return fixture_write_pdf(dir, "three.pdf", spec);
  }
};

// Every control under `root` that a user can reach has a name.
void expect_all_named(GtkWidget *root)
{
  int controls = 0;
  gui_accessible_walk(GTK_ACCESSIBLE(root), [&](GtkAccessible *a) {
    if (!gui_accessible_needs_name(a))
      return;
    controls++;
    EXPECT_FALSE(gui_accessible_name(a).empty()) << gui_accessible_describe(a);
  });
  EXPECT_GT(controls, 0);
}

struct Named {
  GtkAccessibleRole role;
  const char *name;
};

void expect_named(GtkWidget *root, const std::vector<Named> &cases)
{
  for (const Named &c : cases)
    EXPECT_NE(gui_accessible_find(GTK_ACCESSIBLE(root), c.role, c.name), nullptr) << c.name;
}

std::vector<GtkAccessible *> children(GtkAccessible *parent)
{
  std::vector<GtkAccessible *> out;
  for (GtkAccessible *c = gtk_accessible_get_first_accessible_child(parent); c;) {
    out.push_back(c);
    GtkAccessible *next = gtk_accessible_get_next_accessible_sibling(c);
    g_object_unref(c);   // the parent keeps its children
    c = next;
  }
  return out;
}

TEST_F(Accessibility, MainWindowControlsAreNamed)
{
  std::string pdf = three_pages();
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([a] { return gui_tabs_loaded(a, 1); }, 20000));
    gui_drawn(a->main_window);
    expect_all_named(a->main_window);
    // The page number is a field, and the page view the document itself.
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(a->page_entry)), "Page number");
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(a->page_entry)), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
    GtkWidget *canvas = gui_tab_at(a, 0)->canvas;
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(canvas)), GTK_ACCESSIBLE_ROLE_DOCUMENT);
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(canvas)), "Pages of three.pdf");

    // The open menu keeps the button's own name, and its check rows say
    // whether they are checked.
    GtkWidget *menu = gui_find_menu_button(a->header, "Menu", NULL);
    ASSERT_NE(menu, nullptr);
    gtk_menu_button_popup(GTK_MENU_BUTTON(menu));
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu)));
    ASSERT_TRUE(gui_wait([&] { return gtk_widget_get_mapped(popover); }));
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(menu)), "Menu");
    expect_all_named(popover);
    GtkAccessible *continuous =
        gui_accessible_find(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX, "Continuous Mode");
    GtkAccessible *dual = gui_accessible_find(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX, "Dual");
    ASSERT_NE(continuous, nullptr);
    ASSERT_NE(dual, nullptr);
    ASSERT_TRUE(gui_tab_at(a, 0)->continuous);
    EXPECT_TRUE(gui_accessible_has_state(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_TRUE(gui_accessible_state_set(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_TRUE(gui_accessible_has_state(dual, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_FALSE(gui_accessible_state_set(dual, GTK_ACCESSIBLE_STATE_CHECKED));
    g_signal_emit_by_name(continuous, "clicked");
    EXPECT_FALSE(gui_tab_at(a, 0)->continuous);
    EXPECT_FALSE(gui_accessible_state_set(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    gtk_menu_button_popdown(GTK_MENU_BUTTON(menu));

    GtkWidget *file = gui_find_menu_button(a->header, NULL, "File");
    ASSERT_NE(file, nullptr);
    gtk_menu_button_popup(GTK_MENU_BUTTON(file));
    GtkWidget *file_popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(file)));
    ASSERT_TRUE(gui_wait([&] { return gtk_widget_get_mapped(file_popover); }));
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(file)), "File");
    gtk_menu_button_popdown(GTK_MENU_BUTTON(file));
  });
}

TEST_F(Accessibility, SettingsControlsAreNamedByTheirRows)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    settings_window_show(a);
    GtkWidget *window = NULL;
    ASSERT_TRUE(gui_wait([&] { return (window = gui_find_window("Settings")) != NULL; }));
    // Each page of the settings in turn: the others are hidden.
    GtkWidget *stack = gtk_widget_get_ancestor(gui_find_label(window, "Run JavaScript in forms"), GTK_TYPE_STACK);
    ASSERT_NE(stack, nullptr);
    std::vector<Named> found;
    for (const char *page : { "general", "appearance", "security" }) {
      gtk_stack_set_visible_child_full(GTK_STACK(stack), page, GTK_STACK_TRANSITION_TYPE_NONE);
      gui_drawn(window);
      expect_all_named(window);
      gui_accessible_walk(GTK_ACCESSIBLE(window), [&](GtkAccessible *a) {
        GtkAccessibleRole role = gtk_accessible_get_accessible_role(a);
        if (role == GTK_ACCESSIBLE_ROLE_SWITCH || role == GTK_ACCESSIBLE_ROLE_COMBO_BOX ||
            role == GTK_ACCESSIBLE_ROLE_SPIN_BUTTON || role == GTK_ACCESSIBLE_ROLE_BUTTON)
          found.push_back({ role, g_intern_string(gui_accessible_name(a).c_str()) });
      });
    }
    std::vector<Named> expected = {
                             { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Language" },
                             { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Zoom" },
                             { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Page layout" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Rewrite the file if saving fails" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Save memory on long documents" },
                             { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Theme" },
                             { GTK_ACCESSIBLE_ROLE_BUTTON, "Color" },
                             { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Corner radius (px)" },
                             { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Background" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Protected Mode" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Undercover" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Run JavaScript in forms" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Check digital signatures" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Follow links within the document" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Open other documents" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Open linked files" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Open other formats with the system's program" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Let links open a new window" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Open web and email addresses" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Ask before opening anything outside the document" },
                             { GTK_ACCESSIBLE_ROLE_SWITCH, "Remember opened documents" },
    };
    for (const Named &e : expected) {
      bool there = false;
      for (const Named &f : found)
        there = there || (f.role == e.role && g_strcmp0(f.name, e.name) == 0);
      EXPECT_TRUE(there) << e.name;
    }
  });
}

TEST_F(Accessibility, PasswordFieldsAreNamedByTheirLabels)
{
  std::string pdf = three_pages();
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([a] { return gui_tabs_loaded(a, 1); }, 20000));
    tool_mode_enter(a, TOOL_MODE_PROTECT);
    gui_drawn(a->main_window);
    expect_all_named(a->protect_bar);
    password_protect_dialog(a, FALSE);
    GtkWidget *window = NULL;
    ASSERT_TRUE(gui_wait([&] { return (window = gui_find_window("Set password")) != NULL; }));
    gui_drawn(window);
    expect_all_named(window);
    expect_named(window, { { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Document password:" },
                           { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Confirm password:" } });
    gtk_window_destroy(GTK_WINDOW(window));
  });
}

// The drawn grid's pages are items of a list named "Pages", each named by
// its position and saying whether it is selected, following the plan.
TEST_F(Accessibility, OrganizerPagesAreItemsOfAList)
{
  std::string pdf = three_pages();
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([a] { return gui_tabs_loaded(a, 1); }, 20000));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(organizer_is_active(tab));
    gui_drawn(a->main_window);
    GtkAccessible *grid = GTK_ACCESSIBLE(organizer_grid_area(tab));
    EXPECT_EQ(gtk_accessible_get_accessible_role(grid), GTK_ACCESSIBLE_ROLE_LIST);
    EXPECT_EQ(gui_accessible_name(grid), "Pages");
    expect_all_named(a->main_window);

    auto pages = [&](std::vector<std::string> *names, std::vector<bool> *selected) {
      names->clear();
      selected->clear();
      for (GtkAccessible *item : children(grid)) {
        if (gtk_accessible_get_accessible_role(item) != GTK_ACCESSIBLE_ROLE_LIST_ITEM)
          continue;
        GtkAccessible *parent = gtk_accessible_get_accessible_parent(item);
        EXPECT_EQ(parent, grid);
        g_clear_object(&parent);
        int x, y, w, h;
        EXPECT_TRUE(gtk_accessible_get_bounds(item, &x, &y, &w, &h));
        EXPECT_GT(w, 0);
        EXPECT_TRUE(gui_accessible_has_state(item, GTK_ACCESSIBLE_STATE_SELECTED));
        names->push_back(gui_accessible_name(item));
        selected->push_back(gui_accessible_state_set(item, GTK_ACCESSIBLE_STATE_SELECTED));
      }
    };
    std::vector<std::string> names;
    std::vector<bool> selected;
    pages(&names, &selected);
    EXPECT_EQ(names, (std::vector<std::string>{ "Page 1", "Page 2", "Page 3" }));
    EXPECT_EQ(selected, (std::vector<bool>{ false, false, false }));

    organizer_select_parity(tab, FALSE);
    pages(&names, &selected);
    EXPECT_EQ(selected, (std::vector<bool>{ false, true, false }));
    organizer_select_all(tab);
    pages(&names, &selected);
    EXPECT_EQ(selected, (std::vector<bool>{ true, true, true }));

    // Two pages go: two items stay, named by their new positions.
    organizer_select_none(tab);
    organizer_select_parity(tab, TRUE);
    organizer_delete(tab);
    pages(&names, &selected);
    EXPECT_EQ(names, (std::vector<std::string>{ "Page 1" }));
    organizer_undo(tab);
    pages(&names, &selected);
    EXPECT_EQ(names, (std::vector<std::string>{ "Page 1", "Page 2", "Page 3" }));
  });
}

// The dialogs' fields and drop-downs are named by the labels beside them,
// not by the value they show.
TEST_F(Accessibility, DialogControlsAreNamed)
{
  std::string pdf = three_pages();
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([a] { return gui_tabs_loaded(a, 1); }, 20000));
    DocTab *tab = gui_tab_at(a, 0);
    struct {
      const char *title;
      std::function<void()> open;
      std::vector<Named> named;
    } cases[] = {
      { "Optimize PDF", [&] { g_signal_emit_by_name(a->optimize_item, "clicked"); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Downsample and recompress images (lossy)" } } },
      { "Crop or add margin to 3 pages", [&] { organizer_crop_dialog(tab); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Action" }, { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Top (mm)" } } },
      { "Export 3 pages as images", [&] { organizer_export_images_dialog(tab); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Format" }, { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Resolution" } } },
    };
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    organizer_select_all(tab);
    for (const auto &c : cases) {
      c.open();
      GtkWidget *window = NULL;
      ASSERT_TRUE(gui_wait([&] { return (window = gui_find_window(c.title)) && gtk_widget_get_mapped(window); }))
          << c.title;
      gui_drawn(window);
      expect_all_named(window);
      expect_named(window, c.named);
      gtk_window_destroy(GTK_WINDOW(window));
    }
  });
}

}  // namespace
