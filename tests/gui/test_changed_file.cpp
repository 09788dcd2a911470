// Another program changes the file a tab shows: a tab with edits offers to
// read it again and shows the new content when asked, one without reads it
// by itself; a save in place is refused with a way to save a copy; our own
// saves are not taken for a change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "app/app.h"
#include "app/result_dispatch.h"
#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "view/page_layout.h"
#include "worker/file_stamp.h"
#include "worker/safe_copy.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "gui/gui_input.h"
#include "save_helpers.h"

namespace {

struct ChangedFileOnDisplay : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// The page filled with blue, as a new build of the document might draw it.
std::string blue_version(const std::string &dir, const std::string &original, int page_number = 0)
{
  std::string path = fixture_write_bytes(dir, "theirs.tmp", fixture_read_file(original));
  edit_pdf(path, [page_number](fz_context *ctx, pdf_document *doc) {
    static const char fill[] = "0 0 1 rg 0 0 612 792 re f";
    pdf_obj *page = pdf_lookup_page_obj(ctx, doc, page_number);
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)fill, sizeof fill - 1);
    pdf_obj *stream = NULL;
    fz_try(ctx) stream = pdf_add_stream(ctx, doc, buf, NULL, 0);
    fz_always(ctx) fz_drop_buffer(ctx, buf);
    fz_catch(ctx) fz_rethrow(ctx);
    pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), stream);
  });
  std::string bytes = fixture_read_file(path);
  unlink(path.c_str());
  return bytes;
}

void write_in_place(const std::string &path, const std::string &bytes)
{
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
  close(fd);
}

