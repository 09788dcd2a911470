// Tool modes, the header's menus and tool buttons, the compiled-in icons and
// the popover-row helpers, in a real window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glib/gstdio.h>

#include "app/dialogs/search_bar.h"
#include "app/start/open_files.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/icons.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"

namespace {

// Each test gets its own fresh directory from fixture_temp_dir for the files it writes, and
// TearDown removes that directory again, so no test sees another's files.
struct ToolModesGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// Reads the pressed state of a tool toggle, which is how the tests check that the header's buttons
// mirror the current tab's mode.
bool toggle_on(GtkWidget *toggle)
{
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle));
}

// Makes the tab at `index` current by switching the notebook page; the assertions right after each
// call expect the toggles and bars to have followed the switch already, without waiting.
void select_tab(App *app, int index)
{
  gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), index);
}

// The mode table is per tab: each DocTab keeps its own tool_mode, and what the header shows
// (toggle sensitivity, pressed state, visible bar) is recomputed from the tab that is current.
TEST_F(ToolModesGui, ModeTableFollowsTheCurrentTab)
{
  std::string comic = fixture_write_cbz(dir, "comic.cbz", 2);
  FixturePdf spec;
  spec.page_lines = { { "some words" } };
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    // The four header toggles, listed only so the no-tab check below can loop over them; this
    // order is not the order they sit in the box.
    GtkWidget *toggles[] = { a->bars.search_toggle, a->bars.annot_toggle, a->bars.protect_toggle, a->bars.organizer_toggle };
    // Without a tab nothing can be entered.
    for (int mode = -1; mode <= 5; mode++)
      EXPECT_FALSE(tool_mode_can_enter(a, mode)) << mode;
    // With no tab open, entering and then toggling Search are both no-ops, so the mode stays NONE
    // and neither the search bar nor the bar area appears.
    tool_mode_enter(a, TOOL_MODE_SEARCH);
    tool_mode_toggle(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(tool_mode_current(a), TOOL_MODE_NONE);
    EXPECT_FALSE(gtk_widget_get_visible(a->search.search_bar));
    EXPECT_FALSE(gtk_widget_get_visible(a->status.tool_bar_box));
    for (GtkWidget *t : toggles)
      EXPECT_FALSE(gtk_widget_get_sensitive(t));
    EXPECT_FALSE(gtk_widget_get_sensitive(a->actions.tool_buttons));
    // The debug names are fixed strings; a value outside the known modes, such as 9, falls back to
    // the same name as TOOL_MODE_NONE.
    EXPECT_STREQ(tool_mode_debug_name(TOOL_MODE_SEARCH), "Cerca");
    EXPECT_STREQ(tool_mode_debug_name(TOOL_MODE_ORGANIZE), "Organizza");
    EXPECT_STREQ(tool_mode_debug_name(TOOL_MODE_NONE), "nessuna");
    EXPECT_STREQ(tool_mode_debug_name(9), "nessuna");

    // The box holds the four toggles in their order; a PDF lets every tool in.
    GtkWidget *first = gtk_widget_get_first_child(a->actions.tool_buttons);
    // The box starts with the Protect toggle, not Search, and ends with the Organize toggle; the
    // "linked" class makes GTK draw the four as one joined group.
    EXPECT_EQ(first, a->bars.protect_toggle);
    EXPECT_EQ(gtk_widget_get_last_child(a->actions.tool_buttons), a->bars.organizer_toggle);
    EXPECT_TRUE(gtk_widget_has_css_class(a->actions.tool_buttons, "linked"));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(a->bars.search_toggle), "Search the document (Ctrl+F)");
    // The comic lands in tab 0 and the PDF in tab 1; the rest of the test relies on these two
    // indices.
    const char *paths[] = { comic.c_str(), pdf.c_str() };
    open_paths(a, paths, 2);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    DocTab *book = gui_tab_at(a, 0), *doc = gui_tab_at(a, 1);
    select_tab(a, 1);
    EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.tool_buttons));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->bars.search_toggle));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->bars.annot_toggle));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->bars.protect_toggle));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->bars.organizer_toggle));

    // From NONE a toggle enters the mode: the tab records it, its bar and the surrounding
    // tool_bar_box show, and only the matching toggle is pressed.
    tool_mode_toggle(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_SEARCH);
    EXPECT_TRUE(gtk_widget_get_visible(a->search.search_bar));
    EXPECT_TRUE(gtk_widget_get_visible(a->status.tool_bar_box));
    EXPECT_TRUE(toggle_on(a->bars.search_toggle));
    EXPECT_FALSE(toggle_on(a->bars.annot_toggle));
    // Organizing holds the tab: no other mode until it is left.
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_ORGANIZE);
    EXPECT_TRUE(gtk_widget_get_visible(a->bars.organizer_bar));
    tool_mode_enter(a, TOOL_MODE_PROTECT);   // refused: the mode stays
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_ORGANIZE);
    // Leaving Organize goes back to NONE, not to the Search mode the tab was in before it.
    tool_mode_leave(a, TOOL_MODE_ORGANIZE);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_NONE);
    tool_mode_toggle(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_SEARCH);
    // Another mode takes over at once: the search is left, the Protect bar shows.
    tool_mode_toggle(a, TOOL_MODE_PROTECT);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_PROTECT);
    EXPECT_TRUE(gtk_widget_get_visible(a->bars.protect_bar));
    EXPECT_FALSE(gtk_widget_get_visible(a->search.search_bar));
    EXPECT_TRUE(toggle_on(a->bars.protect_toggle));
    EXPECT_FALSE(toggle_on(a->bars.search_toggle));
    tool_mode_toggle(a, TOOL_MODE_SEARCH);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_SEARCH);

    // While a tab organizes, it can only leave that mode.
    doc->tool_mode = TOOL_MODE_ORGANIZE;
    EXPECT_FALSE(tool_mode_can_enter(a, TOOL_MODE_SEARCH));
    doc->tool_mode = TOOL_MODE_SEARCH;
    EXPECT_TRUE(tool_mode_can_enter(a, TOOL_MODE_SEARCH));

    // A comic cannot be searched; its tab has no mode and the bar area slides out.
    select_tab(a, 0);
    EXPECT_EQ(book->tool_mode, TOOL_MODE_NONE);
    EXPECT_FALSE(gtk_widget_get_sensitive(a->bars.search_toggle));
    EXPECT_FALSE(gtk_widget_get_sensitive(a->bars.annot_toggle));
    EXPECT_FALSE(toggle_on(a->bars.search_toggle));
    EXPECT_FALSE(gtk_widget_get_sensitive(a->search.search_entry));
    // search_open on a comic is refused and its mode stays NONE; the PDF tab behind it keeps its
    // own SEARCH mode untouched.
    search_open(a);
    EXPECT_EQ(book->tool_mode, TOOL_MODE_NONE);
    // The bar area is animated out, so its visibility only drops after some frames; that is why
    // this check waits and the checks above it do not.
    ASSERT_TRUE(WAIT_UNTIL([a] { return !gtk_widget_get_visible(a->status.tool_bar_box); }));
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_SEARCH);
    // Bringing the PDF back restores its remembered search mode, so the bar area, search bar and
    // toggle come back at once.
    select_tab(a, 1);
    EXPECT_TRUE(gtk_widget_get_visible(a->status.tool_bar_box));
    EXPECT_TRUE(gtk_widget_get_visible(a->search.search_bar));
    EXPECT_TRUE(toggle_on(a->bars.search_toggle));

    // A mode its tab can no longer enter is left at the next refresh.
    gtk_editable_set_text(GTK_EDITABLE(a->search.search_entry), "words");
    g_signal_emit_by_name(a->search.search_entry, "activate");
    // Activating the entry runs a search, which stores its text in the tab; the refresh below is
    // expected to clear it.
    ASSERT_NE(doc->search.search_text, nullptr);
    // Marking the tab unloaded makes Search no longer enterable, so the next refresh must drop the
    // mode and the search text; the flag is set back to 1 afterwards so the later steps work on a
    // loaded tab.
    doc->doc.loaded = 0;
    tool_mode_request_refresh(a);
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_NONE);
    EXPECT_EQ(doc->search.search_text, nullptr);
    doc->doc.loaded = 1;

    // Toggling the search tool button enters and leaves.
    g_signal_emit_by_name(a->bars.search_toggle, "clicked");
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_SEARCH);
    g_signal_emit_by_name(a->bars.search_toggle, "clicked");
    EXPECT_EQ(doc->tool_mode, TOOL_MODE_NONE);
    EXPECT_FALSE(toggle_on(a->bars.search_toggle));

    // Closing the last tabs leaves every toggle insensitive.
    tool_mode_toggle(a, TOOL_MODE_SEARCH);
    // The PDF is closed while it is still in search mode, and the comic after it, so that no tab
    // is left and no mode remains to be shown.
    tab_close_now(a, doc);
    tab_close_now(a, book);
    EXPECT_FALSE(gtk_widget_get_sensitive(a->bars.search_toggle));
    EXPECT_FALSE(toggle_on(a->bars.search_toggle));
    ASSERT_TRUE(WAIT_UNTIL([a] { return !gtk_widget_get_visible(a->status.tool_bar_box); }));
  });
}

