/*
 * Runs one stoppable job at a time for the worker and lets other threads stop it. Starting a job
 * resets the shared cookie and sets a deadline under one mutex, then signals `changed`. The
 * watchdog thread sleeps until that deadline and sets the cookie's abort flag and `timed_out`. The
 * main thread stops jobs by marking documents abandoned, by quitting, or by cancelling a work id,
 * and each of these also aborts the running job when it matches. The same lock also guards the
 * renaming flag, which quitting uses to decide whether to wait for a copy being renamed over its
 * file.
 */
#include "worker/worker_jobs.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <string.h>

#include "worker/worker_internal.h"

// Everything here is shared by the worker, the watchdog and the main thread,
// under one lock. The library reads the cookie's abort flag without it, as
// it is meant to.
static GMutex lock;
// Signalled whenever a job begins or ends, or the watchdog must stop, so the watchdog looks at the
// deadline again.
static GCond changed;
static GThread *watchdog;
static gboolean watchdog_stopping;
static gboolean quitting;
static GHashTable *abandoned;      // ids of documents whose tab has gone
static GHashTable *cancelled;      // ids of long work stopped by the user
static gboolean renaming;          // a copy is taking its file's place
static int budget_ms = WORKER_TIME_BUDGET_MS;

static struct {
  gboolean active;
  int doc_id;
  int work_id;                     // long work: its id; 0 for page work
  // G_MAXINT64 means the job has no time budget, and the watchdog never times it out.
  gint64 deadline;                 // monotonic microseconds
  gboolean timed_out;
  fz_cookie cookie;
} job;

// While quitting, every document counts as abandoned. The tables are created on first use, so NULL
// means nothing has been added yet.
static gboolean is_abandoned_locked(int doc_id)
{
  return quitting || (abandoned && g_hash_table_contains(abandoned, GINT_TO_POINTER(doc_id)));
}

static gpointer watchdog_main(gpointer)
{
  g_mutex_lock(&lock);
  while (!watchdog_stopping) {
    // A job that is inactive, already aborted, or without a budget is not timed; the watchdog then
    // sleeps until it is signalled.
    if (job.active && !job.cookie.abort && job.deadline != G_MAXINT64) {
      if (g_get_monotonic_time() >= job.deadline) {
        job.cookie.abort = 1;
        job.timed_out = TRUE;
        // After the abort is set, the loop checks again and, because abort is now set, waits on
        // the condition without a deadline.
        continue;
      }
      // This wait returns on a signal, at the deadline, or spuriously; each case goes back to the
      // loop's checks.
      g_cond_wait_until(&changed, &lock, job.deadline);
    } else {
      g_cond_wait(&changed, &lock);
    }
  }
  g_mutex_unlock(&lock);
  return NULL;
}

void worker_jobs_start(void)
{
  g_mutex_lock(&lock);
  quitting = FALSE;
  watchdog_stopping = FALSE;
  // Ids abandoned before a restart would otherwise abort new jobs from the start.
  if (abandoned)
    g_hash_table_remove_all(abandoned);
  g_mutex_unlock(&lock);
  watchdog = g_thread_new("doc-watchdog", watchdog_main, NULL);
}

void worker_jobs_stop(void)
{
  // Calling stop without a started watchdog does nothing.
  if (!watchdog)
    return;
  g_mutex_lock(&lock);
  watchdog_stopping = TRUE;
  g_cond_signal(&changed);
  g_mutex_unlock(&lock);
  // The join happens outside the lock, because the watchdog needs the lock to see
  // `watchdog_stopping`.
  g_thread_join(watchdog);
  watchdog = NULL;
}

static gboolean work_stopped_locked(int doc_id, int work_id)
{
  // Page work has work id 0, so only the document's abandonment can stop it.
  return is_abandoned_locked(doc_id) ||
         (work_id && cancelled && g_hash_table_contains(cancelled, GINT_TO_POINTER(work_id)));
}

static fz_cookie *begin_locked(int doc_id, int work_id, gint64 deadline)
{
  // Zeroing clears the previous job's abort flag and progress counters.
  memset(&job.cookie, 0, sizeof job.cookie);
  job.active = TRUE;
  job.doc_id = doc_id;
  job.work_id = work_id;
  job.timed_out = FALSE;
  job.deadline = deadline;
  // Work cancelled, or a tab closed, before the job began still gets a cookie that is already
  // aborted.
  if (work_stopped_locked(doc_id, work_id))
    job.cookie.abort = 1;
  g_cond_signal(&changed);
  return &job.cookie;
}

fz_cookie *worker_job_begin(int doc_id, int work_id)
{
  g_mutex_lock(&lock);
  // With the default budget of 20000 ms, the deadline is now plus 20,000,000 monotonic
  // microseconds.
  fz_cookie *cookie = begin_locked(doc_id, work_id, g_get_monotonic_time() + (gint64)budget_ms * 1000);
  g_mutex_unlock(&lock);
  return cookie;
}

fz_cookie *worker_job_begin_work(int doc_id, int work_id)
{
  g_mutex_lock(&lock);
  fz_cookie *cookie = begin_locked(doc_id, work_id, G_MAXINT64);
  g_mutex_unlock(&lock);
  return cookie;
}

