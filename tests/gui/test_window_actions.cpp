// The window's actions in a real window: moving a tab to a second process
// that shows it as it was (the tab stays when that process never shows it),
// Save As that the tab follows, a failed save that stays in view, quitting
// while a copy is being written, the containing
// folder through the file manager's bus interface or the system's handler of
// folders (and the info bar when nothing opens it), the menus' new rows and
// their windows; and panning and zooming the view with the pointer.
#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <math.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "app/start/new_window.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/save_as.h"
#include "app/tabs/tabs.h"
#include "app/window/containing_folder.h"
#include "app/window/pan_zoom.h"
#include "app/tabs/tab_save.h"
#include "app/window/theme.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"
#include "view/link_activate.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"

namespace {

struct Spawned {
  std::vector<std::vector<std::string>> argvs;
  const char *refuse = NULL;   // the error of a spawn that fails
};

// A recorded process that starts reports that it shows its document.
gboolean record_spawn(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  Spawned *spawned = (Spawned *)data;
  std::vector<std::string> args;
  for (int i = 0; argv[i]; i++)
    args.push_back(argv[i]);
  spawned->argvs.push_back(args);
  if (spawned->refuse) {
    g_set_error_literal(error, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, spawned->refuse);
    return FALSE;
  }
  if (report_fd >= 0)
    new_window_write_report(report_fd, NULL);
  return TRUE;
}

struct WindowActions : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    new_window_set_spawner(NULL, NULL);
    new_window_set_report_timeout(60000);
    link_set_opener(NULL);
    safe_copy_set_stage_hook(NULL);
    fixture_remove_dir(dir);
  }
};

struct WindowActionsOnDisplay : WindowActions {};


// A line on the page, as the pen would leave it, with its undo step.
void add_stroke(DocTab *tab, int page, double offset = 0)
{
  undo_push(tab);
  InkStroke *s = g_new0(InkStroke, 1);
  s->page = page;
  s->shape = SHAPE_LINE;
  s->width = 2;
  s->color[0] = 1;
  s->point_count = s->point_capacity = 2;
  double points[] = { 50 + offset, 50, 150 + offset, 150 };
  s->points = (double *)g_memdup2(points, sizeof points);
  annot_lists_ensure(tab);
  g_ptr_array_add(tab->annots.strokes, s);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

std::string info_text(App *app)
{
  return gtk_widget_get_visible(app->info.info_bar) ? gtk_label_get_text(GTK_LABEL(app->info.info_bar_label)) : "";
}

/* ---- a tab moved into a second process ---- */

// The program started for real, its messages read as they come.
struct Child {
  GPid pid = 0;
  std::string log;
  guint watch = 0;
};

gboolean on_child_output(GIOChannel *channel, GIOCondition condition, gpointer data)
{
  Child *child = (Child *)data;
  char buffer[4096];
  gsize n = 0;
  if ((condition & G_IO_IN) && g_io_channel_read_chars(channel, buffer, sizeof buffer, &n, NULL) == G_IO_STATUS_NORMAL) {
    child->log.append(buffer, n);
    return G_SOURCE_CONTINUE;
  }
  child->watch = 0;
  return G_SOURCE_REMOVE;
}

gboolean spawn_program(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  Child *child = (Child *)data;
  std::vector<const char *> args = { LARKSPINDLE_EXECUTABLE };
  for (int i = 1; argv[i]; i++)
    args.push_back(argv[i]);
  args.push_back(NULL);
  char **env = g_environ_setenv(g_get_environ(), "G_MESSAGES_DEBUG", "all", TRUE);
  // GLib writes debug messages to the standard output.
  int out = -1;
  gboolean started = new_window_spawn(args.data(), (const char *const *)env, report_fd,
                                      (GSpawnFlags)(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
                                      &child->pid, &out, error);
  g_strfreev(env);
  if (started) {
    GIOChannel *channel = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel, TRUE);
    g_io_channel_set_encoding(channel, NULL, NULL);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, NULL);
    child->watch = g_io_add_watch(channel, (GIOCondition)(G_IO_IN | G_IO_HUP | G_IO_ERR), on_child_output, child);
    g_io_channel_unref(channel);
  }
  return started;
}

bool question_shown(App *app)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  bool shown = false;
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    shown |= w != app->window.main_window && gtk_widget_get_visible(w) && gtk_window_get_modal(GTK_WINDOW(w));
  }
  return shown;
}

void press_key(guint key)
{
  gui_key(key, true);
  gui_key(key, false);
}