// Pops up a menu button's popover and waits until it is mapped; the wait uses EXPECT, not ASSERT,
// so the caller still gets the popover back and goes on even if it never maps.
GtkWidget *open_menu(GtkWidget *button)
{
  GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)));
  gtk_menu_button_popup(GTK_MENU_BUTTON(button));
  EXPECT_TRUE(WAIT_UNTIL([popover] { return gtk_widget_get_mapped(popover); }));
  return popover;
}

// A fatal assertion inside a void helper only returns from this helper, so a missing button is
// reported but the calling test keeps running.
void click(GtkWidget *root, const char *label)
{
  GtkWidget *button = gui_find_button(root, label);
  ASSERT_NE(button, nullptr) << label;
  g_signal_emit_by_name(button, "clicked");
}

// Sends Escape straight to the popover's capture-phase key controllers instead of through real
// input; both the controller list and each item are returned with a reference, hence the unrefs.
// If several controllers match, the result is what the last one returned.
gboolean press_escape(GtkWidget *popover)
{
  GListModel *controllers = gtk_widget_observe_controllers(popover);
  gboolean handled = FALSE;
  for (guint i = 0; i < g_list_model_get_n_items(controllers); i++) {
    GObject *c = (GObject *)g_list_model_get_item(controllers, i);
    if (GTK_IS_EVENT_CONTROLLER_KEY(c) &&
        gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(c)) == GTK_PHASE_CAPTURE)
      g_signal_emit_by_name(c, "key-pressed", GDK_KEY_Escape, 0, (GdkModifierType)0, &handled);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return handled;
}

