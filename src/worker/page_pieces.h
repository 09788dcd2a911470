// A page too crowded to describe within one step of the worker (tens of
// thousands of annotations or widgets) is read a piece at a time: its
// annotations parsed from the file, then the page loaded once and kept,
// its links, then its widgets and its annotations a bounded number per
// piece, what was read kept between pieces.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

typedef struct PagePieces PagePieces;

// Whether page `index` of the document holds so many annotations that it is
// read in pieces.
gboolean page_pieces_needed(fz_document *doc, int index);
// The library loads a page's annotations in one call that parses each of
// them from the file: for a page of a hundred thousand, seconds in which
// nothing else runs and nothing can stop it. Parsed beforehand, a slice at
// a time, they are ready when the page is loaded, which then takes a
// fraction of that. Parses the annotations of page `index` from number
// *next on, until the time `until`; TRUE once all are parsed.
gboolean page_annots_parse_step(fz_document *doc, int index, int *next, gint64 until);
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
