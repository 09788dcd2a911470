// A tab or window closed with "Save" goes only once the save has succeeded.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <string.h>

#include "annot/annot_model.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/doc_tab.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "save_helpers.h"

namespace {

// Edits whose save fails: the deleted annotation is on no page.
void make_dirty_unsavable(DocTab *tab)
{
  gint32 obj = 7;
  g_array_append_val(tab->annots.deleted_objs, obj);
  annot_set_dirty(tab);
}

// Edits whose save succeeds: a new line in place of whatever was there.
void make_dirty_savable(DocTab *tab)
{
  // Clearing the queued deletion first matters: left in place, it would make this save fail as
  // well.
  g_array_set_size(tab->annots.deleted_objs, 0);
  InkStroke *s = g_new0(InkStroke, 1);
  s->shape = SHAPE_LINE;
  s->width = 1;
  // Two points held as x,y pairs, so four doubles: (10,10) and (100,100).
  s->point_count = 2;
  s->points = g_new(double, 4);
  const double points[4] = { 10, 10, 100, 100 };
  memcpy(s->points, points, sizeof points);
  g_ptr_array_add(tab->annots.strokes, s);
  annot_set_dirty(tab);
}

const char UNSAVABLE[] = "Save failed: no changes were written to the PDF";

bool info_shows(App *a, const char *text)
{
  // The bar must be visible too, so hidden old text with the same words does not count as shown.
  return gtk_widget_get_visible(a->info.info_bar) && g_strcmp0(gtk_label_get_text(GTK_LABEL(a->info.info_bar_label)), text) == 0;
}

TEST(ClosePrompts, TabClosesOnlyAfterASuccessfulSave)
{
  std::string dir = fixture_temp_dir();
  std::string pdf = fixture_write_pdf(dir, "a.pdf", FixturePdf());
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 1 && ((DocTab *)a->tabs->pdata[0])->doc.loaded; }));
    DocTab *tab = (DocTab *)a->tabs->pdata[0];
    make_dirty_unsavable(tab);

    // The prompt is answered with "Save"; the tab may go only after the save succeeds.
    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return info_shows(a, UNSAVABLE); }));
    EXPECT_EQ(a->tabs->len, 1u);                 // failed: the tab and its edits stay
    EXPECT_TRUE(tab->annots.annots_dirty);
    // After the failure the pending close is dropped, so a later save cannot close the tab
    // unasked.
    EXPECT_EQ(tab->saving.close_after_save, 0);

    // With the bad deletion gone and a stroke added, the same prompt and answer now end with no
    // tabs.
    make_dirty_savable(tab);
    tab_close_with_prompt(a, tab);
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->tabs->len == 0; }));
  });
  // The file holds the edit.
  EXPECT_EQ(annot_facts(pdf, 0).size(), 1u);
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
    ASSERT_TRUE(WAIT_UNTIL([&] {
      return a->tabs->len == 2 && ((DocTab *)a->tabs->pdata[0])->doc.loaded && ((DocTab *)a->tabs->pdata[1])->doc.loaded;
    }));
    DocTab *first = (DocTab *)a->tabs->pdata[0], *second = (DocTab *)a->tabs->pdata[1];
    make_dirty_savable(first);
    make_dirty_unsavable(second);

    gtk_window_close(GTK_WINDOW(a->window.main_window));
    // Both tabs are unsaved, so the window asks once and the answer saves both.
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save all"); }));
    ASSERT_TRUE(WAIT_UNTIL([&] { return info_shows(a, UNSAVABLE); }));
    // The first tab's save succeeds even though the second fails; the window still stays open.
    ASSERT_TRUE(WAIT_UNTIL([&] { return !first->annots.annots_dirty; }));
    ASSERT_NE(a->window.main_window, nullptr);          // one save failed: the window stays
    EXPECT_FALSE(a->closing.close_confirmed);

    make_dirty_savable(second);
    gtk_window_close(GTK_WINDOW(a->window.main_window));
    // The first tab is clean now, so the prompt covers one tab and offers "Save" rather than "Save
    // all".
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_answer(a, "Save"); }));   // only the second is unsaved now
    ASSERT_TRUE(WAIT_UNTIL([&] { return a->closing.close_confirmed; }));
  });
  // Both files are checked after the window has gone: one saved at the first close, the other at
  // the second.
  EXPECT_EQ(annot_facts(a_pdf, 0).size(), 1u);
  EXPECT_EQ(annot_facts(b_pdf, 0).size(), 1u);
  fixture_remove_dir(dir);
}

}  // namespace