// The File menu's Recent page and the main menu's check and rotate rows, first with no tab open,
// then with tabs whose state they must show.
TEST_F(ToolModesGui, FileMenuAndMainMenu)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string odd = fixture_write_pdf(dir, "x&<b>y.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    // Both menu buttons are looked up under the header bar, one by "Menu" and one by "File".
    GtkWidget *file = gui_find_menu_button(a->window.header, NULL, "File");
    GtkWidget *main = gui_find_menu_button(a->window.header, "Menu", NULL);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(main, nullptr);
    // With no tab open, none of the rows that act on a tab can be used.
    for (GtkWidget *row : { a->actions.close_tab_item, a->actions.continuous_item, a->actions.dual_item, a->actions.rotate_left_item,
                            a->actions.rotate_right_item })
      EXPECT_FALSE(gtk_widget_get_sensitive(row));

    // "Recent" turns to its own page; Escape there goes back, then closes.
    GtkWidget *popover = open_menu(file);
    // The File popover holds a GtkStack whose pages are named "main" and "recent"; clicking
    // "Recent" switches the visible page inside the same popover.
    GtkStack *stack = GTK_STACK(gtk_popover_get_child(GTK_POPOVER(popover)));
    EXPECT_NE(gui_find_button(popover, "Open... (Ctrl+O)"), nullptr);
    click(popover, "Recent");
    EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "recent");
    EXPECT_TRUE(gtk_widget_get_visible(popover));
    // With an empty history the Recent page shows one insensitive placeholder row in place of
    // files.
    GtkWidget *none = gui_find_button(gtk_stack_get_child_by_name(stack, "recent"), "No Recent Files");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(none));
    // The first Escape is handled by going back to "main"; the second is not handled, so the
    // popover's own Escape handling closes it.
    EXPECT_TRUE(press_escape(popover));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "main");
    EXPECT_FALSE(press_escape(popover));   // left to the popover, which closes
    // Closing the popover while it shows "recent" resets it to "main", so the next time it opens
    // it starts on the main page.
    click(popover, "Recent");
    gtk_popover_popdown(GTK_POPOVER(popover));
    EXPECT_STREQ(gtk_stack_get_visible_child_name(stack), "main");

    // The second name holds "&" and "<" to check that the Recent rows show file names as plain
    // text and not as Pango markup.
    const char *paths[] = { pdf.c_str(), odd.c_str() };
    open_paths(a, paths, 2);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.close_tab_item));
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)), 1);

    // File names are shown as they are, the full path as the tooltip.
    popover = open_menu(file);
    click(popover, "Recent");
    GtkWidget *recent = gtk_stack_get_child_by_name(stack, "recent");
    GtkWidget *row = gui_find_button(recent, "x&<b>y.pdf");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(row), odd.c_str());
    EXPECT_EQ(gui_find_button(recent, "No Recent Files"), nullptr);
    click(recent, "doc.pdf");   // already open: its tab comes forward
    EXPECT_FALSE(gtk_widget_get_visible(popover));
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)), 0);
    EXPECT_EQ(a->tabs->len, 2u);

    // Close Tab, then the recent row opens the file again.
    popover = open_menu(file);
    click(popover, "Close Tab (Ctrl+W)");
    ASSERT_EQ(a->tabs->len, 1u);
    popover = open_menu(file);
    click(popover, "Recent");
    // The row of a file with no open tab opens it again in a new tab, hence the wait for two
    // loaded tabs.
    click(gtk_stack_get_child_by_name(stack, "recent"), "doc.pdf");
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    DocTab *tab = app_current_tab(a);
    EXPECT_STREQ(tab->doc.path, pdf.c_str());

    // Check rows keep the menu open and show the tab's state; rotating closes it.
    popover = open_menu(main);
    // The check mark's parent is the indicator, and its "checked" class follows the current tab's
    // continuous flag.
    GtkWidget *indicator = gtk_widget_get_parent(menu_check_item_mark(a->actions.continuous_item));
    EXPECT_EQ(gtk_widget_has_css_class(indicator, "checked"), (gboolean)(tab->layout.continuous != 0));
    int continuous = tab->layout.continuous;
    click(popover, "Continuous Mode");
    EXPECT_NE(tab->layout.continuous, continuous);
    EXPECT_EQ(gtk_widget_has_css_class(indicator, "checked"), (gboolean)(tab->layout.continuous != 0));
    // Check rows leave the popover open, but a rotate row closes it; rotation counts quarter
    // turns.
    click(popover, "Dual");
    EXPECT_TRUE(tab->layout.dual_page);
    EXPECT_TRUE(gtk_widget_get_visible(popover));
    click(popover, "Rotate Right");
    EXPECT_EQ(tab->layout.rotation, 1);
    EXPECT_FALSE(gtk_widget_get_visible(popover));
    popover = open_menu(main);
    // The clicks are emitted on the buttons directly, so the second works although the first
    // closed the popover; from 1, left gives 0 and left again wraps round to 3.
    click(popover, "Rotate Left");
    click(popover, "Rotate Left");
    EXPECT_EQ(tab->layout.rotation, 3);

    // Another tab shows its own flags in the checks.
    select_tab(a, 0);
    EXPECT_FALSE(app_current_tab(a)->layout.dual_page);
    indicator = gtk_widget_get_parent(menu_check_item_mark(a->actions.dual_item));
    EXPECT_FALSE(gtk_widget_has_css_class(indicator, "checked"));
  });
}

