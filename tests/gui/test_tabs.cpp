#include <gtest/gtest.h>

#include <errno.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include "app/dialogs/search_bar.h"
#include "app/start/open_files.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "protect/password_prompt.h"
#include "view/page_layout.h"
#include "worker/doc_kind.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"

namespace {

struct TabsGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The password window is the toplevel that carries the entry.
GtkWidget *find_password_window(void)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    if (password_prompt_of(w))
      return w;
  }
  return NULL;
}

bool widget_tree_has_label(GtkWidget *widget, const char *text)
{
  if (GTK_IS_LABEL(widget) && g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), text) == 0)
    return true;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (widget_tree_has_label(c, text))
      return true;
  return false;
}

TEST_F(TabsGui, CommandLineFilesOpenInTabsAndDuplicatesSwitch)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "a.pdf", spec);
  std::string epub = fixture_write_epub(dir, "b.epub", 2);
  std::string link = dir + "/link-to-a.pdf";
  ASSERT_EQ(symlink(pdf.c_str(), link.c_str()), 0);
  std::string other_spelling = dir + "/./sub/../a.pdf";
  g_mkdir_with_parents((dir + "/sub").c_str(), 0700);

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str(), epub.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gui_tab_at(a, 0)->widgets.title_label)), "a.pdf");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gui_tab_at(a, 1)->widgets.title_label)), "b.epub");
    EXPECT_EQ(gui_tab_at(a, 0)->doc.page_count, 3);
    EXPECT_EQ(gui_tab_at(a, 0)->doc.doc_kind, DOC_KIND_PDF);
    EXPECT_EQ(gui_tab_at(a, 1)->doc.doc_kind, DOC_KIND_EPUB);
    EXPECT_GE(gui_tab_at(a, 1)->doc.page_count, 1);
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)), 1);

    int next_id = a->next_doc_id;
    for (const std::string &spelling : { link, other_spelling }) {
      gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 1);
      const char *paths[] = { spelling.c_str() };
      open_paths(a, paths, 1);
      EXPECT_EQ(a->tabs->len, 2u) << spelling;
      EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)), 0) << spelling;
    }
    EXPECT_EQ(a->next_doc_id, next_id);   // no tab was made, so no OPEN was queued

    // A clean tab closes without asking.
    tab_close_with_prompt(a, gui_tab_at(a, 1));
    EXPECT_EQ(a->tabs->len, 1u);
  });
}

// Whether any page of the tab has pixels, or waits for them.
bool tab_has_page_pixels(DocTab *tab)
{
  for (int i = 0; i < tab->doc.page_count; i++)
    if (tab->render.pages[i].surface || tab->render.pages[i].render_pending)
      return true;
  return false;
}

// Documents that arrive behind the tab shown have no page drawn for them
// (the switch would throw those pixels away); the switch to one asks for
// its pages and takes back those of the tab left.
TEST_F(TabsGui, OnlyTheTabShownHasItsPagesDrawn)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string first = fixture_write_pdf(dir, "first.pdf", spec);
  std::string second = fixture_write_pdf(dir, "second.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { first.c_str(), second.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2) && gui_tab_at(a, 1)->render.pages[0].surface; }));
    ASSERT_EQ(app_current_tab(a), gui_tab_at(a, 1));
    // A drawing under way when the tab went behind is answered, not kept.
    EXPECT_TRUE(WAIT_UNTIL([&] { return !tab_has_page_pixels(gui_tab_at(a, 0)); }));

    gui_window_focus(a->window.main_window);
    gui_key(GDK_KEY_Control_L, true);
    gui_key(GDK_KEY_Tab, true);
    gui_key(GDK_KEY_Tab, false);
    gui_key(GDK_KEY_Control_L, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tab_at(a, 0)->render.pages[0].surface != NULL; }));
    EXPECT_EQ(app_current_tab(a), gui_tab_at(a, 0));
    EXPECT_TRUE(WAIT_UNTIL([&] { return !tab_has_page_pixels(gui_tab_at(a, 1)); }));
  });
}

TEST_F(TabsGui, PasswordWindowRetriesAndCancels)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.user_password = "open sesame";
  std::string locked = fixture_write_pdf(dir, "locked.pdf", spec);
  std::string locked2 = fixture_write_pdf(dir, "locked2.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, { locked.c_str() }, [&](App *a) {
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = find_password_window()) != NULL; }));
    EXPECT_FALSE(widget_tree_has_label(window, "Incorrect password, try again."));
    GtkWidget *entry = password_prompt_of(window)->entry;
    gtk_editable_set_text(GTK_EDITABLE(entry), "wrong");
    g_signal_emit_by_name(entry, "activate");

    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = find_password_window()) != NULL; }));
    EXPECT_TRUE(widget_tree_has_label(window, "Incorrect password, try again."));
    entry = password_prompt_of(window)->entry;
    gtk_editable_set_text(GTK_EDITABLE(entry), "open sesame");
    g_signal_emit_by_name(entry, "activate");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    EXPECT_EQ(gui_tab_at(a, 0)->doc.page_count, 2);
    EXPECT_EQ(find_password_window(), nullptr);

    // Cancelling closes the tab that never loaded.
    tab_open_path(a, locked2.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = find_password_window()) != NULL; }));
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 1; }));
  });
}

