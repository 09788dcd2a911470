// Rich text of free-text boxes laid out with Pango for the canvas and the
// editor; the format itself is in worker/rich_text_format.h.
#pragma once

#include <pango/pangocairo.h>

#include "worker/rich_text_format.h"

#define RICH_FONT_FAMILY "Helvetica, Nimbus Sans, Liberation Sans, Arial, sans-serif"

// The layout shows the rich text when it parses, else the plain text; true
// for the rich text. Box text is laid out without kerning, as the saved
// appearance measures it, so that its lines break at the same words (the
// editor's font says so too).
gboolean rich_text_to_pango(PangoLayout *layout, const char *xhtml, const char *plain);

// A layout drawing on `cr` that measures text as the saved appearances do,
// by the font's own advances: neither hinted nor rounded to the pixels of
// the zoom, which would move a line's break or a tile's spacing.
PangoLayout *file_metrics_layout(cairo_t *cr);
// Plain text in such a layout, without kerning as the appearances place it.
void file_metrics_set_text(PangoLayout *layout, const char *text);

// The saved appearance of a box gives each line 1.2 times the largest size
// on it, with its baseline 0.9 of that size below the line's top; text saved
// without formatting sits a tenth of the box's size higher.
#define SAVED_LINE_HEIGHT 1.2
#define SAVED_LINE_BASELINE 0.9
#define SAVED_PLAIN_RAISE 0.1

// Draws the lines of a box's layout (in points, at the box's own size) with
// their baselines where the saved appearance puts them, the box's top-left
// corner at (x, y).
void show_layout_as_saved(cairo_t *cr, PangoLayout *layout, gboolean styled, double x, double y);

// Pixel size of the box default font at a zoom in pixels per point.
double box_font_pixels(double zoom);
