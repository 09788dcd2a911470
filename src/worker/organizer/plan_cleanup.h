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
// such names, and an outline that does (or that loops, which the library
// refuses), out of its sight (call it before rearranging), and notes what every name stood for; restoring puts them
// back, after the catalog was restored, without what leads to a page that
// is gone, a name found in either place counting.
typedef struct HiddenDests HiddenDests;
HiddenDests *organizer_hide_named_dests(fz_context *ctx, pdf_document *doc);
void organizer_restore_hidden_dests(fz_context *ctx, pdf_document *doc, HiddenDests *hidden);
void organizer_drop_hidden_dests(fz_context *ctx, HiddenDests *hidden);

// The form as the pages held it before rearranging. The library follows a
// field's /Parent chain and /Kids without end when they loop, and takes a
// widget out of its field when the widget's /P is not its page: guarding
// cuts such loops where they close, points every widget's /P at its page
// for the time of rearranging, and notes which widgets were on a page.
typedef struct FieldGuard FieldGuard;
FieldGuard *organizer_guard_fields(fz_context *ctx, pdf_document *doc);
void organizer_drop_field_guard(fz_context *ctx, FieldGuard *guard);

// Puts back the keys of the old catalogue (a shallow copy taken before
// rearranging) that the new one lacks: names merged, destinations (also the
// named one the document opens at) only where their page is still there.
void organizer_restore_catalog(fz_context *ctx, pdf_document *doc, pdf_obj *old_root, const HiddenDests *hidden);
// The structure parent tree's number pairs, sorted by key, one pair per key.
void organizer_rebuild_struct_tree(fz_context *ctx, pdf_document *doc);
// After rearranging: every widget's /P as it was, and the form fields whose
// widgets all went with their pages removed, also from the calculation
// order. Widgets that were on no page before (an invisible signature's)
// stay.
void organizer_prune_fields(fz_context *ctx, pdf_document *doc, const FieldGuard *guard);
// After pages were deleted: the structure tree and the annotations of the
// remaining pages let go of them.
void organizer_forget_removed_pages(fz_context *ctx, pdf_document *doc);
// Before the document is written, in one walk from the trailer: deletes
// the objects, streams aside, that nothing reached refers to any longer (the
// pages removed, the name tree the library wrote anew), which the library's
// writer would put into its object streams, filled with every object it
// holds, used or not; renames the empty glyph names of what stays, as
// name_empty_glyphs does; and completes its streams' filter parameters.
void organizer_tidy_for_write(fz_context *ctx, pdf_document *doc);
