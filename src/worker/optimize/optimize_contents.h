// Rewriting the content streams of a PDF in a clean form for the
// optimisation. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

#include "worker/optimize/optimize_objects.h"

// Every page and annotation appearance, with the forms, pattern cells and
// soft-mask groups they use, each cleaned once (the old streams are left
// unreferenced), a few pages a step. Nothing else may change the document
// between the steps.
typedef struct ContentCleaning ContentCleaning;
ContentCleaning *content_cleaning_new(fz_context *ctx, pdf_document *pdf);
gboolean content_cleaning_step(fz_context *ctx, ContentCleaning *cleaning, OptimizeBudget *budget);
void content_cleaning_free(fz_context *ctx, ContentCleaning *cleaning);