void add_stroke(DocTab *tab)
{
  undo_push(tab);
  InkStroke *s = g_new0(InkStroke, 1);
  s->shape = SHAPE_LINE;
  s->width = 2;
  s->color[0] = 1;
  s->point_count = s->point_capacity = 2;
  double points[] = { 50, 50, 150, 150 };
  s->points = (double *)g_memdup2(points, sizeof points);
  annot_lists_ensure(tab);
  g_ptr_array_add(tab->annots.strokes, s);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

bool banner_shown(DocTab *tab)
{
  return gtk_widget_get_visible(tab->watch.changed_banner) && gtk_widget_get_mapped(tab->watch.changed_banner);
}

// The button goes down once the widget shows the pointer over it.
void click(GtkWidget *widget)
{
  gui_window_focus(GTK_WIDGET(gtk_widget_get_root(widget)));
  ASSERT_TRUE(gui_drawn(widget));
  gui_pointer_move(widget, gtk_widget_get_width(widget) / 2.0, gtk_widget_get_height(widget) / 2.0);
  ASSERT_TRUE(WAIT_UNTIL([widget] { return (gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT) != 0; }));
  gui_button(1, true);
  gui_button(1, false);
}

void control_s(App *app)
{
  gui_window_focus(app->window.main_window);
  gui_key(GDK_KEY_Control_L, true);
  gui_key(GDK_KEY_s, true);
  gui_key(GDK_KEY_s, false);
  gui_key(GDK_KEY_Control_L, false);
}

// The middle of the page shows blue (or white).
bool page_is_blue(DocTab *tab, bool blue, int page = 0)
{
  int rgba[4];
  if (!gui_page_pixel(tab, page, 306, 396, rgba))
    return false;
  return blue ? rgba[0] < 30 && rgba[1] < 30 && rgba[2] > 220 : rgba[0] > 240 && rgba[1] > 240 && rgba[2] > 240;
}

std::string info_text(App *app)
{
  return gtk_widget_get_visible(app->info.info_bar) ? gtk_label_get_text(GTK_LABEL(app->info.info_bar_label)) : "";
}

// The files a file chooser lists.
guint listed_files(GtkWidget *root)
{
  if (GTK_IS_COLUMN_VIEW(root)) {
    GListModel *model = G_LIST_MODEL(gtk_column_view_get_model(GTK_COLUMN_VIEW(root)));
    return model ? g_list_model_get_n_items(model) : 0;
  }
  guint n = 0;
  for (GtkWidget *c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
    n += listed_files(c);
  return n;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The name the shown "Save As" dialog offers; the dialog is cancelled.
std::string save_dialog_name(void)
{
  GtkWidget *dialog = NULL;
  if (!WAIT_UNTIL([&] { return (dialog = gui_find_window("Save As")) != NULL; }) ||
      !GTK_IS_FILE_CHOOSER(dialog))
    return "";
  // Cancelled while it still reads the folder, the chooser reports that
  // reading in a window of its own: it is cancelled once the folder's files
  // are listed.
  EXPECT_TRUE(WAIT_UNTIL([dialog] { return listed_files(dialog) > 0; }));
  g_autofree char *name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  std::string out = name ? name : "";
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(WAIT_UNTIL([] { return gui_find_window("Save As") == NULL; }));
  return out;
}
G_GNUC_END_IGNORE_DEPRECATIONS

void on_seen(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer data)
{
  (*(int *)data)++;
}

TEST_F(ChangedFileOnDisplay, TheTabOffersToReloadAndSavesInPlaceAreRefused)
{
  FixturePdf spec;
  spec.text = "";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string white = fixture_read_file(path);
  std::string blue = blue_version(dir, path);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    int doc_id = gui_tab_at(a, 0)->doc.doc_id;
    auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), false); }));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));

    // Replaced by a rename while the tab has an edit: the offer comes, and
    // a save in place is refused with Save As offered.
    add_stroke(tab());
    std::string fresh = fixture_write_bytes(dir, "doc.pdf.new", blue);
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    ASSERT_TRUE(WAIT_UNTIL([&] { return banner_shown(tab()); }));
    control_s(a);
    EXPECT_EQ(save_dialog_name(), "doc.pdf");
    EXPECT_EQ(info_text(a), "Save failed: doc.pdf was changed by another program since it was opened");
    EXPECT_EQ(fixture_read_file(path), blue);
    EXPECT_TRUE(doc_tab_has_unsaved_changes(tab()));

    // Reload asks first, since the edit goes; then the new content shows
    // and the tab has nothing unsaved.
    click(gui_find_button(tab()->watch.changed_banner, "Reload"));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Reload"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), true); }));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));
    EXPECT_FALSE(doc_tab_has_unsaved_changes(tab()));
    EXPECT_EQ(tab_stroke_count(&tab()->annots), 0);

    // Rewritten in place, as a TeX build does: without edits the tab reads
    // it again by itself.
    write_in_place(path, white);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), false); }));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));

    // Our own save changes the file too, but is no other program's.
    g_autoptr(GFile) file = g_file_new_for_path(path.c_str());
    g_autoptr(GFileMonitor) monitor = g_file_monitor_file(file, G_FILE_MONITOR_NONE, NULL, NULL);
    ASSERT_NE(monitor, nullptr);
    int seen = 0;
    g_signal_connect(monitor, "changed", G_CALLBACK(on_seen), &seen);
    add_stroke(tab());
    control_s(a);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !doc_tab_has_unsaved_changes(tab()) && seen > 0; }));
    EXPECT_EQ(annot_facts(path, 0).size(), 1u);
    while (g_main_context_iteration(NULL, FALSE))
      ;
    ASSERT_TRUE(gui_drawn(tab()->widgets.page_box));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));
    EXPECT_EQ(info_text(a), "");
    g_signal_handlers_disconnect_by_data(monitor, &seen);
  });
}

void on_done_hint(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent event, gpointer data)
{
  if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT)
    (*(int *)data)++;
}

