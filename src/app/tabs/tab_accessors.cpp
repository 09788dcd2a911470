/*
 * Reads and writes a DocTab's search state and search abilities through functions that accept a
 * NULL tab or search. The start, clear and step calls are forwarded to the search module only when
 * a tab is present.
 */
#include "app/tabs/tab_accessors.h"

#include "app/tabs/doc_tab.h"
#include "view/search_hits.h"
#include "view/search_start.h"
#include "worker/doc_kind.h"

TabSearch *tab_search_of(DocTab *tab)
{
  return tab ? &tab->search : NULL;
}

const char *tab_search_text(const TabSearch *search)
{
  return search ? search->search_text : NULL;
}

int tab_page_hit_count(const DocTab *tab, int page)
{
  // A missing page array, or a page outside 0 to page_count minus 1, reads as 0 hits instead of
  // indexing past the array.
  if (!tab || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return 0;
  return tab->render.pages[page].hit_count;
}

gboolean tab_can_search(const DocTab *tab)
{
  // Needs a loaded document with at least one page, as well as a kind that supports search.
  // tab_has_forms asks only the kind, loaded or not.
  return tab && tab->doc.loaded && tab->doc.page_count > 0 &&
         doc_kind_has_feature(tab->doc.doc_kind, FEATURE_SEARCH);
}

gboolean tab_has_forms(const DocTab *tab)
{
  return tab && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_FORMS);
}

gboolean tab_search_done(const TabSearch *search)
{
  return search && search->search_done;
}

int tab_search_total(const TabSearch *search)
{
  return search ? search->search_total : 0;
}

int tab_search_current_page(const TabSearch *search)
{
  // Without a search the page is -1, because 0 is a real page.
  return search ? search->current_hit_page : -1;
}

int tab_search_current_index(const TabSearch *search)
{
  return search ? search->current_hit_index : 0;
}

// Expands into a getter and a setter for one search option flag; the setter stores exactly 0 or 1.
#define OPTION_ACCESSORS(option, field)                                                            \
  gboolean tab_search_##option(const TabSearch *search) { return search && search->field; }      \
  void tab_set_search_##option(TabSearch *search, gboolean on)                                     \
  {                                                                                                \
    if (search)                                                                                    \
      search->field = on ? 1 : 0;                                                                  \
  }

OPTION_ACCESSORS(case_sensitive, search_case_sensitive)
OPTION_ACCESSORS(regex, search_regex)
OPTION_ACCESSORS(whole_word, search_whole_word)
OPTION_ACCESSORS(in_notes, search_in_notes)
OPTION_ACCESSORS(in_forms, search_in_forms)

void tab_search_start_safe(DocTab *tab, const char *text)
{
  if (tab)
    tab_search_start(tab, text);
}

void tab_search_clear_safe(DocTab *tab)
{
  if (tab)
    tab_search_clear(tab);
}

void tab_search_step_safe(DocTab *tab, int direction)
{
  if (tab)
    tab_search_step(tab, direction);
}
