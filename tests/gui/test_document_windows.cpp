// The Properties window and the Optimize dialog in a real window, with the
// worker answering their requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "app/dialogs/optimize_dialog.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "hostile_fixtures.h"
#include "organizer/export_dialogs.h"
#include "worker/optimize/optimize.h"
#include "worker/worker_jobs.h"
#include "worker/sig_validation/sig_report.h"

namespace {

struct DocumentWindowsGui : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

GtkWidget *find_check(GtkWidget *root, const char *label)
{
  if (GTK_IS_CHECK_BUTTON(root) && g_strcmp0(gtk_check_button_get_label(GTK_CHECK_BUTTON(root)), label) == 0)
    return root;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_check(c, label))
      return found;
  return NULL;
}

// The shown label of `window` placed right of the label `row`.
const char *value_of(GtkWidget *window, const char *row)
{
  GtkWidget *label = gui_find_label(window, row);
  GtkWidget *grid = label ? gtk_widget_get_parent(label) : NULL;
  if (!grid || !GTK_IS_GRID(grid))
    return NULL;
  int column, line, w, h;
  gtk_grid_query_child(GTK_GRID(grid), label, &column, &line, &w, &h);
  GtkWidget *value = gtk_grid_get_child_at(GTK_GRID(grid), 1, line);
  return value && gtk_widget_get_mapped(value) ? gtk_label_get_text(GTK_LABEL(value)) : NULL;
}

GtkWidget *open_optimize_dialog(App *app)
{
  g_signal_emit_by_name(app->actions.optimize_item, "clicked");
  GtkWidget *window = NULL;
  EXPECT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Optimize PDF")) && gtk_widget_get_mapped(window); }));
  return window;
}

// The alert that reports an optimisation, closed once read.
std::string optimize_outcome(App *app)
{
  const char *titles[] = { "Document optimized", "The file is already optimized", "Optimization failed" };
  GtkWidget *found = gui_wait_for_alert(app, { titles[0], titles[1], titles[2] });
  if (!found)
    return "";
  std::string text;
  for (const char *title : titles)
    if (gui_find_label(found, title))
      text = title;
  gtk_window_destroy(GTK_WINDOW(found));
  return text;
}

// Every label of the alert (a shown window other than the main one) that
// says `message`, joined by new lines, once it is shown; the alert is closed.
std::string alert_saying(App *app, const char *message)
{
  GtkWidget *found = gui_wait_for_alert(app, { message });
  if (!found)
    return "";
  std::string text;
  std::function<void(GtkWidget *)> gather = [&](GtkWidget *w) {
    if (GTK_IS_LABEL(w) && gtk_widget_get_mapped(w))
      text += std::string(gtk_label_get_text(GTK_LABEL(w))) + "\n";
    for (GtkWidget *c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
      gather(c);
  };
  gather(found);
  gtk_window_destroy(GTK_WINDOW(found));
  return text;
}

}  // namespace

TEST_F(DocumentWindowsGui, PropertiesShowTheDocumentAndItsFile)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.sizes = { { 595.276, 841.89 }, { 595.276, 841.89 }, { 595.5, 841.89 } };
  spec.info = { { "Title", "Quarterly <b>report</b>" } };
  std::string pdf = fixture_write_pdf(dir, "report.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    ASSERT_TRUE(gtk_widget_get_sensitive(a->actions.properties_item));
    g_signal_emit_by_name(a->actions.properties_item, "clicked");
    GtkWidget *window = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (window = gui_find_window("Properties")) && gtk_widget_get_mapped(window); }));
    // The document's own text is shown as it stands, never as markup.
    EXPECT_STREQ(value_of(window, "Title"), "Quarterly <b>report</b>");
    EXPECT_STREQ(value_of(window, "Number of pages"), "3");
    EXPECT_STREQ(value_of(window, "Page size"), "21.0 x 29.7 cm (623.7 cm²)");
    EXPECT_STREQ(value_of(window, "File name"), "report.pdf");
    EXPECT_STREQ(value_of(window, "Path"), dir.c_str());
    EXPECT_STREQ(value_of(window, "PDF conformance"), "None");
    // The exact size in groups of three digits.
    const char *size = value_of(window, "File size");
    EXPECT_TRUE(g_regex_match_simple("^[0-9.]+\u00a0kB \\([0-9]{1,3}(,[0-9]{3})+ bytes\\)$", size,
                                     (GRegexCompileFlags)0, (GRegexMatchFlags)0))
        << size;
    gtk_window_destroy(GTK_WINDOW(window));
  });
}