// A tab without unsaved changes follows a document that another program
// rebuilds: a half-written file is never shown, the whole one is, where the
// view was, and what an old save said goes.
TEST_F(ChangedFileOnDisplay, ARebuiltFileIsReadAgainByItselfOnceWhole)
{
  FixturePdf spec;
  spec.page_count = 4;
  spec.text = "";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string blue = blue_version(dir, path, 2);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    int doc_id = gui_tab_at(a, 0)->doc.doc_id;
    auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };
    // A zoom of the user's own, not one that follows the window.
    tab()->layout.fit_width_mode = 0;
    tab()->layout.fit_page_mode = 0;
    tab_set_zoom(tab(), 1.5f);
    tab_goto_page(tab(), 2, 100);
    ASSERT_TRUE(WAIT_UNTIL([&] { return tab_current_page(tab()) == 2 && page_is_blue(tab(), false, 2); }));
    float zoom = tab()->layout.zoom;
    double scroll = tab_scroll_y(&tab()->widgets);
    info_bar_show_kind(a, INFO_SAVE, doc_id, "Save failed: No space left on device");

    // Half written: the tab stays as it was and offers to read it anyway.
    write_in_place(path, blue.substr(0, blue.size() / 2));
    ASSERT_TRUE(WAIT_UNTIL([&] { return banner_shown(tab()); }));
    EXPECT_EQ(tab()->doc.page_count, 4);
    EXPECT_TRUE(page_is_blue(tab(), false, 2));

    // The rest comes while a reload reads the half: the changes seen
    // meanwhile are put off, and the reload's answer that the file was not
    // whole comes after the last of them. The file changed since it was
    // judged, so it is read again by itself.
    FileStamp half;
    ASSERT_TRUE(file_stamp_take(path.c_str(), &half));
    int hints = 0;
    gulong seen = g_signal_connect(tab()->watch.file_monitor, "changed", G_CALLBACK(on_done_hint), &hints);
    tab()->watch.reload_pending = 1;
    write_in_place(path, blue);
    ASSERT_TRUE(WAIT_UNTIL([&] { return hints > 0; }));
    g_signal_handler_disconnect(tab()->watch.file_monitor, seen);
    WorkerResult *not_whole = worker_result_new(RESULT_OPEN_DONE, doc_id);
    not_whole->reopened = 1;
    not_whole->not_ready = 1;
    not_whole->file_stamp = half;
    dispatch_worker_result(not_whole);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), true, 2); }));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));
    EXPECT_EQ(tab()->doc.page_count, 4);
    EXPECT_EQ(tab_current_page(tab()), 2);
    EXPECT_FLOAT_EQ(tab()->layout.zoom, zoom);
    EXPECT_NEAR(tab_scroll_y(&tab()->widgets), scroll, 1.0);
    EXPECT_EQ(info_text(a), "");
    EXPECT_FALSE(doc_tab_has_unsaved_changes(tab()));
  });
}

std::string racing_path, racing_bytes;

// Another program moves its version over the file once our copy is on
// disk, just before it would take the file's place.
void move_theirs_in_when_flushed(SafeCopyStage stage, const SafeCopy *)
{
  if (stage != SAFE_COPY_FLUSHED)
    return;
  std::string fresh = racing_path + ".theirs";
  g_file_set_contents(fresh.c_str(), racing_bytes.data(), (gssize)racing_bytes.size(), NULL);
  rename(fresh.c_str(), racing_path.c_str());
}

// Another program moves its version over the file just after our save
// took the file's place.
void move_theirs_in_when_renamed(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage == SAFE_COPY_RENAMED)
    move_theirs_in_when_flushed(SAFE_COPY_FLUSHED, copy);
}

void on_shown(GObject *, GParamSpec *, gpointer data)
{
  (*(int *)data)++;
}