TEST_F(WindowActionsOnDisplay, MoveToNewWindowStartsTheProgramAtTheSamePlace)
{
  FixturePdf spec;
  spec.page_count = 6;
  std::string path = fixture_write_pdf(dir, "moved.pdf", spec);
  std::string dirty = fixture_write_pdf(dir, "dirty.pdf", spec);
  Child child;
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tab_zoom_step_in(tab);
    tab_zoom_step_in(tab);
    tab_goto_page(tab, 3, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab) == 3; }));
    ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
    char zoom[32];
    g_snprintf(zoom, sizeof zoom, "%.4f", tab->layout.zoom);

    // N, with the pointer on the page, starts the program with the tab; the
    // tab leaves once the new window shows it. The time limit is only a guard.
    new_window_set_spawner(spawn_program, &child);
    new_window_set_report_timeout(600000);
    gui_pointer_move(tab->widgets.scrolled_window, 100, 100);
    press_key(GDK_KEY_n);
    ASSERT_NE(child.pid, 0);
    EXPECT_EQ(a->tabs->len, 1u);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 0; })) << info_text(a);
    std::string restored = "history: " + path + " restored at page 4, zoom " + zoom;
    bool shown = WAIT_UNTIL([&] { return child.log.find(restored) != std::string::npos; });
    kill(child.pid, SIGTERM);
    waitpid(child.pid, NULL, 0);
    g_spawn_close_pid(child.pid);
    if (child.watch)
      g_source_remove(child.watch);
    EXPECT_TRUE(shown) << "looked for \"" << restored << "\" in:\n" << child.log.substr(0, 4000);

    // Unsaved changes: "Cancel" keeps the tab here; saving first moves it.
    Spawned spawned;
    new_window_set_spawner(record_spawn, &spawned);
    DocTab *edited = tab_open_path(a, dirty.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    add_stroke(edited, 0);
    tab_move_to_new_window(a, edited);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Cancel"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !question_shown(a); }));
    EXPECT_EQ(a->tabs->len, 1u);
    EXPECT_TRUE(spawned.argvs.empty());
    tab_move_to_new_window(a, edited);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save and Move"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 0; })) << info_text(a);
    ASSERT_EQ(spawned.argvs.size(), 1u);
    EXPECT_EQ(spawned.argvs[0].back(), dirty);
    EXPECT_EQ(annot_facts(dirty, 0).size(), 1u);

    // A process that does not start leaves the tab and says why.
    spawned.refuse = "no such program";
    tab = tab_open_path(a, path.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    tab_move_to_new_window(a, tab);
    EXPECT_EQ(a->tabs->len, 1u);
    EXPECT_EQ(info_text(a), "Could not open a new window: no such program");
  });
}

// New windows that never show the document, each in its own way.
struct FailingWindow {
  const char *what;
  std::function<gboolean(const char *const *argv, int report_fd, GError **error)> spawn;
  const char *message;   // the info bar's text starts with it
};

gboolean spawn_failing(const char *const *argv, int report_fd, GError **error, gpointer data)
{
  return (*(FailingWindow *)data).spawn(argv, report_fd, error);
}

TEST_F(WindowActions, AMovedTabStaysUntilItsNewWindowShowsIt)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "stays.pdf", spec);
  int held = -1;
  std::vector<FailingWindow> cases = {
    { "a program file that cannot run",
      [&](const char *const *argv, int report_fd, GError **error) {
        std::vector<const char *> args(argv, argv + g_strv_length((char **)argv) + 1);
        args[0] = path.c_str();   // a document, not a program
        return new_window_spawn(args.data(), NULL, report_fd, G_SPAWN_DEFAULT, NULL, NULL, error);
      },
      "Could not open a new window: " },
    { "a process that ends first",
      [&](const char *const *, int report_fd, GError **error) {
        const char *args[] = { "/bin/sh", "-c", "exit 0", NULL };
        return new_window_spawn(args, NULL, report_fd, G_SPAWN_DEFAULT, NULL, NULL, error);
      },
      "Could not move the tab to a new window: the new window closed before it showed the document" },
    { "a window that cannot open the document",
      [&](const char *const *, int report_fd, GError **) {
        return new_window_write_report(report_fd, "Unable to open file: no\nway");
      },
      "Could not move the tab to a new window: Unable to open file: no way" },
    { "a window that never answers",
      [&](const char *const *, int report_fd, GError **) {
        held = dup(report_fd);
        new_window_set_report_timeout(0);
        return TRUE;
      },
      "Could not move the tab to a new window: the new window did not show the document in time" },
  };
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    for (FailingWindow &c : cases) {
      SCOPED_TRACE(c.what);
      info_bar_hide(a);
      new_window_set_spawner(spawn_failing, &c);
      tab_move_to_new_window(a, tab);
      ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
      EXPECT_TRUE(g_str_has_prefix(info_text(a).c_str(), c.message)) << info_text(a);
      EXPECT_EQ(a->tabs->len, 1u);
      EXPECT_FALSE(tab->saving.move_waiting);
    }
    if (held >= 0)
      close(held);
  });
}

// The file of a tab has gone: the new process says so at once, the tab stays
// with the reason, and the window opened for it alone closes.
TEST_F(WindowActionsOnDisplay, AMovedTabWhoseFileHasGoneStaysAndItsNewWindowCloses)
{
  std::string path = fixture_write_pdf(dir, "gone.pdf", FixturePdf());
  Child child;
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_EQ(g_unlink(path.c_str()), 0);
    new_window_set_spawner(spawn_program, &child);
    new_window_set_report_timeout(600000);   // a guard only: the answer comes at once
    tab_move_to_new_window(a, tab);
    ASSERT_NE(child.pid, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
    std::string said = info_text(a);
    EXPECT_TRUE(g_str_has_prefix(said.c_str(), "Could not move the tab to a new window: File not found: ")) << said;
    EXPECT_NE(said.find("gone.pdf"), std::string::npos);
    EXPECT_EQ(a->tabs->len, 1u);
    EXPECT_FALSE(tab->saving.move_waiting);
    bool ended = false;
    ASSERT_TRUE(WAIT_UNTIL([&] { return ended = ended || waitpid(child.pid, NULL, WNOHANG) == child.pid; }));
    if (!ended) {
      kill(child.pid, SIGTERM);
      waitpid(child.pid, NULL, 0);
    }
    g_spawn_close_pid(child.pid);
    if (child.watch)
      g_source_remove(child.watch);
    EXPECT_TRUE(ended) << "the new process stayed:\n" << child.log.substr(0, 4000);
  });
}

