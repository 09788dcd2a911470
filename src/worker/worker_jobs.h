// Page work that can be stopped: a render, the text of a page, the images of
// a page. The worker runs one job at a time with the library's abort cookie;
// the main thread stops the jobs of a tab that closes and every job when the
// program quits, and a watchdog stops a job that outlasts the time budget.
#pragma once

#include <mupdf/fitz.h>

// Default time one page's rendering or text may take before it is stopped.
#define WORKER_TIME_BUDGET_MS 20000

/* ---- worker thread ---- */

// Starts and stops the watchdog with the worker.
void worker_jobs_start(void);
void worker_jobs_stop(void);

// The cookie of the job begun for a document; a document whose tab has gone,
// or any document while quitting, gets a job that is stopped from the start.
// A render of a view carries its request's work id: the view stops it with
// worker_jobs_cancel_work when its page leaves the view.
fz_cookie *worker_job_begin(int doc_id, int work_id = 0);
// A step of long work the user may stop (an optimisation): no time budget;
// stopped when its tab goes, when quitting, or by worker_jobs_cancel_work,
// also when that came before the work began.
fz_cookie *worker_job_begin_work(int doc_id, int work_id);
// Whether long work must end (its tab went, quitting, or the user stopped
// it), and its end once its last result is posted: its id is forgotten.
int worker_work_stopped(int doc_id, int work_id);
void worker_work_end(int work_id);
void worker_job_end(void);
// Throws when the current job was stopped: the time budget gives a message
// of its own ("This page took too long to draw").
void worker_job_check(fz_context *ctx);
// Whether work for this document should stop (its tab went, or quitting).
int worker_job_abandoned(int doc_id);
// Whether the last job ran out of time.
int worker_job_ran_out_of_time(void);
// Reports the caught error, unless it is the last job being stopped (its
// page left the view, its tab closed): that is no failure.
void worker_job_report(fz_context *ctx);
// The document's CLOSE ran: its id is never used again.
void worker_jobs_forget_document(int doc_id);

// The calls of the main thread (stopping a closing tab's jobs, stopping long
// work) are in worker/worker.h, which the UI includes without the library.

/* ---- copies that quitting abandons ---- */

// While quitting, whether the running work writes a copy that is dropped:
// work that quitting does not wait for (worker_request_quit_waits).
int worker_copy_abandoned(void);
// Before a copy is renamed over its file: false when the copy is dropped
// instead; otherwise quitting waits until worker_rename_end.
int worker_rename_begin(void);
void worker_rename_end(void);
// Any thread: whether a rename is under way.
int worker_renaming(void);

// The time budget of a job, in milliseconds (tests shorten it).
void worker_set_time_budget(int ms);