// Our save lands, then another program's rename: the edits are in the file
// that went, nothing is unsaved, and the tab reads the other program's file
// by itself without ever asking.
TEST_F(ChangedFileOnDisplay, AnOwnSaveOvertakenByARenameIsFollowed)
{
  FixturePdf spec;
  spec.text = "";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string blue = blue_version(dir, path);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    int doc_id = gui_tab_at(a, 0)->doc.doc_id;
    auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), false); }));
    int shown = 0;
    g_signal_connect(tab()->watch.changed_banner, "notify::visible", G_CALLBACK(on_shown), &shown);
    add_stroke(tab());

    racing_path = path;
    racing_bytes = blue;
    safe_copy_set_stage_hook(move_theirs_in_when_renamed);
    control_s(a);
    ASSERT_TRUE(WAIT_UNTIL([&] { return fixture_read_file(path) == blue; }));
    safe_copy_set_stage_hook(NULL);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), true) && !tab()->watch.reload_pending; }));
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(doc_tab_has_unsaved_changes(tab()));
    EXPECT_EQ(tab_stroke_count(&tab()->annots), 0);
    EXPECT_EQ(info_text(a), "");
    g_signal_handlers_disconnect_by_data(tab()->watch.changed_banner, &shown);
  });
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// Chooses `name` in the shown "Save As" dialog.
bool save_dialog_choose(const char *name)
{
  GtkWidget *dialog = NULL;
  if (!WAIT_UNTIL([&] { return (dialog = gui_find_window("Save As")) != NULL; }) ||
      !GTK_IS_FILE_CHOOSER(dialog))
    return false;
  EXPECT_TRUE(gui_drawn(dialog));
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), name);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return WAIT_UNTIL([] { return gui_find_window("Save As") == NULL; });
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The bar's bottom edge, in the window, lies above the tool bar's top edge,
// the tool bar fully down.
bool banner_above_tool_bar(App *app, DocTab *tab)
{
  graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), banner, bar;
  graphene_point_t banner_end = GRAPHENE_POINT_INIT(0, (float)gtk_widget_get_height(tab->watch.changed_banner));
  return gtk_widget_get_mapped(app->status.tool_bar_box) && app->bar_anim.tool_bar_ease.value >= 1.0 &&
         gtk_widget_get_height(tab->watch.changed_banner) > 0 &&
         gtk_widget_compute_point(tab->watch.changed_banner, app->window.main_window, &banner_end, &banner) &&
         gtk_widget_compute_point(app->status.tool_bar_box, app->window.main_window, &origin, &bar) && banner.y <= bar.y;
}

// A save that loses the race with another program is refused, and so is
// every save after it: the tab never takes the other program's file for the
// one it read. The bar shows above the annotation bar, and goes once Save
// As gives the tab a file of its own.
TEST_F(ChangedFileOnDisplay, ARefusedSaveStaysRefusedUntilSaveAs)
{
  FixturePdf spec;
  spec.text = "";
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string blue = blue_version(dir, path);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    int doc_id = gui_tab_at(a, 0)->doc.doc_id;
    auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), false); }));
    tool_mode_enter(a, TOOL_MODE_ANNOTATE);
    add_stroke(tab());

    racing_path = path;
    racing_bytes = blue;
    safe_copy_set_stage_hook(move_theirs_in_when_flushed);
    control_s(a);
    EXPECT_EQ(save_dialog_name(), "doc.pdf");
    safe_copy_set_stage_hook(NULL);
    const char *refused = "Save failed: doc.pdf was changed by another program since it was opened";
    EXPECT_EQ(info_text(a), refused);
    ASSERT_TRUE(WAIT_UNTIL([&] { return banner_shown(tab()) && banner_above_tool_bar(a, tab()); }));

    for (int again = 0; again < 2; again++) {
      control_s(a);
      EXPECT_EQ(save_dialog_name(), "doc.pdf");
      EXPECT_EQ(info_text(a), refused);
      EXPECT_EQ(fixture_read_file(path), blue);
      EXPECT_TRUE(doc_tab_has_unsaved_changes(tab()));
    }

    control_s(a);
    ASSERT_TRUE(save_dialog_choose("copy.pdf"));
    std::string copy = dir + "/copy.pdf";
    ASSERT_TRUE(WAIT_UNTIL([&] { return g_str_has_suffix(tab()->doc.path, "/copy.pdf") && !doc_tab_has_unsaved_changes(tab()); }));
    ASSERT_TRUE(gui_drawn(tab()->widgets.page_box));
    EXPECT_FALSE(gtk_widget_get_visible(tab()->watch.changed_banner));
    EXPECT_EQ(annot_facts(copy, 0).size(), 1u);
    EXPECT_EQ(fixture_read_file(path), blue);
  });
}

