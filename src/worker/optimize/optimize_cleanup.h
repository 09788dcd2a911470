// What the optimisation removes from the PDF before writing it (JavaScript,
// XMP metadata, page thumbnails, the tag structure, attached files), and the
// subsetting of its fonts. Throws library failures.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

// The removals the options ask for (OptimizeOption).
void optimize_removals(fz_context *ctx, pdf_document *pdf, const int32_t *options);
// Keeps only the glyphs used of the fonts embedded whole.
void subset_fonts(fz_context *ctx, pdf_document *pdf);

// Every JavaScript action goes, wherever it is: the document's scripts, the
// open action, the triggers of the document, pages, annotations and fields,
// outline items, and the "Next" chains of other actions.
void remove_javascript(fz_context *ctx, pdf_document *pdf);
