// Where a save puts file annotations: deleting them, and moving them to the
// page their edited item now lies on. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// Deletes the annotations with these object numbers, page by page; returns
// how many were deleted. A page that fails is skipped.
int annot_delete_numbers(fz_context *ctx, pdf_document *pdf, const int32_t *numbers, int count);
// Moves annotation `number` (with its popup) into page `target`'s /Annots.
// 1 when it moved, 0 when it already is there, -1 otherwise.
int annot_move_to_page(fz_context *ctx, pdf_document *pdf, int number, int target);
// Where a sticky note's popup goes, in page space: 200 by 100 points, 4 to the
// right of the note box (x0, y0, x1, y1), top-aligned with it. Given the page
// bounds, it goes to the note's left when the right has no room, and is
// moved inside the page.
fz_rect sticky_popup_rect(const double box[4], const fz_rect *page);
// A moved sticky note's popup goes where sticky_popup_rect puts it, whatever
// the page's bounds. Throws.
void sticky_popup_reposition(fz_context *ctx, pdf_document *pdf, const NoteItem *note);
// Moves every changed stroke and note read from the file to its page.
void annot_move_changed_items(fz_context *ctx, pdf_document *pdf, const InkStroke *strokes, int stroke_count,
                              const NoteItem *notes, int note_count);