// What the window showed when a new process reported its document shown.
struct ShownReport {
  App *app = NULL;
  std::string line;
  bool page_rendered = false;
  bool square_on_screen = false;
};

gboolean on_shown_report(int fd, GIOCondition condition, gpointer data)
{
  (void)condition;
  ShownReport *report = (ShownReport *)data;
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0)
    report->line.assign(buffer, (size_t)n);
  DocTab *tab = report->app->tabs && report->app->tabs->len ? gui_tab_at(report->app, 0) : NULL;
  if (tab && tab->render.pages && tab->widgets.canvas) {
    report->page_rendered = tab->render.pages[0].surface != NULL;
    // The middle of page 0's red square, as the screen shows it now.
    graphene_point_t in = GRAPHENE_POINT_INIT((float)(tab->render.pages[0].view_x + 80 * tab->layout.zoom),
                                              (float)(tab->render.pages[0].view_y + 170 * tab->layout.zoom)), out;
    int w = 0, h = 0;
    std::vector<uint32_t> screen = gui_screen_pixels(tab->widgets.scrolled_window, &w, &h);
    if (gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &out) && out.x >= 0 && out.y >= 0 &&
        out.x < w && out.y < h) {
      uint32_t px = screen[(size_t)out.y * w + (size_t)out.x];
      report->square_on_screen = (px >> 16) > 230 && ((px >> 8) & 0xff) < 30 && (px & 0xff) < 30;
    }
  }
  return G_SOURCE_REMOVE;
}

// A window started for a moved tab reports it shown only once the page has
// been drawn, so the tab never leaves one window for a blank page in the other.
TEST_F(WindowActionsOnDisplay, ANewWindowReportsItsDocumentOnceItsPageIsOnScreen)
{
  FixturePdf spec;
  FixtureAnnot square = { 0, "Square", { 60, 150, 100, 190 } };
  spec.annots = { square };
  std::string path = fixture_write_pdf(dir, "drawn.pdf", spec);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  char number[16];
  g_snprintf(number, sizeof number, "%d", pair[1]);
  g_setenv("LARKSPINDLE_REPORT_FD", number, TRUE);
  new_window_take_report_channel();
  static App app;
  app_init(&app);
  ShownReport report;
  report.app = &app;
  // Read as soon as it is written, whatever the test does meanwhile.
  g_unix_fd_add(pair[0], (GIOCondition)(G_IO_IN | G_IO_HUP), on_shown_report, &report);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X display to read back";
    ASSERT_TRUE(WAIT_UNTIL([&] { return !report.line.empty(); }));
    EXPECT_EQ(report.line, "opened\n");
    EXPECT_TRUE(report.page_rendered);
    EXPECT_TRUE(report.square_on_screen);
    EXPECT_EQ(a->tabs->len, 1u);
  });
  close(pair[0]);
}

/* ---- panning and zooming ---- */

// The document point (in points) under a point of the scrolled window.
void doc_point(DocTab *tab, double gx, double gy, double *x, double *y)
{
  *x = (tab_scroll_x(&tab->widgets) + gx) / tab->layout.zoom;
  *y = (tab_scroll_y(&tab->widgets) + gy) / tab->layout.zoom;
}

