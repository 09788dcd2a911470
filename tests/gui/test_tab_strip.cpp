// The tab strip with real pointer events: chips dragged to reorder the tabs,
// torn off into a new window, the tab's menu, and thirty tabs reached by
// scrolling the strip.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/start/new_window.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_menu.h"
#include "app/tabs/tabs.h"
#include "app/window/icons.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"

namespace {

struct TabStripOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    new_window_set_spawner(NULL, NULL);
    fixture_remove_dir(dir);
  }
};

// The processes the window would start, recorded instead.
// Each one reports that it shows its document, unless it is silent (as a
// process that ends first would be).
struct Spawned {
  std::vector<std::vector<std::string>> argvs;
  bool silent = false;
};

gboolean record_spawn(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  (void)error;
  Spawned *spawned = (Spawned *)data;
  std::vector<std::string> args;
  for (int i = 0; argv[i]; i++)
    args.push_back(argv[i]);
  spawned->argvs.push_back(args);
  if (report_fd >= 0 && !spawned->silent)
    new_window_write_report(report_fd, NULL);
  return TRUE;
}

// The chip's drag source, held until the drag is over.
GtkDragSource *chip_drag_source(DocTab *tab)
{
  GListModel *controllers = gtk_widget_observe_controllers(tab->widgets.chip);
  GtkDragSource *source = NULL;
  for (guint i = 0; !source && i < g_list_model_get_n_items(controllers); i++) {
    GObject *c = (GObject *)g_list_model_get_item(controllers, i);
    if (GTK_IS_DRAG_SOURCE(c))
      source = GTK_DRAG_SOURCE(g_object_ref(c));
    g_object_unref(c);
  }
  g_object_unref(controllers);
  return source;
}

std::vector<std::string> tab_names(App *app)
{
  std::vector<std::string> names;
  for (guint i = 0; i < app->tabs->len; i++) {
    char *base = g_path_get_basename(gui_tab_at(app, (int)i)->doc.path);
    names.push_back(base);
    g_free(base);
  }
  return names;
}

// Where a point of `widget` is in the main window.
void window_point(App *app, GtkWidget *widget, double x, double y, double *wx, double *wy)
{
  graphene_point_t in = GRAPHENE_POINT_INIT((float)x, (float)y), out;
  ASSERT_TRUE(gtk_widget_compute_point(widget, app->window.main_window, &in, &out));
  *wx = out.x;
  *wy = out.y;
}

// Presses on the middle of the tab's chip and starts a drag; once the chip
// has left its place in the strip, moves to the window point `target` gives
// and releases there.
void drag_chip(App *app, DocTab *tab, const std::function<std::pair<double, double>()> &target,
               bool escape = false)
{
  GtkDragSource *source = chip_drag_source(tab);
  ASSERT_NE(source, nullptr);
  // On the chip where the strip shows it now, once every chip has its whole
  // place again: a chip dropped before grows back into the strip, and the
  // chip after it covers it meanwhile.
  ASSERT_TRUE(WAIT_UNTIL([app] {
    for (guint i = 0; i < app->tabs->len; i++)
      if (gtk_widget_get_width(gui_tab_at(app, (int)i)->widgets.slot) < gtk_widget_get_width(gui_tab_at(app, (int)i)->widgets.chip))
        return false;
    return true;
  })) << "the chips never settled in the strip";
  gui_pointer_move(tab->widgets.chip, gtk_widget_get_width(tab->widgets.chip) / 2.0, gtk_widget_get_height(tab->widgets.chip) / 2.0);
  double x, y;
  window_point(app, tab->widgets.chip, gtk_widget_get_width(tab->widgets.chip) / 2.0, gtk_widget_get_height(tab->widgets.chip) / 2.0, &x,
               &y);
  gui_button(1, true);
  for (int i = 1; i <= 4; i++)
    gui_pointer_move(app->window.main_window, x + 5 * i, y + 1);
  // The drag has begun and the chip has shrunk away. Whatever comes of it,
  // the button is released below, which ends the drag.
  ASSERT_TRUE(WAIT_UNTIL([source, tab] {
    return gtk_drag_source_get_drag(source) && gtk_widget_get_width(tab->widgets.slot) == 0;
  })) << "the chip's drag never began";
  ASSERT_TRUE(gui_drawn(app->window.main_window));
  auto [tx, ty] = target();
  double px = x + 20, py = y + 1;
  for (int i = 1; i <= 6; i++)
    gui_pointer_move(app->window.main_window, px + (tx - px) * i / 6, py + (ty - py) * i / 6);
  if (escape) {
    gui_key(GDK_KEY_Escape, true);
    gui_key(GDK_KEY_Escape, false);
  }
  gui_button(1, false);
  ASSERT_TRUE(WAIT_UNTIL([source] { return !gtk_drag_source_get_drag(source); })) << "the chip's drag never ended";
  g_object_unref(source);
}