TEST_F(DocumentWindowsGui, OptimizeDialogWritesACopyAndReplacesTheOriginal)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  size_t original_size = fixture_read_file(pdf).size();
  FixturePixels page = fixture_render_page(pdf, 0);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    GtkWidget *window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    EXPECT_NE(gui_find_label(window, "Cleanup and compression"), nullptr);
    OptimizeDialog *dialog = optimize_dialog_of(window);
    ASSERT_NE(dialog, nullptr);
    // The quality follows the downsampling check.
    GtkWidget *downsample = find_check(window, "Downsample and recompress images (lossy)");
    GtkWidget *quality = gtk_widget_get_next_sibling(downsample);
    ASSERT_TRUE(GTK_IS_DROP_DOWN(quality));
    EXPECT_FALSE(gtk_widget_get_sensitive(quality));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(downsample), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(quality));
    gtk_check_button_set_active(GTK_CHECK_BUTTON(downsample), FALSE);
    gtk_drop_down_set_selected(GTK_DROP_DOWN(quality), 2);
    gtk_check_button_set_active(GTK_CHECK_BUTTON(find_check(window, "JavaScript (including form calculations)")), TRUE);

    // "Save Copy..." hands the chosen file over as this does.
    std::string copy = dir + "/doc-optimized.pdf";
    optimize_send_request(dialog, copy.c_str());
    // The dialog waits for the work, which only Cancel can stop, then leaves.
    ASSERT_EQ(gui_find_window("Optimize PDF"), window);
    EXPECT_TRUE(gtk_widget_get_visible(gtk_widget_get_parent(gui_find_label(window, "Optimizing…"))));
    EXPECT_FALSE(gtk_widget_is_sensitive(gui_find_button(window, "Save Copy...")));
    EXPECT_FALSE(gtk_widget_is_sensitive(downsample));
    EXPECT_TRUE(gtk_widget_is_sensitive(gui_find_button(window, "Cancel")));
    EXPECT_EQ(optimize_outcome(a), "Document optimized");
    EXPECT_EQ(gui_find_window("Optimize PDF"), nullptr);
    EXPECT_LT(fixture_read_file(copy).size(), original_size);
    EXPECT_EQ(fixture_pixel_difference(fixture_render_page(copy, 0), page), 0);
    EXPECT_EQ(fixture_read_file(pdf).size(), original_size);

    // The next dialog starts from the choices sent.
    window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(find_check(window, "JavaScript (including form calculations)"))));
    quality = gtk_widget_get_next_sibling(find_check(window, "Downsample and recompress images (lossy)"));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(quality)), 2u);
    EXPECT_EQ(optimize_remembered_choices()[OPTIMIZE_IMAGE_QUALITY], 2);

    // "Replace Original" asks first; "Replace" writes over the file.
    g_signal_emit_by_name(gui_find_button(window, "Replace Original"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Replace"); }));
    EXPECT_EQ(optimize_outcome(a), "Document optimized");
    EXPECT_LT(fixture_read_file(pdf).size(), original_size);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->doc.loaded && tab->doc.page_count == 4; }));

    // With unsaved edits only the choices can be changed; a signed document
    // is told its signatures will break.
    tab->annots.annots_dirty = 1;
    SignatureReport report = {};
    tab->signatures.sig_reports = &report;
    tab->signatures.sig_report_count = 1;
    window = open_optimize_dialog(a);
    tab->signatures.sig_reports = NULL;
    tab->signatures.sig_report_count = 0;
    ASSERT_NE(window, nullptr);
    EXPECT_NE(gui_find_label(window, "This document is signed: the signatures will no longer be valid."), nullptr);
    EXPECT_NE(gui_find_label(window, "Save or discard the changes to this document first."), nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(gui_find_button(window, "Replace Original")));
    EXPECT_FALSE(gtk_widget_get_sensitive(gui_find_button(window, "Save Copy...")));
    g_signal_emit_by_name(gui_find_button(window, "Cancel"), "clicked");
    EXPECT_EQ(gui_find_window("Optimize PDF"), nullptr);
    tab->annots.annots_dirty = 0;
  });
}

// Empties the optimised copy once written, as a faulty writer might leave it.
// Emptied in place: the copy is read back through its own descriptor.
static void empty_copy(const char *path)
{
  int fd = open(path, O_WRONLY | O_TRUNC);
  if (fd >= 0)
    close(fd);
}

TEST_F(DocumentWindowsGui, AnOptimizedCopyFailingItsCheckLeavesTheOriginalAndSaysSo)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string original = fixture_read_file(pdf);
  static App app;
  app_init(&app);
  optimize_set_written_hook(empty_copy);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    GtkWidget *window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    g_signal_emit_by_name(gui_find_button(window, "Replace Original"), "clicked");
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Replace"); }));
    std::string said = alert_saying(a, "Optimization failed");
    EXPECT_NE(said.find("the written file does not open; it was discarded and the original file is unchanged"),
              std::string::npos) << said;
    EXPECT_EQ(fixture_read_file(pdf), original);
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
    DocTab *tab = gui_tab_at(a, 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab->doc.loaded && tab->doc.page_count == 4; }));
  });
  optimize_set_written_hook(NULL);
}