// A file deleted since it was opened: its Recent row says it is gone once,
// and the row goes.
TEST_F(ToolModesGui, RecentForgetsAFileThatIsGone)
{
  // The tab is closed first and the file deleted after, so the history is the only place the file
  // is still known.
  std::string pdf = fixture_write_pdf(dir, "gone.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    tab_close_now(a, gui_tab_at(a, 0));
    ASSERT_EQ(g_unlink(pdf.c_str()), 0);

    GtkWidget *file = gui_find_menu_button(a->window.header, NULL, "File");
    GtkWidget *popover = open_menu(file);
    GtkStack *stack = GTK_STACK(gtk_popover_get_child(GTK_POPOVER(popover)));
    click(popover, "Recent");
    // Clicking the row of the deleted file opens no tab; the info bar names the path instead.
    click(gtk_stack_get_child_by_name(stack, "recent"), "gone.pdf");
    EXPECT_EQ(a->tabs->len, 0u);
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label))), "File not found: " + pdf);

    // On the next open the row for the deleted file is gone, and with nothing left the placeholder
    // row is back.
    popover = open_menu(file);
    click(popover, "Recent");
    GtkWidget *recent = gtk_stack_get_child_by_name(stack, "recent");
    EXPECT_EQ(gui_find_button(recent, "gone.pdf"), nullptr);
    EXPECT_NE(gui_find_button(recent, "No Recent Files"), nullptr);
  });
}

