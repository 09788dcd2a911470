/*
 * Checks the main window and its own widgets in a running app: the widget tree with no document,
 * client-side decorations, the theme from the setting and from a fake settings portal, when
 * window.ini is written, translation, tool bar backgrounds, fullscreen and tool bar slides, and
 * the priority bar, tab title and tab slot. Each test gives a static App to app_init and
 * gui_run_app, whose callback runs once the window is up. Checks that depend on frames or idles
 * wait on the main loop with WAIT_UNTIL or gui_drawn. Files the app reads at startup, and the
 * private bus the portal tests use, are set up before app_init.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <libintl.h>
#include <locale.h>
#include <stdlib.h>

#include "app/dialogs/search_bar.h"
#include "app/result_dispatch.h"
#include "app/settings.h"
#include "app/start/open_files.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_slot.h"
#include "app/tabs/tabs.h"
#include "app/window/bar_animation.h"
#include "app/window/priority_bar.h"
#include "app/window/theme.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"

namespace {

// Joins a file name onto the directory config_dir returns, then frees that string, so the caller
// owns only the std::string; "settings.ini" becomes that directory plus "/settings.ini".
std::string config_file(const char *name)
{
  char *dir = config_dir();
  std::string path = std::string(dir) + "/" + name;
  g_free(dir);
  return path;
}

// Reads the color scheme from GTK's default settings, where theme_apply and the portal handling
// put it; it is returned as an int so EXPECT_EQ can compare it with the enum values.
int color_scheme(void)
{
  GtkInterfaceColorScheme scheme;
  g_object_get(gtk_settings_get_default(), "gtk-interface-color-scheme", &scheme, NULL);
  return scheme;
}

// Mean of the widget's text color channels, from 0 to 1: black text gives 0, white gives 1, so
// below 0.5 means a light theme and above 0.5 a dark one.
double text_lightness(GtkWidget *widget)
{
  GdkRGBA color;
  gtk_widget_get_color(widget, &color);
  return (color.red + color.green + color.blue) / 3.0;
}

// The widget's rectangle in the ancestor's coordinates; a failed computation is recorded as a
// non-fatal test failure and the test goes on.
graphene_rect_t bounds_in(GtkWidget *widget, GtkWidget *ancestor)
{
  graphene_rect_t r;
  EXPECT_TRUE(gtk_widget_compute_bounds(widget, ancestor, &r));
  return r;
}

TEST(MainWindow, WidgetTree)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    GtkWidget *window = a->window.main_window;
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Larkspindle [v0.3.11 velmira]");
    // Half the 1600 x 1200 screen's width and 85 % of its height.
    int width = 0, height = 0;
    // With a 1600 x 1200 screen, 1600 / 2 = 800 and 1200 * 0.85 = 1020; the app keeps the width it
    // chose in window_width as well.
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 1020);
    EXPECT_EQ(a->window_width, 800);

    // Header, info bar, document area and status bar, top to bottom.
    EXPECT_TRUE(gtk_widget_has_css_class(a->window.header, "app-header"));
    // Without client-side decorations the header is no titlebar but the first child of the content
    // box, the opposite of what the client-side decorations test expects.
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(window)), nullptr);
    EXPECT_EQ(gtk_widget_get_first_child(a->status.content_box), a->window.header);
    EXPECT_TRUE(LARK_IS_PRIORITY_BAR(gtk_widget_get_first_child(a->window.header)));
    EXPECT_EQ(gtk_widget_get_next_sibling(a->window.header), a->info.info_bar);
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_TRUE(gtk_widget_has_css_class(a->info.info_bar, "error"));
    EXPECT_EQ(gtk_widget_get_last_child(a->status.content_box), a->status.status_bar);
    EXPECT_TRUE(GTK_IS_ACTION_BAR(a->status.status_bar));
    EXPECT_TRUE(gtk_widget_has_css_class(a->status.status_bar, "status-bar"));

    // The new-tab button follows the chips, outside their scrolled part so
    // that it stays in reach; Save waits for changes.
    EXPECT_TRUE(gtk_widget_has_css_class(a->window.tab_bar, "tabbar"));
    // The chips sit inside a scrolled window, so the new-tab button must be the sibling after that
    // scrolled window and not a child of it.
    GtkWidget *scrolled_chips = gtk_widget_get_ancestor(a->window.tab_bar, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_NE(scrolled_chips, nullptr);
    EXPECT_EQ(gtk_widget_get_next_sibling(scrolled_chips), a->window.new_tab_button);
    EXPECT_TRUE(gtk_widget_is_ancestor(a->window.tab_bar, a->window.header));
    EXPECT_FALSE(gtk_widget_get_visible(a->window.tab_drop_indicator));
    ASSERT_NE(a->window.save_button, nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(a->window.save_button));
    // With no tab open there is nothing for the tools to act on, so their group starts
    // insensitive.
    EXPECT_FALSE(gtk_widget_get_sensitive(a->actions.tool_buttons));

    // The notebook shows no tabs of its own and lies in the document area,
    // with the tool bars sliding over it.
    EXPECT_FALSE(gtk_notebook_get_show_tabs(GTK_NOTEBOOK(a->window.notebook)));
    EXPECT_TRUE(gtk_widget_is_ancestor(a->window.notebook, a->status.document_overlay));
    EXPECT_TRUE(gtk_widget_is_ancestor(a->search.search_bar, a->status.tool_bar_box));
    EXPECT_FALSE(gtk_widget_get_visible(a->status.tool_bar_box));
    EXPECT_FALSE(gtk_widget_get_visible(a->outline.outline_panel));
    EXPECT_TRUE(gtk_widget_has_css_class(a->empty_bg.background_area, "wave-bg"));

    // Status bar: page entry and zoom controls, insensitive without a document.
    ASSERT_TRUE(GTK_IS_EDITABLE_LABEL(a->status.page_entry));
    // The dashes are what the status bar shows while no document supplies a page number, a page
    // count or a zoom.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->status.page_entry)), "-");
    EXPECT_TRUE(gtk_widget_has_css_class(a->status.page_entry, "page-entry"));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.page_count_label)), "/ -");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->status.zoom_label)), "--%");
    GtkWidget *controls[] = { a->status.page_entry, a->status.prev_page_button, a->status.next_page_button,
                              a->status.zoom_in_button, a->status.zoom_out_button, a->status.fit_width_button,
                              a->status.fit_page_button, a->outline.outline_toggle };
    // Each of these controls must lie inside the status bar and start insensitive until a document
    // is open.
    for (GtkWidget *w : controls) {
      EXPECT_TRUE(gtk_widget_is_ancestor(w, a->status.status_bar));
      EXPECT_FALSE(gtk_widget_get_sensitive(w));
    }
    EXPECT_STREQ(gtk_widget_get_tooltip_text(a->status.zoom_in_button), "Zoom in (Ctrl+scroll)");
    EXPECT_FALSE(gtk_widget_get_visible(a->loading.loading_label));

    // The status bar's groups reach both edges of the window.
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_width(a->status.fit_width_button) > 0; }));
    graphene_rect_t prev = bounds_in(a->status.prev_page_button, window);
    graphene_rect_t fit = bounds_in(a->status.fit_width_button, window);
    // The previous-page button must start within 120 px of the left edge and the fit-width button
    // end within 40 px of the right edge.
    EXPECT_LT(prev.origin.x, 120);
    EXPECT_GT(fit.origin.x + fit.size.width, gtk_widget_get_width(window) - 40);

    // The stylesheet parses cleanly.
    GtkCssProvider *provider = gtk_css_provider_new();
    int errors = 0;
    // Each parse error becomes a test failure naming where it happened, and the counter behind the
    // user-data pointer goes up; the unary + turns the capture-less lambda into a plain function
    // pointer that G_CALLBACK accepts.
    g_signal_connect(provider, "parsing-error",
                     G_CALLBACK(+[](GtkCssProvider *, GtkCssSection *section, GError *error,
                                    int *count) {
                       char *where = gtk_css_section_to_string(section);
                       ADD_FAILURE() << where << ": " << error->message;
                       g_free(where);
                       (*count)++;
                     }),
                     &errors);
    // The stylesheet is generated as a string that the caller frees; loading it fires the handler
    // above for each error.
    char *css = app_stylesheet_css();
    gtk_css_provider_load_from_string(provider, css);
    // The swatch rules are compared as exact strings, so their spacing and color format must stay
    // as written here.
    EXPECT_NE(strstr(css, ".annot-swatch-0 { background-color: rgb(255,234,51); }"), nullptr);
    EXPECT_NE(strstr(css, ".annot-swatch-7 { background-color: rgb(25,25,25); }"), nullptr);
    g_free(css);
    EXPECT_EQ(errors, 0);
    g_object_unref(provider);
  });
}

TEST(MainWindow, ClientSideDecorationsPutTheBarInTheTitleBar)
{
  // The variable is set before app_init so that the window is built with a header bar as its
  // titlebar.
  setenv("TESSALOOM_CSD", "1", 1);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    ASSERT_TRUE(GTK_IS_HEADER_BAR(a->window.header));
    EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(a->window.main_window)), a->window.header);
    // With client-side decorations the priority bar becomes the header bar's title widget, with
    // the window controls as its last child, and the info bar moves up to become the content box's
    // first child.
    GtkWidget *bar = gtk_header_bar_get_title_widget(GTK_HEADER_BAR(a->window.header));
    ASSERT_TRUE(LARK_IS_PRIORITY_BAR(bar));
    EXPECT_TRUE(GTK_IS_WINDOW_CONTROLS(gtk_widget_get_last_child(bar)));
    EXPECT_EQ(gtk_widget_get_first_child(a->status.content_box), a->info.info_bar);
    EXPECT_FALSE(gtk_widget_has_css_class(a->window.save_button, "header-save"));
  });
}

TEST(MainWindow, ThemeSwitchThroughTheSetting)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    // No desktop portal on the test's bus: the desktop counts as light.
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_LIGHT);
    EXPECT_LT(text_lightness(a->window.main_window), 0.5);

    // theme_apply changes the GTK setting at once, so the scheme can be checked right away; the
    // widget colors change only once styles are recomputed, hence the wait.
    a->settings.theme = THEME_DARK;
    theme_apply(a->settings.theme);
    ASSERT_TRUE(settings_save(&a->settings));
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_DARK);
    ASSERT_TRUE(WAIT_UNTIL([a] { return text_lightness(a->window.main_window) > 0.5; }));
    // settings_save must have written the choice to settings.ini, found here as a plain substring.
    EXPECT_NE(fixture_read_file(config_file("settings.ini")).find("theme=dark"), std::string::npos);

    // Following the system again falls back to the desktop, which counts as light here.
    a->settings.theme = THEME_SYSTEM;
    theme_apply(a->settings.theme);
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_LIGHT);
    ASSERT_TRUE(WAIT_UNTIL([a] { return text_lightness(a->window.main_window) < 0.5; }));
  });
}

TEST(MainWindow, ThemeStartsDarkFromTheSetting)
{
  // The file is written before app_init, so startup must read theme=dark from the Personalization
  // group and start dark without any call from the test.
  ASSERT_TRUE(g_file_set_contents(config_file("settings.ini").c_str(),
                                  "[Personalization]\ntheme=dark\n", -1, NULL));
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) { EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_DARK); });
}

/* A stand-in for the desktop's settings portal on the test's private bus. */
struct FakePortal {
  // The uint32 that each read returns; the tests set 1 and expect dark, and set 2 or 0 and expect
  // light.
  guint32 color_scheme = 0;
  // When set, ReadOne fails with UnknownMethod, so the program can only learn the scheme by
  // falling back to Read.
  bool old_interface = false;   // only the older Read method
  // Counts only the answered reads of appearance color-scheme; the test resets it to zero to
  // measure a single burst.
  int reads = 0;
  int signals = 0;   // the changes announced that have come back over the bus
  // The connection to the private session bus, opened by portal_start and used for the
  // registration, the signals and the probe.
  GDBusConnection *bus = nullptr;
};

