// Drawing a tab's annotation edits over the rendered pages: strokes, shapes,
// markups and notes not yet saved, the watermark preview, the rubber band,
// and the selection's frames and handles. Items the file shows unchanged
// are in the pixels.
#pragma once

#include <cairo.h>

typedef struct DocTab DocTab;

// The edits of one page. While selected items are being moved, those of
// the drag page and their frames are left for annot_draw_drag_page.
void annot_draw_page(cairo_t *cr, DocTab *tab, int page);
// The moved items and their frames, over everything else.
void annot_draw_drag_page(cairo_t *cr, DocTab *tab);
