#include "annot/annot_readers.h"

// Existing annotations are not turned into edit items yet: every page
// reports none, and the renderer still draws them from the file.

InkStroke *worker_read_ink(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  (void)doc;
  (void)page;
  (void)page_index;
  *out_count = 0;
  return NULL;
}

MarkupItem *worker_read_markups(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  (void)doc;
  (void)page;
  (void)page_index;
  *out_count = 0;
  return NULL;
}

NoteItem *worker_read_notes(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  (void)doc;
  (void)page;
  (void)page_index;
  *out_count = 0;
  return NULL;
}
