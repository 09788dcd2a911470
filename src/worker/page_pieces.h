// A page too crowded to describe within one step of the worker (tens of
// thousands of annotations or widgets) is read a piece at a time: loaded
// once and kept, its links, then its widgets and its annotations a bounded
// number per piece, what was read kept between pieces.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

typedef struct PagePieces PagePieces;

// Whether page `index` of the document holds so many annotations that it is
// read in pieces.
gboolean page_pieces_needed(fz_document *doc, int index);
PagePieces *page_pieces_new(fz_document *doc, int index, int page_count, int forms, int editing);
int page_pieces_page(const PagePieces *p);
// Reads one more piece (the load, the links, up to a few thousand widgets
// or annotations within WORKER_STEP_US); TRUE once the page is read whole.
gboolean page_pieces_step(PagePieces *p);
// Moves what was read into entry `slot` of the result's per-page arrays:
// its box (NAN when the page cannot be loaded), its records and why it
// failed; frees the reading.
void page_pieces_finish(PagePieces *p, WorkerResult *result, int slot);
void page_pieces_free(PagePieces *p);