// Introspection data for the registered object: both methods take a namespace and a key and return
// a variant, and SettingChanged carries namespace, key and value.
const char portal_xml[] =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
    "</interface></node>";

// Answers ReadOne and Read for appearance color-scheme only; any other key, and ReadOne while
// old_interface is set, gets an UnknownMethod error and leaves reads unchanged.
void portal_method(GDBusConnection *, const char *, const char *, const char *,
                   const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                   gpointer data)
{
  FakePortal *portal = (FakePortal *)data;
  const char *name_space, *key;
  // The &s format borrows the strings from parameters, so they stay valid only as long as this
  // call.
  g_variant_get(parameters, "(&s&s)", &name_space, &key);
  bool read_one = strcmp(method, "ReadOne") == 0;
  if ((read_one && portal->old_interface) || strcmp(name_space, "org.freedesktop.appearance") != 0 ||
      strcmp(key, "color-scheme") != 0) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "not here");
    return;
  }
  portal->reads++;
  GVariant *value = g_variant_new_uint32(portal->color_scheme);
  // Read answers with a variant wrapping a variant wrapping the uint32, one layer deeper than
  // ReadOne, so a program that reads the older method must unwrap twice.
  if (!read_one)
    value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
}

// On a bus of its own, so that no other test meets this portal.
void portal_start(FakePortal *portal)
{
  // A private session bus, brought up before the app starts so that the app's own session-bus
  // connection reaches this portal.
  GTestDBus *private_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  // DISPLAY is saved before the bus comes up, as an empty string if it was unset, so it can be put
  // back for the window.
  std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
  g_test_dbus_up(private_bus);   // also clears DISPLAY
  g_setenv("DISPLAY", display.c_str(), TRUE);
  // Opened only after the bus is up, so this connection is to the private bus.
  portal->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  ASSERT_NE(portal->bus, nullptr);
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(portal_xml, NULL);
  // Only method calls are handled; the interface has no properties.
  static const GDBusInterfaceVTable vtable = { portal_method, NULL, NULL, { NULL } };
  guint id = g_dbus_connection_register_object(portal->bus, "/org/freedesktop/portal/desktop",
                                               node->interfaces[0], &vtable, portal, NULL, NULL);
  ASSERT_NE(id, 0u);
  g_dbus_node_info_unref(node);
  // Claims the portal's well-known name for this connection, so calls the program makes to that
  // name land in portal_method.
  GVariant *reply = g_dbus_connection_call_sync(
      portal->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
  ASSERT_NE(reply, nullptr);
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  ASSERT_EQ(result, 1u);   // primary owner
}

// Counts the announced changes as they come back over the bus. Subscribed
// after the program, so the program handles each signal first.
void portal_watch(FakePortal *portal)
{
  // NULL sender and arg0 match every SettingChanged on the portal's path; the callback only
  // counts, so it changes nothing the program sees.
  g_dbus_connection_signal_subscribe(
      portal->bus, NULL, "org.freedesktop.portal.Settings", "SettingChanged", "/org/freedesktop/portal/desktop",
      NULL, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection *, const char *, const char *, const char *, const char *, GVariant *, gpointer data) {
        ((FakePortal *)data)->signals++;
      },
      portal, NULL);
}

