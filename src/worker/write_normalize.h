// Legal constructs that the library's writer would write wrongly, put in an
// equivalent form that it writes right before a copy is written (optimised,
// a saved page plan, exported pages). Throws library failures.
#pragma once

#include <glib.h>
#include <mupdf/pdf.h>

#include "worker/optimize/optimize_objects.h"

// The encryption dictionary holds what it refers to (its crypt filters)
// directly: a reader needs them before it can decrypt anything, and the
// writer would pack objects of their own into encrypted object streams.
void make_encryption_entries_direct(fz_context *ctx, pdf_document *pdf);

// Every object read, so that the library repairs a damaged file before
// anything is changed; an object it cannot read (damaged past repair)
// becomes the null object, which a reference to a missing object stands
// for: the writer, which reads every object, would otherwise refuse the
// whole file, and what refers to it still finds an object. References to
// objects the file does not hold at all are written as that null. Throws
// on any other failure.
void forget_unreadable_objects(fz_context *ctx, pdf_document *pdf);

// Whether the cross-reference table leaves a number below its size
// undefined (a missing object, null to readers): the library's writer
// refuses to put such a document into object streams.
gboolean has_undefined_objects(fz_context *ctx, pdf_document *pdf);

// Empty glyph names: the writer puts the empty name and a number or a
// reference after it with nothing between, so that they read back as one
// other name (a Type 3 glyph is lost, an encoding shifts). Every empty glyph
// name, in encodings' Differences and in Type 3 fonts' CharProcs, gets one
// new name the document does not use. Found in steps over every object,
// then renamed at once.
typedef struct GlyphNaming GlyphNaming;
GlyphNaming *glyph_naming_new(fz_context *ctx);
gboolean glyph_naming_step(fz_context *ctx, pdf_document *pdf, GlyphNaming *naming, OptimizeBudget *budget);
void glyph_naming_free(fz_context *ctx, GlyphNaming *naming);
// The same from a walk of one's own that reaches every object to be
// written: each dictionary entry it meets, with the number of the object
// it lies in, and each value that is neither a reference nor a container;
// then the renaming.
void glyph_naming_note_entry(fz_context *ctx, GlyphNaming *naming, int owner, pdf_obj *key, pdf_obj *value);
void glyph_naming_note_value(fz_context *ctx, GlyphNaming *naming, pdf_obj *obj);
void glyph_naming_finish(fz_context *ctx, pdf_document *pdf, GlyphNaming *naming);
// The same in one go, for writes that do not go in steps.
void name_empty_glyphs(fz_context *ctx, pdf_document *pdf);

// Before a write that renumbers objects: the library renumbers a copy of a
// trailer that something else holds too, and loses that copy. A file with a
// cross-reference stream shares its trailer with that stream's object; the
// trailer is given a dictionary of its own.
void unshare_trailer(fz_context *ctx, pdf_document *pdf);
