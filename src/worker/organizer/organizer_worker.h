// The organizer's requests on the worker: page copies and page sources kept
// under their own document ids, exports, and a page plan saved into the
// document. Each handler posts exactly one result. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/worker.h"

void worker_pages_copy(const WorkerRequest *req);
void worker_open_source(const WorkerRequest *req);
void worker_blank_source(const WorkerRequest *req);
// At most this many pages in one step of an export.
#define EXPORT_STEP_PAGES 4
// Exports go in steps of a few pages at the tail of the queue, and their
// tab's closing ends them. A PDF is built a few pages a step and written in
// its last (nothing is written when it is stopped); images are written a
// few files a step, and the one result counts the files written.
void worker_export_pages_pdf_step(WorkerRequest *req);
void worker_export_pages_images_step(WorkerRequest *req);

// The save's plan path: the document, with the plan applied, written whole
// beside `path` and renamed over it (a Save As's copy, too). The result then
// has file_written and plan_applied; the caller reads the document again,
// which it must do after any call (the plan changed the document in memory).
void worker_apply_page_changes(int doc_id, const char *path, pdf_document *pdf, WorkerResult *result,
                               const PlanEntry *plan, int count);
