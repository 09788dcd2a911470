// The pages of a PDF in order, straight from its page tree, without the
// library's map of the whole tree (which parses every page object at its
// first lookup: seconds for a very long document). Worker thread only.
#pragma once

#include <mupdf/pdf.h>

typedef struct PageCursor PageCursor;

PageCursor *page_cursor_new(fz_context *ctx, pdf_document *pdf);
// The next page object (borrowed, valid until the cursor moves on), or
// NULL at the end of the tree. Throws when the tree cannot be followed (a
// cycle, too deep, an object that cannot be read): the cursor is then done.
pdf_obj *page_cursor_next(fz_context *ctx, PageCursor *cursor);
void page_cursor_free(fz_context *ctx, PageCursor *cursor);
