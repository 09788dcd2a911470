// The page plan in a real window: a save that applies it, the tab's unsaved
// mark, and a page copy answered through the window's dispatcher.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "annot/annot_saving.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tab_save.h"
#include "fixtures.h"
#include "gui/gui_harness.h"
#include "organizer/page_plan.h"
#include "organizer/page_sources.h"
#include "save_helpers.h"

namespace {

const char *title(DocTab *tab)
{
  return gtk_label_get_text(GTK_LABEL(tab->widgets.title_label));
}

TEST(PagePlanWindow, SavedPlanStartsAgainFromTheFile)
{
  std::string dir = fixture_temp_dir();
  FixturePdf spec;
  spec.page_count = 3;
  std::string pdf = fixture_write_pdf(dir, "a.pdf", spec);
  static App app;
  app_init(&app);
  gui_run_app(&app, { pdf.c_str() }, [&](App *a) {
    ASSERT_TRUE(WAIT_UNTIL([&] { return gui_tabs_loaded(a, 1); }));
    DocTab *tab = gui_tab_at(a, 0);
    OrganizerState *s = organizer_state_get(tab);
    organizer_reverse(tab);
    EXPECT_STREQ(title(tab), "● a.pdf");
    EXPECT_TRUE(doc_tab_has_unsaved_changes(tab));

    // A copy names no tab: the window's dispatcher hands it to the clipboard,
    // and the tab it came from says so.
    organizer_select_all(tab);
    organizer_copy(tab);
    PageSources *ps = page_sources_get(a);
    ASSERT_TRUE(WAIT_UNTIL([&] { return ps->clipboard.ready == 1; }));
    EXPECT_EQ(ps->clipboard.page_count, 3);
    EXPECT_NE(gui_find_label(a->window.main_window, "3 pages copied"), nullptr);

    tab_save_with_prompt(a, tab, TRUE);
    ASSERT_TRUE(WAIT_UNTIL([&] { return !organizer_plan_is_modified(tab) && !annot_save_in_flight(&tab->saving); }));
    EXPECT_EQ(tab->doc.page_count, 3);
    EXPECT_EQ(s->undo_stack->len, 0u);
    EXPECT_STREQ(title(tab), "a.pdf");
    EXPECT_FALSE(gtk_widget_get_visible(a->info.info_bar));
  });
  std::vector<std::string> first = page_content_streams(pdf, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("Page 3"), std::string::npos);
  fixture_remove_dir(dir);
}

}  // namespace
