// The outline panel beside the page view: the current tab's outline as an
// indented tree, with the search hits of each entry's part of the document.
#pragma once

#include "app/app.h"

typedef struct DocTab DocTab;
typedef struct OutlineEntry OutlineEntry;

// Builds the panel (hidden) and connects the status bar's outline toggle.
GtkWidget *outline_panel_new(App *app);
// Panel and toggle follow the current tab. Rows are built only while the
// panel is open, and again only for another tab or a changed outline.
void outline_panel_sync(App *app);
// The tab's outline was read or replaced: rows showing it are built again.
void outline_panel_outline_changed(App *app, DocTab *tab);
void outline_update_search_counts(App *app);

// The last page of an entry's part of the document: up to the page before
// the next entry (in reading order) that has a page, else the last page.
int outline_entry_last_page(DocTab *tab, const OutlineEntry *entry);
// Follows an entry: its address, or its page (the first search hit between
// its page and last_page when a search is on).
void outline_entry_activate(App *app, DocTab *tab, const OutlineEntry *entry, int last_page);
