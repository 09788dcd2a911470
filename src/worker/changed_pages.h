// Which pages of a PDF its changes in memory touch, so that a document read
// back after an update in place is described again only there. Worker
// thread only.
#pragma once

#include <glib.h>
#include <mupdf/pdf.h>

// Per page (page_count entries): 1 where the page object, its annotation
// list, one of its annotations, or a form field one of its widgets belongs
// to changed since the document was read. All 0 when nothing changed; NULL
// when the pages cannot be told apart.
guint8 *pdf_changed_pages(fz_context *ctx, pdf_document *pdf, int page_count);