TEST_F(WindowActionsOnDisplay, MiddleButtonPansAndCtrlWheelAndPinchZoom)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string path = fixture_write_pdf(dir, "view.pdf", spec);
  std::string broken = fixture_write_bytes(dir, "broken.pdf", "no PDF here");
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tab->layout.fit_width_mode = 0;
    tab_set_zoom(tab, 2.0);
    tab_set_scroll_y(&tab->widgets, 300);
    tab_set_scroll_x(&tab->widgets, 40);
    ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));

    // Ctrl and one notch down: the zoom steps out about the pointer.
    double gx = 180, gy = 220, x0, y0;
    gui_pointer_move(tab->widgets.scrolled_window, gx, gy);
    doc_point(tab, gx, gy, &x0, &y0);
    int generation = tab->render.render_generation;
    gui_key(GDK_KEY_Control_L, true);
    gui_button(5, true);
    gui_button(5, false);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->layout.zoom != 2.0f; }));
    EXPECT_FLOAT_EQ(tab->layout.zoom, (float)(2.0 * exp(-0.08)));
    EXPECT_TRUE(tab->layout.zoom_not_rendered);
    double x1, y1;
    doc_point(tab, gx, gy, &x1, &y1);
    EXPECT_NEAR(x1, x0, 1.0 / tab->layout.zoom);
    EXPECT_NEAR(y1, y0, 1.0 / tab->layout.zoom);
    EXPECT_EQ(tab->render.render_generation, generation);
    // Once the wheel rests, the pages are rendered at the new zoom.
    ASSERT_TRUE(WAIT_UNTIL([&] { return !tab->layout.zoom_not_rendered; }));
    EXPECT_GT(tab->render.render_generation, generation);

    // The middle button drags the page along, and the view glides after it.
    double v0 = tab_scroll_y(&tab->widgets), h0 = tab_scroll_x(&tab->widgets);
    gui_pointer_move(tab->widgets.scrolled_window, 200, 400);
    gui_button(2, true);
    for (int i = 1; i <= 10; i++)
      gui_pointer_move(tab->widgets.scrolled_window, 200 - 2 * i, 400 - 15 * i);
    gui_button(2, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->pan_zoom.pan_tick == 0; }));
    EXPECT_NEAR(tab_scroll_y(&tab->widgets), v0 + 150, 1.0);
    EXPECT_NEAR(tab_scroll_x(&tab->widgets), h0 + 20, 1.0);
    EXPECT_FALSE(tab->pan_zoom.panning);

    // Fit page glides to the page's top.
    tab_goto_page(tab, 2, 0);
    tab_fit_page(tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->pan_zoom.pan_tick == 0; }));
    EXPECT_NEAR(tab_scroll_y(&tab->widgets), tab->render.pages[2].view_y, 0.5);

    // A pinch zooms about the fingers' centre; a scale of 1 changes nothing.
    // (The X server makes no touchpad gestures: the gesture's steps are called.)
    double cx = 300, cy = 200;
    float zoom = tab->layout.zoom;
    double v = tab_scroll_y(&tab->widgets);
    doc_point(tab, cx, cy, &x0, &y0);
    pinch_begin(tab, cx, cy);
    pinch_scale(tab, 1.0, cx, cy);
    EXPECT_EQ(tab->layout.zoom, zoom);
    EXPECT_EQ(tab_scroll_y(&tab->widgets), v);
    pinch_scale(tab, 1.5, cx + 10, cy);
    EXPECT_FLOAT_EQ(tab->layout.zoom, zoom * 1.5f);
    doc_point(tab, cx + 10, cy, &x1, &y1);
    EXPECT_NEAR(x1, x0, 1.0 / tab->layout.zoom);
    EXPECT_NEAR(y1, y0, 1.0 / tab->layout.zoom);
    EXPECT_TRUE(tab->layout.zoom_not_rendered);
    pinch_end(tab);
    EXPECT_FALSE(tab->layout.zoom_not_rendered);

    // A tab that never loaded takes Ctrl+wheel and changes nothing.
    DocTab *failed = tab_open_path(a, broken.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(failed->widgets.message_label); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(failed->widgets.scrolled_window); }));
    ASSERT_FALSE(failed->doc.loaded);
    zoom = failed->layout.zoom;
    gui_pointer_move(failed->widgets.scrolled_window, 100, 100);
    gui_key(GDK_KEY_Control_L, true);
    gui_button(5, true);
    gui_button(5, false);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(gui_drawn(failed->widgets.scrolled_window));
    EXPECT_EQ(failed->layout.zoom, zoom);
  });
}

/* ---- Save As ---- */

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Chooses `name` in the shown "Save As" dialog.
bool save_dialog_choose(const char *name)
{
  GtkWidget *dialog = NULL;
  // A file chooser takes long to come up on a loaded machine.
  if (!WAIT_UNTIL([&] { return (dialog = gui_find_window("Save As")) != NULL; }) ||
      !GTK_IS_FILE_CHOOSER(dialog))
    return false;
  EXPECT_TRUE(gui_drawn(dialog));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return WAIT_UNTIL([] { return gui_find_window("Save As") == NULL; });
}

std::string save_dialog_name(void)
{
  GtkWidget *dialog = NULL;
  if (!WAIT_UNTIL([&] { return (dialog = gui_find_window("Save As")) != NULL; }) ||
      !GTK_IS_FILE_CHOOSER(dialog))
    return "";
  char *name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  std::string out = name ? name : "";
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(WAIT_UNTIL([] { return gui_find_window("Save As") == NULL; }));
  return out;
}
G_GNUC_END_IGNORE_DEPRECATIONS

GtkWidget *menu_row(App *app, const char *menu_label, const char *menu_tooltip, const char *row)
{
  GtkWidget *button = gui_find_menu_button(app->window.header, menu_tooltip, menu_label);
  GtkPopover *popover = button ? gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)) : NULL;
  return popover ? gui_find_button(GTK_WIDGET(popover), row) : NULL;
}

mode_t file_mode(const std::string &path)
{
  GStatBuf st;
  return g_stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void remove_copy_before_rename(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage == SAFE_COPY_FLUSHED)
    g_unlink(copy->tmp_path);
}

// A copy that comes out damaged, as a failing disk may leave it.
void damage_when_written(SafeCopyStage stage, const SafeCopy *copy)
{
  struct stat st;
  if (stage != SAFE_COPY_WRITTEN || fstat(copy->fd, &st) != 0)
    return;
  std::string zeros((size_t)st.st_size / 2, '\0');
  EXPECT_EQ(pwrite(copy->fd, zeros.data(), zeros.size(), st.st_size / 4), (ssize_t)zeros.size());
}

