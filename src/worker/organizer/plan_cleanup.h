// The document around its pages after the plan engine rearranged them: the
// catalogue, the structure tree and the form fields brought in line, and
// nothing left pointing at a deleted page. Worker thread only; failures are
// thrown through the library.
#pragma once

#include <mupdf/pdf.h>

// The library's rearranging keeps a link, a widget's action or an outline
// item that uses a named destination only when it finds the name in a name
// tree: names in the catalog's /Dests dictionary, and names written as PDF
// names, would be lost with it. Hiding takes the pages' annotations that use
// such names, and an outline that does, out of its sight (call it before
// rearranging);
// keeping puts them back, after the catalog was restored, without what leads
// to a page that is gone, however the names are stored.
typedef struct HiddenDests HiddenDests;
HiddenDests *organizer_hide_named_dests(fz_context *ctx, pdf_document *doc);
void organizer_keep_named_dests(fz_context *ctx, pdf_document *doc, HiddenDests *hidden);
void organizer_drop_hidden_dests(fz_context *ctx, HiddenDests *hidden);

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
