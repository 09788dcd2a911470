// Annotations already in a PDF, read on the worker when it opens, as the edit
// items the user draws (marked as coming from the document).
#pragma once

#include <glib.h>
#include <mupdf/fitz.h>

#include "worker/edit_records.h"

// Each returns the page's items and their count; NULL and 0 when none.
InkStroke *worker_read_ink(fz_document *doc, fz_page *page, int page_index, int *out_count);
MarkupItem *worker_read_markups(fz_document *doc, fz_page *page, int page_index, int *out_count);
NoteItem *worker_read_notes(fz_document *doc, fz_page *page, int page_index, int *out_count);
// The same three kinds read a piece at a time, for a page of very many
// annotations: each step reads up to `count` more annotations of the page,
// loaded anew or not, and says whether the last one was read.
typedef struct AnnotReading AnnotReading;
AnnotReading *annot_reading_new(int page_index);
gboolean annot_reading_step(AnnotReading *r, fz_page *page, int count);
// Hands over the items read (NULL and 0 for a kind without any) and frees the reading.
void annot_reading_take(AnnotReading *r, InkStroke **strokes, int *stroke_count, MarkupItem **markups,
                        int *markup_count, NoteItem **notes, int *note_count);
void annot_reading_free(AnnotReading *r);
// The pixels of a stamp's image as premultiplied ARGB words, at most 2048
// pixels on a side, with its JPEG data as stored or else a PNG of it. Throws.
ImageBuffer *image_buffer_from_stamp(fz_context *ctx, fz_image *image);
