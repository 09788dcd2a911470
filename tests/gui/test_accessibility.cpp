// What a screen reader finds in the window, read from the accessibility tree
// of the real window: every control has a name, the settings' controls are
// named by their rows, the password fields by their labels, the menu's check
// rows say whether they are checked, and the organizer's pages are items of
// a list, each with its number and whether it is selected.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "annot/watermark_dialog.h"
#include "app/dialogs/about_window.h"
#include "app/dialogs/properties_window.h"
#include "app/dialogs/settings_window.h"
#include "app/tabs/doc_tab.h"
#include "app/window/menus.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_access.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "organizer/crop_dialog.h"
#include "organizer/export_dialogs.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "protect/password_dialog.h"
#include "protect/password_prompt.h"
#include "sig_fixtures.h"
#include "view/page_layout.h"
#include "worker/sig_validation/sig_report.h"

namespace {

// Fixture for every test here: SetUp gives each test its own temporary directory for the PDFs it
// writes, and gtest runs TearDown after a test that failed as well, so the directory is always
// removed.
struct Accessibility : testing::Test {
  // Path of the per-test temporary directory. three_pages and the tests write their fixture PDFs
  // into it.
  std::string dir;
  void SetUp() override
  {
    // The directory must be set before the test body runs, because three_pages and
    // fixture_write_pdf take it as the place to write.
    dir = fixture_temp_dir();
    // Names and states are kept by GTK's test context, not without one.
    g_setenv("GTK_A11Y", "test", TRUE);
  }
  // Removes the directory and the PDFs written into it.
  void TearDown() override { fixture_remove_dir(dir); }

  // Writes a three-page PDF named three.pdf into dir and returns its path. Tests rely on that file
  // name: they expect the canvas, the tab chip, the close button and the password prompt's title
  // to read "three.pdf".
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
  // Counts the accessibles that must carry a name. A walk that finds none fails at the end, so an
  // empty or unshown tree cannot pass without checking anything.
  int controls = 0;
  // Only accessibles that gui_accessible_needs_name accepts are counted and checked. The others
  // are skipped before the count.
  gui_accessible_walk(GTK_ACCESSIBLE(root), [&](GtkAccessible *a) {
    if (!gui_accessible_needs_name(a))
      return;
    controls++;
    EXPECT_FALSE(gui_accessible_name(a).empty()) << gui_accessible_describe(a);
  });
  // At least one control must have been seen, even when every one seen had a name.
  EXPECT_GT(controls, 0);
}

// An expected role paired with an accessible name. The name is compared by its text: by g_strcmp0
// in the settings test, and by gui_accessible_find elsewhere.
struct Named {
  GtkAccessibleRole role;
  const char *name;
};

// For each case, some accessible under root must have both that role and that name. The failure
// message is the missing name. An empty list checks nothing, as in the About and Properties cases.
void expect_named(GtkWidget *root, const std::vector<Named> &cases)
{
  for (const Named &c : cases)
    EXPECT_NE(gui_accessible_find(GTK_ACCESSIBLE(root), c.role, c.name), nullptr) << c.name;
}

// Returns the direct accessible children of parent, in order. Each getter returns a new reference,
// which is released at once, so the pointers returned are borrowed and stay valid only while
// parent keeps its children.
std::vector<GtkAccessible *> children(GtkAccessible *parent)
{
  std::vector<GtkAccessible *> out;
  for (GtkAccessible *c = gtk_accessible_get_first_accessible_child(parent); c;) {
    out.push_back(c);
    // The next sibling is fetched before c is released, because c is the object the sibling is
    // asked of.
    GtkAccessible *next = gtk_accessible_get_next_accessible_sibling(c);
    g_object_unref(c);   // the parent keeps its children
    c = next;
  }
  return out;
}

// A value a user can select takes the focus, and is read with its caption.
void expect_values_labelled(GtkWidget *root)
{
  // Walks the widget tree depth first, not the accessible tree. Every selectable label must carry
  // a labelled-by relation, and every child, labels included, is searched in turn.
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    if (GTK_IS_LABEL(c) && gtk_label_get_selectable(GTK_LABEL(c))) {
      EXPECT_TRUE(gtk_test_accessible_has_relation(GTK_ACCESSIBLE(c), GTK_ACCESSIBLE_RELATION_LABELLED_BY))
          << gtk_label_get_text(GTK_LABEL(c));
    }
    expect_values_labelled(c);
  }
}

