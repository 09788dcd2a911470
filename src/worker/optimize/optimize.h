// OPTIMIZE: removes what the user chose from a PDF, rewrites its images and
// fonts, and writes it whole, over its own file or to a chosen file, only
// when that makes it smaller (else the result says `not_replaced` and
// nothing is written); the result reports both sizes.
#pragma once

#include <stdint.h>

#include "worker/worker.h"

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

// One step of an OPTIMIZE (the options in req->optimize_options, the output
// in req->optimize_output, NULL or the document's own file for in place).
// The work goes on a separate instance of the document read from its file,
// so that the tab's pages are drawn as before between the steps; a save
// that replaces the file meanwhile makes it start again from the new file.
// The copy written is offered only once it has passed its check
// (write_check.h); one that fails is discarded, the result saying why.
// It stops, writing nothing, when req->work_id is cancelled
// (worker_jobs_cancel_work), the tab closes or the program quits.
void worker_optimize_step(WorkerRequest *req);

// For tests: called with the file of each copy once it is written, before
// it is checked (a test damages it there, as a faulty writer would).
void optimize_set_written_hook(void (*hook)(const char *copy_path));