// Lives on portal_settled's stack; that is sound because portal_settled waits for answered before
// it returns.
struct Probe {
  GDBusConnection *bus;
  bool answered;
};

// The reply is expected to be an error, since portal_method rejects the key "probe", so the error
// is dropped and answered is set in either case.
void probe_answered(GObject *bus, GAsyncResult *result, gpointer probe)
{
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, NULL);
  if (reply)
    g_variant_unref(reply);
  ((Probe *)probe)->answered = true;
}

// Runs once as an idle: an asynchronous ReadOne to the portal's name, sent over the portal's own
// connection.
gboolean probe_send(gpointer data)
{
  Probe *probe = (Probe *)data;
  g_dbus_connection_call(probe->bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.portal.Settings", "ReadOne",
                         g_variant_new("(ss)", "org.freedesktop.appearance", "probe"), NULL,
                         G_DBUS_CALL_FLAGS_NONE, -1, NULL, probe_answered, probe);
  return G_SOURCE_REMOVE;
}

// Returns once the program has had the `signals` changes announced since
// portal_watch and its reads of them have been answered: it re-reads from an
// idle, and a probe read sent from a later idle reaches the portal, and
// comes back, after the program's.
void portal_settled(FakePortal *portal, int signals)
{
  // signals counts from portal_watch on, so callers pass running totals, 6 and then 7 in the test
  // below.
  ASSERT_TRUE(WAIT_UNTIL([&] { return portal->signals >= signals; }));
  Probe probe = { portal->bus, false };
  // Default idle priority, queued behind the idle in which the program re-reads after the signals,
  // so the probe's call is sent after the program's.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, probe_send, &probe, NULL);
  ASSERT_TRUE(WAIT_UNTIL([&] { return probe.answered; }));
}

