// Flattening: the annotations of a page drawn into its content and removed.
// Worker thread only.
#pragma once

#include <mupdf/pdf.h>

// Merges each visible markup-like annotation that has a normal appearance
// stream into the page's content, as a form XObject "TessFlat%d" drawn where
// the annotation was, and deletes it. Returns how many were merged; a page
// that cannot be loaded merges none, an annotation that fails is left.
int annot_flatten_page(fz_context *ctx, pdf_document *pdf, int page_index);
// The graphics-state nesting (q without Q) left open at the end of a page's
// content; 0 when it cannot be read.
int content_q_depth(fz_context *ctx, pdf_document *pdf, pdf_obj *page_obj);

// Shared with the watermark writer. The page's own /Resources; a page that
// only inherits its resources gets its own copy of them first.
pdf_obj *page_own_resources(fz_context *ctx, pdf_obj *page_obj);
// A new stream of `content` added to a /Contents array at `at` (-1 the end).
void content_array_add_stream(fz_context *ctx, pdf_document *pdf, pdf_obj *array, int at, fz_buffer *content);
