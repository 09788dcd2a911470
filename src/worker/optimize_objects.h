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

// Points every reference to an object at the first object (lowest number)
// equal to it: same dictionary, array or value, references to the same
// objects, and for a stream the same bytes. Pages are never merged. Repeated
// until nothing changes, since merging objects makes the ones that refer to
// them equal. The copies are left unreferenced for the writer to drop.
void merge_duplicate_objects(fz_context *ctx, pdf_document *pdf);
