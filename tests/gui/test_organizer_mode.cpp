// The Organize mode's prompts and page sources in a real window: leaving
// with and without changes, saving annotation edits before organizing, and
// an added PDF that asks for its password, and files dropped on the grid.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "app/result_dispatch.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "organizer/crop_dialog.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_plan.h"
#include "organizer/page_sources.h"
#include "organizer/source_insert.h"
#include "protect/password_prompt.h"
#include "view/page_layout.h"
#include "worker/worker.h"

namespace {

// Each test gets a fresh temporary directory for its fixture files, and TearDown removes it, so
// files never carry over from one test to the next.
struct OrganizerMode : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override { fixture_remove_dir(dir); }
};

// True only when the tab's organizer is active and the window's tool mode is Organize as well; the
// tests wait on both after a prompt is answered.
bool organizing(DocTab *tab)
{
  return organizer_is_active(tab) && tab->tool_mode == TOOL_MODE_ORGANIZE;
}

TEST_F(OrganizerMode, LeavingAsksOnlyAboutAModifiedPlan)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "a.pdf", spec);
  // Static storage keeps the App alive for the whole run, and app_init resets it at the start of
  // each test.
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(organizing(tab));
    // Printing is switched off while the grid is shown.
    EXPECT_FALSE(gtk_widget_get_sensitive(a->print.print_button));
    // Unchanged: the grid closes at once.
    tool_mode_leave(a, TOOL_MODE_ORGANIZE);
    EXPECT_FALSE(organizer_is_active(tab));
    EXPECT_TRUE(gtk_widget_get_visible(tab->widgets.scrolled_window));

    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    // Rotating every selected page changes the plan, so leaving now has to prompt instead of
    // closing at once.
    organizer_select_all(tab);
    organizer_rotate(tab, 1);
    tool_mode_leave(a, TOOL_MODE_ORGANIZE);
    // Stay keeps the grid and the plan.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Stay"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizing(tab); }));
    EXPECT_TRUE(organizer_plan_is_modified(tab));
    // Discard brings the pages back, and undo the discarded plan.
    tool_mode_leave(a, TOOL_MODE_ORGANIZE);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Discard"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return !organizer_is_active(tab); }));
    EXPECT_FALSE(organizer_plan_is_modified(tab));
    // Undo brings back the plan that was discarded, which is why the plan reads as modified again.
    EXPECT_TRUE(organizer_undo(tab));
    EXPECT_TRUE(organizer_plan_is_modified(tab));
  });
}

TEST_F(OrganizerMode, UnsavedAnnotationsAreSavedBeforeOrganizing)
{
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    // A two-point line from (10,10) to (100,100): points holds x,y pairs, so point_count 2 needs
    // four doubles.
    InkStroke *s = g_new0(InkStroke, 1);
    s->shape = SHAPE_LINE;
    s->width = 1;
    s->point_count = 2;
    s->points = g_new(double, 4);
    const double points[4] = { 10, 10, 100, 100 };
    memcpy(s->points, points, sizeof points);
    g_ptr_array_add(tab->annots.strokes, s);
    // Marking the annotations dirty is what makes entering Organize ask to save first.
    annot_set_dirty(tab);

    gtk_widget_activate(a->bars.organizer_toggle);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save and continue"); }));
    // The grid stays closed while the save runs and opens only once the save has finished.
    EXPECT_FALSE(organizer_is_active(tab));
    ASSERT_TRUE(WAIT_UNTIL([&] { return organizing(tab); }));
    EXPECT_FALSE(tab->annots.annots_dirty);
    // The pending-enter flag is cleared once the deferred entry has happened.
    EXPECT_EQ(tab->saving.organize_pending_enter, 0);
  });
}

