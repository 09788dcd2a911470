// The search hits of a tab's pages and the current hit: adding the hits the
// worker and the local search find, going to a hit, stepping and clearing.
#pragma once

#include "app/doc_tab.h"

// Takes `rects` (x0, y0, x1, y1 per hit, page points); frees it when the page
// is invalid or count < 1. The page's hits stay sorted by y0, then x0.
void tab_search_add_hits(DocTab *tab, int page, double *rects, int count);
// Makes the hit current and scrolls it a third of the way down the view.
void tab_search_goto_hit(DocTab *tab, int page, int index);
// The next (+1) or previous (-1) hit, wrapping around the document.
void tab_search_step(DocTab *tab, int direction);
// Drops hits, text, counts and the current hit.
void tab_search_clear(DocTab *tab);