// Another program that rewrites the file in place once a copy of it begins.
std::string rewritten_path, rewritten_bytes;
void rewrite_when_copied(SafeCopyStage stage, const SafeCopy *)
{
  if (stage != SAFE_COPY_CREATED || rewritten_path.empty())
    return;
  FILE *f = fopen(rewritten_path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(fwrite(rewritten_bytes.data(), 1, rewritten_bytes.size(), f), rewritten_bytes.size());
  fclose(f);
  rewritten_path.clear();
}

// Save As of a tab without edits copies the file's bytes, and the copy is
// read back and committed as every write is: one that comes out damaged,
// or holds bytes another program wrote meanwhile, never takes the name.
TEST_F(WindowActions, SaveAsOfAnUneditedTabIsReadBackAndRefusesAFileChangedMeanwhile)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  spec.page_count = 3;
  std::string theirs = fixture_read_file(fixture_write_pdf(dir, "theirs.pdf", spec));
  g_unlink((dir + "/theirs.pdf").c_str());
  std::string target = fixture_write_bytes(dir, "copy.pdf", "keep me");
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    int doc_id = gui_tab_at(a, 0)->doc.doc_id;
    auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };

    safe_copy_set_stage_hook(damage_when_written);
    save_as_chosen(a, doc_id, target.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return !info_text(a).empty(); }));
    safe_copy_set_stage_hook(NULL);
    std::string refused = info_text(a);
    EXPECT_EQ(refused.rfind("Save failed: the written file ", 0), 0u) << refused;
    EXPECT_TRUE(g_str_has_suffix(refused.c_str(), "; it was discarded and no file was changed")) << refused;
    EXPECT_EQ(fixture_read_file(target), "keep me");
    EXPECT_STREQ(tab()->doc.path, path.c_str());

    rewritten_path = path;
    rewritten_bytes = theirs;
    safe_copy_set_stage_hook(rewrite_when_copied);
    save_as_chosen(a, doc_id, target.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return info_text(a) == "Save failed: doc.pdf was changed by another program since it was opened";
    })) << info_text(a);
    safe_copy_set_stage_hook(NULL);
    EXPECT_EQ(fixture_read_file(target), "keep me");
    EXPECT_STREQ(tab()->doc.path, path.c_str());
    EXPECT_EQ(fixture_dir_names(dir), (std::vector<std::string>{ "copy.pdf", "doc.pdf" }));
  });
}

// The fit buttons show which fit mode is in effect: pressed again it stays,
// and a zoom of one's own leaves both up.
TEST_F(WindowActionsOnDisplay, FitButtonsShowTheModeInEffect)
{
  std::string path = fixture_write_pdf(dir, "fit.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    auto click_button = [](GtkWidget *button) {
      gui_pointer_move(button, gtk_widget_get_width(button) / 2.0, gtk_widget_get_height(button) / 2.0);
      ASSERT_TRUE(WAIT_UNTIL([button] { return (gtk_widget_get_state_flags(button) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
      gui_button(1, true);
      gui_button(1, false);
    };
    auto pressed = [](GtkWidget *button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != 0; };
    // Opened fitting the width.
    EXPECT_TRUE(tab->layout.fit_width_mode);
    EXPECT_TRUE(pressed(a->status.fit_width_button));
    EXPECT_FALSE(pressed(a->status.fit_page_button));
    const struct {
      GtkWidget *button;
      bool width, page;
    } steps[] = {
      { a->status.fit_page_button, false, true },
      { a->status.fit_page_button, false, true },   // pressed again: still the mode
      { a->status.zoom_in_button, false, false },
      { a->status.fit_width_button, true, false },
    };
    for (const auto &s : steps) {
      click_button(s.button);
      gui_drawn(s.button);   // the click handled
      ASSERT_TRUE(WAIT_UNTIL([&] {
        return pressed(a->status.fit_width_button) == s.width && pressed(a->status.fit_page_button) == s.page &&
               (bool)tab->layout.fit_width_mode == s.width && (bool)tab->layout.fit_page_mode == s.page;
      })) << gtk_widget_get_tooltip_text(s.button);
    }
  });
}

TEST_F(WindowActions, SaveAsWritesACopyThatTheTabFollows)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "report.pdf", spec);
  std::string before = fixture_read_file(path);
  std::string copy = dir + "/copy.pdf";
  g_mkdir(std::string(dir + "/sub").c_str(), 0700);
  // New files get a plain creation's permissions, not the document's.
  ASSERT_EQ(g_chmod(path.c_str(), 0600), 0);
  mode_t saved_umask = umask(027);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    GtkWidget *row = menu_row(a, "File", NULL, "Save As...");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(row));
    add_stroke(tab, 0);

    // Chosen without its extension: the copy gets the document's.
    g_signal_emit_by_name(row, "clicked");
    ASSERT_TRUE(save_dialog_choose("copy"));
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(tab->doc.path, copy.c_str()) == 0 && !doc_tab_has_unsaved_changes(tab); }));
    EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
    EXPECT_EQ(fixture_read_file(path), before);
    EXPECT_EQ(file_mode(copy), 0640u);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "copy.pdf");
    EXPECT_NE(strstr(gtk_window_get_title(GTK_WINDOW(a->window.main_window)), "copy.pdf"), nullptr);
    ASSERT_EQ(tab_stroke_count(&tab->annots), 1);
    EXPECT_TRUE(tab_stroke(&tab->annots, 0)->from_document);

    // The name with the extension exists: the dialog comes back with it, to ask.
    save_as_chosen(a, tab->doc.doc_id, (dir + "/copy").c_str());
    EXPECT_EQ(save_dialog_name(), "copy.pdf");

    // Its own file under another spelling: saved in place, without "Saved!".
    add_stroke(tab, 1);
    save_as_chosen(a, tab->doc.doc_id, (dir + "/sub/../copy.pdf").c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return !doc_tab_has_unsaved_changes(tab); }));
    EXPECT_EQ(annot_facts(copy, 1).size(), 1u);
    EXPECT_STREQ(tab->doc.path, copy.c_str());
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(a->window.save_button)), "Save");

    // Unedited: the bytes as they are, and the tab moves to them.
    std::string plain = dir + "/plain.pdf";
    std::string saved = fixture_read_file(copy);
    // (A chmod of the file the tab read would count as a change by another
    // program: the umask tells the copy's mode from the file's instead.)
    umask(077);
    save_as_chosen(a, tab->doc.doc_id, plain.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(tab->doc.path, plain.c_str()) == 0; }));
    EXPECT_EQ(fixture_read_file(plain), saved);
    EXPECT_EQ(file_mode(plain), 0600u);
    EXPECT_EQ(fixture_dir_names(dir), (std::vector<std::string>{ "copy.pdf", "plain.pdf", "report.pdf", "sub" }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_strcmp0(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "plain.pdf") == 0; }));
    // The tab reads the copy again: its strokes are the copy's once that answer is in.
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_stroke_count(&tab->annots) == 2; })) << tab_stroke_count(&tab->annots);
    EXPECT_EQ(tab->doc.page_count, 2);

    // A copy that cannot be written says so, offers another name and
    // changes nothing.
    save_as_chosen(a, tab->doc.doc_id, (dir + "/missing/x.pdf").c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return !info_text(a).empty(); }));
    EXPECT_EQ(save_dialog_name(), "plain.pdf");
    EXPECT_EQ(info_text(a).rfind("Save failed: unable to write ", 0), 0u) << info_text(a);
    EXPECT_STREQ(tab->doc.path, plain.c_str());

    // A save the file refuses offers Save As at once.
    safe_copy_set_stage_hook(remove_copy_before_rename);
    add_stroke(tab, 0, 100);
    tab_save_with_prompt(a, tab, FALSE);
    EXPECT_EQ(save_dialog_name(), "plain.pdf");
    EXPECT_EQ(info_text(a), "Save failed: unable to replace the original file (folder permissions?)");
  });
  umask(saved_umask);
}