TEST_F(OrganizerMode, AddedPdfAsksForItsPasswordUntilRightOrCancelled)
{
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  FixturePdf locked_spec;
  locked_spec.page_count = 2;
  locked_spec.user_password = "secret";
  std::string locked = fixture_write_pdf(dir, "locked.pdf", locked_spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    OrganizerState *s = tab->organizer;
    // Waits for the prompt titled after the locked file, checks whether it shows the retry
    // message, then either types the password and presses Open, or presses Cancel when password is
    // null.
    auto answer = [&](const char *password, bool expect_retry) {
      GtkWidget *w = nullptr;
      ASSERT_TRUE(WAIT_UNTIL([&] { return (w = gui_find_window("Password required - locked.pdf")) != nullptr; }));
      // ASSERT_TRUE inside this void lambda returns only from the lambda, so this guard keeps a
      // missing window from being used.
      if (!w)
        return;
      EXPECT_EQ(gui_find_label(w, "Incorrect password, try again.") != nullptr, expect_retry);
      GtkWidget *entry = password_prompt_of(w)->entry;
      if (password) {
        gtk_editable_set_text(GTK_EDITABLE(entry), password);
        g_signal_emit_by_name(gui_find_button(w, "Open"), "clicked");
      } else {
        g_signal_emit_by_name(gui_find_button(w, "Cancel"), "clicked");
      }
    };
    // Inserting at index 0 puts the two locked pages before the original page, giving 3 entries:
    // indexes 0 and 1 come from the added document and index 2 from the tab's own.
    organizer_insert_pdf_at(tab, locked.c_str(), 0);
    answer("wrong", false);
    answer("secret", true);
    ASSERT_TRUE(WAIT_UNTIL([&] { return s->count == 3; }));
    EXPECT_NE(s->entries[0].source_doc_id, tab->doc.doc_id);
    EXPECT_EQ(s->entries[2].source_doc_id, tab->doc.doc_id);
    // Once the password is accepted, no source is still waiting to be opened.
    EXPECT_TRUE(page_sources_get(a)->pending->len == 0);

    // Cancelled: nothing is added and nothing waits.
    organizer_insert_pdf_at(tab, locked.c_str(), -1);
    // Cancelling drops the request: the page count stays at 3, and the pending list drains to
    // empty.
    answer(nullptr, false);
    ASSERT_TRUE(WAIT_UNTIL([&] { return page_sources_get(a)->pending->len == 0; }));
    EXPECT_EQ(s->count, 3);
  });
}

// In the dialog's rows each label is followed by its control as its next sibling; returns null
// when no label matches.
GtkWidget *row_control(GtkWidget *window, const char *label)
{
  GtkWidget *l = gui_find_label(window, label);
  return l ? gtk_widget_get_next_sibling(l) : nullptr;
}

TEST_F(OrganizerMode, CropDialogShowsAndStoresSidesAsTheGridShowsThem)
{
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    OrganizerState *s = tab->organizer;
    PlanEntry *e = &s->entries[0];
    // Side values are in points. A positive value adds margin, so the dialog picks "Add margin"
    // (index 1), and 5 pt × 25.4 / 72 = 1.76 mm is shown as "1.8".
    e->top = e->right = e->bottom = e->left = 5;
    s->focus = 0;
    organizer_crop_dialog(tab);
    GtkWidget *w = nullptr;
    ASSERT_TRUE(WAIT_UNTIL([&] { return (w = gui_find_window("Crop or add margin to 1 page")) != nullptr; }));
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(row_control(w, "Action"))), 1u);   // Add margin
    for (const char *side : { "Top (mm)", "Right (mm)", "Bottom (mm)", "Left (mm)" })
      EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_control(w, side))), "1.8") << side;
    GtkWidget *same = gtk_widget_get_ancestor(gui_find_label(w, "Same on all sides"), GTK_TYPE_CHECK_BUTTON);
    GtkWidget *remove = gtk_widget_get_ancestor(
        gui_find_label(w, "Delete the content outside the crop (cannot be undone after saving)"),
        GTK_TYPE_CHECK_BUTTON);
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(same)));
    // Deleting content outside the crop only applies to cropping, so the option is off while the
    // action is Add margin and turns on when Crop is picked.
    EXPECT_FALSE(gtk_widget_get_sensitive(remove));
    gtk_drop_down_set_selected(GTK_DROP_DOWN(row_control(w, "Action")), 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(remove));
    // Restore Page sets all four sides back to zero.
    g_signal_emit_by_name(gui_find_button(w, "Restore Page"), "clicked");
    e = &s->entries[0];   // the plan's entries may have moved while the dialog ran
    EXPECT_EQ(e->top + e->right + e->bottom + e->left, 0);

    // A turned page: the side the grid shows on top is stored where the
    // turn puts it, and the dialog shows it back on top.
    e->quarter_turns = 1;
    organizer_crop_dialog(tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return (w = gui_find_window("Crop or add margin to 1 page")) != nullptr; }));
    same = gtk_widget_get_ancestor(gui_find_label(w, "Same on all sides"), GTK_TYPE_CHECK_BUTTON);
    // Unticking "Same on all sides" lets Top change on its own.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(same), FALSE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(row_control(w, "Top (mm)")), 10);
    g_signal_emit_by_name(gui_find_button(w, "Apply"), "clicked");
    e = &s->entries[0];
    // 10 mm is 10 × 72 / 25.4 = 28.35 pt, stored as a negative crop. With one quarter turn, the
    // side the grid shows on top is the entry's left side, so top stays 0.
    EXPECT_NEAR(e->left, -28.35, 0.01);
    EXPECT_EQ(e->top, 0);
    organizer_crop_dialog(tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return (w = gui_find_window("Crop or add margin to 1 page")) != nullptr; }));
    // Reopening maps the stored left side back to the top row and, since the value is negative,
    // selects Crop (index 0).
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(row_control(w, "Top (mm)"))), "10.0");
    EXPECT_EQ(gtk_drop_down_get_selected(GTK_DROP_DOWN(row_control(w, "Action"))), 0u);
    g_signal_emit_by_name(gui_find_button(w, "Cancel"), "clicked");
  });
}