// The check marks are drawn where the user looks: the mark of an option that
// is on stands out from the menu, that of one that is off does not show.
TEST_F(ToolModesGui, MenuChecksShowTheCurrentTabEachTimeTheMenuOpens)
{
  // Unlike the earlier test, this one looks at the drawn pixels of the marks instead of their CSS
  // classes.
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    GtkWidget *main = gui_find_menu_button(a->window.header, "Menu", NULL);
    // Pixels of the row's check indicator that differ from the menu around it.
    auto mark_pixels = [&](GtkWidget *row) {
      // A pixel counts as part of the mark when its red, green and blue differ from the menu
      // background by more than 120 in total; for example background 250,250,250 against 50,50,50
      // differs by 600 and counts, while 200,240,250 differs by 60 and does not. The background is
      // taken 4 pixels left of the indicator, halfway down.
      GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(main)));
      GtkWidget *indicator = gtk_widget_get_parent(menu_check_item_mark(row));
      GuiShot menu(popover, indicator);
      int width = gtk_widget_get_width(indicator), height = gtk_widget_get_height(indicator);
      int background[4], px[4], count = 0;
      EXPECT_TRUE(menu.pixel(-4, height / 2, background));
      for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
          if (menu.pixel(x, y, px))
            count += abs(px[0] - background[0]) + abs(px[1] - background[1]) + abs(px[2] - background[2]) > 120;
      return count;
    };

    // Continuous is on from the start, two pages off.
    ASSERT_TRUE(tab->layout.continuous);
    ASSERT_FALSE(tab->layout.dual_page);
    // An option that is on must show more than 10 marked pixels, and one that is off must show
    // none.
    GtkWidget *popover = open_menu(main);
    EXPECT_GT(mark_pixels(a->actions.continuous_item), 10);
    EXPECT_EQ(mark_pixels(a->actions.dual_item), 0);
    gtk_popover_popdown(GTK_POPOVER(popover));

    // Changed elsewhere (the history, a key): the menu shows it when it opens.
    tab->layout.continuous = 0;
    tab->layout.dual_page = 1;
    popover = open_menu(main);
    EXPECT_EQ(mark_pixels(a->actions.continuous_item), 0);
    EXPECT_GT(mark_pixels(a->actions.dual_item), 10);
    gtk_popover_popdown(GTK_POPOVER(popover));
  });
}

// The controls of a bar as a user meets them: buttons, menu buttons, colour
// buttons and entries, not the parts they are made of.
void bar_controls(GtkWidget *widget, std::vector<GtkWidget *> &out)
{
  // Hidden widgets are skipped together with everything inside them. The walk stops at a control
  // instead of going into it, so the inner parts of a menu button, a colour button or an entry are
  // not counted as controls of their own; menu buttons and colour dialog buttons are tested on
  // their own because GTK 4 does not derive them from GtkButton.
  if (!gtk_widget_get_visible(widget))
    return;
  if (GTK_IS_MENU_BUTTON(widget) || GTK_IS_COLOR_DIALOG_BUTTON(widget) || GTK_IS_BUTTON(widget) ||
      GTK_IS_EDITABLE(widget)) {
    out.push_back(widget);
    return;
  }
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    bar_controls(c, out);
}

// Depth-first search for the first button whose tooltip equals `tooltip`; g_strcmp0 also matches
// when both are NULL.
GtkWidget *row_with_tooltip(GtkWidget *root, const char *tooltip)
{
  if (GTK_IS_BUTTON(root) && g_strcmp0(gtk_widget_get_tooltip_text(root), tooltip) == 0)
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = row_with_tooltip(c, tooltip))
      return found;
  return nullptr;
}

