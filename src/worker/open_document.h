// Opening and closing documents on the worker thread.
#pragma once

#include <mupdf/fitz.h>

// OPEN, and the reopen after a save (reopened = 1). Posts progress results
// while it walks the pages, then exactly one RESULT_OPEN_DONE. Document
// scripts are enabled only when js_enabled is set and the kind has forms.
void worker_open_document(int doc_id, const char *path, const char *password, int reopened,
                          const char *destination, int js_enabled);
// Forgets and drops `document` (registered under doc_id), then opens the
// file again as a reopen, with scripts as they were in the dropped document.
void worker_reopen_document(int doc_id, const char *path, fz_document *document);
// CLOSE and RELEASE_SOURCE: drops the document when the id is open. Posts nothing.
void worker_close_document(int doc_id);

// A long PDF posts its page layout (a RESULT_OPEN_PROGRESS carrying the
// page sizes) as soon as it is open, and its pages are walked between other
// requests; the RESULT_OPEN_DONE follows when the walk ends.
int worker_open_walks_pending(void);
// Walks the oldest pending document a little further.
void worker_open_walk_continue(void);
// Ends the walk of this document now, posting its final result.
void worker_open_walk_finish(int doc_id);
// Gives up the walk (the tab closed): its result goes with an error.
void worker_open_walk_cancel(int doc_id);
// Quitting: forgets every walk without a result.
void worker_open_walks_drop(void);
