// Checks made when a document opens, before structures that a hostile file
// can make endless are handed to the library: name trees whose lookups would
// never return, drawings whose references multiply beyond any end.
#pragma once

#include <mupdf/fitz.h>

// Whether the library may search the PDF's name tree of this kind ("Dests",
// "JavaScript"): every node reached once, at most a few dozen levels deep.
// A document without that tree answers yes.
int worker_name_tree_bounded(fz_document *doc, const char *which);
// Whether the document's destination names must not be looked up: its
// "Dests" tree is walked when a name is first looked up, not on every open,
// and the answer kept with the open document.
int worker_dests_unsafe(fz_document *doc);
// Why the pages of this document must not be run through the library, or
// NULL: an SVG whose references expand to millions of elements. Allocated.
char *worker_drawing_refusal(const char *path, int doc_kind);
