// Rewriting the content streams of a PDF in a clean form for the
// optimisation. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

// Every page and annotation appearance, with the forms, pattern cells and
// soft-mask groups they use, each cleaned once (the old streams are left
// unreferenced). Stops with an error when the cookie is aborted.
void clean_page_contents(fz_context *ctx, pdf_document *pdf, fz_cookie *cookie);
