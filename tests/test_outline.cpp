// Following outline entries without a window: where an entry's part of the
// document ends, and which page or search hit it leads to.
#include <gtest/gtest.h>

#include "app/dialogs/outline_panel.h"
#include "headless_tab.h"
#include "view/search_hits.h"

namespace {

OutlineEntry *entry(const char *title, int page)
{
  OutlineEntry *e = g_new0(OutlineEntry, 1);
  e->title = g_strdup(title);
  e->page = page;
  return e;
}

TEST(Outline, SectionsRunToTheNextEntryWithAPage)
{
  HeadlessTab h(std::vector<std::pair<double, double>>(10, { 600, 800 }));
  OutlineEntry *a = entry("A", 1), *a1 = entry("A.1", 1), *a2 = entry("no page", -1), *b = entry("B", 6),
               *c = entry("C", 3), *d = entry("D", 8);
  a->child_count = 2;
  a->children = g_new0(OutlineEntry *, 2);
  a->children[0] = a1;
  a->children[1] = a2;
  h.t.toc.outline_count = 4;
  h.t.toc.outline = g_new0(OutlineEntry *, 4);
  h.t.toc.outline[0] = a;
  h.t.toc.outline[1] = b;
  h.t.toc.outline[2] = c;
  h.t.toc.outline[3] = d;
  EXPECT_EQ(outline_entry_last_page(&h.t, a), 1);    // the next entry is on its page
  EXPECT_EQ(outline_entry_last_page(&h.t, a1), 5);
  EXPECT_EQ(outline_entry_last_page(&h.t, b), 6);    // the next entry is earlier
  EXPECT_EQ(outline_entry_last_page(&h.t, d), 9);

  // With a search on, an entry leads to the first hit of its section.
  h.t.search.search_text = g_strdup("x");
  double *hits = g_new0(double, 4);
  hits[0] = 10, hits[1] = 300, hits[2] = 40, hits[3] = 310;
  tab_search_add_hits(&h.t, 4, hits, 1);
  outline_entry_activate(&h.app, &h.t, a1, outline_entry_last_page(&h.t, a1));
  EXPECT_EQ(h.t.search.current_hit_page, 4);
  h.t.search.current_hit_page = -1;
  outline_entry_activate(&h.app, &h.t, b, outline_entry_last_page(&h.t, b));
  EXPECT_EQ(h.t.search.current_hit_page, -1);
  // Protected mode follows nothing.
  h.t.protection.protected_mode = 1;
  outline_entry_activate(&h.app, &h.t, a1, 5);
  EXPECT_EQ(h.t.search.current_hit_page, -1);
  tab_search_clear(&h.t);
}

}  // namespace