/* ---- saves that fail, and quitting while a copy is written ---- */

// Every page in view shows pixels drawn at the tab's current generation.
bool pages_in_view_drawn(DocTab *tab)
{
  if (!tab->doc.loaded || !tab->render.pages)
    return false;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++)
    if (!tab->render.pages[i].surface || tab->render.pages[i].surface_generation != tab->render.render_generation)
      return false;
  return true;
}

TEST_F(WindowActions, AFailedSaveStaysInViewWhilePagesAreDrawnAndOffersSaveAs)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string before = fixture_read_file(path);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1) && pages_in_view_drawn(gui_tab_at(a, 0)); }));
    DocTab *tab = gui_tab_at(a, 0);
    add_stroke(tab, 0);
    safe_copy_set_stage_hook(copy_on_a_full_disk);
    g_signal_emit_by_name(a->window.save_button, "clicked");
    const std::string failed = "Save failed: cannot write the copy: No space left on device";
    ASSERT_TRUE(WAIT_UNTIL([&] { return info_text(a) == failed; })) << info_text(a);
    EXPECT_EQ(save_dialog_name(), "doc.pdf");

    // The pages drawn afterwards, at three zooms, leave the message alone.
    for (int i = 0; i < 3; i++) {
      int generation = tab->render.render_generation;
      tab_zoom_step_in(tab);
      ASSERT_TRUE(WAIT_UNTIL([&] { return tab->render.render_generation != generation && pages_in_view_drawn(tab); }));
    }
    EXPECT_EQ(info_text(a), failed);
    EXPECT_TRUE(gtk_widget_get_mapped(a->info.info_bar));
    EXPECT_TRUE(doc_tab_has_unsaved_changes(tab));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.title_label)), "● doc.pdf");
    EXPECT_TRUE(gtk_widget_get_visible(a->window.save_button));
    EXPECT_EQ(fixture_read_file(path), before);
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });

    // A later save that succeeds takes it away.
    safe_copy_set_stage_hook(NULL);
    g_signal_emit_by_name(a->window.save_button, "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return !doc_tab_has_unsaved_changes(tab); }));
    EXPECT_EQ(info_text(a), "");
    EXPECT_EQ(annot_facts(path, 0).size(), 1u);
  });
}

TEST_F(WindowActions, QuitEndsWhileOptimizeWritesItsCopyAndTheOriginalStays)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string before = fixture_read_file(path);
  copy_gate_arm(SAFE_COPY_CREATED);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    g_signal_emit_by_name(a->actions.optimize_item, "clicked");
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Optimize PDF")) && gtk_widget_get_mapped(window); }));
    g_signal_emit_by_name(gui_find_button(window, "Replace Original"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Replace"); }));
    // The worker is writing the optimised copy, and stays there.
    ASSERT_TRUE(WAIT_UNTIL(copy_gate_reached));
    GtkWidget *quit = menu_row(a, "File", NULL, "Quit");
    ASSERT_NE(quit, nullptr);
    g_signal_emit_by_name(quit, "clicked");
  });
  // The program ended while the copy was still held, and took the copy away.
  EXPECT_TRUE(app.closing.quitting);
  EXPECT_FALSE(copy_gate_gave_up());
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
  copy_gate_open();
  // Let go, the work stops at its next write and removes its copy.
  ASSERT_TRUE(WAIT_UNTIL([] { return !worker_is_running(); }));
  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
}

