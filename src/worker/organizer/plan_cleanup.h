// The document around its pages after the plan engine rearranged them: the
// catalogue, the structure tree and the form fields brought in line, and
// nothing left pointing at a deleted page. Worker thread only; failures are
// thrown through the library.
#pragma once

#include <mupdf/pdf.h>

// Puts back the keys of the old catalogue (a shallow copy taken before
// rearranging) that the new one lacks: names merged, destinations only where
// their page is still there.
void organizer_restore_catalog(fz_context *ctx, pdf_document *doc, pdf_obj *old_root);
// The structure parent tree's number pairs, sorted by key, one pair per key.
void organizer_rebuild_struct_tree(fz_context *ctx, pdf_document *doc);
// Removes the form fields whose widgets all went with their pages, also from
// the calculation order.
void organizer_prune_fields(fz_context *ctx, pdf_document *doc);
// After pages were deleted: the structure tree and the annotations of the
// remaining pages let go of them.
void organizer_forget_removed_pages(fz_context *ctx, pdf_document *doc);