// Files dropped on the grid, as the drop target hands them over.
gboolean drop_files(DocTab *tab, const std::vector<std::string> &paths)
{
  // Finds the first GtkDropTarget among the grid area's event controllers; FALSE comes back when
  // there is none.
  GtkWidget *area = organizer_grid_area(tab);
  GtkDropTarget *target = nullptr;
  GListModel *controllers = gtk_widget_observe_controllers(area);
  for (guint i = 0; !target && i < g_list_model_get_n_items(controllers); i++) {
    // g_list_model_get_item returns a new reference, so each controller is released after the type
    // check.
    GObject *c = (GObject *)g_list_model_get_item(controllers, i);
    if (GTK_IS_DROP_TARGET(c))
      target = GTK_DROP_TARGET(c);
    g_object_unref(c);
  }
  g_object_unref(controllers);
  if (!target)
    return FALSE;
  GSList *files = nullptr;
  for (const std::string &p : paths)
    files = g_slist_append(files, g_file_new_for_path(p.c_str()));
  // The files go in as a GdkFileList value, the type a file drop target receives.
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GDK_TYPE_FILE_LIST);
  g_value_take_boxed(&value, gdk_file_list_new_from_list(files));
  g_slist_free_full(files, g_object_unref);
  gboolean accepted = FALSE;
  // Emits "drop" at (10,10), the way GTK would on a real drop; the handler's boolean return is
  // written into accepted.
  g_signal_emit_by_name(target, "drop", &value, 10.0, 10.0, &accepted);
  g_value_unset(&value);
  return accepted;
}

TEST_F(OrganizerMode, DroppedFilesArePdfsCheckedByTheWorker)
{
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  FixturePdf other;
  other.page_count = 2;
  // The upper-case ".PDF" extension still counts as a PDF.
  std::string upper = fixture_write_pdf(dir, "OTHER.PDF", other);
  std::string text = dir + "/notes.txt";
  std::string broken = dir + "/broken.pdf";
  g_file_set_contents(text.c_str(), "notes", -1, NULL);
  // This file starts with a PDF header but is cut short, so it passes the drop check and only
  // fails later, when it is opened.
  g_file_set_contents(broken.c_str(), "%PDF-1.4\ntruncated", -1, NULL);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    tool_mode_enter(a, TOOL_MODE_ORGANIZE);
    OrganizerState *s = tab->organizer;
    auto info = [&] { return std::string(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label))); };

    // A text file alone is refused at once.
    EXPECT_FALSE(drop_files(tab, { text }));
    EXPECT_TRUE(gtk_widget_get_visible(a->info.info_bar));
    EXPECT_EQ(info(), "Only PDF files can be added to the pages.");
    gtk_widget_set_visible(a->info.info_bar, FALSE);

    // Beside a PDF it is skipped without a word; the PDF comes in.
    EXPECT_TRUE(drop_files(tab, { text, upper }));
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
    // 1 original page + 2 from OTHER.PDF = 3.
    ASSERT_TRUE(WAIT_UNTIL([&] { return s->count == 3; }));

    // A broken PDF gives a message and adds nothing.
    EXPECT_TRUE(drop_files(tab, { broken }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(a->info.info_bar); }));
    // rfind at position 0 returning 0 means the message starts with the given prefix; the reason
    // after it may vary.
    EXPECT_EQ(info().rfind("Unable to add \"broken.pdf\": ", 0), 0u) << info();
    EXPECT_EQ(s->count, 3);
    EXPECT_EQ(page_sources_get(a)->pending->len, 0u);
  });
}

// Worker results held back from the main loop until the test lets them in.
GQueue held_results = G_QUEUE_INIT;

// Stands in as the worker's result dispatcher: it queues the result instead of applying it, and
// returns G_SOURCE_REMOVE so it runs once per result.
gboolean hold_result(gpointer data)
{
  g_queue_push_tail(&held_results, data);
  return G_SOURCE_REMOVE;
}

// Scans the held results for a finished save.
bool save_result_held()
{
  for (GList *l = held_results.head; l; l = l->next)
    if (((const WorkerResult *)l->data)->kind == RESULT_SAVE_DONE)
      return true;
  return false;
}