// Broadcasts SettingChanged in the appearance namespace with a plain uint32 value; the program's
// subscription reacts to it like a real desktop change.
void portal_announce(FakePortal *portal, const char *key, guint32 value)
{
  g_dbus_connection_emit_signal(portal->bus, NULL, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", "org.freedesktop.appearance", key,
                                              g_variant_new_uint32(value)),
                                NULL);
}

TEST(MainWindow, ThemeFollowsTheDesktopPortal)
{
  // Static so that the capture-less lambdas below can refer to it; it is started before app_init
  // so the startup read reaches it.
  static FakePortal portal;
  portal.color_scheme = 1;   // prefers dark
  portal_start(&portal);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    ASSERT_TRUE(WAIT_UNTIL([] { return color_scheme() == GTK_INTERFACE_COLOR_SCHEME_DARK; }));
    // Exactly one read at startup gave the dark scheme.
    EXPECT_EQ(portal.reads, 1);
    portal_watch(&portal);

    // The desktop turns light: a burst of changes, and an unrelated key.
    portal.reads = 0;
    portal.color_scheme = 2;
    // The unrelated accent-color key counts as one of the six signals waited for below, one plus
    // the five color-scheme ones.
    portal_announce(&portal, "accent-color", 3);
    for (int i = 0; i < 5; i++)
      portal_announce(&portal, "color-scheme", 2);
    ASSERT_TRUE(WAIT_UNTIL([] { return color_scheme() == GTK_INTERFACE_COLOR_SCHEME_LIGHT; }));
    portal_settled(&portal, 6);
    EXPECT_GE(portal.reads, 1);
    EXPECT_LT(portal.reads, 5);   // re-read once per burst, not per signal

    // A forced theme ignores the desktop until it follows the system again.
    theme_apply(THEME_DARK);
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_DARK);
    portal.color_scheme = 0;
    portal_announce(&portal, "color-scheme", 0);
    // Seven signals since portal_watch: the six of the burst and this one.
    portal_settled(&portal, 7);
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_DARK);
    // Back to the system setting, the scheme becomes light at once, matching the portal's 0.
    theme_apply(THEME_SYSTEM);
    EXPECT_EQ(color_scheme(), GTK_INTERFACE_COLOR_SCHEME_LIGHT);
  });
}

TEST(MainWindow, ThemeReadsAnOlderPortal)
{
  static FakePortal portal;
  portal.color_scheme = 1;
  // ReadOne now fails, so reaching dark proves the program fell back to Read and unwrapped its
  // nested variant.
  portal.old_interface = true;
  portal_start(&portal);
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    ASSERT_TRUE(WAIT_UNTIL([] { return color_scheme() == GTK_INTERFACE_COLOR_SCHEME_DARK; }));
  });
}

TEST(MainWindow, WindowIniOnlyWhenTheCloseGoesAhead)
{
  // Saved on a bigger screen: the size shrinks to the monitor, the position
  // is carried as it was.
  ASSERT_TRUE(g_file_set_contents(config_file("window.ini").c_str(),
                                  "[Window]\nx=-7\ny=33\nwidth=3000\nheight=2000\nmaximized=false\n",
                                  -1, NULL));
  static App app;
  app_init(&app);
  // The saved 3000 x 2000 exceeds the 1600 x 1200 screen and is reduced to it, while x = -7 and y
  // = 33 are kept for the write below.
  gui_run_app(&app, {}, [](App *a) {
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(a->window.main_window), &width, &height);
    EXPECT_EQ(width, 1600);
    EXPECT_EQ(height, 1200);
    EXPECT_EQ(a->window_width, 1600);
    const std::string ini = config_file("window.ini");
    // Removed after startup has read it, so its presence later proves that a close wrote it.
    g_unlink(ini.c_str());

    // A tab with unsaved changes holds the close: nothing is written.
    DocTab *tab = g_new0(DocTab, 1);
    tab->annots.annots_dirty = 1;
    g_ptr_array_add(a->tabs, tab);
    gtk_window_close(GTK_WINDOW(a->window.main_window));
    // One drawn frame lets the close request be handled before the test checks that the window
    // stays and no file was written.
    ASSERT_TRUE(gui_drawn(a->window.main_window));
    ASSERT_NE(a->window.main_window, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(a->window.main_window));
    EXPECT_FALSE(g_file_test(ini.c_str(), G_FILE_TEST_EXISTS));

    // Once the question is answered the close goes ahead and window.ini is written.
    a->closing.close_confirmed = 1;
    gtk_window_close(GTK_WINDOW(a->window.main_window));
    // The app clears main_window once the window is gone, which is what the wait looks for.
    ASSERT_TRUE(WAIT_UNTIL([a] { return a->window.main_window == nullptr; }));
    EXPECT_EQ(app_current_tab(a), nullptr);   // nothing left pointing at the window
    GKeyFile *kf = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(kf, ini.c_str(), G_KEY_FILE_NONE, NULL));
    EXPECT_EQ(g_key_file_get_integer(kf, "Window", "x", NULL), -7);
    EXPECT_EQ(g_key_file_get_integer(kf, "Window", "y", NULL), 33);
    EXPECT_EQ(g_key_file_get_integer(kf, "Window", "width", NULL), 1600);
    EXPECT_EQ(g_key_file_get_integer(kf, "Window", "height", NULL), 1200);
    EXPECT_FALSE(g_key_file_get_boolean(kf, "Window", "maximized", NULL));
    g_key_file_free(kf);
    GStatBuf st;
    ASSERT_EQ(g_stat(ini.c_str(), &st), 0);
    // The file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

TEST(MainWindow, QuitFromTheFileMenuWritesWindowIni)
{
  // The path is computed outside the run, since the file is checked after gui_run_app returns with
  // the window gone.
  const std::string ini = config_file("window.ini");
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    g_unlink(ini.c_str());
    // A size the window would not have by default, so the written 700 x 650 can only come from the
    // window itself.
    gtk_window_set_default_size(GTK_WINDOW(a->window.main_window), 700, 650);
    GtkWidget *file = gui_find_menu_button(a->window.header, NULL, "File");
    ASSERT_NE(file, nullptr);
    GtkWidget *quit = gui_find_button(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(file))), "Quit");
    ASSERT_NE(quit, nullptr);
    // The Quit button in the File menu's popover is clicked through its signal, without real
    // pointer input.
    g_signal_emit_by_name(quit, "clicked");
  });
  GKeyFile *kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, ini.c_str(), G_KEY_FILE_NONE, NULL));
  EXPECT_EQ(g_key_file_get_integer(kf, "Window", "width", NULL), 700);
  EXPECT_EQ(g_key_file_get_integer(kf, "Window", "height", NULL), 650);
  g_key_file_free(kf);
}

