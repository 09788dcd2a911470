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