TEST_F(DocumentWindowsGui, ClosingTheOptimizeDialogStopsItsWork)
{
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", FixturePdf());
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string stopped = dir + "/stopped.pdf", done = dir + "/done.pdf";
  const int endless_page = 11;
  worker_set_time_budget(600000);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str(), endless.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    // The worker draws a page that never ends until its tab closes: the
    // optimisation waits behind it.
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_RENDER;
    req->doc_id = gui_tab_at(a, 1)->doc.doc_id;
    req->page = endless_page;
    req->scale = 1.0f;
    req->generation = 1000;   // stale for the view: dropped on arrival
    queue_request(a->request_queue, req);
    tab_switch_to(a, gui_tab_at(a, 0));

    GtkWidget *window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    optimize_send_request(optimize_dialog_of(window), stopped.c_str());
    ASSERT_NE(gui_find_label(window, "Optimizing…"), nullptr);
    g_signal_emit_by_name(gui_find_button(window, "Cancel"), "clicked");
    EXPECT_EQ(gui_find_window("Optimize PDF"), nullptr);

    // Once the page ends with its tab, the stopped work writes nothing and
    // says nothing; the next one, queued after it, is reported.
    tab_close_now(a, gui_tab_at(a, 1));
    window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    optimize_send_request(optimize_dialog_of(window), done.c_str());
    EXPECT_EQ(optimize_outcome(a), "Document optimized");
    EXPECT_TRUE(g_file_test(done.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(stopped.c_str(), G_FILE_TEST_EXISTS));
    for (const std::string &name : fixture_dir_names(dir))
      EXPECT_EQ(name.find("tessaloom-tmp"), std::string::npos) << name;
  });
  worker_set_time_budget(0);
}

// Work that writes a file of its own stops when its tab closes, unless it
// is one request the library does in one go (a protected copy), and what
// became of it is told.
TEST_F(DocumentWindowsGui, WhatWasWrittenForAClosedTabIsTold)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string pdf = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string again = fixture_write_pdf(dir, "again.pdf", spec);
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string stopped = dir + "/stopped.pdf", optimized = dir + "/again-optimized.pdf";
  std::string protected_copy = dir + "/doc-protected.pdf";
  worker_set_time_budget(600000);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str(), endless.c_str(), again.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 3); }));
    DocTab *doc = gui_tab_at(a, 0);
    ASSERT_TRUE(gui_hold_worker(a, gui_tab_at(a, 1)));
    tab_switch_to(a, doc);

    // Behind the page that never ends: an optimised copy, a protected copy
    // and an export of the pages as images, then the tab closes.
    GtkWidget *window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    optimize_send_request(optimize_dialog_of(window), stopped.c_str());
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_SET_PASSWORD;
    req->doc_id = doc->doc.doc_id;
    req->password_output = g_strdup(protected_copy.c_str());
    req->new_password = g_strdup("correct horse battery staple");
    queue_request(a->request_queue, req);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    organizer_export_images_dialog(doc);
    GtkWidget *images = NULL;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (images = gui_find_window("Export 2 pages as images")) != nullptr; }));
    export_images_file_chosen(images, (dir + "/shot.png").c_str());
    tab_close_now(a, doc);
    tab_close_now(a, gui_tab_at(a, 0));

    // The optimisation stopped with its tab and says it wrote nothing.
    std::string said = alert_saying(a, "Optimization stopped");
    EXPECT_NE(said.find("no file was written"), std::string::npos) << said;
    EXPECT_FALSE(g_file_test(stopped.c_str(), G_FILE_TEST_EXISTS));
    said = alert_saying(a, "Password set");
    EXPECT_NE(said.find(protected_copy), std::string::npos) << said;
    EXPECT_TRUE(g_file_test(protected_copy.c_str(), G_FILE_TEST_EXISTS));
    g_autofree char *folder = g_path_get_basename(dir.c_str());
    // The export waited behind the page that never ends: stopped before
    // its first page.
    std::string exported = std::string("Export stopped: 0 images saved in ") + folder;
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return gtk_widget_get_mapped(a->info.info_bar_label) &&
             gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)) == exported;
    })) << gtk_label_get_text(GTK_LABEL(a->info.info_bar_label));
    EXPECT_FALSE(g_file_test((dir + "/shot-001.png").c_str(), G_FILE_TEST_EXISTS));

    // An optimised copy already written when its tab closes: the window
    // is not told before the tab has gone, and then names the copy.
    window = open_optimize_dialog(a);
    ASSERT_NE(window, nullptr);
    optimize_send_request(optimize_dialog_of(window),
                          optimized.c_str());
    // Waited for without running the main loop, which would be told first.
    ASSERT_TRUE(wait_off_loop("the optimised copy written",
                              [&] { return g_file_test(optimized.c_str(), G_FILE_TEST_EXISTS); }));
    tab_close_now(a, gui_tab_at(a, 0));
    said = alert_saying(a, "Document optimized");
    EXPECT_NE(said.find("Saved as " + optimized), std::string::npos) << said;
  });
  worker_set_time_budget(0);
}
