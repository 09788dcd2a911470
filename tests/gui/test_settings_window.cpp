// The settings window in a real window: changes apply at once, reach
// settings.ini and hold across a restart; the questions it asks; the
// document history; Restore Defaults.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

#include <string>
#include <vector>

#include "app/dialogs/settings_rows.h"
#include "app/dialogs/settings_window.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "organizer/page_plan.h"
#include "view/page_layout.h"

namespace {

struct SettingsGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

std::string config_file(const char *name)
{
  char *folder = config_dir();
  std::string path = std::string(folder) + "/" + name;
  g_free(folder);
  return path;
}

std::string settings_ini(void)
{
  char *text = NULL;
  g_file_get_contents(config_file("settings.ini").c_str(), &text, NULL, NULL);
  std::string s = text ? text : "";
  g_free(text);
  return s;
}

// The control of the settings row with this title (the first such row).
GtkWidget *control(const char *title)
{
  GtkWidget *label = gui_find_label(gtk_window_get_child(GTK_WINDOW(settings_ui.window)), title);
  if (!label)
    return NULL;
  GtkWidget *row = gtk_widget_get_parent(gtk_widget_get_parent(label));
  return gtk_widget_get_last_child(row);
}

GtkWidget *find_button(GtkWidget *widget, const char *label)
{
  if (GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
    return widget;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_button(c, label))
      return found;
  return NULL;
}

// The question that is open (a window other than the main and settings
// windows) showing `message`, or NULL.
GtkWidget *question(App *app, const char *message)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (w != app->window.main_window && w != settings_ui.window && gtk_widget_get_mapped(w) &&
        gui_find_label(w, message))
      return w;
  }
  return NULL;
}

void answer(App *app, const char *message, const char *button)
{
  GtkWidget *window = NULL;
  ASSERT_TRUE(WAIT_UNTIL([&] { return (window = question(app, message)) != nullptr; })) << message;
  GtkWidget *b = gui_find_button(window, button);
  ASSERT_NE(b, nullptr) << button;
  g_signal_emit_by_name(b, "clicked");
  ASSERT_TRUE(WAIT_UNTIL([&] { return question(app, message) == nullptr; }));
}

void select(const char *title, guint index)
{
  GtkWidget *dropdown = control(title);
  ASSERT_TRUE(GTK_IS_DROP_DOWN(dropdown)) << title;
  gtk_drop_down_set_selected(GTK_DROP_DOWN(dropdown), index);
}

guint selected(const char *title)
{
  return gtk_drop_down_get_selected(GTK_DROP_DOWN(control(title)));
}

void set_switch(const char *title, bool on)
{
  GtkWidget *sw = control(title);
  ASSERT_TRUE(GTK_IS_SWITCH(sw)) << title;
  gtk_switch_set_active(GTK_SWITCH(sw), on);
}

// The background beside the page, at x = 3 of the tab's view.
std::array<int, 4> beside_page(DocTab *tab)
{
  GuiShot shot(tab->widgets.page_box, tab->widgets.background);
  std::array<int, 4> rgba = { -1, -1, -1, -1 };
  shot.pixel(3, gtk_widget_get_height(tab->widgets.background) / 2.0, rgba.data());
  return rgba;
}

const std::array<int, 4> GREEN = { 0, 204, 0, 255 };

