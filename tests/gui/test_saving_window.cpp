// Saving as the user meets it in a real window: a save that fails stays in
// view and offers Save As, and quitting does not wait for a copy that is
// still being written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "annot/annot_model.h"
#include "annot/annot_undo.h"
#include "app/optimize_dialog.h"
#include "app/tabs.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "save_helpers.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/worker_internal.h"

namespace {

struct SavingWindow : testing::Test {
  std::string dir;
  void SetUp() override { dir = fixture_temp_dir(); }
  void TearDown() override
  {
    safe_copy_set_stage_hook(NULL);
    fixture_remove_dir(dir);
  }
};

std::string info_text(App *app)
{
  return gtk_widget_get_visible(app->info_bar) ? gtk_label_get_text(GTK_LABEL(app->info_bar_label)) : "";
}

// A line on the first page, as the pen would leave it.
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
  g_ptr_array_add(tab->strokes, s);
  annot_set_dirty(tab);
  annot_canvas_redraw(tab);
}

// The copy stops taking bytes, as on a full disk.
void fill_the_disk(SafeCopyStage stage, const SafeCopy *copy)
{
  if (stage != SAFE_COPY_CREATED)
    return;
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  dup2(full, copy->fd);
  close(full);
}

// Every page in view shows pixels drawn at the tab's current generation.
bool pages_in_view_drawn(DocTab *tab)
{
  if (!tab->loaded || !tab->pages)
    return false;
  RenderWindow w = tab_render_window(tab);
  for (int i = w.first; i <= w.last; i++)
    if (!tab->pages[i].surface || tab->pages[i].surface_generation != tab->render_generation)
      return false;
  return true;
}

GtkWidget *file_menu_row(App *app, const char *row)
{
  GtkWidget *button = gui_find_menu_button(app->header, NULL, "File");
  GtkPopover *popover = button ? gtk_menu_button_get_popover(GTK_MENU_BUTTON(button)) : NULL;
  return popover ? gui_find_button(GTK_WIDGET(popover), row) : NULL;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
bool save_as_dialog_cancelled(void)
{
  GtkWidget *dialog = NULL;
  if (!gui_wait([&] { return (dialog = gui_find_window("Save As")) != NULL; }, 10000) ||
      !GTK_IS_DIALOG(dialog))
    return false;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return gui_wait([] { return gui_find_window("Save As") == NULL; });
}
G_GNUC_END_IGNORE_DEPRECATIONS

TEST_F(SavingWindow, AFailedSaveStaysInViewWhilePagesAreDrawnAndOffersSaveAs)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string before = fixture_read_file(path);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 1) && pages_in_view_drawn(gui_tab_at(a, 0)); }, 20000));
    DocTab *tab = gui_tab_at(a, 0);
    add_stroke(tab);
    safe_copy_set_stage_hook(fill_the_disk);
    g_signal_emit_by_name(a->save_button, "clicked");
    const std::string failed = "Save failed: cannot write the copy: No space left on device";
    ASSERT_TRUE(gui_wait([&] { return info_text(a) == failed; }, 20000)) << info_text(a);
    EXPECT_TRUE(save_as_dialog_cancelled());

    // The pages drawn afterwards, at three zooms, leave the message alone.
    for (int i = 0; i < 3; i++) {
      int generation = tab->render_generation;
      tab_zoom_step_in(tab);
      ASSERT_TRUE(gui_wait([&] { return tab->render_generation != generation && pages_in_view_drawn(tab); }, 20000));
    }
    EXPECT_EQ(info_text(a), failed);
    EXPECT_TRUE(gtk_widget_get_mapped(a->info_bar));
    EXPECT_TRUE(doc_tab_has_unsaved_changes(tab));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(tab->title_label)), "● doc.pdf");
    EXPECT_TRUE(gtk_widget_get_visible(a->save_button));
    EXPECT_EQ(fixture_read_file(path), before);
    EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });

    // A later save that succeeds takes it away.
    safe_copy_set_stage_hook(NULL);
    g_signal_emit_by_name(a->save_button, "clicked");
    ASSERT_TRUE(gui_wait([&] { return !doc_tab_has_unsaved_changes(tab); }, 20000));
    EXPECT_EQ(info_text(a), "");
    EXPECT_EQ(annot_facts(path, 0).size(), 1u);
  });
}

TEST_F(SavingWindow, QuitEndsWhileOptimizeWritesItsCopyAndTheOriginalStays)
{
  FixturePdf spec;
  spec.page_count = 3;
  std::string path = fixture_write_pdf(dir, "doc.pdf", spec);
  std::string before = fixture_read_file(path);
  copy_gate_arm(SAFE_COPY_CREATED);
  static App app;
  app_init(&app);
  gui_run_app(&app, { path.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 1); }, 20000));
    g_signal_emit_by_name(a->optimize_item, "clicked");
    GtkWidget *window = NULL;
    ASSERT_TRUE(gui_wait([&] { return (window = gui_find_window("Optimize PDF")) && gtk_widget_get_mapped(window); }));
    g_signal_emit_by_name(gui_find_button(window, "Replace Original"), "clicked");
    ASSERT_TRUE(gui_wait([&] { return gui_answer(a, "Replace"); }));
    // The worker is writing the optimised copy, and stays there.
    ASSERT_TRUE(gui_wait(copy_gate_reached, 20000));
    GtkWidget *quit = file_menu_row(a, "Quit");
    ASSERT_NE(quit, nullptr);
    g_signal_emit_by_name(quit, "clicked");
  });
  // The program ended while the copy was still held.
  EXPECT_TRUE(app.quitting);
  EXPECT_FALSE(copy_gate_gave_up());
  copy_gate_open();
  // Let go, the work stops at its next write and removes its copy.
  EXPECT_TRUE(gui_wait([] { return !worker_is_running(); }, 30000));
  EXPECT_EQ(fixture_read_file(path), before);
  EXPECT_EQ(fixture_dir_names(dir), std::vector<std::string>{ "doc.pdf" });
}

}  // namespace