void worker_job_end(void)
{
  g_mutex_lock(&lock);
  // The cookie and `timed_out` are kept, so worker_job_ran_out_of_time still answers for the job
  // that just ended.
  job.active = FALSE;
  job.work_id = 0;
  g_cond_signal(&changed);
  g_mutex_unlock(&lock);
}

void worker_job_check(fz_context *ctx)
{
  g_mutex_lock(&lock);
  // The watchdog sets both flags, so a time-out is tested first and gets its own message.
  gboolean stopped = job.cookie.abort != 0;
  gboolean timed_out = job.timed_out;
  g_mutex_unlock(&lock);
  if (timed_out)
    fz_throw(ctx, FZ_ERROR_ABORT, "%s", _("This page took too long to draw"));
  if (stopped)
    fz_throw(ctx, FZ_ERROR_ABORT, "%s", _("Cancelled"));
}

int worker_job_ran_out_of_time(void)
{
  g_mutex_lock(&lock);
  gboolean timed_out = job.timed_out;
  g_mutex_unlock(&lock);
  return timed_out;
}

void worker_job_report(fz_context *ctx)
{
  // A stop that was not a time-out is ignored; a time-out is reported like any other failure.
  if (fz_caught(ctx) == FZ_ERROR_ABORT && !worker_job_ran_out_of_time())
    fz_ignore_error(ctx);
  else
    fz_report_error(ctx);
}

int worker_job_abandoned(int doc_id)
{
  g_mutex_lock(&lock);
  gboolean result = is_abandoned_locked(doc_id);
  g_mutex_unlock(&lock);
  return result;
}

void worker_jobs_forget_document(int doc_id)
{
  g_mutex_lock(&lock);
  if (abandoned)
    g_hash_table_remove(abandoned, GINT_TO_POINTER(doc_id));
  g_mutex_unlock(&lock);
}

void worker_jobs_abandon_document(int doc_id)
{
  g_mutex_lock(&lock);
  if (!abandoned)
    abandoned = g_hash_table_new(g_direct_hash, g_direct_equal);
  // Also stops every later job for this id, until worker_jobs_forget_document removes it.
  g_hash_table_add(abandoned, GINT_TO_POINTER(doc_id));
  if (job.active && job.doc_id == doc_id)
    job.cookie.abort = 1;
  g_mutex_unlock(&lock);
}

void worker_jobs_abandon_all(void)
{
  g_mutex_lock(&lock);
  quitting = TRUE;
  if (job.active)
    job.cookie.abort = 1;
  g_mutex_unlock(&lock);
}

int worker_jobs_new_work_id(void)
{
  // The add returns the previous value, so the first id is 1 and 0 is never handed out.
  static gint last;
  return g_atomic_int_add(&last, 1) + 1;
}

void worker_jobs_cancel_work(int work_id)
{
  // Ids of 0 or below mean the request has no long work, so there is nothing to cancel.
  if (work_id <= 0)
    return;
  g_mutex_lock(&lock);
  if (job.active && job.work_id == work_id)
    job.cookie.abort = 1;
  // Remembered for the steps still to come, until the work ends.
  if (!cancelled)
    cancelled = g_hash_table_new(g_direct_hash, g_direct_equal);
  g_hash_table_add(cancelled, GINT_TO_POINTER(work_id));
  g_mutex_unlock(&lock);
}

int worker_work_stopped(int doc_id, int work_id)
{
  g_mutex_lock(&lock);
  gboolean stopped = work_stopped_locked(doc_id, work_id);
  g_mutex_unlock(&lock);
  return stopped;
}

void worker_work_end(int work_id)
{
  g_mutex_lock(&lock);
  if (work_id && cancelled)
    g_hash_table_remove(cancelled, GINT_TO_POINTER(work_id));
  g_mutex_unlock(&lock);
}

// Work that writes into a copy, and that quitting does not wait for: its
// copy leaves the original untouched until the rename.
static gboolean copy_abandoned_locked(void)
{
  // A type of -1 means no request is running, so nothing is abandoned.
  int type = worker_running_request_type();
  return quitting && type >= 0 && !worker_request_quit_waits(type);
}

int worker_copy_abandoned(void)
{
  g_mutex_lock(&lock);
  gboolean result = copy_abandoned_locked();
  g_mutex_unlock(&lock);
  return result;
}

int worker_rename_begin(void)
{
  g_mutex_lock(&lock);
  // The quitting check and the setting of the flag happen under one lock. Once `renaming` is TRUE,
  // quit_must_wait keeps the program waiting until worker_rename_end.
  gboolean begun = !copy_abandoned_locked();
  renaming = begun;
  g_mutex_unlock(&lock);
  return begun;
}

void worker_rename_end(void)
{
  g_mutex_lock(&lock);
  renaming = FALSE;
  g_mutex_unlock(&lock);
}

int worker_renaming(void)
{
  g_mutex_lock(&lock);
  gboolean result = renaming;
  g_mutex_unlock(&lock);
  return result;
}

void worker_set_time_budget(int ms)
{
  g_mutex_lock(&lock);
  // Zero or a negative value restores the default budget.
  budget_ms = ms > 0 ? ms : WORKER_TIME_BUDGET_MS;
  g_mutex_unlock(&lock);
}