// The language setting decides, even where the environment's locale is C.
TEST(MainWindow, ItalianInterfaceFromTheLanguageSetting)
{
  // gui_choose_language returns false where no Italian locale is installed, and the test is
  // skipped.
  if (!gui_choose_language("it"))
    GTEST_SKIP() << "no locale but C is installed here";
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    // Translated labels must be found inside the menu items, which shows the language setting was
    // applied at startup.
    EXPECT_NE(gui_find_label(a->actions.continuous_item, "Modalità continua"), nullptr);
    EXPECT_NE(gui_find_label(a->actions.rotate_left_item, "Ruota a sinistra"), nullptr);
  });
}

// The tool bars draw their own background, the window's, in both themes:
// the page under them does not show through.
TEST(MainWindow, ToolBarsHaveTheirOwnBackgroundInBothThemes)
{
  std::string dir = fixture_temp_dir();
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    // A document is loaded so that a page lies under the bars.
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 1); }));
    search_open(a);
    // Samples are taken only once the tool bar has finished sliding in and its animation tick is
    // gone.
    ASSERT_TRUE(WAIT_UNTIL([a] { return a->bar_anim.tool_bar_ease.value == 1.0 && a->bar_anim.bar_tick_id == 0; }));
    for (int theme : { THEME_LIGHT, THEME_DARK }) {
      theme_apply(theme);
      GuiShot window(a->window.main_window, a->window.main_window);
      // A blank spot of the bar, left of its close button, and one of the header.
      graphene_rect_t close = bounds_in(a->search.search_close_button, a->window.main_window);
      graphene_rect_t tools = bounds_in(a->actions.tool_buttons, a->window.main_window);
      int bar[4], header[4];
      // 12 px left of the search bar's close button and 12 px left of the tool buttons are spots
      // with nothing drawn on them but the background.
      ASSERT_TRUE(window.pixel(close.origin.x - 12, close.origin.y + close.size.height / 2, bar));
      ASSERT_TRUE(window.pixel(tools.origin.x - 12, tools.origin.y + 2, header));
      // The bar and the header must match in every channel, alpha included, in each theme.
      for (int i = 0; i < 4; i++)
        EXPECT_EQ(bar[i], header[i]) << "channel " << i << ", theme " << theme;
      double lightness = (bar[0] + bar[1] + bar[2]) / (3 * 255.0);
      // Lightness above 0.5 must go with the light theme only.
      EXPECT_EQ(lightness > 0.5, theme == THEME_LIGHT) << lightness;
    }
  });
  fixture_remove_dir(dir);
}

TEST(MainWindow, IncompleteWindowIniKeepsTheDefaultSize)
{
  // The height is not an integer, so the saved geometry is not used, not even the valid width of
  // 500, and the default size remains.
  ASSERT_TRUE(g_file_set_contents(config_file("window.ini").c_str(),
                                  "[Window]\nx=10\ny=10\nwidth=500\nheight=tall\n", -1, NULL));
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(a->window.main_window), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 1020);
  });
}