// The left and right edges of the tab's chip in the window.
std::pair<double, double> chip_edges(App *app, DocTab *tab)
{
  graphene_rect_t b;
  if (!gtk_widget_compute_bounds(tab->widgets.chip, app->window.main_window, &b))
    return { 0, 0 };
  return { b.origin.x, b.origin.x + b.size.width };
}

TEST_F(TabStripOnDisplay, ChipsReorderTearOffAndOfferTheirMenu)
{
  FixturePdf spec;
  std::string a = fixture_write_pdf(dir, "a.pdf", spec);
  std::string b = fixture_write_pdf(dir, "b.pdf", spec);
  std::string c = fixture_write_pdf(dir, "c.pdf", spec);
  std::string d = fixture_write_pdf(dir, "d.pdf", spec);
  Spawned spawned;
  static App app;
  app_init(&app);
  gui_run_app(&app, { a.c_str(), b.c_str(), c.c_str() }, [&](App *ap) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 3); }));
    new_window_set_spawner(record_spawn, &spawned);
    ASSERT_TRUE(gui_drawn(ap->window.main_window));
    double x, y;
    window_point(ap, gui_tab_at(ap, 0)->widgets.chip, 0, gtk_widget_get_height(gui_tab_at(ap, 0)->widgets.chip) / 2.0, &x, &y);

    // The first chip between the second and the third: pressing it shows
    // it, and it stays shown where it lands. The gaps are measured while the
    // dragged chip is out of the strip.
    DocTab *shown = gui_tab_at(ap, 0);
    auto gap_after = [&](int index) {
      return [&, index]() -> std::pair<double, double> {
        return { (chip_edges(ap, gui_tab_at(ap, index)).second + chip_edges(ap, gui_tab_at(ap, index + 1)).first) / 2,
                 y };
      };
    };
    drag_chip(ap, gui_tab_at(ap, 0), gap_after(1));
    EXPECT_EQ(tab_names(ap), (std::vector<std::string>{ "b.pdf", "a.pdf", "c.pdf" }));
    EXPECT_EQ(app_current_tab(ap), shown);
    EXPECT_EQ(gtk_notebook_get_nth_page(GTK_NOTEBOOK(ap->window.notebook), 1), gui_tab_at(ap, 1)->widgets.page_box);
    EXPECT_EQ(gtk_widget_get_prev_sibling(gui_tab_at(ap, 1)->widgets.slot), gui_tab_at(ap, 0)->widgets.slot);
    EXPECT_TRUE(gtk_widget_has_css_class(shown->widgets.chip, "selected"));
    EXPECT_FALSE(gtk_widget_get_visible(ap->window.tab_drop_indicator));

    // Dropped where it started, between its neighbours: nothing changes.
    drag_chip(ap, gui_tab_at(ap, 1), gap_after(0));
    EXPECT_EQ(tab_names(ap), (std::vector<std::string>{ "b.pdf", "a.pdf", "c.pdf" }));
    EXPECT_TRUE(spawned.argvs.empty());

    // Escape, then released at another place in the strip or below it:
    // nothing moves.
    drag_chip(ap, gui_tab_at(ap, 0), gap_after(1), true);
    drag_chip(ap, gui_tab_at(ap, 0), [&]() -> std::pair<double, double> { return { 300, y + 150 }; }, true);
    EXPECT_EQ(tab_names(ap), (std::vector<std::string>{ "b.pdf", "a.pdf", "c.pdf" }));
    EXPECT_TRUE(spawned.argvs.empty());
    EXPECT_FALSE(gtk_widget_get_visible(ap->window.tab_drop_indicator));

    double width = gtk_widget_get_width(ap->window.main_window);
    auto desktop = [&]() -> std::pair<double, double> { return { width + 200, y + 200 }; };

    // Released 100 pixels below the header, inside the window: a new window.
    double header_bottom;
    window_point(ap, ap->window.header, 0, gtk_widget_get_height(ap->window.header), &x, &header_bottom);
    drag_chip(ap, gui_tab_at(ap, 1), [&]() -> std::pair<double, double> { return { 300, header_bottom + 100 }; });
    ASSERT_TRUE(WAIT_UNTIL([&] { return ap->tabs->len == 2; }));
    ASSERT_EQ(spawned.argvs.size(), 1u);
    EXPECT_EQ(spawned.argvs[0].size(), 4u);
    EXPECT_EQ(spawned.argvs[0][1], "--new-instance");
    EXPECT_EQ(spawned.argvs[0][2], "--detached-tab");
    EXPECT_EQ(spawned.argvs[0].back(), a);
    EXPECT_EQ(tab_names(ap), (std::vector<std::string>{ "b.pdf", "c.pdf" }));

    // Released over the desktop, away from the window: a new window too.
    drag_chip(ap, gui_tab_at(ap, 0), desktop);
    ASSERT_TRUE(WAIT_UNTIL([&] { return ap->tabs->len == 1; }));
    ASSERT_EQ(spawned.argvs.size(), 2u);
    EXPECT_EQ(spawned.argvs[1].back(), b);

    // A new window that never shows the document: the tab stays, and says why.
    spawned.silent = true;
    drag_chip(ap, gui_tab_at(ap, 0), desktop);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(ap->info.info_bar); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ap->info.info_bar_label)),
                 "Could not move the tab to a new window: the new window closed before it showed the document");
    EXPECT_EQ(ap->tabs->len, 1u);
    ASSERT_EQ(spawned.argvs.size(), 3u);
    spawned.silent = false;

    // Escape during a drag out of the window: nothing happens.
    drag_chip(ap, gui_tab_at(ap, 0), desktop, true);
    EXPECT_EQ(ap->tabs->len, 1u);
    EXPECT_EQ(spawned.argvs.size(), 3u);

    // The tab's menu: its pages in memory, and closing the other tabs.
    const char *more[] = { a.c_str(), d.c_str() };
    for (const char *path : more)
      tab_open_path(ap, path);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 3); }));
    ASSERT_TRUE(gui_drawn(ap->window.main_window));
    DocTab *keep = gui_tab_at(ap, 1);
    gui_pointer_move(keep->widgets.chip, gtk_widget_get_width(keep->widgets.chip) / 2.0, gtk_widget_get_height(keep->widgets.chip) / 2.0);
    gui_button(3, true);
    gui_button(3, false);
    GtkPopover *menu = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      menu = tab_menu_of(&keep->widgets);
      return menu && gtk_widget_get_mapped(GTK_WIDGET(menu));
    }));
    char *info = tab_menu_info_text(keep);
    EXPECT_TRUE(g_regex_match_simple("^[0-9]+ MB memory · [01]/1 pages rendered$", info, (GRegexCompileFlags)0,
                                     (GRegexMatchFlags)0))
        << info;
    EXPECT_NE(gui_find_label(GTK_WIDGET(menu), info), nullptr);
    g_free(info);
    GtkWidget *row = gui_find_button(GTK_WIDGET(menu), "Close Other Tabs (A)");
    ASSERT_NE(row, nullptr);
    gui_pointer_move(row, 20, gtk_widget_get_height(row) / 2.0);
    gui_pointer_move(row, 24, gtk_widget_get_height(row) / 2.0);
    ASSERT_TRUE(WAIT_UNTIL([row] { return (gtk_widget_get_state_flags(row) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
    gui_button(1, true);
    gui_button(1, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return ap->tabs->len == 1; }));
    EXPECT_EQ(gui_tab_at(ap, 0), keep);
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(menu)));
  });
}

