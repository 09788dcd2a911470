// Work on the structured text of pages: search, selection highlight, copy and
// the text-line rectangles that give the canvas its text cursor, and the
// text of a page read out to assistive technology.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

#define SEARCH_MAX_HITS_PER_PAGE 128
#define SELECTION_MAX_QUADS 128

// The page (to drop) and its structured text, made under a job that can be
// stopped; NULL when either fails or the document is not open.
fz_stext_page *worker_page_text(int doc_id, int page_index, fz_page **out_page);

// At most this many pages of a search in one step.
#define SEARCH_STEP_PAGES 8

// One step of a search: its pages' hits, a progress result per percent, and
// at its end one result with page -1 (the total, or why it ended: its
// document gone, or `cancelled` when its tab, quitting or a newer search of
// the tab stopped it).
void worker_search_step(WorkerRequest *req);
void worker_select(int doc_id, int page, double start_x, double start_y, double end_x, double end_y,
                   int selection_id, int snap_words);
void worker_copy_text(int doc_id, int page, double start_x, double start_y, double end_x, double end_y);
void worker_text_rects(int doc_id, int page);
// The page's text as it reads, one line of the page to a line of the text,
// with the rectangle of every character.
void worker_page_text_content(int doc_id, int page);