// Each row of each drop-down list, popped up, is read by its text.
void expect_drop_down_rows_named(GtkWidget *root)
{
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c)) {
    // Widgets that are not drop-downs are searched for drop-downs below them. A drop-down's own
    // children are not searched, apart from its popover.
    if (!GTK_IS_DROP_DOWN(c)) {
      expect_drop_down_rows_named(c);
      continue;
    }
    // Skips drop-downs that are not drawable, such as those on hidden settings pages. Their
    // popover would never map, and the wait below would fail.
    if (!gtk_widget_is_drawable(c))
      continue;
    // Emitting "activate" pops up the list. The popover is then found among the drop-down's child
    // widgets.
    g_signal_emit_by_name(c, "activate");
    GtkWidget *popover = NULL;
    for (GtkWidget *p = gtk_widget_get_first_child(c); p && !popover; p = gtk_widget_get_next_sibling(p))
      if (GTK_IS_POPOVER(p))
        popover = p;
    // An ASSERT in this void helper returns from the helper only. The failure is recorded, but the
    // remaining drop-downs go unchecked.
    ASSERT_NE(popover, nullptr);
    // Mapping happens in the main loop, so it is waited for rather than checked at once. The
    // popover is then drawn so that its rows exist in the accessible tree.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    ASSERT_TRUE(gui_drawn(popover));
    // Counts the list items in the popup, so an empty popup fails the check below instead of
    // passing.
    int rows = 0;
    gui_accessible_walk(GTK_ACCESSIBLE(popover), [&](GtkAccessible *a) {
      if (gtk_accessible_get_accessible_role(a) != GTK_ACCESSIBLE_ROLE_LIST_ITEM)
        return;
      rows++;
      EXPECT_FALSE(gui_accessible_name(a).empty()) << gui_accessible_describe(a);
    });
    EXPECT_GT(rows, 0);
    // Closes the popup again, so it does not cover the next drop-down's popup or the checks that
    // follow.
    gtk_popover_popdown(GTK_POPOVER(popover));
  }
}

TEST_F(Accessibility, MainWindowControlsAreNamed)
{
  std::string pdf = three_pages();
  // app_init fills the app before gui_run_app starts it with the listed files and runs the
  // callback inside it. The same pattern opens every test.
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    // Waits until one tab has loaded and the window is drawn, so that the accessible tree holds
    // the document's widgets before it is walked.
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    expect_all_named(a->window.main_window);
    // The page number is a field, and the page view the document itself.
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(a->status.page_entry)), "Page number");
    // Checks the role of the page field as well as its name, since a screen reader announces both.
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(a->status.page_entry)), GTK_ACCESSIBLE_ROLE_TEXT_BOX);
    GtkWidget *canvas = gui_tab_at(a, 0)->widgets.canvas;
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(canvas)), GTK_ACCESSIBLE_ROLE_DOCUMENT);
    // The canvas name is built from the file's name, so three.pdf gives "Pages of three.pdf".
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(canvas)), "Pages of three.pdf");
    // The panes of the page and of the outline, and the split that holds them.
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(gui_tab_at(a, 0)->widgets.scrolled_window)), "Pages");
    // The split has no field of its own. It is found as the GtkPaned that holds the outline panel.
    GtkWidget *split = gtk_widget_get_ancestor(a->outline.outline_panel, GTK_TYPE_PANED);
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(split)), "Outline and pages");
    // The outline's scrolled pane is found as the scrolled window above the outline's entry box.
    GtkWidget *outline_pane = gtk_widget_get_ancestor(a->outline.outline_entries_box, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(outline_pane, nullptr);
    // Hidden until the outline is shown.
    g_autofree char *outline_name =
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(outline_pane), GTK_ACCESSIBLE_PROPERTY_LABEL, "Outline");
    // gtk_test_accessible_check_property returns NULL when the property has the given value, and
    // otherwise a message, which g_autofree frees. NULL here means the pane is labelled "Outline"
    // even while it is hidden.
    EXPECT_EQ(outline_name, nullptr) << outline_name;
    // The search field has a name of its own, not only a placeholder.
    tool_mode_enter(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(a->search.search_entry)), GTK_ACCESSIBLE_ROLE_SEARCH_BOX);
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(a->search.search_entry)), "Search the document");
    tool_mode_leave(a, TOOL_MODE_SEARCH);

    // The open menu keeps the button's own name, and its check rows say
    // whether they are checked.
    GtkWidget *menu = gui_find_menu_button(a->window.header, "Menu", NULL);
    ASSERT_NE(menu, nullptr);
    // Popping up the menu maps its popover in the main loop, so the checks wait for it. The
    // button's name is read while it is open.
    gtk_menu_button_popup(GTK_MENU_BUTTON(menu));
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(menu)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(menu)), "Menu");
    expect_all_named(popover);
    // Check rows are found by the menu-item-checkbox role together with their text. A row that is
    // missing or has another role gives NULL.
    GtkAccessible *continuous =
        gui_accessible_find(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX, "Continuous Mode");
    GtkAccessible *dual = gui_accessible_find(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX, "Dual");
    ASSERT_NE(continuous, nullptr);
    ASSERT_NE(dual, nullptr);
    // The tab starts in continuous layout, so "Continuous Mode" must report checked and "Dual"
    // unchecked. has_state proves the CHECKED state is present at all, so a false from state_set
    // is a real "unchecked", not an absent state.
    ASSERT_TRUE(gui_tab_at(a, 0)->layout.continuous);
    EXPECT_TRUE(gui_accessible_has_state(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_TRUE(gui_accessible_state_set(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_TRUE(gui_accessible_has_state(dual, GTK_ACCESSIBLE_STATE_CHECKED));
    EXPECT_FALSE(gui_accessible_state_set(dual, GTK_ACCESSIBLE_STATE_CHECKED));
    // Emitting "clicked" on the row turns continuous layout off. Both the tab's flag and the row's
    // checked state are read straight after it, without waiting.
    g_signal_emit_by_name(continuous, "clicked");
    EXPECT_FALSE(gui_tab_at(a, 0)->layout.continuous);
    EXPECT_FALSE(gui_accessible_state_set(continuous, GTK_ACCESSIBLE_STATE_CHECKED));
    gtk_menu_button_popdown(GTK_MENU_BUTTON(menu));

    // The File button is found by its label (the third argument), not by a name. Its accessible
    // name must still come out as "File" while its popover is open.
    GtkWidget *file = gui_find_menu_button(a->window.header, NULL, "File");
    ASSERT_NE(file, nullptr);
    gtk_menu_button_popup(GTK_MENU_BUTTON(file));
    GtkWidget *file_popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(file)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(file_popover); }));
    EXPECT_EQ(gui_accessible_name(GTK_ACCESSIBLE(file)), "File");
    gtk_menu_button_popdown(GTK_MENU_BUTTON(file));
  });
}

