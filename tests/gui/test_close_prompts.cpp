// A tab or window closed with "Save" goes only once the save has succeeded.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "app/close_prompts.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "worker/result_dispatch.h"
#include "worker/worker.h"

namespace {

GtkWidget *find_button(GtkWidget *widget, const char *label)
{
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_mapped(widget) &&
      g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0)
    return widget;
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    if (GtkWidget *found = find_button(c, label))
      return found;
  return NULL;
}

// Presses a button of the question that is open, if any (not the window's own).
bool answer(App *app, const char *label)
{
  GListModel *toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); i++) {
    GtkWidget *w = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(w);
    GtkWidget *button = w != app->main_window ? find_button(w, label) : NULL;
    if (button) {
      gtk_widget_activate(button);
      return true;
    }
  }
  return false;
}

void make_dirty(DocTab *tab)
{
  gint32 obj = 7;   // a deleted document annotation is something to save
  g_array_append_val(tab->deleted_objs, obj);
  tab->annots_dirty = 1;
}

void deliver_save_result(DocTab *tab, const char *error)
{
  WorkerResult *r = worker_result_new(RESULT_SAVE_DONE, tab->doc_id);
  r->error = g_strdup(error);
  dispatch_worker_result(r);
}

TEST(ClosePrompts, TabClosesOnlyAfterASuccessfulSave)
{
  std::string dir = fixture_temp_dir();
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return a->tabs->len == 1 && ((DocTab *)a->tabs->pdata[0])->loaded; }));
    DocTab *tab = (DocTab *)a->tabs->pdata[0];
    make_dirty(tab);

    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(gui_wait([&] { return answer(a, "Save"); }));
    ASSERT_TRUE(gui_wait([&] { return tab->close_after_save != 0; }));
    EXPECT_EQ(a->tabs->len, 1u);                 // waiting for the save
    deliver_save_result(tab, "disk full");
    EXPECT_EQ(a->tabs->len, 1u);                 // failed: the tab and its edits stay
    EXPECT_TRUE(tab->annots_dirty);
    EXPECT_TRUE(gtk_widget_get_visible(a->info_bar));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info_bar_label)), "Save failed: disk full");

    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(gui_wait([&] { return answer(a, "Save"); }));
    ASSERT_TRUE(gui_wait([&] { return tab->close_after_save != 0; }));
    deliver_save_result(tab, NULL);
    EXPECT_EQ(a->tabs->len, 0u);
  });
  fixture_remove_dir(dir);
}

TEST(ClosePrompts, ASaveTheWorkerCannotDoYetIsReportedAndTheTabStays)
{
  std::string dir = fixture_temp_dir();
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    make_dirty(tab);
    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(gui_wait([&] { return answer(a, "Save"); }));
    // The worker's own answer, not one made up here.
    ASSERT_TRUE(gui_wait([&] { return gtk_widget_get_visible(a->info_bar); }, 10000));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(a->info_bar_label)), "Save failed: This feature is not available yet");
    EXPECT_EQ(a->tabs->len, 1u);
    EXPECT_TRUE(tab->annots_dirty);
  });
  fixture_remove_dir(dir);
}

TEST(ClosePrompts, WindowWaitsForEverySave)
{
  std::string dir = fixture_temp_dir();
  std::string a_pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  std::string b_pdf = fixture_write_pdf(dir, "b.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { a_pdf.c_str(), b_pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(gui_wait([&] {
      return a->tabs->len == 2 && ((DocTab *)a->tabs->pdata[0])->loaded && ((DocTab *)a->tabs->pdata[1])->loaded;
    }));
    DocTab *first = (DocTab *)a->tabs->pdata[0], *second = (DocTab *)a->tabs->pdata[1];
    make_dirty(first);
    make_dirty(second);

    gtk_window_close(GTK_WINDOW(a->main_window));
    ASSERT_TRUE(gui_wait([&] { return answer(a, "Save all"); }));
    ASSERT_TRUE(gui_wait([&] { return a->saves_before_close == 2; }));
    deliver_save_result(first, NULL);
    deliver_save_result(second, "read-only file");
    ASSERT_NE(a->main_window, nullptr);          // one save failed: the window stays
    EXPECT_FALSE(a->close_confirmed);

    gtk_window_close(GTK_WINDOW(a->main_window));
    ASSERT_TRUE(gui_wait([&] { return answer(a, "Save"); }));   // only the second is unsaved now
    ASSERT_TRUE(gui_wait([&] { return a->saves_before_close == 1; }));
    deliver_save_result(second, NULL);
    EXPECT_TRUE(a->close_confirmed);
  });
  fixture_remove_dir(dir);
}

}  // namespace