// Where the tab's chip shows in the strip's scrolled part, in its coordinates.
bool chip_in_view(App *app, DocTab *tab)
{
  GtkWidget *scroller = gtk_widget_get_parent(gtk_widget_get_parent(app->window.tab_bar));
  graphene_rect_t b;
  if (!gtk_widget_compute_bounds(tab->widgets.chip, scroller, &b))
    return false;
  return b.origin.x >= -1 && b.origin.x + b.size.width <= gtk_widget_get_width(scroller) + 1;
}

// No chip is cut at the strip's start, where only its end or its close
// button would show.
bool strip_starts_at_a_chip(App *app)
{
  GtkWidget *scroller = gtk_widget_get_parent(gtk_widget_get_parent(app->window.tab_bar));
  for (guint i = 0; i < app->tabs->len; i++) {
    graphene_rect_t b;
    if (!gtk_widget_compute_bounds(gui_tab_at(app, (int)i)->widgets.slot, scroller, &b))
      return false;
    if (b.origin.x < -1 && b.origin.x + b.size.width > 1)
      return false;
  }
  return true;
}

TEST_F(TabStripOnDisplay, ThirtyTabsAreReachedByScrollingTheStrip)
{
  FixturePdf spec;
  std::vector<std::string> paths;
  for (int i = 1; i <= 30; i++)
    paths.push_back(fixture_write_pdf(dir, "document-" + std::to_string(i) + ".pdf", spec));
  std::vector<const char *> args = gui_args(paths);
  static App app;
  app_init(&app);
  gui_run_app(&app, args, [&](App *ap) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 30); }));
    // The shown tab's chip is scrolled into view, at either end.
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, gui_tab_at(ap, 29)) && strip_starts_at_a_chip(ap); }));
    EXPECT_TRUE(strip_starts_at_a_chip(ap));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(ap->window.notebook), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, gui_tab_at(ap, 0)); }));
    DocTab *last = gui_tab_at(ap, 29);
    EXPECT_FALSE(chip_in_view(ap, last));
    // The new-tab button stays in the window.
    graphene_rect_t plus;
    ASSERT_TRUE(gtk_widget_compute_bounds(ap->window.new_tab_button, ap->window.main_window, &plus));
    EXPECT_TRUE(gtk_widget_get_mapped(ap->window.new_tab_button));
    EXPECT_LE(plus.origin.x + plus.size.width, gtk_widget_get_width(ap->window.main_window));

    gui_pointer_move(gui_tab_at(ap, 0)->widgets.chip, 10, 5);
    for (int i = 0; i < 100 && !chip_in_view(ap, last); i++) {
      gui_button(5, true);
      gui_button(5, false);
      gui_drawn(ap->window.tab_bar);   // laid out where the strip has scrolled
      EXPECT_TRUE(strip_starts_at_a_chip(ap)) << "after " << i + 1 << " notches";
    }
    ASSERT_TRUE(chip_in_view(ap, last));
    // On its title, away from its close button.
    gui_pointer_move(last->widgets.chip, 12, gtk_widget_get_height(last->widgets.chip) / 2.0);
    gui_button(1, true);
    gui_button(1, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return app_current_tab(ap) == last; }));
  });
}

