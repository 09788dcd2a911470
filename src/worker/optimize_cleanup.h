// What the optimisation changes in the open PDF before writing it: removals
// (JavaScript, XMP metadata, page thumbnails, the tag structure, attached
// files) and the rewriting of fonts and images. Throws library failures.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

void optimize_cleanup(fz_context *ctx, pdf_document *pdf, const int32_t *options, fz_cookie *cookie);

// Every JavaScript action goes, wherever it is: the document's scripts, the
// open action, the triggers of the document, pages, annotations and fields,
// outline items, and the "Next" chains of other actions.
void remove_javascript(fz_context *ctx, pdf_document *pdf);