TEST_F(TabsGui, BatchShowsItsCountAndBadPathsAreReported)
{
  FixturePdf spec;
  std::string a = fixture_write_pdf(dir, "1.pdf", spec);
  std::string b = fixture_write_pdf(dir, "2.pdf", spec);
  std::string c = fixture_write_pdf(dir, "3.pdf", spec);
  std::string text = fixture_write_bytes(dir, "notes.txt", "hello");

  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *ap) {
    const char *paths[] = { a.c_str(), b.c_str(), c.c_str() };
    open_paths(ap, paths, 3);
    EXPECT_EQ(ap->loading.batch_size, 3);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ap->loading.loading_label)), "Opening PDF 1 of 3 - Loading 0%");
    EXPECT_TRUE(gtk_widget_get_visible(ap->loading.loading_label));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(ap, 3); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !gtk_widget_get_visible(ap->loading.loading_label); }));
    EXPECT_EQ(ap->loading.batch_size, 0);
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(ap->window.notebook)), 2);

    const char *bad[] = { dir.c_str(), (dir + "/missing.pdf").c_str(), text.c_str() };
    std::string missing = dir + "/missing.pdf";
    bad[1] = missing.c_str();
    open_paths(ap, bad, 3);
    EXPECT_EQ(ap->tabs->len, 3u);
    EXPECT_TRUE(gtk_widget_get_visible(ap->info.info_bar));
  });
}

// The error users meet most: a file that does not open. Its tab says why
// whenever it is shown, even after the next file of a batch opened; closing
// it works like any tab; a file that vanished leaves the history.
TEST_F(TabsGui, FailedOpensSayWhyInTheirTab)
{
  FixturePdf spec;
  std::string good = fixture_write_pdf(dir, "good.pdf", spec);
  std::string good2 = fixture_write_pdf(dir, "good2.pdf", spec);
  std::string broken = fixture_write_bytes(dir, "broken.pdf", "this is no PDF at all");
  std::string vanishing = fixture_write_pdf(dir, "vanishing.pdf", spec);

  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    // Alone: the info bar says it, and so does the tab.
    DocTab *alone = tab_open_path(a, broken.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
    std::string text = gtk_label_get_text(GTK_LABEL(a->info.info_bar_label));
    EXPECT_EQ(text.rfind("Unable to open file: ", 0), 0u) << text;
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(alone->widgets.message_label)), text.c_str());
    EXPECT_TRUE(gtk_widget_get_visible(alone->widgets.message_label));
    tab_close_now(a, alone);

    // In a batch the next file's result takes the info bar away.
    const char *paths[] = { good.c_str(), broken.c_str(), good2.c_str() };
    open_paths(a, paths, 3);
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->loading.batch_size == 0; }));
    ASSERT_EQ(a->tabs->len, 3u);
    DocTab *failed = gui_tab_at(a, 1);
    EXPECT_FALSE(failed->doc.loaded);
    EXPECT_TRUE(gui_tab_at(a, 2)->doc.loaded);

    // The failed tab shows its message when it comes forward; the others show none.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 1);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(failed->widgets.message_label); }));
    EXPECT_TRUE(gtk_widget_get_mapped(failed->widgets.message_label));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(failed->widgets.message_label)), text.c_str());
    EXPECT_FALSE(gtk_widget_get_visible(gui_tab_at(a, 0)->widgets.message_label));
    EXPECT_FALSE(gtk_widget_get_sensitive(a->status.next_page_button));

    // Its chip's close button closes it.
    GtkWidget *close = gtk_widget_get_last_child(failed->widgets.chip);
    ASSERT_TRUE(GTK_IS_BUTTON(close));
    g_signal_emit_by_name(close, "clicked");
    EXPECT_EQ(a->tabs->len, 2u);
    EXPECT_EQ(app_find_tab_by_path(a, broken.c_str()), nullptr);

    // A file remembered from an earlier open that is gone by the time the
    // worker opens it: the tab says so and the history forgets it.
    history_touch(vanishing.c_str());
    ASSERT_EQ(g_unlink(vanishing.c_str()), 0);
    DocTab *gone = tab_open_path(a, vanishing.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(gone->widgets.message_label); }));
    EXPECT_FALSE(gone->doc.loaded);
    char **recent = history_recent_list();
    for (int i = 0; recent[i]; i++)
      EXPECT_STRNE(recent[i], vanishing.c_str());
    g_strfreev(recent);
  });
}

