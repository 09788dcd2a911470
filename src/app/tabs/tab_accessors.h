// Null-safe reads and writes of a tab's search state for the shell's bars and
// menus: each accepts a NULL tab, then reads as 0 (or NULL, or page -1) and
// writes nothing.
#pragma once

#include <glib.h>

typedef struct DocTab DocTab;

const char *tab_search_text(const DocTab *tab);
// Hits on one page; 0 for a page that does not exist.
int tab_page_hit_count(const DocTab *tab, int page);
// Loaded, and its document kind can be searched.
gboolean tab_can_search(const DocTab *tab);
// The kind of its document has form fields.
gboolean tab_has_forms(const DocTab *tab);
gboolean tab_search_done(const DocTab *tab);
int tab_search_total(const DocTab *tab);
int tab_search_current_page(const DocTab *tab);
int tab_search_current_index(const DocTab *tab);

gboolean tab_search_case_sensitive(const DocTab *tab);
void tab_set_search_case_sensitive(DocTab *tab, gboolean on);
gboolean tab_search_regex(const DocTab *tab);
void tab_set_search_regex(DocTab *tab, gboolean on);
gboolean tab_search_whole_word(const DocTab *tab);
void tab_set_search_whole_word(DocTab *tab, gboolean on);
gboolean tab_search_in_notes(const DocTab *tab);
void tab_set_search_in_notes(DocTab *tab, gboolean on);
gboolean tab_search_in_forms(const DocTab *tab);
void tab_set_search_in_forms(DocTab *tab, gboolean on);

void tab_search_start_safe(DocTab *tab, const char *text);
void tab_search_clear_safe(DocTab *tab);
void tab_search_step_safe(DocTab *tab, int direction);