// Counts every GtkButton in the subtree, nested ones included, so a menu row that held a button of
// its own would be counted twice.
int button_count(GtkWidget *root)
{
  int n = GTK_IS_BUTTON(root) ? 1 : 0;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    n += button_count(c);
  return n;
}

// In a window of `width`, every control of the bar of `mode` is on the bar,
// inside the window, or a row of the bar's "More tools" menu; the bar never
// needs scrolling sideways. Returns how many controls went into the menu.
int check_bar_at(App *a, int mode, GtkWidget *bar, int width)
{
  // Waits until the bar is mapped, the window has reached `width` and the bar's easing animation
  // has stopped (value equals target), so the layout measured below is the final one.
  tool_mode_enter(a, mode);
  EXPECT_TRUE(WAIT_UNTIL([&] {
    return gtk_widget_get_mapped(bar) && gtk_widget_get_width(a->window.main_window) == width &&
           a->bar_anim.tool_bar_ease.value == a->bar_anim.tool_bar_ease.target;
  }));
  EXPECT_TRUE(gui_drawn(a->window.main_window));
  // Which controls go into the menu is settled by the bar's allocation;
  // under load the controls are placed a frame later.
  EXPECT_TRUE(WAIT_UNTIL([bar] {
    // A control that is mapped but still 0 wide has not had its allocation yet, so the split
    // between bar and menu is not settled.
    std::vector<GtkWidget *> shown;
    bar_controls(bar, shown);
    for (GtkWidget *c : shown)
      if (gtk_widget_get_mapped(c) && gtk_widget_get_width(c) == 0)
        return false;
    return true;
  })) << "bar " << mode << " controls never laid out";
  // The bar sits in a scrolled window; when the content fits, the horizontal upper bound does not
  // exceed the page size, and the 0.5 allows for fractional sizes, so a page of 800 with an upper
  // of 800.3 still passes.
  GtkWidget *scroller = gtk_widget_get_ancestor(bar, GTK_TYPE_SCROLLED_WINDOW);
  GtkAdjustment *h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
  EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h) + 0.5) << "bar " << mode;

  std::vector<GtkWidget *> controls;
  bar_controls(bar, controls);
  GtkWidget *more = nullptr;
  std::vector<GtkWidget *> hidden;
  // The "More tools" button is remembered only when it shows; every other control that is not
  // mapped counts as moved into the menu.
  for (GtkWidget *c : controls) {
    bool is_more = g_strcmp0(gtk_widget_get_tooltip_text(c), "More tools") == 0;
    if (is_more && gtk_widget_get_mapped(c))
      more = c;
    if (!gtk_widget_get_mapped(c)) {
      // The menu itself shows only while it has something to offer.
      if (!is_more)
        hidden.push_back(c);
      continue;
    }
    // Bounds are taken relative to the main window, so each control shown must lie between 0 and
    // `width`.
    graphene_rect_t b;
    EXPECT_TRUE(gtk_widget_compute_bounds(c, a->window.main_window, &b));
    EXPECT_GT(b.size.width, 0);
    EXPECT_GE(b.origin.x, 0) << gtk_widget_get_tooltip_text(c);
    EXPECT_LE(b.origin.x + b.size.width, width) << gtk_widget_get_tooltip_text(c);
  }
  // The "More tools" button shows exactly when at least one control went into its menu.
  EXPECT_EQ(more != nullptr, !hidden.empty()) << "bar " << mode;
  if (more) {
    gtk_menu_button_popup(GTK_MENU_BUTTON(more));
    GtkWidget *menu = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(more)));
    EXPECT_TRUE(WAIT_UNTIL([menu] { return gtk_widget_get_mapped(menu); }));
    // The menu must hold exactly one button per hidden control. Each row is matched to its control
    // by tooltip, and the row's own sensitivity is compared with the control's effective
    // sensitivity, which also counts insensitive ancestors.
    EXPECT_EQ(button_count(menu), (int)hidden.size());
    for (GtkWidget *c : hidden) {
      GtkWidget *row = row_with_tooltip(menu, gtk_widget_get_tooltip_text(c));
      EXPECT_NE(row, nullptr) << gtk_widget_get_tooltip_text(c);
      if (row) {
        EXPECT_EQ(gtk_widget_get_sensitive(row), gtk_widget_is_sensitive(c)) << gtk_widget_get_tooltip_text(c);
      }
    }
    gtk_menu_button_popdown(GTK_MENU_BUTTON(more));
  }
  // The number of controls that went into the menu, which the callers may use; 0 means the whole
  // bar fit.
  return (int)hidden.size();
}