// Bad names and odd documents: a link that loops gets the system's words,
// a line break in a name stays on the chip's one line, and a document
// without pages says so and offers nothing that needs a page.
TEST_F(TabsGui, LinkLoopsOddNamesAndDocumentsWithoutPages)
{
  std::string loop = dir + "/loop.pdf";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  FixturePdf spec;
  std::string plain = fixture_write_pdf(dir, "plain.pdf", spec);
  std::string two_lines = fixture_write_pdf(dir, "two\nlines.pdf", spec);
  // A truncated file the library repairs into a document with no pages.
  std::string empty = fixture_write_bytes(dir, "empty.pdf",
                                          "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                          "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");

  static App app;
  app_init(&app);
  gui_run_app(&app, {}, [&](App *a) {
    const char *paths[] = { loop.c_str() };
    open_paths(a, paths, 1);
    EXPECT_EQ(a->tabs->len, 0u);
    std::string expected = "Unable to open file: " + loop + ": " + g_strerror(ELOOP);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), expected.c_str());

    const char *names[] = { plain.c_str(), two_lines.c_str() };
    open_paths(a, names, 2);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    int plain_height = gtk_widget_get_height(gui_tab_at(a, 0)->widgets.chip);
    ASSERT_GT(plain_height, 0);
    EXPECT_EQ(gtk_widget_get_height(gui_tab_at(a, 1)->widgets.chip), plain_height);

    DocTab *tab = tab_open_path(a, empty.c_str());
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->doc.loaded != 0; }));
    EXPECT_EQ(tab->doc.page_count, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_mapped(tab->widgets.message_label); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->widgets.message_label)), "The document has no pages");
    EXPECT_TRUE(gtk_widget_get_mapped(tab->widgets.message_label));
    for (GtkWidget *w : { a->status.next_page_button, a->status.zoom_in_button, a->status.fit_width_button, a->status.page_entry,
                          a->actions.continuous_item, a->actions.rotate_left_item, a->actions.tool_buttons })
      EXPECT_FALSE(gtk_widget_get_sensitive(w));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.close_tab_item));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(a->status.page_entry)), "-");
    search_open(a);
    EXPECT_EQ(tab->tool_mode, TOOL_MODE_NONE);
    float zoom = tab->layout.zoom;
    tab_zoom_step_in(tab);
    EXPECT_EQ(tab->layout.zoom, zoom);

    // A document with pages offers them again.
    gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(a->status.next_page_button));
    EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.tool_buttons));
  });
}

struct Launch {
  bool exited = false;
  int status = -1;
};

void on_launch_exited(GPid pid, int status, gpointer data)
{
  Launch *launch = (Launch *)data;
  launch->exited = true;
  launch->status = status;
  g_spawn_close_pid(pid);
}

// What the desktop entry does: it starts the program with URIs. The first
// launch opens its URI itself; a later one hands its URIs to the running
// instance, which opens them in tabs of its window; a location the document
// library cannot read is named in the info bar, not dropped.
TEST_F(TabsGui, UrisFromTheDesktopOpenInTabsOfTheRunningInstance)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string pdf = fixture_write_pdf(dir, "first copy.pdf", spec);
  std::string epub = fixture_write_epub(dir, "più tardi.epub", 2);
  g_autofree char *pdf_uri = g_filename_to_uri(pdf.c_str(), NULL, NULL);
  g_autofree char *epub_uri = g_filename_to_uri(epub.c_str(), NULL, NULL);
  const char *remote = "sftp://example.invalid/shared/report.pdf";

  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf_uri }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    EXPECT_EQ(std::string(gui_tab_at(a, 0)->doc.path), pdf);

    const char *argv[] = { LARKSPINDLE_EXECUTABLE, epub_uri, remote, NULL };
    Launch launch;
    GPid pid;
    GError *error = NULL;
    ASSERT_TRUE(g_spawn_async(NULL, (char **)argv, NULL, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &pid,
                              &error))
        << error->message;
    g_child_watch_add(pid, on_launch_exited, &launch);
    // The launch waits on this main loop to hand its files over, and ends
    // then: had it become an instance of its own, it would still run.
    ASSERT_TRUE(WAIT_UNTIL([&] { return launch.exited && gui_tabs_loaded(a, 2); }));
    EXPECT_TRUE(g_spawn_check_wait_status(launch.status, NULL));
    EXPECT_EQ(std::string(gui_tab_at(a, 1)->doc.path), epub);
    EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(a->window.notebook)), 1);
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)),
                 "Not a local file: sftp://example.invalid/shared/report.pdf");
  }, true);
}

}  // namespace
