// The objects of a PDF that the optimisation keeps: which ones the document
// still uses, and one copy of each set of equal ones. The long walks go in
// steps, each bounded by an OptimizeBudget. Throws library failures.
#pragma once

#include <glib.h>
#include <mupdf/pdf.h>

// Direct objects nest inside one indirect object; a hostile file can nest
// them deeper than anything real, and the walks must not run out of stack.
enum { MAX_DIRECT_DEPTH = 256 };

// What one step of the optimisation may still do: its time and a count of
// units (an object is one, a page or an image OPTIMIZE_PAGE_UNITS), whichever
// runs out first.
enum { OPTIMIZE_STEP_UNITS = 4096, OPTIMIZE_PAGE_UNITS = 512 };
typedef struct {
  gint64 until;         // monotonic microseconds
  int units;
  fz_cookie *cookie;    // aborted when the work is stopped
} OptimizeBudget;

// Counts `units` of work done: true once the step has spent its time or its
// units. Throws "Cancelled" once the cookie is aborted.
gboolean optimize_spend(fz_context *ctx, OptimizeBudget *budget, int units);

// The object `num` (a new reference), or NULL when it cannot be read.
pdf_obj *optimize_load_object(fz_context *ctx, pdf_document *pdf, int num);

// The page objects in order, each a reference held, all looked up before
// any of them is changed: after a change the library walks the whole page
// tree again at the next lookup. *count gets their number.
pdf_obj **optimize_page_objects(fz_context *ctx, pdf_document *pdf, int *count);
void optimize_page_objects_drop(fz_context *ctx, pdf_obj **pages, int count);

// A flag per object number: reached from the trailer, directly or through
// other objects. Found in steps: begin, then step until it says done.
typedef struct {
  int len;
  unsigned char *reached;
  int *pending;   // reached objects whose own references are still to follow
  int count;
} ReachedObjects;

void reached_objects_begin(fz_context *ctx, pdf_document *pdf, ReachedObjects *objects);
gboolean reached_objects_step(fz_context *ctx, pdf_document *pdf, ReachedObjects *objects, OptimizeBudget *budget);
void reached_objects_free(fz_context *ctx, ReachedObjects *objects);

// Deletes the objects that `before` reached and `after` (found once the
// rewriting is done) no longer does: what a rewrite left behind, while
// objects that were unused already stay.
void drop_objects_no_longer_reached(fz_context *ctx, pdf_document *pdf, const ReachedObjects *before,
                                    const ReachedObjects *after);

// Points every reference to an object at one object equal to it: same
// dictionary, array or value, references to the same (or merged) objects,
// and for a stream the same bytes. Objects whose identity matters are never
// merged: pages, layers, annotations and widgets, form fields, signatures,
// structure elements, and whatever the trailer, the layers, the form or the
// structure tree lead to. The copies are left unreferenced for the writer
// to drop. Nothing else may change the document between the steps.
typedef struct DuplicateMerge DuplicateMerge;
DuplicateMerge *duplicate_merge_new(fz_context *ctx);
gboolean duplicate_merge_step(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, OptimizeBudget *budget);
void duplicate_merge_free(fz_context *ctx, DuplicateMerge *merge);

// Parameters for fewer filters than the stream has (an empty array, as some
// producers write) stand for empty ones, which the writer expects to find
// when it takes a filter off: the stream's are completed.
void complete_decode_parms(fz_context *ctx, pdf_obj *stream);

// Gives every dictionary and array held directly in more than one place a
// copy of its own, as the writer needs to renumber what they refer to, and
// every stream parameters for each of its filters, as the writer needs to
// take filters off.
typedef struct DirectUnsharing DirectUnsharing;
DirectUnsharing *direct_unsharing_new(fz_context *ctx);
gboolean direct_unsharing_step(fz_context *ctx, pdf_document *pdf, DirectUnsharing *unsharing,
                               OptimizeBudget *budget);
void direct_unsharing_free(fz_context *ctx, DirectUnsharing *unsharing);