// Every tool bar must fit the default 800-pixel window with the help of the "More tools" menu, and
// at 1400 pixels the annotation bar needs no menu at all.
TEST_F(ToolModesGui, EveryToolBarFitsTheDefaultWindow)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    ASSERT_EQ(gtk_widget_get_width(a->window.main_window), 800);
    struct {
      int mode;
      GtkWidget *bar;
    } bars[] = {
      { TOOL_MODE_SEARCH, a->search.search_bar },
      { TOOL_MODE_ANNOTATE, a->bars.annot_bar },
      { TOOL_MODE_PROTECT, a->bars.protect_bar },
      { TOOL_MODE_ORGANIZE, a->bars.organizer_bar },
    };
    for (const auto &b : bars)
      check_bar_at(a, b.mode, b.bar, 800);
    // The tool mode is cleared before the window is resized, so the next check_bar_at enters the
    // annotation mode afresh.
    tool_mode_switch(a, TOOL_MODE_NONE);
    // A wide window shows every control on its bar, and no menu of the rest.
    gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), 1400, 900);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_width(a->window.main_window) == 1400; }));
    // At 1400 pixels the annotation bar must keep all its controls, so check_bar_at has to return
    // 0.
    EXPECT_EQ(check_bar_at(a, TOOL_MODE_ANNOTATE, a->bars.annot_bar, 1400), 0);
  });
}

