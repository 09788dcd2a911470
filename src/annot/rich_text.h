// Rich text of free-text boxes laid out with Pango for the canvas and the
// editor; the format itself is in worker/rich_text_format.h.
#pragma once

#include <pango/pangocairo.h>

#include "worker/rich_text_format.h"

#define RICH_FONT_FAMILY "Helvetica, Nimbus Sans, Liberation Sans, Arial, sans-serif"

// The layout shows the rich text when it parses, else the plain text. Box
// text is laid out without kerning, as the saved appearance measures it, so
// that its lines break at the same words (the editor's font says so too).
void rich_text_to_pango(PangoLayout *layout, const char *xhtml, const char *plain);

// A layout drawing on `cr` that measures text as the saved appearances do,
// by the font's own advances: neither hinted nor rounded to the pixels of
// the zoom, which would move a line's break or a tile's spacing.
PangoLayout *file_metrics_layout(cairo_t *cr);

// Pixel size of the box default font at a zoom in pixels per point.
double box_font_pixels(double zoom);
