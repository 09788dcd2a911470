// The worker's readers of links, outline and destinations. They run on the
// worker thread only and use its library context.
#pragma once

#include <glib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "worker/links.h"

struct WorkerResult;

// ActionKind of a PDF action type name ("GoTo", "URI", ...); NULL or "" gives none.
ActionKind link_action_kind(const char *type_name);
// Text of a PDF file reference (/F entry): a non-empty string as it stands, or the first
// non-empty string among a dictionary's UF, F, Unix, DOS and Mac; else NULL.
char *link_dict_string(pdf_obj *obj);

// Links of a loaded page: the library's links first, then the link
// annotations the library gives no link for. NULL and 0 when none. With
// `deferred`, a named destination the document's memo does not know yet is
// not looked up (each lookup can parse a whole object stream): its link
// keeps its URI with no target, and the URI is added to `deferred`.
LinkInfo *worker_page_links(fz_document *doc, fz_page *page, int *out_count, GPtrArray *deferred = NULL);
// Top level of the outline, at most 20,000 entries and 64 levels below the top.
OutlineEntry **worker_load_outline(fz_document *doc, int *out_count);
// The library's resolution of a link URI inside the document ("#page=3",
// "#nameddest=x"); none when it fails, or for a name when the document's
// name tree cannot be searched safely.
fz_link_dest worker_resolve_link(fz_document *doc, const char *uri);
// Where an internal link URI leads, through `memo` (may be NULL, see
// link_memo.h); leaves the outputs alone when it leads nowhere.
void worker_link_target(fz_document *doc, struct LinkMemo *memo, const char *uri, int32_t *page,
                        double *y);
// Fills dest_page (-1 when not found), dest_y and dest_zoom of the result from
// a bare destination name or a text holding "nameddest=" or "#page=".
void worker_resolve_named_dest(fz_document *doc, const char *text, int page_count,
                               struct WorkerResult *result);
// Page index of a library location, -1 when the library fails.
int worker_location_page(fz_document *doc, fz_location loc);

// RESOLVE_DEST: posts RESULT_DEST_RESOLVED.
void worker_resolve_dest(int doc_id, const char *destination);
