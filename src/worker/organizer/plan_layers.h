// The layers (optional content groups) of pages copied from another
// document. Worker thread only; failures are thrown through the library.
#pragma once

#include <mupdf/pdf.h>

// After every page from `src` went into `dst` through `map`: lists the
// layers those pages brought along in dst's /OCProperties, each with the
// state it has by default in src, so that what src hid stays hidden. Layers
// of src that no copied page uses stay out. The map copies nothing more
// afterwards.
void organizer_carry_layers(fz_context *ctx, pdf_document *dst, pdf_document *src, pdf_graft_map *map);
