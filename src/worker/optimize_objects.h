// The objects of a PDF that the optimisation keeps: which ones the document
// still uses, and one copy of each set of equal ones. Throws library failures.
#pragma once

#include <mupdf/pdf.h>

// Direct objects nest inside one indirect object; a hostile file can nest
// them deeper than anything real, and the walks must not run out of stack.
enum { MAX_DIRECT_DEPTH = 256 };

// A flag per object number: reached from the trailer, directly or through
// other objects.
typedef struct {
  int len;
  unsigned char *reached;
} ReachedObjects;

ReachedObjects reached_objects(fz_context *ctx, pdf_document *pdf);
void reached_objects_free(fz_context *ctx, ReachedObjects *objects);

// Deletes the objects that `before` reached and the trailer no longer does:
// what a rewrite left behind, while objects that were unused already stay.
void drop_objects_no_longer_reached(fz_context *ctx, pdf_document *pdf, const ReachedObjects *before);

// Points every reference to an object at one object equal to it: same
// dictionary, array or value, references to the same (or merged) objects,
// and for a stream the same bytes. Objects whose identity matters are never
// merged: pages, layers, annotations and widgets, form fields, signatures,
// structure elements, and whatever the trailer, the layers, the form or the
// structure tree lead to. The copies are left unreferenced for the writer
// to drop. Stops with an error when the cookie is aborted.
void merge_duplicate_objects(fz_context *ctx, pdf_document *pdf, fz_cookie *cookie);

// Gives every dictionary and array held directly in more than one place a
// copy of its own, as the writer needs to renumber what they refer to.
void unshare_direct_objects(fz_context *ctx, pdf_document *pdf);

// Throws "Cancelled" once the work's cookie is aborted (no cookie: never).
void optimize_check(fz_context *ctx, fz_cookie *cookie);
