// What the canvas preview and the content writer of a watermark share: the
// pages it applies to, the page-range syntax and the tiling of a repeated
// watermark, so that the saved pages match what was shown. Any thread.
#pragma once

#include <glib.h>

#include "worker/edit_records.h"

// At most this many tiles are placed on one page.
#define WATERMARK_MAX_TILES 20000

// Whether page number `n` (from 1) is in a range text such as "1-3, 5,9-7".
// Parts are separated by commas; a part with "-" is an inclusive range in
// either order, any other part a single page. Parts that do not start with a
// number are ignored; an absent or empty text matches nothing.
gboolean page_in_ranges(const char *text, int n);
// Whether the watermark goes on page `page` (from 0) when `current_page` is
// the page shown.
gboolean watermark_scope_has_page(const WatermarkSpec *spec, int page, int current_page);

// Calls `tile` once per tile position (t, r) of a repeated watermark: points
// in the watermark's own turned frame, centred on the page centre, r upwards
// along the text's vertical. The text's horizontal centre goes at t and its
// baseline at r. `text_width` is the text's width in points, the page is
// `page_w` by `page_h` points. Returns how many tiles were placed.
typedef void (*WatermarkTileFunc)(double t, double r, void *data);
int watermark_tiles(const WatermarkSpec *spec, double text_width, double page_w, double page_h,
                    WatermarkTileFunc tile, void *data);
