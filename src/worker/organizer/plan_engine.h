// The plan engine: a page plan turned into PDF pages, into a new document or
// into the open document itself, and into image files. Worker thread only;
// every failure is thrown through the library.
#pragma once

#include <mupdf/pdf.h>

#include "worker/edit_records.h"

// Finds an open document by id (NULL when it is not open). The engine never
// opens or closes a document itself.
typedef fz_document *(*PlanDocLookup)(int doc_id, void *data);

// Throws when the plan is empty or names a negative page.
void organizer_validate_plan(fz_context *ctx, const PlanEntry *entries, int count);

// A new document of the plan's pages, owned by the caller. Pages from other
// documents arrive without their form widgets, and with the layers they
// use, hidden where their document hides them. A link into its own
// document leads to the first copy of its page, by an explicit destination,
// and goes when the plan leaves that page out.
pdf_document *organizer_build_pdf_from_plan(fz_context *ctx, const PlanEntry *entries, int count,
                                            PlanDocLookup lookup, void *data);

// The same document built a few pages at a time, for work in steps: new
// checks the plan, each step grafts at most `pages` more pages and says
// whether every page is in, take hands the document over. The sources are
// kept until the build is freed; one closed or read again between two steps
// fails the step. Every call but free may throw.
typedef struct PlanBuild PlanBuild;
PlanBuild *organizer_plan_build_new(fz_context *ctx, const PlanEntry *entries, int count);
int organizer_plan_build_step(fz_context *ctx, PlanBuild *build, const PlanEntry *entries, int count,
                              PlanDocLookup lookup, void *data, int pages);
pdf_document *organizer_plan_build_take(PlanBuild *build);
void organizer_plan_build_free(fz_context *ctx, PlanBuild *build);

// Rearranges the open document `doc` (registered as own_id) to the plan:
// pages kept, moved, duplicated, deleted, taken from other documents, then
// cropped and turned. Whatever pointed at a deleted page is dropped; links
// and outline items to named destinations keep leading to the pages kept,
// whether the names are in a name tree or in the catalog's /Dests. A page
// duplicated keeps every widget, each one more widget of its field; pages
// from other documents bring their links as a new document does.
void organizer_apply_plan_in_place(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries,
                                   int count, PlanDocLookup lookup, void *data);

// Applies the plan to `doc` and writes the whole document to `out`. Success
// or failure, `doc` holds the plan's changes (part of them after a failure,
// whose error is passed on): the caller reads its file again, and no undo
// journal is kept meanwhile.
void organizer_save_plan(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries, int count,
                         PlanDocLookup lookup, void *data, fz_output *out, const pdf_write_options *opts);

typedef enum { EXPORT_PNG = 0, EXPORT_JPEG = 1, EXPORT_PPM = 2 } ExportFormat;

// Writes entry `index` (0-based) of the plan's `count` as its numbered image
// in `folder` ("<base>-001.png", ...), whole or not at all. Throws.
void organizer_export_image(fz_context *ctx, const PlanEntry *entries, int count, int index, PlanDocLookup lookup,
                            void *data, const char *folder, const char *base_name, int format, int quality,
                            int dpi);