// The columns where the window shows page 1 white, across its middle.
void page_columns_shown(DocTab *tab, int *first, int *last)
{
  // The screenshot is taken of the scrolled window; the middle row of page 1 is converted from
  // canvas coordinates into that widget's coordinates before the scan.
  GuiShot shot(tab->widgets.scrolled_window, tab->widgets.scrolled_window);
  const PageInfo *p = &tab->render.pages[0];
  graphene_point_t in = GRAPHENE_POINT_INIT(0, (float)(p->view_y + p->view_height / 2)), row;
  // A failed assert here returns from this void helper only, leaving first and last unset.
  ASSERT_TRUE(gtk_widget_compute_point(tab->widgets.canvas, tab->widgets.scrolled_window, &in, &row));
  *first = *last = -1;
  // A column counts when all three colour channels exceed 245. Both outputs stay -1 if no such
  // pixel is found.
  for (int x = 0; x < shot.width; x++) {
    int rgba[4];
    if (shot.device_pixel(x, (int)row.y, rgba) && rgba[0] > 245 && rgba[1] > 245 && rgba[2] > 245) {
      if (*first < 0)
        *first = x;
      *last = x;
    }
  }
}

// Saving a plan that turned page 2 on its side widens the layout: the page
// view comes back with page 1 fitted and in the middle, as a freshly opened
// document shows it, whether the reopened document reaches the tab before
// the view, shown again, has its new width or after.
TEST_F(OrganizerMode, ThePageViewAfterAPlanSaveIsLaidOutAsWhenOpened)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::vector<std::string> paths = { fixture_write_pdf(dir, "a.pdf", spec), fixture_write_pdf(dir, "b.pdf", spec) };
  static App app;
  app_init(&app);
  gui_run_app(&app, gui_args(paths), [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 2); }));
    // The first tab releases the held results before the shown view gets its new width; the second
    // waits until the view has been drawn first.
    for (bool results_first : { true, false }) {
      SCOPED_TRACE(results_first ? "results before the view's allocation" : "results after it");
      DocTab *tab = gui_tab_at(a, results_first ? 0 : 1);
      tab_switch_to(a, tab);
      ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
      // Page 1 upright, page 2 turned: wider than the view when page 1 fits.
      tool_mode_enter(a, TOOL_MODE_ORGANIZE);
      ASSERT_TRUE(WAIT_UNTIL([&] { return organizing(tab); }));
      OrganizerState *s = tab->organizer;
      s->focus = 1;
      organizer_rotate(tab, 1);
      ASSERT_TRUE(organizer_plan_is_modified(tab));
      // Kept so the test can check that applying the save started a new render generation.
      int generation = tab->render.render_generation;

      // Holding results lets the test decide whether the reopened document arrives before or after
      // the view's allocation.
      worker_set_result_dispatcher(hold_result);
      tool_mode_leave(a, TOOL_MODE_ORGANIZE);
      ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));
      ASSERT_TRUE(WAIT_UNTIL([&] { return gtk_widget_get_visible(tab->widgets.scrolled_window); }));
      if (!results_first) {
        ASSERT_TRUE(gui_drawn(tab->widgets.scrolled_window));
      }
      bool held = WAIT_UNTIL(save_result_held);
      // The normal dispatcher is put back before the assert, so a failure does not leave results
      // held.
      worker_set_result_dispatcher(dispatch_worker_result);
      ASSERT_TRUE(held);
      // Applied at once, one after the other, before any frame.
      while (!g_queue_is_empty(&held_results))
        dispatch_worker_result(g_queue_pop_head(&held_results));
      ASSERT_NE(tab->render.render_generation, generation);
      ASSERT_FALSE(organizer_plan_is_modified(tab));

      // Waits until page 1 has a surface from the current generation, no resize is pending, and
      // the canvas width equals the layout width.
      ASSERT_TRUE(WAIT_UNTIL([&] {
        return tab->render.pages && tab->render.pages[0].surface && tab->render.pages[0].surface_generation == tab->render.render_generation &&
               tab->layout.resize_timer == 0 && gtk_widget_get_width(tab->widgets.canvas) == (int)tab->layout.layout_width;
      }));
      double W = tab_viewport_width(&tab->widgets);
      EXPECT_TRUE(tab->layout.fit_width_mode);
      // Fit-width leaves page 1 24 pixels narrower than the viewport.
      EXPECT_NEAR(tab->render.pages[0].view_width, W - 24, 1);
      EXPECT_GT(tab->layout.layout_width, W) << "page 2 on its side is wider than the view";
      int first, last;
      page_columns_shown(tab, &first, &last);
      ASSERT_GE(first, 0);
      // Centred means the left gap equals the right gap: with W = 800, columns 12..787 give 800 −
      // 1 − 787 = 12.
      EXPECT_NEAR(first, W - 1 - last, 2) << first << ".." << last << " of " << W;
      EXPECT_NEAR(last - first + 1, W - 24, 2);
    }
  });
}

}  // namespace
