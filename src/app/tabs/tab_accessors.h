// Null-safe reads and writes of a tab's search state for the shell's bars and
// menus: each accepts a NULL tab (or search), then reads as 0 (or NULL, or
// page -1) and writes nothing.
#pragma once

#include <glib.h>

typedef struct DocTab DocTab;
typedef struct TabSearch TabSearch;

// The tab's search; NULL without a tab.
TabSearch *tab_search_of(DocTab *tab);

const char *tab_search_text(const TabSearch *search);
// Hits on one page; 0 for a page that does not exist.
int tab_page_hit_count(const DocTab *tab, int page);
// Loaded, and its document kind can be searched.
gboolean tab_can_search(const DocTab *tab);
// The kind of its document has form fields.
gboolean tab_has_forms(const DocTab *tab);
gboolean tab_search_done(const TabSearch *search);
int tab_search_total(const TabSearch *search);
int tab_search_current_page(const TabSearch *search);
int tab_search_current_index(const TabSearch *search);

gboolean tab_search_case_sensitive(const TabSearch *search);
void tab_set_search_case_sensitive(TabSearch *search, gboolean on);
gboolean tab_search_regex(const TabSearch *search);
void tab_set_search_regex(TabSearch *search, gboolean on);
gboolean tab_search_whole_word(const TabSearch *search);
void tab_set_search_whole_word(TabSearch *search, gboolean on);
gboolean tab_search_in_notes(const TabSearch *search);
void tab_set_search_in_notes(TabSearch *search, gboolean on);
gboolean tab_search_in_forms(const TabSearch *search);
void tab_set_search_in_forms(TabSearch *search, gboolean on);

void tab_search_start_safe(DocTab *tab, const char *text);
void tab_search_clear_safe(DocTab *tab);
void tab_search_step_safe(DocTab *tab, int direction);
