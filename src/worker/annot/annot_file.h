// What the worker's readers and writers of annotations in a PDF share.
// Worker thread only.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

// The page's annotation whose object number is `number`, borrowed from the
// page; NULL when there is none.
pdf_annot *annot_find_by_number(fz_context *ctx, pdf_page *page, int number);
// The annotation's object number.
int annot_number(fz_context *ctx, pdf_annot *annot);
// /C with three components, in single precision.
void annot_set_rgb(fz_context *ctx, pdf_annot *annot, const double color[3]);
// The page's transform from PDF space to page space.
fz_matrix annot_page_transform(fz_context *ctx, pdf_page *page);