TEST_F(SettingsGui, ChangesHoldAcrossARestartAndTheHistoryCanBeDeleted)
{
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  static App first;
  app_init(&first);
  gui_run_app(&first, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tab_set_zoom(tab, 0.5);
    settings_window_show(a);
    ASSERT_NE(settings_ui.window, nullptr);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(settings_ui.window)), GTK_WINDOW(a->window.main_window));

    // The background: a colour, shown at once and written at once.
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.bg_color_row));
    select("Background", CANVAS_BG_COLOR);
    EXPECT_EQ(a->settings.canvas_bg, CANVAS_BG_COLOR);
    EXPECT_TRUE(gtk_widget_get_visible(settings_ui.bg_color_row));
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.bg_image_row));
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.bg_parallax_row));
    GtkWidget *color = gtk_widget_get_last_child(settings_ui.bg_color_row);
    GdkRGBA green = { 0, 0.8f, 0, 1 };
    gtk_color_dialog_button_set_rgba(GTK_COLOR_DIALOG_BUTTON(color), &green);
    EXPECT_EQ(beside_page(tab), GREEN);
    EXPECT_NE(settings_ini().find("canvas_bg=color"), std::string::npos);

    select("Zoom", OPEN_ZOOM_FIT_PAGE);
    EXPECT_EQ(a->settings.open_zoom, OPEN_ZOOM_FIT_PAGE);
    EXPECT_NE(settings_ini().find("open_zoom=fit-page"), std::string::npos);

    // An image chosen in its dialog becomes the background at once.
    std::string image = dir + "/magenta.png";
    GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 8, 8);
    gdk_pixbuf_fill(pixbuf, 0xFF00FFFF);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, image.c_str(), "png", NULL, NULL));
    g_object_unref(pixbuf);
    settings_background_image_chosen(a, image.c_str());
    EXPECT_EQ(selected("Background"), (guint)CANVAS_BG_IMAGE);
    EXPECT_TRUE(gtk_widget_get_visible(settings_ui.bg_image_row));
    EXPECT_TRUE(gtk_widget_get_visible(settings_ui.bg_fit_row));
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.bg_color_row));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(settings_ui.bg_image_label)), "magenta.png");
    EXPECT_NE(settings_ini().find("canvas_bg_image=" + image), std::string::npos);
    ASSERT_TRUE(WAIT_UNTIL([&] { return beside_page(tab) == std::array<int, 4>{ 255, 0, 255, 255 }; }));
    select("Background", CANVAS_BG_COLOR);
    EXPECT_EQ(beside_page(tab), GREEN);

    // Reopening presents the same window.
    GtkWidget *window = settings_ui.window;
    settings_window_show(a);
    EXPECT_EQ(settings_ui.window, window);
    gtk_window_destroy(GTK_WINDOW(window));
    EXPECT_EQ(settings_ui.window, nullptr);

    // The pointer rests on the page as the program restarts: the page
    // view outlives its tab until the old window goes, and hears the
    // pointer leave then.
    gui_pointer_move(tab->widgets.canvas, 40, 40);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->undercover.undercover_pointer_inside != 0; }));
    settings_restart_now(NULL, a);
  });
  // The program starts again with the open documents.
  ASSERT_NE(first.launch.respawn_argv, nullptr);
  ASSERT_STREQ(first.launch.respawn_argv[0], pdf.c_str());
  EXPECT_EQ(first.launch.respawn_argv[1], nullptr);
  ASSERT_TRUE(g_file_test(config_file("documents.ini").c_str(), G_FILE_TEST_EXISTS));

  // The first run's windows hold on to its application, which stays the
  // process's default (the one results are dispatched to) until they go.
  GListModel *toplevels = gtk_window_get_toplevels();
  while (g_list_model_get_n_items(toplevels) > 0) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, 0));
    gtk_window_destroy(GTK_WINDOW(w));
    g_object_unref(w);
  }
  ASSERT_TRUE(WAIT_UNTIL([] { return g_application_get_default() == nullptr; }));
  ASSERT_EQ(g_application_get_default(), nullptr);

  static App second;
  app_init(&second);
  EXPECT_EQ(second.settings.canvas_bg, CANVAS_BG_COLOR);
  EXPECT_EQ(second.settings.open_zoom, OPEN_ZOOM_FIT_PAGE);
  gui_run_app(&second, { first.launch.respawn_argv[0] }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tab_set_zoom(tab, 0.5);
    EXPECT_EQ(beside_page(tab), GREEN);
    settings_window_show(a);
    EXPECT_EQ(selected("Background"), (guint)CANVAS_BG_COLOR);
    EXPECT_EQ(selected("Zoom"), (guint)OPEN_ZOOM_FIT_PAGE);
    const GdkRGBA *shown = gtk_color_dialog_button_get_rgba(
        GTK_COLOR_DIALOG_BUTTON(gtk_widget_get_last_child(settings_ui.bg_color_row)));
    EXPECT_FLOAT_EQ(shown->green, 0.8f);

    // Deleting the history removes documents.ini.
    ASSERT_TRUE(gtk_widget_get_sensitive(settings_ui.history_delete));
    g_signal_emit_by_name(settings_ui.history_delete, "clicked");
    answer(a, "Delete the document history?", "Delete");
    EXPECT_FALSE(g_file_test(config_file("documents.ini").c_str(), G_FILE_TEST_EXISTS));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(settings_ui.history_delete)), "Deleted");
    EXPECT_FALSE(gtk_widget_get_sensitive(settings_ui.history_delete));
    char **recent = history_recent_list();
    EXPECT_EQ(recent[0], nullptr);
    g_strfreev(recent);
  });
  g_strfreev(first.launch.respawn_argv);
  first.launch.respawn_argv = NULL;
}

