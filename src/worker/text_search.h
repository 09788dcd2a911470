// Work on the structured text of pages: search, selection highlight, copy and
// the text-line rectangles that give the canvas its text cursor.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

#define SEARCH_MAX_HITS_PER_PAGE 128
#define SELECTION_MAX_QUADS 128

// The page (to drop) and its structured text, made under a job that can be
// stopped; NULL when either fails or the document is not open.
fz_stext_page *worker_page_text(int doc_id, int page_index, fz_page **out_page);

void worker_search(int doc_id, const char *pattern, int search_id, int case_sensitive, int regex,
                   int whole_word);
void worker_select(int doc_id, int page, double start_x, double start_y, double end_x, double end_y,
                   int selection_id, int snap_words);
void worker_copy_text(int doc_id, int page, double start_x, double start_y, double end_x, double end_y);
void worker_text_rects(int doc_id, int page);
