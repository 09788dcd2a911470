// A tab's pending text watermark: set and removed as undoable edits, and
// previewed on the canvas where it applies. It is written into the page
// content only when the document is saved. Main thread only.
#pragma once

#include <cairo.h>
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct WatermarkSpec WatermarkSpec;

// Both record an undo step first, set the dirty state and redraw.
// tab_set_watermark stores a copy of `spec`.
void tab_set_watermark(DocTab *tab, const WatermarkSpec *spec);
void tab_remove_watermark(DocTab *tab);
// Whether the pending watermark applies to page `page` (from 0); a watermark
// of the current page only follows the page the view shows.
gboolean tab_watermark_on_page(DocTab *tab, int page);

// The preview of one page, with `cr` already in the page's own points.
void watermark_draw_preview(cairo_t *cr, DocTab *tab, int page);