TEST_F(Accessibility, SettingsControlsAreNamedByTheirRows)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    // settings_window_show opens the window, and the test waits for it to appear by its title.
    settings_window_show(a);
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Settings")) != NULL; }));
    // Each page of the settings in turn: the others are hidden.
    GtkWidget *stack = gtk_widget_get_ancestor(gui_find_label(window, "Run JavaScript in forms"), GTK_TYPE_STACK);
    ASSERT_NE(stack, nullptr);
    std::vector<Named> found;
    // Shows each page by its child name, without a transition, so the new page is laid out at
    // once. Controls on hidden pages are not in the walk, so found collects from all three pages
    // in turn.
    for (const char *page : { "general", "appearance", "security" }) {
      gtk_stack_set_visible_child_full(GTK_STACK(stack), page, GTK_STACK_TRANSITION_TYPE_NONE);
      ASSERT_TRUE(gui_drawn(window));
      expect_all_named(window);
      expect_drop_down_rows_named(window);
      gui_accessible_walk(GTK_ACCESSIBLE(window), [&](GtkAccessible *a) {
        GtkAccessibleRole role = gtk_accessible_get_accessible_role(a);
        if (role == GTK_ACCESSIBLE_ROLE_SWITCH || role == GTK_ACCESSIBLE_ROLE_COMBO_BOX ||
            role == GTK_ACCESSIBLE_ROLE_SPIN_BUTTON || role == GTK_ACCESSIBLE_ROLE_BUTTON)
          found.push_back({ role, g_intern_string(gui_accessible_name(a).c_str()) });
      });
    }
    // Order does not matter: each expected entry is searched for anywhere in found, and extra
    // controls found are allowed.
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
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    // Protect mode shows the protect bar, whose own controls are checked before the dialog opens.
    tool_mode_enter(a, TOOL_MODE_PROTECT);
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    expect_all_named(a->bars.protect_bar);
    // Opens the "Set password" dialog. Its two fields must take their names, colons included, from
    // the labels beside them.
    password_protect_dialog(a, FALSE);
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Set password")) != NULL; }));
    ASSERT_TRUE(gui_drawn(window));
    expect_all_named(window);
    expect_named(window, { { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Document password:" },
                           { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Confirm password:" } });
    // Destroying the dialog leaves no extra window behind when the app shuts down.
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
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(organizer_is_active(tab));
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    // The organizer's drawn grid must expose itself as a list named "Pages". Its pages are read as
    // its direct accessible children.
    GtkAccessible *grid = GTK_ACCESSIBLE(organizer_grid_area(tab));
    EXPECT_EQ(gtk_accessible_get_accessible_role(grid), GTK_ACCESSIBLE_ROLE_LIST);
    EXPECT_EQ(gui_accessible_name(grid), "Pages");
    expect_all_named(a->window.main_window);

    // Refills names and selected from the grid's list items, skipping children with other roles.
    // Each item must have the grid as its parent and a width above zero. It must also carry the
    // SELECTED state, so a false read from it means unselected rather than absent.
    auto pages = [&](std::vector<std::string> *names, std::vector<bool> *selected) {
      names->clear();
      selected->clear();
      for (GtkAccessible *item : children(grid)) {
        if (gtk_accessible_get_accessible_role(item) != GTK_ACCESSIBLE_ROLE_LIST_ITEM)
          continue;
        GtkAccessible *parent = gtk_accessible_get_accessible_parent(item);
        EXPECT_EQ(parent, grid);
        // gtk_accessible_get_accessible_parent returns a new reference, which g_clear_object
        // releases after the comparison.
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
    // A freshly opened organizer has no page selected.
    EXPECT_EQ(selected, (std::vector<bool>{ false, false, false }));

    // With FALSE, parity selects only the middle page of three, which gives {false, true, false}.
    // select_all then marks all three.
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
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    // The export's own resolution shows only when chosen.
    auto custom_resolution = [](GtkWidget *window) {
      GtkAccessible *resolution =
          gui_accessible_find(GTK_ACCESSIBLE(window), GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Resolution");
      ASSERT_NE(resolution, nullptr);
      gtk_drop_down_set_selected(GTK_DROP_DOWN(resolution), 4);
    };
    // One case per dialog: the title it is found by, how it is opened, extra role and name pairs
    // to find, and an optional step run once the window is mapped, before it is drawn and checked.
    struct {
      const char *title;
      std::function<void()> open;
      std::vector<Named> named;
      std::function<void(GtkWidget *)> then;
    } cases[] = {
      { "Optimize PDF", [&] { g_signal_emit_by_name(a->actions.optimize_item, "clicked"); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Downsample and recompress images (lossy)" } } , {} },
      { "Crop or add margin to 3 pages", [&] { organizer_crop_dialog(tab); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Action" }, { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Top (mm)" } } , {} },
      { "Export 3 pages as images", [&] { organizer_export_images_dialog(tab); },
        { { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Format" },
          { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Resolution" },
          { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Resolution" } },
        custom_resolution },
      // Drop-downs by their labels, not by the value they show ("Helvetica").
      { "Watermark", [&] { watermark_dialog(a, tab); },
        { { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Text" },
          { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Font" },
          { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Size (pt)" },
          { GTK_ACCESSIBLE_ROLE_BUTTON, "Color" },
          { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Opacity (%)" },
          { GTK_ACCESSIBLE_ROLE_SPIN_BUTTON, "Rotation (°)" },
          { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Density" },
          { GTK_ACCESSIBLE_ROLE_COMBO_BOX, "Pages" },
          { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Range" } } , {} },
      { "Password required - three.pdf",
        [&] { password_prompt_with_callback(a, pdf.c_str(), TRUE, [](App *, const char *, gpointer) {}, NULL); },
        { { GTK_ACCESSIBLE_ROLE_TEXT_BOX, "Password" } } , {} },
      { "About Larkspindle", [&] { about_dialog_show(a); }, {}, {} },
      { "Properties",
        [&] {
          // Two label and value pairs for the window. The casts drop const to fit the function's
          // char ** parameters, and 2 is the pair count.
          const char *labels[] = { "Producer", "Version" }, *values[] = { "TeX", "1.7" };
          properties_window_show(a, tab, (char **)labels, (char **)values, 2);
        },
        {}, {} },
    };
    // Organize mode with all three pages selected gives the crop and export dialogs their "3
    // pages" titles, which the cases look them up by.
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    organizer_select_all(tab);
    for (const auto &c : cases) {
      c.open();
      GtkWidget *window = NULL;
      // A window is accepted only when it exists and is mapped. The case's title is printed if the
      // wait gives up.
      ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window(c.title)) && gtk_widget_get_mapped(window); }))
          << c.title;
      if (c.then)
        c.then(window);
      ASSERT_TRUE(gui_drawn(window));
      expect_all_named(window);
      expect_named(window, c.named);
      expect_values_labelled(window);
      expect_drop_down_rows_named(window);
      // Each dialog is destroyed before the next opens, so no earlier window stays open while the
      // next title is searched for.
      gtk_window_destroy(GTK_WINDOW(window));
    }
  });
}

// The accessible ancestor of `a` with this role, or NULL.
GtkAccessible *ancestor_with_role(GtkAccessible *a, GtkAccessibleRole role)
{
  // Climbs parent by parent. Each getter returns a new reference, and the previous one is released
  // at each step. When the root is passed without a match, p becomes NULL.
  GtkAccessible *p = gtk_accessible_get_accessible_parent(a);
  while (p && gtk_accessible_get_accessible_role(p) != role) {
    GtkAccessible *up = gtk_accessible_get_accessible_parent(p);
    g_object_unref(p);
    p = up;
  }
  if (p)
    g_object_unref(p);   // its own parent keeps it
  // The returned pointer is borrowed, and it is only valid while the tree holds it. Callers here
  // only compare it with nullptr.
  return p;
}

// Collects, in walk order, every accessible under root with this role. No references are taken, so
// the pointers are borrowed.
std::vector<GtkAccessible *> with_role(GtkWidget *root, GtkAccessibleRole role)
{
  std::vector<GtkAccessible *> found;
  gui_accessible_walk(GTK_ACCESSIBLE(root), [&](GtkAccessible *a) {
    if (gtk_accessible_get_accessible_role(a) == role)
      found.push_back(a);
  });
  return found;
}

// Each signature is a row of the list that the keyboard reaches, named by
// its signer, with its verdict's image named and a "Show on page" button
// that says which signature it shows.
TEST_F(Accessibility, SignatureEntriesAreNamedRows)
{
  TestPki pki;
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "signed.pdf", spec);
  // First signature: the trusted signer with its intermediate certificate as chain, in the default
  // field and on the default page.
  SignSpec first;
  first.pki = &pki;
  first.signer = pki.signer;
  first.chain = { pki.inter };
  sign_pdf(path, first);
  // Second signature: a copy of the first with the untrusted signer, no chain, its own field, and
  // page index 1. It is shown as "page 2" below. It is added to the same file after the first.
  SignSpec second = first;
  second.signer = pki.untrusted_signer;
  second.chain = {};
  second.field = "Signature2";
  second.page = 1;
  sign_pdf(path, second);

  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    // Waits for both signature reports as well as the tab, so the list in the popover has both
    // rows.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1) && gui_tab_at(a, 0)->signatures.sig_report_count == 2; }));
    tool_mode_enter(a, TOOL_MODE_PROTECT);
    GtkWidget *button = NULL;
    // Takes the first menu button in the protect bar that has a popover. The walked accessibles
    // are widgets, so the type check and cast apply to them.
    gui_accessible_walk(GTK_ACCESSIBLE(a->bars.protect_bar), [&](GtkAccessible *acc) {
      if (!button && GTK_IS_MENU_BUTTON(acc) && gtk_menu_button_get_popover(GTK_MENU_BUTTON(acc)))
        button = GTK_WIDGET(acc);
    });
    ASSERT_NE(button, nullptr);
    gtk_menu_button_popup(GTK_MENU_BUTTON(button));
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    expect_all_named(popover);

    std::vector<GtkAccessible *> rows = with_role(popover, GTK_ACCESSIBLE_ROLE_LIST_ITEM);
    // Row i is matched to sig_reports[i], so the list must show the rows in the order the reports
    // have.
    ASSERT_EQ(rows.size(), 2u);
    std::vector<std::string> shows;
    for (size_t i = 0; i < rows.size(); i++) {
      const SignatureReport &r = gui_tab_at(a, 0)->signatures.sig_reports[i];
      SCOPED_TRACE(r.signer_cn);
      // Each row must sit inside a list, so a screen reader announces it as an item of that list.
      EXPECT_NE(ancestor_with_role(rows[i], GTK_ACCESSIBLE_ROLE_LIST), nullptr);
      EXPECT_EQ(gui_accessible_name(rows[i]), r.signer_cn);
      // Rows must take the keyboard focus.
      EXPECT_TRUE(gtk_widget_get_focusable(GTK_WIDGET(rows[i])));
      std::vector<GtkAccessible *> images = with_role(GTK_WIDGET(rows[i]), GTK_ACCESSIBLE_ROLE_IMG);
      ASSERT_EQ(images.size(), 1u);
      EXPECT_FALSE(gui_accessible_name(images[0]).empty());
      std::vector<GtkAccessible *> buttons = with_role(GTK_WIDGET(rows[i]), GTK_ACCESSIBLE_ROLE_BUTTON);
      ASSERT_EQ(buttons.size(), 1u);
      shows.push_back(gui_accessible_name(buttons[0]));
    }
    EXPECT_EQ(gui_accessible_name(with_role(GTK_WIDGET(rows[0]), GTK_ACCESSIBLE_ROLE_IMG)[0]),
              "Signed, not trusted");
    // The second signer's name is read from its report rather than written out. The shown page
    // number is the page index plus one.
    std::string second_cn = gui_tab_at(a, 0)->signatures.sig_reports[1].signer_cn;
    EXPECT_EQ(shows, (std::vector<std::string>{ "Show the signature of Alice Signer on page 1",
                                                "Show the signature of " + second_cn + " on page 2" }));
    gtk_menu_button_popdown(GTK_MENU_BUTTON(button));
  });
}

// The same fixture under another name, for the tests that send real input and skip when the X test
// extension cannot be used.
struct AccessibilityOnDisplay : Accessibility {};

// A key press followed by its release. Each call returns once GTK has handled that event.
void tap(guint key)
{
  gui_key(key, true);
  gui_key(key, false);
}

// A click in the middle of the widget.
void click(GtkWidget *widget)
{
  // Moves the pointer to the centre of the widget in its own coordinates, then presses and
  // releases the first button there.
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

// The tab chips are tabs of a tab list, the shown one selected, each with a
// close button naming its file; the outline is a tree whose items say
// whether they are open, opened and closed from the keyboard; the line
// width menu says which width is the current one.
TEST_F(AccessibilityOnDisplay, TabsOutlineAndWidthsSayTheirState)
{
  FixturePdf spec;
  spec.page_count = 3;
  // Chapter 1 has two sections under it, and Chapter 2 has none. The outline's expand states below
  // depend on that difference.
  FixtureOutline chapter1{ "Chapter 1", "#page=1", {}, false };
  chapter1.children = { { "Section 1.1", "#page=2", {}, false }, { "Section 1.2", "#page=3", {}, false } };
  spec.outline = { chapter1, { "Chapter 2", "#page=3", {}, false } };
  std::string a_pdf = fixture_write_pdf(dir, "a.pdf", spec);
  std::string b_pdf = three_pages();
  static App app;
  app_init(&app);
  gui_run_app(&app, { a_pdf.c_str(), b_pdf.c_str() }, [&](App *a) {
    // GTEST_SKIP inside the callback returns from the callback, ending the test as skipped.
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    ASSERT_TRUE(gui_drawn(a->window.main_window));

    // Lists every tab in walk order with its name and whether it is selected. Each tab must sit in
    // a tab list and carry the SELECTED state.
    auto tabs = [&] {
      std::vector<std::pair<std::string, bool>> out;
      for (GtkAccessible *t : with_role(a->window.main_window, GTK_ACCESSIBLE_ROLE_TAB)) {
        EXPECT_NE(ancestor_with_role(t, GTK_ACCESSIBLE_ROLE_TAB_LIST), nullptr);
        EXPECT_TRUE(gui_accessible_has_state(t, GTK_ACCESSIBLE_STATE_SELECTED));
        out.push_back({ gui_accessible_name(t), gui_accessible_state_set(t, GTK_ACCESSIBLE_STATE_SELECTED) });
      }
      return out;
    };
    using Tabs = std::vector<std::pair<std::string, bool>>;
    // The last file opened, three.pdf, is the tab shown at the start.
    EXPECT_EQ(tabs(), (Tabs{ { "a.pdf", false }, { "three.pdf", true } }));
    expect_named(a->window.main_window,
                 { { GTK_ACCESSIBLE_ROLE_BUTTON, "Close a.pdf" }, { GTK_ACCESSIBLE_ROLE_BUTTON, "Close three.pdf" } });
    // A click on the first chip selects it.
    click(gui_tab_at(a, 0)->widgets.chip);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)) == 0; }));
    EXPECT_EQ(tabs(), (Tabs{ { "a.pdf", true }, { "three.pdf", false } }));

    // The outline: a tree named by its heading, its items with their level
    // and, when they have entries under them, whether those are shown.
    click(a->outline.outline_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(a->outline.outline_panel); }));
    GtkAccessible *tree = gui_accessible_find(GTK_ACCESSIBLE(a->outline.outline_panel), GTK_ACCESSIBLE_ROLE_TREE, "Outline");
    ASSERT_NE(tree, nullptr);
    expect_all_named(a->outline.outline_panel);
    auto item = [&](const char *title) {
      return gui_accessible_find(tree, GTK_ACCESSIBLE_ROLE_TREE_ITEM, title);
    };
    GtkAccessible *chapter = item("Chapter 1");
    ASSERT_NE(chapter, nullptr);
    ASSERT_NE(item("Chapter 2"), nullptr);
    // Chapter 1 has entries under it, so it carries EXPANDED, and the value starts false. Chapter
    // 2 has no entries, so it has no EXPANDED state at all. Sections are not in the tree while
    // their chapter is closed.
    EXPECT_TRUE(gui_accessible_has_state(chapter, GTK_ACCESSIBLE_STATE_EXPANDED));
    EXPECT_FALSE(gui_accessible_state_set(chapter, GTK_ACCESSIBLE_STATE_EXPANDED));
    EXPECT_FALSE(gui_accessible_has_state(item("Chapter 2"), GTK_ACCESSIBLE_STATE_EXPANDED));
    EXPECT_EQ(item("Section 1.1"), nullptr);
    // Right opens the entry under the focus, Left closes it again.
    gui_window_focus(a->window.main_window);
    gtk_widget_grab_focus(GTK_WIDGET(chapter));
    ASSERT_TRUE(gtk_widget_has_focus(GTK_WIDGET(chapter)));
    tap(GDK_KEY_Right);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_accessible_state_set(chapter, GTK_ACCESSIBLE_STATE_EXPANDED); }));
    GtkAccessible *section = item("Section 1.1");
    ASSERT_NE(section, nullptr);
    EXPECT_NE(item("Section 1.2"), nullptr);
    // The section must report level 2. The returned message is NULL on a match and is freed either
    // way.
    char *wrong = gtk_test_accessible_check_property(section, GTK_ACCESSIBLE_PROPERTY_LEVEL, 2);
    EXPECT_EQ(wrong, nullptr) << wrong;
    g_free(wrong);
    tap(GDK_KEY_Left);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gui_accessible_state_set(chapter, GTK_ACCESSIBLE_STATE_EXPANDED); }));
    EXPECT_EQ(item("Section 1.1"), nullptr);
    // The page shown is still index 0, so the arrow keys opened and closed the entry without
    // moving to a page.
    EXPECT_EQ(gui_tab_at(a, 0)->layout.shown_page, 0);   // the keys opened and closed, nothing more

    // The width menu: one radio item per width, the current one checked.
    tool_mode_enter(a, TOOL_MODE_ANNOTATE);
    GtkWidget *width_menu = gui_find_menu_button(a->bars.annot_bar, "Line Width", NULL);
    ASSERT_NE(width_menu, nullptr);
    // The bar has slid into place, and its menu opens where it stays.
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->bar_anim.tool_bar_ease.value == a->bar_anim.tool_bar_ease.target && a->bar_anim.bar_tick_id == 0; }));
    gtk_menu_button_popup(GTK_MENU_BUTTON(width_menu));
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(width_menu)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    // Names of the radio items that are checked. Each item must carry the CHECKED state, so
    // unchecked ones read false rather than absent.
    auto checked = [&] {
      std::vector<std::string> names;
      for (GtkAccessible *w : with_role(popover, GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO)) {
        EXPECT_TRUE(gui_accessible_has_state(w, GTK_ACCESSIBLE_STATE_CHECKED)) << gui_accessible_name(w);
        if (gui_accessible_state_set(w, GTK_ACCESSIBLE_STATE_CHECKED))
          names.push_back(gui_accessible_name(w));
      }
      return names;
    };
    // Five widths, with 1 pt as the current one when annotation starts.
    EXPECT_EQ(with_role(popover, GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO).size(), 5u);
    EXPECT_EQ(checked(), std::vector<std::string>{ "1 pt" });
    GtkAccessible *four = gui_accessible_find(GTK_ACCESSIBLE(popover), GTK_ACCESSIBLE_ROLE_MENU_ITEM_RADIO, "4 pt");
    ASSERT_NE(four, nullptr);
    // A real click on "4 pt" closes the menu. Reopening it shows whether the choice moved the
    // check to 4 pt.
    click(GTK_WIDGET(four));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_mapped(popover); }));
    gtk_menu_button_popup(GTK_MENU_BUTTON(width_menu));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    EXPECT_EQ(checked(), std::vector<std::string>{ "4 pt" });
    gtk_menu_button_popdown(GTK_MENU_BUTTON(width_menu));
    // The closed button must also describe the current width, "4 pt". A NULL message means it
    // does.
    char *described = gtk_test_accessible_check_property(GTK_ACCESSIBLE(width_menu),
                                                         GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "4 pt");
    EXPECT_EQ(described, nullptr) << described;
    g_free(described);
  });
}

