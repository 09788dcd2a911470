// Drawing a tab's canvas (the pages and what the view highlights on them) and
// the search-hit strip beside the scrollbar.
#pragma once

#include <cairo.h>

typedef struct DocTab DocTab;

void page_canvas_draw(cairo_t *cr, int width, int height, DocTab *tab);
void search_ticks_draw(cairo_t *cr, int width, int height, DocTab *tab);