TEST(MainWindow, FullscreenFloatsAndHidesTheStatusBar)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    // Called directly as if the window had gone fullscreen: the header hides, the status bar moves
    // into the document overlay to float, and an autohide timer starts.
    bar_animation_fullscreen_changed(a, TRUE);
    EXPECT_FALSE(gtk_widget_get_visible(a->window.header));
    EXPECT_EQ(gtk_widget_get_parent(a->status.status_bar), a->status.document_overlay);
    EXPECT_TRUE(gtk_widget_get_visible(a->status.status_bar));
    EXPECT_GT(a->bar_anim.status_bar_height, 0);
    EXPECT_NE(a->bar_anim.autohide_timer, 0u);

    // It sits on the bottom edge of the document area, then slides away.
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_height(a->status.status_bar) > 0; }));
    graphene_rect_t r = bounds_in(a->status.status_bar, a->status.document_overlay);
    // The floating bar's bottom must meet the overlay's bottom within 1 px.
    EXPECT_NEAR(r.origin.y + r.size.height, gtk_widget_get_height(a->status.document_overlay), 1.0);
    // When the autohide timer fires the bar slides away, ending invisible with its ease at 0.
    ASSERT_TRUE(WAIT_UNTIL([a] { return !gtk_widget_get_visible(a->status.status_bar); }));
    EXPECT_EQ(a->bar_anim.status_bar_ease.value, 0.0);

    // Leaving fullscreen puts the status bar back as the content box's last child and clears the
    // timer.
    bar_animation_fullscreen_changed(a, FALSE);
    EXPECT_TRUE(gtk_widget_get_visible(a->window.header));
    EXPECT_EQ(gtk_widget_get_parent(a->status.status_bar), a->status.content_box);
    EXPECT_EQ(gtk_widget_get_last_child(a->status.content_box), a->status.status_bar);
    EXPECT_TRUE(gtk_widget_get_visible(a->status.status_bar));
    EXPECT_EQ(a->bar_anim.autohide_timer, 0u);
  });
}

TEST(MainWindow, ToolBarBoxSlidesWithTheToolMode)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *a) {
    // A zeroed tab and a notebook page give the window a current tab whose tool_mode can be set
    // without loading a document.
    DocTab *tab = g_new0(DocTab, 1);
    g_ptr_array_add(a->tabs, tab);
    gtk_notebook_append_page(GTK_NOTEBOOK(a->window.notebook), gtk_label_new("page"), NULL);
    // The search bar is shown so the tool bar box has content and a height above zero.
    gtk_widget_set_visible(a->search.search_bar, TRUE);

    tab->tool_mode = 1;
    // Any nonzero tool_mode shows the box at once and starts its slide; 0 starts the slide out,
    // and the box is hidden only when that ends.
    toolbar_animate_visibility(a);
    EXPECT_TRUE(gtk_widget_get_visible(a->status.tool_bar_box));   // at once, then it slides in
    ASSERT_TRUE(WAIT_UNTIL([a] { return a->bar_anim.tool_bar_ease.value == 1.0 && a->bar_anim.bar_tick_id == 0; }))
        << a->bar_anim.tool_bar_ease.value << " " << a->bar_anim.bar_tick_id << " " << gtk_widget_get_mapped(a->status.document_overlay);
    ASSERT_TRUE(gui_drawn(a->status.document_overlay));
    graphene_rect_t r = bounds_in(a->status.tool_bar_box, a->status.document_overlay);
    // Once slid in, the box sits at the top of the overlay and spans its full width.
    EXPECT_EQ(r.origin.y, 0.0f);
    EXPECT_GT(r.size.height, 0.0f);
    EXPECT_EQ(r.size.width, (float)gtk_widget_get_width(a->status.document_overlay));

    tab->tool_mode = 0;
    toolbar_animate_visibility(a);
    EXPECT_TRUE(gtk_widget_get_visible(a->status.tool_bar_box));
    ASSERT_TRUE(WAIT_UNTIL([a] { return !gtk_widget_get_visible(a->status.tool_bar_box); }));
    EXPECT_EQ(a->bar_anim.tool_bar_ease.value, 0.0);
  });
}

// A horizontal box of the requested width and 20 px tall, so measured sizes come out as exact
// numbers.
GtkWidget *sized_box(int width)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_size_request(box, width, 20);
  return box;
}