// Clicks the middle of a widget with the first button.
void click(GtkWidget *widget)
{
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

// The "All tabs" list's row for the tab, or NULL.
GtkWidget *listed_row(GtkWidget *popover, DocTab *tab)
{
  return gui_find_button(popover, gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)));
}

bool row_checked(GtkWidget *row)
{
  GtkWidget *check = menu_check_item_mark(row);
  return check && gtk_widget_get_mapped(check) && gtk_widget_get_opacity(check) == 1.0;
}

// Whether all of `widget` shows inside `area` (which scrolls it).
bool shows_in(GtkWidget *widget, GtkWidget *area)
{
  graphene_rect_t b;
  return gtk_widget_get_mapped(widget) && gtk_widget_compute_bounds(widget, area, &b) && b.origin.y >= -1 &&
         b.origin.y + b.size.height <= gtk_widget_get_height(area) + 1 && b.origin.x >= -1 &&
         b.origin.x + b.size.width <= gtk_widget_get_width(area) + 1;
}

// However the shown tab changes (a further file handed over by a second
// launch, the list of every tab, the keys), its chip is scrolled into view;
// the list marks the shown tab and opens where it is.
TEST_F(TabStripOnDisplay, TheShownTabsChipIsInViewHoweverTheTabChanges)
{
  FixturePdf spec;
  std::vector<std::string> paths;
  for (int i = 1; i <= 30; i++)
    paths.push_back(fixture_write_pdf(dir, "document-" + std::to_string(i) + ".pdf", spec));
  std::string later = fixture_write_pdf(dir, "handed-over.pdf", spec);
  std::vector<const char *> args = gui_args(paths);
  static App app;
  app_init(&app);
  gui_run_app(&app, args, [&](App *ap) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    gui_window_manager_start();
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 30); }));
    gtk_notebook_set_current_page(GTK_NOTEBOOK(ap->window.notebook), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, gui_tab_at(ap, 0)); }));

    // A second launch hands a file to this window.
    GFile *file = g_file_new_for_path(later.c_str());
    g_application_open(g_application_get_default(), &file, 1, "");
    g_object_unref(file);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 31); }));
    DocTab *handed = gui_tab_at(ap, 30);
    EXPECT_EQ(app_current_tab(ap), handed);
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, handed) && strip_starts_at_a_chip(ap); }));

    // The list of every tab: the shown tab is checked, and in view.
    GtkWidget *list = gui_find_menu_button(ap->window.main_window, "All tabs", NULL);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(list); }));
    click(list);
    GtkWidget *popover = GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(list)));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(popover); }));
    GtkWidget *scrolled = gtk_popover_get_child(GTK_POPOVER(popover));
    GtkWidget *handed_row = listed_row(popover, handed);
    ASSERT_NE(handed_row, nullptr);
    ASSERT_TRUE(WAIT_UNTIL([&] { return shows_in(handed_row, scrolled); }));
    for (guint i = 0; i < ap->tabs->len; i++) {
      GtkWidget *row = listed_row(popover, gui_tab_at(ap, (int)i));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row_checked(row), gui_tab_at(ap, (int)i) == handed) << i;
    }
    // Picking a tab whose chip is out of sight, among the rows in view.
    DocTab *picked = nullptr;
    for (guint i = 0; i < ap->tabs->len && !picked; i++) {
      DocTab *tab = gui_tab_at(ap, (int)i);
      if (!chip_in_view(ap, tab) && shows_in(listed_row(popover, tab), scrolled))
        picked = tab;
    }
    ASSERT_NE(picked, nullptr);
    click(listed_row(popover, picked));
    ASSERT_TRUE(WAIT_UNTIL([&] { return app_current_tab(ap) == picked; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, picked) && strip_starts_at_a_chip(ap); }));

    // The keys.
    gui_pointer_move(picked->widgets.canvas, 100, 100);
    gui_key(GDK_KEY_Control_L, true);
    for (int i = 0; i < 6; i++) {
      gui_key(GDK_KEY_Tab, true);
      gui_key(GDK_KEY_Tab, false);
    }
    gui_key(GDK_KEY_Control_L, false);
    int shown = app_tab_index(ap, picked) + 6;
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_notebook_get_current_page(GTK_NOTEBOOK(ap->window.notebook)) == shown; }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return chip_in_view(ap, gui_tab_at(ap, shown)); }));
  });
}