// Wherever the keyboard was in a bar, closing the bar gives it back to the
// page: Page Down then turns the page. So does a click on the page.
TEST_F(AccessibilityOnDisplay, FocusReturnsToThePageWhenABarCloses)
{
  FixturePdf spec;
  spec.page_count = 8;
  std::string pdf = fixture_write_pdf(dir, "eight.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    // Single-page layout, so each Page Down advances shown_page by exactly one.
    tab_set_continuous(tab, FALSE);
    // Wide enough for every bar's close button to show.
    gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), 1400, 900);
    // The default size takes effect in the main loop, so the test waits until the window's width
    // is really 1400.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_width(a->window.main_window) == 1400; }));
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    gui_window_focus(a->window.main_window);
    GtkWidget *window = a->window.main_window;
    auto focus = [window] { return gtk_root_get_focus(GTK_ROOT(window)); };
    // Records the shown page, taps Page Down, and waits for the next page. With eight pages and
    // five turns starting at page index 0 (four bars, then the click), the last turn reaches index
    // 5, short of the last page.
    auto page_down_turns_the_page = [&] {
      int page = tab->layout.shown_page;
      tap(GDK_KEY_Page_Down);
      return WAIT_UNTIL([&] { return tab->layout.shown_page == page + 1; });
    };

    // Each bar's close button is found by its tooltip text. The search bar has none here and is
    // closed with Escape.
    struct {
      ToolMode mode;
      const char *close;   // the bar's close button, or NULL: Escape
    } bars[] = {
      { TOOL_MODE_SEARCH, NULL },
      { TOOL_MODE_ANNOTATE, "Close the annotation bar (Ctrl+Shift+A)" },
      { TOOL_MODE_PROTECT, "Close the Protect bar" },
      { TOOL_MODE_ORGANIZE, "Close the Organize bar" },
    };
    for (const auto &bar : bars) {
      SCOPED_TRACE(tool_mode_debug_name(bar.mode));
      tool_mode_enter(a, bar.mode);
      ASSERT_EQ(tab->tool_mode, bar.mode);
      if (bar.close) {
        GtkWidget *close = NULL;
        // Searches the tool bar box for the first button whose tooltip matches this bar's close
        // text.
        gui_accessible_walk(GTK_ACCESSIBLE(a->status.tool_bar_box), [&](GtkAccessible *acc) {
          if (!close && GTK_IS_BUTTON(acc) && g_strcmp0(gtk_widget_get_tooltip_text(GTK_WIDGET(acc)), bar.close) == 0)
            close = GTK_WIDGET(acc);
        });
        ASSERT_NE(close, nullptr);
        // Once the bar has slid into place.
        ASSERT_TRUE(WAIT_UNTIL([&] {
          return gtk_widget_get_width(close) > 0 && a->bar_anim.tool_bar_ease.value >= 1.0 && a->bar_anim.bar_tick_id == 0;
        }));
        // The keyboard focus is put on the close button, so closing must move it away from the
        // bar.
        gtk_widget_grab_focus(close);   // as a Tab from the page would leave it
        click(close);
      } else {
        // The search bar puts the focus in its entry. Escape is pressed only once the focus is
        // there.
        ASSERT_TRUE(WAIT_UNTIL([&] { return focus() && gtk_widget_is_ancestor(focus(), a->search.search_entry); }));
        tap(GDK_KEY_Escape);
      }
      // After the bar closes, the focus must come back to the canvas. The message names whatever
      // holds the focus instead.
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->tool_mode == TOOL_MODE_NONE; }));
      ASSERT_TRUE(WAIT_UNTIL([&] { return focus() == tab->widgets.canvas; }))
          << (focus() ? gui_accessible_describe(GTK_ACCESSIBLE(focus())) : "no focus");
      EXPECT_TRUE(page_down_turns_the_page());
    }

    // Focus elsewhere (the page number), then a click on the page.
    gtk_widget_grab_focus(a->status.page_entry);
    // The page number field holds the focus, so the click is what must move it to the canvas.
    ASSERT_NE(focus(), tab->widgets.canvas);
    // On the page, in the upper part of the document area.
    GtkWidget *view = a->status.document_overlay;
    // Half the width and a third of the height of the document area, a point on the page rather
    // than in its lower margin.
    gui_pointer_move(view, gtk_widget_get_width(view) / 2.0, gtk_widget_get_height(view) / 3.0);
    gui_button(1, true);
    gui_button(1, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return focus() == tab->widgets.canvas; }));
    EXPECT_TRUE(page_down_turns_the_page());
  });
}

}  // namespace