// Save As of an unedited tab is a save like any other: quitting waits for it.
TEST_F(WindowActions, QuitWhileSaveAsCopiesTheFileWaitsForTheCopy)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string out = dir + "/out";
  ASSERT_EQ(g_mkdir(out.c_str(), 0700), 0);
  // A copy an earlier Save As left when it was stopped dead, and one that
  // another process is writing.
  const std::string stale = "never.pdf.Ab12Cd.tessaloom-tmp";
  fixture_write_bytes(out, stale, "%PDF-1.7\n");
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  std::string held;
  pid_t writer = copy_in_child(out + "/elsewhere.pdf", hold, &held);
  close(hold[0]);
  ASSERT_GT(writer, 0);
  ASSERT_FALSE(held.empty());

  copy_gate_arm(SAFE_COPY_CREATED);
  std::vector<std::string> while_copied;
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    // Unedited, the document is copied as it is, into a copy beside the target.
    save_as_chosen(a, gui_tab_at(a, 0)->doc.doc_id, (out + "/copy.pdf").c_str());
    ASSERT_TRUE(WAIT_UNTIL(copy_gate_reached));
    while_copied = fixture_dir_names(out);
    GtkWidget *quit = menu_row(a, "File", NULL, "Quit");
    ASSERT_NE(quit, nullptr);
    g_signal_emit_by_name(quit, "clicked");
    copy_gate_open();
  });
  EXPECT_TRUE(app.closing.quitting);
  EXPECT_FALSE(copy_gate_gave_up());
  // The stale copy went when the Save As began; the other process's stayed.
  ASSERT_EQ(while_copied.size(), 2u);
  EXPECT_TRUE(std::find(while_copied.begin(), while_copied.end(), stale) == while_copied.end());
  EXPECT_TRUE(std::find(while_copied.begin(), while_copied.end(), held) != while_copied.end());
  // The copy took the name before the program ended.
  std::vector<std::string> left = { "copy.pdf", held };
  std::sort(left.begin(), left.end());
  EXPECT_EQ(fixture_dir_names(out), left);
  EXPECT_EQ(fixture_read_file(out + "/copy.pdf"), fixture_read_file(path));
  close(hold[1]);
  waitpid(writer, NULL, 0);
}

/* ---- the containing folder ---- */

struct FileManager {
  std::vector<std::string> uris;
  std::string startup_id = "-";
};

void on_file_manager_call(GDBusConnection *connection, const char *sender, const char *path, const char *interface,
                          const char *method, GVariant *parameters, GDBusMethodInvocation *invocation,
                          gpointer data)
{
  (void)connection;
  (void)sender;
  (void)path;
  (void)interface;
  FileManager *fm = (FileManager *)data;
  if (g_strcmp0(method, "ShowItems") == 0) {
    const char **uris = NULL;
    const char *startup = NULL;
    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
    for (int i = 0; uris && uris[i]; i++)
      fm->uris.push_back(uris[i]);
    fm->startup_id = startup;
    g_free(uris);
  }
  g_dbus_method_invocation_return_value(invocation, NULL);
}

// No program of the desktop in sight of this process: its data folders are
// empty ones (set before GLib first reads them).
void no_programs(const std::string &empty)
{
  g_mkdir_with_parents(empty.c_str(), 0700);
  g_setenv("XDG_DATA_HOME", empty.c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", empty.c_str(), TRUE);
}

bool info_bar_says(App *a, const char *words)
{
  return gtk_widget_get_visible(a->info.info_bar) && strstr(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), words);
}

TEST_F(WindowActions, ContainingFolderGoesToTheFileManager)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "shown.pdf", spec);
  FileManager fm;
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    GtkWidget *row = menu_row(a, NULL, "Menu", "Open Containing Folder");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(row));

    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    ASSERT_NE(bus, nullptr);
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        NULL);
    GDBusInterfaceVTable vtable = { on_file_manager_call, NULL, NULL, { NULL } };
    guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                     &vtable, &fm, NULL, NULL);
    bool owned = false;
    guint name = g_bus_own_name_on_connection(
        bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection *, const char *, gpointer owned) { *(bool *)owned = true; }, NULL, &owned, NULL);
    ASSERT_TRUE(WAIT_UNTIL([&] { return owned; }));

    g_signal_emit_by_name(row, "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return !fm.uris.empty(); }));
    char *uri = g_filename_to_uri(path.c_str(), NULL, NULL);
    EXPECT_EQ(fm.uris, (std::vector<std::string>{ uri }));
    EXPECT_EQ(fm.startup_id, "");
    g_free(uri);
    // The file manager's answer went out before the bus answers a call made
    // now: once that call returns and the main loop has nothing left, the
    // window has had the answer.
    g_autoptr(GVariant) id = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "GetId", NULL, NULL,
                                                        G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL);
    ASSERT_NE(id, nullptr);
    for (int i = 0; i < 100 && g_main_context_iteration(NULL, FALSE); i++)
      ;
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
  });
}

// Neither a file manager on the bus nor a program for folders: the user is
// told, not left waiting for a window that never comes. The session bus is
// shared with the tests running beside it, one of which plays a file
// manager on it: this one runs alone.
TEST_F(WindowActionsOnDisplay, ContainingFolderThatNothingOpensIsReported)
{
  no_programs(dir + "/none");
  std::string path = fixture_write_pdf(dir, "shown.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    GtkWidget *row = menu_row(a, NULL, "Menu", "Open Containing Folder");
    ASSERT_NE(row, nullptr);
    g_signal_emit_by_name(row, "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return info_bar_says(a, "Nothing could open the folder"); }));
    EXPECT_NE(strstr(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), dir.c_str()), nullptr);
  });
}

/* ---- the menus' rows ---- */