// With many tabs the chips keep the start of their names, and no scroll bar
// covers them, not even while the pointer moves over the strip.
TEST_F(TabStripOnDisplay, ManyChipsStayReadable)
{
  FixturePdf spec;
  const char *names[] = { "xanadu-report.pdf", "contract-2024.pdf", "minutes-of-june.pdf", "budget-plan.pdf",
                          "invoice-0042.pdf", "thesis-final.pdf", "quarterly-notes.pdf" };
  std::vector<std::string> paths;
  for (const char *name : names)
    paths.push_back(fixture_write_pdf(dir, name, spec));
  std::vector<const char *> args = gui_args(paths);
  static App app;
  app_init(&app);
  gui_run_app(&app, args, [&](App *ap) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 7); }));
    ASSERT_EQ(gtk_widget_get_width(ap->window.main_window), 800);
    GtkWidget *scroller = gtk_widget_get_parent(gtk_widget_get_parent(ap->window.tab_bar));
    for (guint i = 0; i < ap->tabs->len; i++) {
      DocTab *tab = gui_tab_at(ap, (int)i);
      // Room for the first six characters of the name and the ellipsis.
      char *start = g_strdup_printf("%.6s\xe2\x80\xa6", gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)));
      PangoLayout *layout = gtk_widget_create_pango_layout(tab->widgets.title_label, start);
      int wanted = 0;
      pango_layout_get_pixel_size(layout, &wanted, NULL);
      g_object_unref(layout);
      EXPECT_GE(gtk_widget_get_width(gtk_widget_get_parent(tab->widgets.title_label)), wanted) << start;
      g_free(start);
    }
    for (int step = 0; step < 3; step++) {
      gui_pointer_move(scroller, 40 + 120 * step, gtk_widget_get_height(scroller) / 2.0);
      ASSERT_TRUE(gui_drawn(scroller));
      for (GtkWidget *bar : { gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scroller)),
                              gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller)) }) {
        graphene_rect_t b;
        EXPECT_FALSE(bar && gtk_widget_get_mapped(bar) && gtk_widget_get_opacity(bar) > 0 &&
                     gtk_widget_compute_bounds(bar, scroller, &b) && b.size.width > 0 && b.size.height > 0);
      }
    }
  });
}

}  // namespace