TEST(Widgets, PriorityBarTabTitleAndTabSlot)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    GtkWidget *window = gtk_window_new();
    GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_window_set_child(GTK_WINDOW(window), column);

    PriorityBar *bar = LARK_PRIORITY_BAR(priority_bar_new(6));
    GtkWidget *low = sized_box(100), *mid = sized_box(100), *fixed = sized_box(80);
    // The two START boxes have priorities 1 and 2 and the END box can never be hidden; the test
    // checks below which of them gives way first.
    priority_bar_add(bar, low, PRIORITY_BAR_START, 1);
    priority_bar_add(bar, mid, PRIORITY_BAR_START, 2);
    priority_bar_add(bar, fixed, PRIORITY_BAR_END, PRIORITY_BAR_NEVER_HIDDEN);
    gtk_box_append(GTK_BOX(column), GTK_WIDGET(bar));

    GtkWidget *full = NULL;
    GtkWidget *title = tab_title_new(TAB_TITLE_DIRTY_MARKER "report.pdf", &full);
    gtk_box_append(GTK_BOX(column), title);
    GtkWidget *chip = sized_box(100);
    GtkWidget *slot = tab_slot_new(chip, 2);
    gtk_widget_set_halign(slot, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(column), slot);

    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(WAIT_UNTIL([window] { return gtk_widget_get_mapped(window); }));

    EXPECT_STREQ(G_OBJECT_TYPE_NAME(bar), "PriorityBar");
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(title), "TabTitle");
    EXPECT_STREQ(G_OBJECT_TYPE_NAME(slot), "TabSlot");

    // Only the never-hidden child counts toward the bar's minimum width.
    int minimum = 0, natural = 0;
    gtk_widget_measure(GTK_WIDGET(bar), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, NULL, NULL);
    EXPECT_EQ(minimum, 80);
    // Natural width is the three boxes' 280 px plus 12.
    EXPECT_EQ(natural, 292);
    GtkAllocation narrow = { 0, 0, 200, 20 };
    gtk_widget_size_allocate(GTK_WIDGET(bar), &narrow, -1);
    // At 200 px the priority-1 box is dropped while the priority-2 box and the never-hidden one
    // stay; at 400 px all three fit again.
    EXPECT_FALSE(gtk_widget_get_child_visible(low));
    EXPECT_TRUE(gtk_widget_get_child_visible(mid));
    EXPECT_TRUE(gtk_widget_get_child_visible(fixed));
    GtkAllocation wide = { 0, 0, 400, 20 };
    gtk_widget_size_allocate(GTK_WIDGET(bar), &wide, -1);
    EXPECT_TRUE(gtk_widget_get_child_visible(low));

    // A narrow title shows the short form, marker kept.
    GtkWidget *short_label = gtk_widget_get_last_child(title);
    // The short form drops the ".pdf" extension but keeps the dirty marker in front.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(short_label)), TAB_TITLE_DIRTY_MARKER "report");
    int full_natural = 0, title_min = 0, title_nat = 0;
    gtk_widget_measure(full, GTK_ORIENTATION_HORIZONTAL, -1, NULL, &full_natural, NULL, NULL);
    gtk_widget_measure(title, GTK_ORIENTATION_HORIZONTAL, -1, &title_min, &title_nat, NULL, NULL);
    // The title asks for the full label's natural width but accepts less, so it can fall back to
    // the short form.
    EXPECT_EQ(title_nat, full_natural);
    EXPECT_LT(title_min, title_nat);
    int height = gtk_widget_get_height(title);
    // 10 px under the full label's natural width shows the short label only; at exactly that width
    // the full label comes back.
    GtkAllocation small = { 0, 0, full_natural - 10, height };
    gtk_widget_size_allocate(title, &small, -1);
    EXPECT_FALSE(gtk_widget_get_child_visible(full));
    EXPECT_TRUE(gtk_widget_get_child_visible(short_label));
    GtkAllocation enough = { 0, 0, full_natural, height };
    gtk_widget_size_allocate(title, &enough, -1);
    EXPECT_TRUE(gtk_widget_get_child_visible(full));
    EXPECT_FALSE(gtk_widget_get_child_visible(short_label));

    // A long title asks for no more than twenty average characters; one
    // shorter than its stub asks for its natural width as minimum.
    PangoFontMetrics *metrics = pango_context_get_metrics(gtk_widget_get_pango_context(full), NULL, NULL);
    // Twenty average characters, rounded up from Pango units to pixels: a char width of 7680 units
    // gives (153600 + 1023) / 1024 = 150 px.
    int twenty = (pango_font_metrics_get_approximate_char_width(metrics) * 20 + PANGO_SCALE - 1) / PANGO_SCALE;
    pango_font_metrics_unref(metrics);
    // Setting the full label's text also updates the short label, which drops the extension.
    gtk_label_set_text(GTK_LABEL(full), "A title of sixty characters that goes on and on and on.pdf");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(short_label)),
                 "A title of sixty characters that goes on and on and on");
    gtk_widget_measure(title, GTK_ORIENTATION_HORIZONTAL, -1, &title_min, &title_nat, NULL, NULL);
    EXPECT_EQ(title_nat, twenty);
    gtk_label_set_text(GTK_LABEL(full), "i");
    gtk_widget_measure(title, GTK_ORIENTATION_HORIZONTAL, -1, &title_min, &title_nat, NULL, NULL);
    // A one-character title is shorter than the stub, so its minimum equals its natural width and
    // it never shrinks.
    EXPECT_EQ(title_min, title_nat);

    // Without animations the slot jumps: gone at once, back at once.
    g_object_set(gtk_widget_get_settings(slot), "gtk-enable-animations", FALSE, NULL);
    gtk_widget_measure(slot, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, NULL, NULL);
    EXPECT_EQ(natural, 102);
    tab_slot_animate_to(LARK_TAB_SLOT(slot), 0.0);
    gtk_widget_measure(slot, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, NULL, NULL);
    EXPECT_EQ(natural, 0);
    tab_slot_animate_to(LARK_TAB_SLOT(slot), 1.0);
    gtk_widget_measure(slot, GTK_ORIENTATION_HORIZONTAL, -1, &minimum, &natural, NULL, NULL);
    EXPECT_EQ(natural, 102);

    // With animations the slot collapses over 200 ms, its chip keeping its width.
    g_object_set(gtk_widget_get_settings(slot), "gtk-enable-animations", TRUE, NULL);
    // With animations on the width reaches 0 over time, while the chip inside keeps its full 100
    // px.
    tab_slot_animate_to(LARK_TAB_SLOT(slot), 0.0);
    ASSERT_TRUE(WAIT_UNTIL([slot] {
      int nat = 0;
      gtk_widget_measure(slot, GTK_ORIENTATION_HORIZONTAL, -1, NULL, &nat, NULL, NULL);
      return nat == 0;
    }));
    ASSERT_TRUE(gui_drawn(chip));
    EXPECT_EQ(gtk_widget_get_width(chip), 100);

    // The window was made only for this test and is destroyed before the run ends.
    gtk_window_destroy(GTK_WINDOW(window));
  });
}

