// The search hits of a tab's pages and the current hit: the hits arrive page
// by page, and the user steps through them across the whole document.
#pragma once

typedef struct DocTab DocTab;

// Takes `rects`: `count` rectangles x0, y0, x1, y1 in page points (g_malloc'd).
void tab_search_add_hits(DocTab *tab, int page, double *rects, int count);
// Makes a hit current and scrolls it a third of the way down the viewport.
void tab_search_goto_hit(DocTab *tab, int page, int index);
// To the next (+1) or previous (-1) hit, wrapping around the document.
void tab_search_step(DocTab *tab, int direction);
// Forgets the search: its text, every hit and the counts.
void tab_search_clear(DocTab *tab);
