// What the worker's handlers share: the library context and the table of open
// documents. Only the worker thread touches either.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

// An open document and what the worker learnt about it when it was opened.
typedef struct WorkerDoc {
  fz_document *doc;
  char *refusal;           // why none of its pages may be handed to the library, or NULL
  int dests_safety;        // whether its destination names can be looked up safely:
                           // 0 not yet known, 1 yes, -1 no (worker_dests_unsafe)
  GHashTable *slow_pages;  // pages that ran out of time once: not run again
  struct LinkMemo *link_memo;  // where its links lead, or NULL (worker/link_memo.h)
} WorkerDoc;

fz_context *worker_context(void);
fz_document *worker_find_document(int doc_id);
WorkerDoc *worker_find_record(int doc_id);
// The record of an open document, found by the document itself.
WorkerDoc *worker_record_of(fz_document *doc);
// The table keeps the document until it is removed; insert replaces (and
// drops) a document already under that id. Returns the new record.
WorkerDoc *worker_documents_insert(int doc_id, fz_document *doc);
// Removes the document from the table without dropping it.
fz_document *worker_documents_steal(int doc_id);
// A document read again is replaced at once; the one it replaces, with all
// the library keeps for it, is dropped once the request has posted its
// results.
void worker_drop_document_later(fz_document *doc);
// The library's message of the last caught failure, as an allocated string.
char *worker_caught_message(void);

// The library refuses any single allocation above this size: a hostile file
// (an archive entry that claims a gigabyte, an image of 30,000 pixels a side)
// fails where it asks instead of taking the machine's memory.
#define WORKER_LARGEST_ALLOCATION ((size_t)512 << 20)
// Blocks from this size on are mapped afresh for each allocation and given
// back when freed; smaller ones stay in the heap for reuse.
#define WORKER_FRESH_MAPPING_BYTES ((size_t)8 << 20)
// The largest allocation refused since the last call, 0 when none.
size_t worker_take_refused_allocation(void);

// The message a page gets when the library failed on it: a refused
// allocation says so, else a copy of the library's own text (NULL for NULL).
char *worker_page_failure_message(const char *library_message);

// A result of `kind` for `req` that carries `message` as its error, with the
// request's fields that tell the result apart echoed.
void worker_post_refusal(const WorkerRequest *req, int kind, const char *message);
// Runs the handler of a request of a known type, or answers it. A handler
// of long work runs one step and keeps the rest in req->step.
void worker_run_request(WorkerRequest *req);
// The step_free of a step that holds the library's objects, which may run on
// any thread (a request purged while quitting): `drop` then runs on the
// worker thread, after the request it runs or before it ends.
void worker_drop_step_later(void *step, void (*drop)(void *step));
// How long one step of long work runs before the queue is looked at again.
#define WORKER_STEP_US 20000
// Whether quitting waits for requests of this type: those that save the
// user's edits. Other work that writes (optimised, protected and exported
// copies) is dropped, since its copy leaves every original untouched.
int worker_request_quit_waits(int type);

// Under the queue's lock: the request the worker has taken and not yet
// answered or put back, or NULL. Its fields are only read.
WorkerRequest *worker_running_request_locked(void);

// Whether the worker thread runs, and the type of the request it runs (-1 none).
void worker_mark_running(void);
int worker_is_running(void);
int worker_running_request_type(void);

// Why this page must not be handed to the library again, or NULL: its
// document's refusal, or the page once ran out of time (so that it cannot
// keep the worker from other pages and tabs each time it is asked for).
const char *worker_page_refusal(int doc_id, int page);
// After a job for the page ended: remembers the page when the job ran out of time.
void worker_note_job_end(int doc_id, int page);

// Runs the whole page through `dev` under the job of `doc_id` (the
// library's abort cookie), refusing a page that must not be run.
// Throws when the library fails or the job is stopped.
void worker_run_page_job(int doc_id, int page_index, fz_page *page, fz_device *dev, fz_matrix ctm);
// Drops a device (NULL is fine), closing it first when a failure or a stop
// left it open: the library complains of dropping an unclosed one.
void worker_drop_device(fz_context *ctx, fz_device *dev);