TEST_F(SettingsGui, QuestionsRowsAndRestoreDefaults)
{
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  std::string other = fixture_write_pdf(dir, "other.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str(), other.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    DocTab *tab = gui_tab_at(a, 0);
    settings_window_show(a);

    // The restart row shows while the language differs from the one in use.
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.restart_row));
    select("Language", 1);
    EXPECT_STREQ(a->settings.language, "it");
    EXPECT_TRUE(gtk_widget_get_visible(settings_ui.restart_row));
    select("Language", 0);
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.restart_row));

    // No restart while a page plan is unsaved: the alert names the document
    // that holds it, and its tab comes to the front.
    organizer_state_get(tab)->focus = 0;
    organizer_rotate(tab, 1);
    tab_switch_to(a, gui_tab_at(a, 1));
    g_signal_emit_by_name(find_button(settings_ui.restart_row, "Restart Now"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return question(a, "doc.pdf\n\nSave or close them, then restart.") != nullptr; }));
    EXPECT_EQ(app_current_tab(a), tab);
    answer(a, "Some documents have unsaved changes", "Close");
    EXPECT_EQ(a->launch.respawn_argv, nullptr);
    organizer_undo(tab);

    // Link switches that need another document grey out with those off,
    // keeping their values.
    gtk_stack_set_visible_child_name(GTK_STACK(settings_ui.stack), "security");
    set_switch("Let links open a new window", true);
    set_switch("Open other documents", false);
    EXPECT_FALSE(gtk_widget_get_sensitive(settings_ui.new_window_row));
    EXPECT_FALSE(gtk_widget_get_sensitive(settings_ui.system_handler_row));
    EXPECT_TRUE(gtk_widget_get_sensitive(settings_ui.confirm_row));
    EXPECT_TRUE(a->settings.link_allow_new_window);
    set_switch("Open web and email addresses", false);
    EXPECT_FALSE(gtk_widget_get_sensitive(settings_ui.confirm_row));
    set_switch("Open linked files", true);
    EXPECT_TRUE(gtk_widget_get_sensitive(settings_ui.new_window_row));
    EXPECT_TRUE(gtk_widget_get_sensitive(settings_ui.confirm_row));
    EXPECT_NE(settings_ini().find("link_allow_launch=true"), std::string::npos);

    // Turning the history off asks first; cancelled, nothing changes or is written.
    g_unlink(config_file("settings.ini").c_str());
    gtk_switch_set_active(GTK_SWITCH(settings_ui.history_switch), FALSE);
    answer(a, "Stop remembering documents?", "Cancel");
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(settings_ui.history_switch)));
    EXPECT_TRUE(a->settings.remember_documents);
    EXPECT_TRUE(history_is_on());
    EXPECT_FALSE(g_file_test(config_file("settings.ini").c_str(), G_FILE_TEST_EXISTS));
    gtk_switch_set_active(GTK_SWITCH(settings_ui.history_switch), FALSE);
    answer(a, "Stop remembering documents?", "Turn off");
    EXPECT_FALSE(a->settings.remember_documents);
    EXPECT_FALSE(history_is_on());
    EXPECT_FALSE(gtk_widget_get_sensitive(settings_ui.history_delete));
    EXPECT_NE(settings_ini().find("remember_documents=false"), std::string::npos);
    gtk_switch_set_active(GTK_SWITCH(settings_ui.history_switch), TRUE);
    EXPECT_TRUE(history_is_on());
    EXPECT_TRUE(gtk_widget_get_sensitive(settings_ui.history_delete));

    // Restore Defaults rebuilds the window on the page it showed.
    set_switch("Protected Mode", true);
    select("Language", 1);
    GtkWidget *old_stack = settings_ui.stack;
    g_signal_emit_by_name(find_button(settings_ui.window, "Restore Defaults"), "clicked");
    answer(a, "Restore the default settings?", "Restore");
    EXPECT_NE(settings_ui.stack, old_stack);
    EXPECT_STREQ(gtk_stack_get_visible_child_name(GTK_STACK(settings_ui.stack)), "security");
    EXPECT_FALSE(a->settings.protected_mode_default);
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(control("Protected Mode"))));
    EXPECT_TRUE(gtk_widget_get_sensitive(settings_ui.history_delete));
    EXPECT_FALSE(gtk_widget_get_visible(settings_ui.restart_row));
    EXPECT_NE(settings_ini().find("link_allow_launch=false"), std::string::npos);
  });
}