// A save that fails because the file cannot be reached where it was (its
// folder renamed) leaves the tab as it was: its page, its edit and Save As;
// the edit is saved once the folder is back. A file deleted is written anew.
TEST_F(ChangedFileOnDisplay, AFailedSaveKeepsTheTabItsPageAndItsEdit)
{
  struct Case {
    const char *name;
    std::string folder, moved, path;
    bool folder_moved;   // else the file is deleted
  };
  Case cases[] = { { "folder renamed", dir + "/f1", dir + "/f2", "", true },
                   { "file deleted", dir + "/g1", "", "", false } };
  std::vector<std::string> paths;
  for (Case &c : cases) {
    ASSERT_EQ(g_mkdir(c.folder.c_str(), 0700), 0);
    FixturePdf spec;
    spec.text = "";
    c.path = fixture_write_pdf(c.folder, "doc.pdf", spec);
    paths.push_back(c.path);
  }
  static App app;
  app_init(&app);
  gui_run_app(&app, gui_args(paths), [&](App *a) {
    if (!gui_input_available())
      GTEST_SKIP() << "no X test extension";
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    for (int i = 0; i < 2; i++) {
      const Case &c = cases[i];
      SCOPED_TRACE(c.name);
      gtk_notebook_set_current_page(GTK_NOTEBOOK(a->window.notebook), i);
      int doc_id = gui_tab_at(a, i)->doc.doc_id;
      auto tab = [&] { return app_find_tab_by_doc_id(a, doc_id); };
      tool_mode_enter(a, TOOL_MODE_ANNOTATE);
      add_stroke(tab());
      int broken = c.folder_moved ? rename(c.folder.c_str(), c.moved.c_str()) : unlink(c.path.c_str());
      ASSERT_EQ(broken, 0);

      control_s(a);
      if (c.folder_moved) {
        ASSERT_TRUE(WAIT_UNTIL([&] { return info_text(a).rfind("Save failed", 0) == 0; })) << info_text(a);
        EXPECT_EQ(save_dialog_name(), "doc.pdf");
        // The worker's answers to the save have all come: the tab still
        // shows the document with its edit, and can save it.
        ASSERT_TRUE(gui_tabs_loaded(a, 2));
        ASSERT_TRUE(WAIT_UNTIL([&] { return page_is_blue(tab(), false); }));
        EXPECT_TRUE(tab()->doc.loaded);
        EXPECT_EQ(tab()->annots.strokes->len, 1u);
        EXPECT_TRUE(doc_tab_has_unsaved_changes(tab()));
        EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.save_as_item));
        EXPECT_TRUE(gtk_widget_get_sensitive(a->actions.close_tab_item));
        ASSERT_EQ(rename(c.moved.c_str(), c.folder.c_str()), 0);
        control_s(a);
      }
      ASSERT_TRUE(WAIT_UNTIL([&] { return !doc_tab_has_unsaved_changes(tab()) && tab()->doc.loaded; }));
      EXPECT_EQ(tab()->doc.path, c.path);
      EXPECT_EQ(pdf_pages_unrepaired(c.path), 1);
      EXPECT_EQ(annot_facts(c.path, 0).size(), 1u);
      EXPECT_TRUE(unresolved_references(c.path).empty());
    }
  });
}

}  // namespace
