// One page object listed for many pages: each page gets an object of its
// own before the optimisation writes the document. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

#include "worker/optimize/optimize_objects.h"

// A page object met again in the page tree is copied for that place, its
// Parent the node listing it, what it holds directly made indirect once and
// shared by the copies. Written as it was, the document would hold fewer
// objects than pages, which readers take for a damaged file. The tree is
// walked in page order, every node once, a few pages a step; nothing else
// may change the document between the steps.
typedef struct PageUnsharing PageUnsharing;
PageUnsharing *page_unsharing_new(fz_context *ctx, pdf_document *pdf);
gboolean page_unsharing_step(fz_context *ctx, pdf_document *pdf, PageUnsharing *unsharing, OptimizeBudget *budget);
void page_unsharing_free(fz_context *ctx, PageUnsharing *unsharing);