// Real keys go to the focused window: with the tests that give windows the
// focus, one at a time.
TEST(WidgetsOnDisplay, DialogHeaderClosesOnEscapeAndCtrlW)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [](App *) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    // A modifier of 0 means the key is pressed alone.
    struct Press {
      const char *name;
      guint modifier, key;
    } presses[] = { { "Escape", 0, GDK_KEY_Escape }, { "Ctrl+W", GDK_KEY_Control_L, GDK_KEY_w } };
    for (const Press &p : presses) {
      SCOPED_TRACE(p.name);
      GtkWidget *dialog = gtk_window_new();
      // FALSE leaves the dialog with no titlebar of its own, so the system decorations remain.
      dialog_install_header(GTK_WINDOW(dialog), FALSE);
      EXPECT_EQ(gtk_window_get_titlebar(GTK_WINDOW(dialog)), nullptr);   // system decorations
      gtk_window_set_child(GTK_WINDOW(dialog), gtk_label_new("dialog"));
      // The weak pointer sets dialog to null when the window is destroyed; the waits capture it by
      // reference to see that.
      g_object_add_weak_pointer(G_OBJECT(dialog), (gpointer *)&dialog);
      gtk_window_present(GTK_WINDOW(dialog));
      ASSERT_TRUE(WAIT_UNTIL([&dialog] { return gtk_widget_get_mapped(dialog); }));
      // Real key events go to the focused window, so the dialog must be active before the keys are
      // sent.
      gui_window_focus(dialog);
      ASSERT_TRUE(WAIT_UNTIL([&dialog] { return gtk_window_is_active(GTK_WINDOW(dialog)); }));
      // The modifier is held down around the press and release of the key, and released last.
      if (p.modifier)
        gui_key(p.modifier, true);
      gui_key(p.key, true);
      gui_key(p.key, false);
      if (p.modifier)
        gui_key(p.modifier, false);
      ASSERT_TRUE(WAIT_UNTIL([&dialog] { return dialog == nullptr; }));
      if (dialog)
        gtk_window_destroy(GTK_WINDOW(dialog));
    }
  });
}

// Text that goes away leaves nothing on the screen: the loading label of the
// status bar and the titles of closed tabs in the header. Read back from the
// X server, as the user sees it.
TEST(MainWindowOnDisplay, BarsLeaveNoDebris)
{
  std::string dir = fixture_temp_dir();
  std::string a_pdf = fixture_write_pdf(dir, "first document.pdf", FixturePdf());
  std::string b_pdf = fixture_write_pdf(dir, "second document.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    // Every pixel of a strip of `widget` between x0 and x1 like its first one.
    auto uniform = [](GtkWidget *widget, int x0, int x1, int y0, int y1) {
      int w, h;
      std::vector<uint32_t> px = gui_screen_pixels(widget, &w, &h);
      if (px.empty())
        return true;   // nothing to read here: the test below says so
      int odd = 0;
      for (int y = MAX(y0, 0); y < MIN(y1, h); y++)
        for (int x = MAX(x0, 0); x < MIN(x1, w); x++)
          odd += px[(size_t)y * w + x] != px[(size_t)y * w + x0];
      EXPECT_EQ(odd, 0) << gtk_widget_get_css_name(widget);
      return odd == 0;
    };
    int w, h;
    ASSERT_TRUE(WAIT_UNTIL([a] { return gtk_widget_get_width(a->status.status_bar) > 0; }));
    // Where the screen cannot be read back, every strip would pass trivially, so the test is
    // skipped instead.
    if (gui_screen_pixels(a->status.status_bar, &w, &h).empty())
      GTEST_SKIP() << "the screen cannot be read back";

    const char *paths[] = { a_pdf.c_str(), b_pdf.c_str() };
    open_paths(a, paths, 2);
    ASSERT_TRUE(WAIT_UNTIL([a] { return gui_tabs_loaded(a, 2); }));
    // The loading label is shown for the second tab's document and then hidden, with a frame drawn
    // after each step.
    loading_label_show_for(a, gui_tab_at(a, 1)->doc.doc_id);
    ASSERT_TRUE(gui_drawn(a->status.status_bar));
    loading_label_hide(a);
    ASSERT_TRUE(gui_drawn(a->status.status_bar));
    graphene_rect_t next = bounds_in(a->status.next_page_button, a->status.status_bar);
    graphene_rect_t zoom = bounds_in(a->status.zoom_in_button, a->status.status_bar);
    // The gap between the next-page button and the zoom-in button, 4 px in from each side and 2 px
    // from the top and bottom, must be a single color.
    uniform(a->status.status_bar, (int)(next.origin.x + next.size.width) + 4, (int)zoom.origin.x - 4, 2,
            gtk_widget_get_height(a->status.status_bar) - 2);

    // Tabs are closed one at a time from the front until none remain, which brings back the empty
    // background's buttons.
    while (a->tabs->len > 0)
      tab_close_now(a, gui_tab_at(a, 0));
    ASSERT_TRUE(gui_drawn(a->window.header));
    EXPECT_TRUE(gtk_widget_get_visible(a->empty_bg.background_buttons));
    graphene_rect_t plus = bounds_in(a->window.new_tab_button, a->window.header);
    graphene_rect_t tools = bounds_in(a->actions.tool_buttons, a->window.header);
    // The strip between the new-tab button and the tool buttons held the closed tabs' titles and
    // must now be a single color.
    uniform(a->window.header, (int)(plus.origin.x + plus.size.width) + 4, (int)tools.origin.x - 4, 2,
            gtk_widget_get_height(a->window.header) - 3);
  });
  // The directory is removed only after the run, since the open tabs use its files.
  fixture_remove_dir(dir);
}

}  // namespace