TEST(Widgets, CompiledInIconsAndMenuRows)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    // The icon theme of the window's display, in which the compiled-in icons must be found.
    GtkIconTheme *theme = gtk_icon_theme_get_for_display(gtk_widget_get_display(a->window.main_window));
    const char *names[] = {
      "annot-arrow", "annot-clear", "annot-color", "annot-ellipse", "annot-eraser", "annot-flatten",
      "annot-freetext", "annot-highlight", "annot-image", "annot-line", "annot-note", "annot-pen",
      "annot-polygon", "annot-polyline", "annot-rect", "annot-redo", "annot-save", "annot-select",
      "annot-undo", "annot-watermark", "fit-page", "fit-width", "menu-about", "menu-bold",
      "menu-close-tab", "menu-continuous-mode", "menu-copy", "menu-copy-image", "menu-cut",
      "menu-dual-mode", "menu-font-size", "menu-fullscreen", "menu-italic", "menu-move-window",
      "menu-open", "menu-open-folder", "menu-optimize", "menu-paste", "menu-pdf-source",
      "menu-performance", "menu-print", "menu-properties", "menu-quit", "menu-recent",
      "menu-recent-back", "menu-rotate-left", "menu-rotate-right", "menu-save-as", "menu-save-image",
      "menu-select-all", "menu-settings", "menu-shortcuts", "menu-squiggly", "menu-strikeout",
      "menu-underline", "nav-next-page", "nav-prev-page", "organize-blank-page", "organize-crop",
      "organize-duplicate", "organize-export-image", "organize-export-pdf", "organize-insert-pdf",
      "organize-reverse", "organize-select", "organize-select-all", "organize-select-even",
      "organize-select-none", "organize-select-odd", "protect-change-password",
      "protect-remove-password", "protect-set-password", "protect-sign", "protect-undercover",
      "search-next", "search-prev", "sig-altered", "sig-changed", "sig-trusted", "sig-untrusted",
      "sig-unverifiable", "toc-expand", "toc-toggle", "tree-collapse-all", "tree-expand-all",
      "ui-annotate", "ui-close", "ui-menu-hamburger", "ui-new-tab", "ui-organize", "ui-protect",
      "ui-search", "zoom-in", "zoom-out",
    };
    // Each listed icon must exist under its name with "-symbolic" appended; the logo is looked up
    // under its plain name.
    for (const char *name : names)
      EXPECT_TRUE(gtk_icon_theme_has_icon(theme, (std::string(name) + "-symbolic").c_str())) << name;
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "larkspindle-logo"));
    EXPECT_STREQ(gtk_window_get_default_icon_name(), "larkspindle-logo");

    // icon_theme_pick goes through the NULL-terminated list and returns the first name the theme
    // has, or the fallback when it has none of them.
    const char *pick[] = { "no-such-icon-at-all", "larkspindle-logo", NULL };
    EXPECT_STREQ(icon_theme_pick(pick, "fallback"), "larkspindle-logo");
    const char *missing[] = { "no-such-icon-at-all", NULL };
    EXPECT_STREQ(icon_theme_pick(missing, "fallback"), "fallback");
    // When none of the icons exists, the toggle shows the text as its label and is still a toggle
    // button.
    GtkWidget *labelled = icon_toggle_new_fallback(missing, "Text", "Tip");
    // The widget is never put into a window, so ref_sink takes over its floating reference and the
    // unref below frees it.
    g_object_ref_sink(labelled);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(labelled)), "Text");
    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(labelled));
    g_object_unref(labelled);

    // The menu button is drawn flat with no frame and centred vertically.
    GtkWidget *menu = g_object_ref_sink(icon_menu_button_new("ui-menu-hamburger", "Tip"));
    EXPECT_FALSE(gtk_menu_button_get_has_frame(GTK_MENU_BUTTON(menu)));
    EXPECT_TRUE(gtk_widget_has_css_class(menu, "flat"));
    EXPECT_EQ(gtk_widget_get_valign(menu), GTK_ALIGN_CENTER);
    g_object_unref(menu);
    // A NULL tooltip leaves the toggle with no tooltip at all.
    GtkWidget *centred = g_object_ref_sink(icon_toggle_button_new_centered("ui-search", NULL));
    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(centred));
    EXPECT_EQ(gtk_widget_get_valign(centred), GTK_ALIGN_CENTER);
    EXPECT_EQ(gtk_widget_get_tooltip_text(centred), nullptr);
    g_object_unref(centred);
    GtkWidget *logo = g_object_ref_sink(logo_image_new(56));
    EXPECT_STREQ(gtk_image_get_icon_name(GTK_IMAGE(logo)), "larkspindle-logo");
    EXPECT_EQ(gtk_image_get_pixel_size(GTK_IMAGE(logo)), 56);
    g_object_unref(logo);

    // Texts never reach Pango as markup: "<", "&" and the like stay visible.
    GtkWidget *item = g_object_ref_sink(popover_item_new("menu-open", "a<b>&c", "Ctrl+<"));
    EXPECT_NE(gui_find_label(item, "a<b>&c (Ctrl+<)"), nullptr);
    EXPECT_TRUE(gtk_widget_has_css_class(item, "menu-popover-item"));
    EXPECT_FALSE(gtk_button_get_has_frame(GTK_BUTTON(item)));
    g_object_unref(item);
    // With a NULL shortcut the label is the text alone, again not read as markup.
    item = g_object_ref_sink(popover_text_item_new("<i>x</i>", NULL));
    EXPECT_NE(gui_find_label(item, "<i>x</i>"), nullptr);
    g_object_unref(item);

    // The mark inside a check item is hidden by opacity, 0 when off and 1 when on, and its parent
    // indicator gains or loses the "checked" class to match.
    item = g_object_ref_sink(popover_check_item_new("menu-dual-mode", "Dual"));
    GtkWidget *check = menu_check_item_mark(item);
    GtkWidget *indicator = gtk_widget_get_parent(check);
    EXPECT_TRUE(gtk_widget_has_css_class(indicator, "menu-check-indicator"));
    EXPECT_EQ(gtk_widget_get_opacity(check), 0.0);
    menu_check_item_set(item, TRUE);
    EXPECT_EQ(gtk_widget_get_opacity(check), 1.0);
    EXPECT_TRUE(gtk_widget_has_css_class(indicator, "checked"));
    menu_check_item_set(item, FALSE);
    EXPECT_EQ(gtk_widget_get_opacity(check), 0.0);
    EXPECT_FALSE(gtk_widget_has_css_class(indicator, "checked"));
    g_object_unref(item);
  });
}

}  // namespace
