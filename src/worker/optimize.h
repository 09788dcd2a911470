// OPTIMIZE: removes what the user chose from a PDF, rewrites its images and
// fonts, and writes it whole, either over its own file (only when that makes
// it smaller) or to a chosen file; the result reports both sizes.
#pragma once

#include <stdint.h>

// The request's options, in this order.
typedef enum {
  OPTIMIZE_GARBAGE = 0,        // remove unused and duplicate objects
  OPTIMIZE_COMPRESS,           // compress streams, images and fonts
  OPTIMIZE_OBJECT_STREAMS,     // pack objects into object streams
  OPTIMIZE_CLEAN_CONTENTS,     // rewrite page contents in a clean form
  OPTIMIZE_IMAGES,             // downsample and recompress images
  OPTIMIZE_IMAGE_QUALITY,      // 0 high, 1 medium, 2 low
  OPTIMIZE_SUBSET_FONTS,       // keep only the used glyphs of embedded fonts
  OPTIMIZE_REMOVE_XMP,
  OPTIMIZE_REMOVE_THUMBNAILS,
  OPTIMIZE_REMOVE_STRUCTURE,
  OPTIMIZE_REMOVE_ATTACHMENTS,
  OPTIMIZE_REMOVE_JAVASCRIPT,
} OptimizeOption;

// `output` NULL (or the document's own file) optimises the file in place.
// The work stops, writing nothing, when `work_id` is cancelled
// (worker_jobs_cancel_work) or the document's tab closes.
void worker_optimize(int doc_id, const char *path, const int32_t *options, const char *output, int work_id);
