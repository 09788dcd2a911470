// A plan entry's crop, margin and turn applied to one page of a PDF. Worker
// thread only; failures are thrown through the library.
#pragma once

#include <mupdf/pdf.h>

// The page's own rotation in whole quarter turns, 0..3.
int page_quarter_turns(fz_context *ctx, pdf_obj *page);
// A /Rotate value in whole quarter turns, 0..3.
int quarter_turns_of(int rotate);
// Sides (top, right, bottom, left) as the page is displayed with its own
// rotation: negative crops, positive adds a margin. With delete_outside and
// a crop, what lies outside the new box is removed from the content.
void organizer_apply_crop(fz_context *ctx, pdf_document *doc, int page_index, const float sides[4],
                          int delete_outside);
void organizer_redact_outside_crop(fz_context *ctx, pdf_document *doc, int page_index, fz_rect media, fz_rect crop);
// Adds the entry's clockwise quarter turns to the page's own /Rotate.
void organizer_apply_rotation(fz_context *ctx, pdf_document *doc, int page_index, int quarter_turns);