TEST_F(WindowActions, MenuRowsStartWindowsAndProcesses)
{
  FixturePdf spec;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  Spawned spawned;
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    new_window_set_spawner(record_spawn, &spawned);
    // Without a document, the rows that need one are off.
    struct {
      const char *menu_label, *menu_tooltip, *row;
      bool needs_document;
    } rows[] = {
      { "File", NULL, "New Window", false },      { "File", NULL, "Save As...", true },
      { NULL, "Menu", "Move to New Window", true }, { NULL, "Menu", "Open Containing Folder", true },
      { NULL, "Menu", "Keyboard Shortcuts", false }, { NULL, "Menu", "About Larkspindle", false },
    };
    for (const auto &r : rows) {
      GtkWidget *row = menu_row(a, r.menu_label, r.menu_tooltip, r.row);
      ASSERT_NE(row, nullptr) << r.row;
      EXPECT_EQ(gtk_widget_get_sensitive(row), !r.needs_document) << r.row;
    }
    tab_open_path(a, path.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    for (const auto &r : rows)
      EXPECT_TRUE(gtk_widget_get_sensitive(menu_row(a, r.menu_label, r.menu_tooltip, r.row))) << r.row;

    g_signal_emit_by_name(menu_row(a, "File", NULL, "New Window"), "clicked");
    ASSERT_EQ(spawned.argvs.size(), 1u);
    EXPECT_EQ(spawned.argvs[0].size(), 2u);
    EXPECT_EQ(spawned.argvs[0][1], "--new-instance");

    g_signal_emit_by_name(menu_row(a, NULL, "Menu", "Keyboard Shortcuts"), "clicked");
    GtkWidget *shortcuts = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (shortcuts = gui_find_window("Keyboard Shortcuts")) != NULL; }));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(shortcuts)));
    EXPECT_NE(gui_find_label(shortcuts, "Middle button"), nullptr);
    EXPECT_NE(gui_find_label(shortcuts, "Move the tab to a new window"), nullptr);
    gtk_window_destroy(GTK_WINDOW(shortcuts));

    g_signal_emit_by_name(menu_row(a, NULL, "Menu", "About Larkspindle"), "clicked");
    GtkWidget *about = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (about = gui_find_window("About Larkspindle")) != NULL; }));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(about)));
    EXPECT_NE(gui_find_label(about, build_fingerprint()), nullptr);
    EXPECT_NE(gui_find_label(about, build_version_string()), nullptr);
    gtk_window_destroy(GTK_WINDOW(about));
  });
}

// Every label under `root`, depth first.
void all_labels(GtkWidget *root, std::vector<GtkWidget *> &out)
{
  if (GTK_IS_LABEL(root))
    out.push_back(root);
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    all_labels(c, out);
}

// The About window draws its picture between the name and the description,
// in both themes; the description names every kind of document that opens;
// the build fingerprint stays one line, all of it shown.
TEST_F(WindowActions, AboutShowsItsPictureEveryKindAndTheWholeFingerprint)
{
  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    g_signal_emit_by_name(menu_row(a, NULL, "Menu", "About Larkspindle"), "clicked");
    GtkWidget *about = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (about = gui_find_window("About Larkspindle")) && gtk_widget_get_mapped(about); }));
    GtkWidget *name = gui_find_label(about, "Larkspindle");
    std::vector<GtkWidget *> labels;
    all_labels(about, labels);
    GtkWidget *description = NULL;
    for (GtkWidget *l : labels)
      if (strstr(gtk_label_get_text(GTK_LABEL(l)), "(PDF"))
        description = l;
    ASSERT_NE(name, nullptr);
    ASSERT_NE(description, nullptr);
    for (const char *kind : { "PDF", "EPUB", " XPS", "OpenXPS", "CBZ", "FB2", "SVG" })
      EXPECT_NE(strstr(gtk_label_get_text(GTK_LABEL(description)), kind), nullptr) << kind;

    // What lies between the title row and the description draws something.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_height(description) > 0; }));
    graphene_rect_t top, below;
    ASSERT_TRUE(gtk_widget_compute_bounds(name, about, &top));
    ASSERT_TRUE(gtk_widget_compute_bounds(description, about, &below));
    for (int theme : { THEME_LIGHT, THEME_DARK }) {
      theme_apply(theme);
      ASSERT_TRUE(gui_drawn(about));
      GuiShot shot(about, about);
      int background[4];
    ASSERT_TRUE(shot.pixel(4, below.origin.y - 2, background));
      int drawn = 0;
      for (int y = (int)(top.origin.y + top.size.height + 20); y < (int)below.origin.y - 20; y++)
        for (int x = 0; x < gtk_widget_get_width(about); x++) {
          int c[4];
          if (shot.pixel(x, y, c) && abs(c[0] - background[0]) + abs(c[1] - background[1]) + abs(c[2] - background[2]) > 30)
            drawn++;
        }
      EXPECT_GT(drawn, 200) << "theme " << theme;
    }

    GtkWidget *fingerprint = gui_find_label(about, build_fingerprint());
    ASSERT_NE(fingerprint, nullptr);
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(fingerprint));
    EXPECT_EQ(pango_layout_get_line_count(layout), 1);
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    int text_width = 0;
    pango_layout_get_pixel_size(layout, &text_width, NULL);
    graphene_rect_t b;
    ASSERT_TRUE(gtk_widget_compute_bounds(fingerprint, about, &b));
    EXPECT_GE(b.size.width, text_width);
    EXPECT_LE(b.origin.x + b.size.width, gtk_widget_get_width(about));
    gtk_window_destroy(GTK_WINDOW(about));
  });
}

}  // namespace
