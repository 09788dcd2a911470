// Starting a tab's search: the hits found on this side (note texts and form
// values) and the SEARCH request for the document's own text.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Replaces the tab's search with one for `text` under the tab's options.
void tab_search_start(DocTab *tab, const char *text);
// Adds the notes and form fields whose text matches, as the options ask.
void tab_search_local_matches(DocTab *tab, const char *text);
// Pages described since the search began: the notes from index `first_note`
// of the tab's list on, and the fields of `field_pages`, join the tab's
// search when they match. Returns the hits added.
int tab_search_add_described(DocTab *tab, guint first_note, const int *field_pages, int field_page_count);