struct SettingsOnDisplay : SettingsGui {};

// Clicks the middle of a widget with the first button.
void click(GtkWidget *widget)
{
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  gui_button(1, true);
  gui_button(1, false);
}

// The shown label of a drop-down's open list reading `text`, or NULL.
GtkWidget *listed(GtkWidget *root, const char *text)
{
  if (GTK_IS_LABEL(root) && gtk_widget_get_mapped(root) && g_strcmp0(gtk_label_get_text(GTK_LABEL(root)), text) == 0 &&
      gtk_widget_get_ancestor(root, GTK_TYPE_POPOVER))
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = listed(c, text))
      return found;
  return NULL;
}

// A language picked with the pointer: the drop-down's check mark keeps
// clear of the chosen name, and once the restart row has pushed the rows
// below it down, the screen shows the page exactly as it is drawn anew.
TEST_F(SettingsOnDisplay, ChoosingALanguageLeavesNoTraces)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    settings_window_show(a);
    GtkWidget *language = control("Language");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(language) && gtk_widget_get_width(language) > 0; }));
    ASSERT_TRUE(gui_drawn(language));
    click(language);
    GtkWidget *chosen = NULL, *italiano = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return (chosen = listed(language, "System default")) && (italiano = listed(language, "Italiano")) &&
             gtk_widget_get_width(chosen) > 0;
    }));
    ASSERT_TRUE(gui_drawn(chosen));
    GtkWidget *row = gtk_widget_get_parent(chosen);
    GtkWidget *check = gtk_widget_get_last_child(row);
    ASSERT_TRUE(GTK_IS_IMAGE(check));
    graphene_rect_t text, mark;
    ASSERT_TRUE(gtk_widget_compute_bounds(chosen, row, &text));
    ASSERT_TRUE(gtk_widget_compute_bounds(check, row, &mark));
    EXPECT_GE(mark.origin.x - (text.origin.x + text.size.width), 6);

    click(italiano);
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return settings_ui.restart_row && gtk_widget_get_mapped(settings_ui.restart_row) && !listed(language, "Italiano");
    }));
    GtkWidget *page = gtk_widget_get_ancestor(settings_ui.restart_row, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_TRUE(gui_drawn(page));
    int width = 0, height = 0;
    std::vector<uint32_t> screen = gui_screen_pixels(page, &width, &height);
    ASSERT_FALSE(screen.empty());
    GuiShot drawn(settings_ui.window, page);
    ASSERT_EQ(width, gtk_widget_get_width(page));
    int differing = 0;
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++) {
        int c[4];
        drawn.pixel(x, y, c);
        uint32_t s = screen[(size_t)y * width + x];
        int d = abs((int)(s >> 16 & 0xff) - c[0]) + abs((int)(s >> 8 & 0xff) - c[1]) + abs((int)(s & 0xff) - c[2]);
        differing += d > 48;
      }
    EXPECT_EQ(differing, 0);
  });
}

}  // namespace
