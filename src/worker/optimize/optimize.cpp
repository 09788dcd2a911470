#include "worker/optimize/optimize.h"

#include <errno.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include "worker/open_document.h"
#include "worker/optimize/optimize_cleanup.h"
#include "worker/optimize/optimize_contents.h"
#include "worker/optimize/optimize_images.h"
#include "worker/write_normalize.h"
#include "worker/optimize/optimize_objects.h"
#include "worker/optimize/optimize_pages.h"
#include "worker/pdf_output.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker/write_check.h"

#define OPTIMIZE_FAILED N_("unable to optimize the document: %s")

static void (*written_hook)(const char *copy_path);

void optimize_set_written_hook(void (*hook)(const char *copy_path))
{
  written_hook = hook;
}

static int64_t file_size(const char *path)
{
  GStatBuf st;
  return path && g_stat(path, &st) == 0 ? (int64_t)st.st_size : 0;
}

static int64_t copy_size(const SafeCopy *copy)
{
  struct stat st;
  return fstat(copy->fd, &st) == 0 ? (int64_t)st.st_size : 0;
}

// Page contents are cleaned and duplicates merged before the writer runs,
// so that it only drops what is unused and renumbers.
static pdf_write_options optimized_write_options(const int32_t *options, gboolean without_object_streams)
{
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 0;
  opts.do_preserve_metadata = 1;
  opts.do_garbage = options[OPTIMIZE_GARBAGE] ? 2 : 0;
  opts.do_compress = options[OPTIMIZE_COMPRESS] ? 1 : 0;
  opts.do_compress_images = opts.do_compress;
  opts.do_compress_fonts = opts.do_compress;
  opts.do_use_objstms = options[OPTIMIZE_OBJECT_STREAMS] && !without_object_streams ? 1 : 0;
  return opts;
}

// What the optimisation does, in order; the stages the options do not ask
// for are passed over. Unused and duplicate objects are the user's choice;
// what the rewriting itself leaves unused always goes.
enum {
  PHASE_OPEN,           // the work's own instance of the document
  PHASE_PAGES,          // one page object listed for many pages: a copy each
  PHASE_FIRST_MERGE,    // duplicates merged first are subset, downsampled and cleaned once
  PHASE_REACH_BEFORE,   // without merging: what the document used before the rewriting
  PHASE_NORMALIZE,      // what the writer would write wrongly, in a form it writes right
  PHASE_REMOVALS,
  PHASE_SUBSET,
  PHASE_IMAGES,
  PHASE_CONTENTS,
  PHASE_SECOND_MERGE,
  PHASE_REACH_AFTER,    // without merging: then what the rewriting left unused goes
  PHASE_UNSHARE,
  PHASE_WRITE,          // a step of its own, as are the removals and the subsetting
  PHASE_CHECK,          // the copy is looked at before it is offered
  PHASE_FINISH,         // then offered: it replaces the file, or becomes the chosen one
};

typedef struct {
  int phase;
  char *source;            // the file the tab's document reads
  GStatBuf source_stat;    // as it was when the work read it
  fz_document *doc;        // the work's own instance of it: the tab's is never changed
  PageUnsharing *pages;
  DuplicateMerge *merge;
  ReachedObjects before, after;
  GlyphNaming *naming;
  ImageRewrite *images;
  ContentCleaning *contents;
  DirectUnsharing *unsharing;
  SafeCopy *copy;          // written, not yet offered
  gboolean in_place;
  WriteCheck *check;
  // The library's copy with object streams failed its check (it has lost
  // pages of some encrypted files): the work starts again without them.
  gboolean without_object_streams;
} OptimizeWork;

// Back to the start, with nothing of the library held. Worker thread only.
static void work_clear(OptimizeWork *w)
{
  fz_context *ctx = worker_context();
  page_unsharing_free(ctx, w->pages);
  duplicate_merge_free(ctx, w->merge);
  reached_objects_free(ctx, &w->before);
  reached_objects_free(ctx, &w->after);
  glyph_naming_free(ctx, w->naming);
  image_rewrite_free(ctx, w->images);
  content_cleaning_free(ctx, w->contents);
  direct_unsharing_free(ctx, w->unsharing);
  write_check_free(ctx, w->check);
  if (w->copy)
    safe_copy_discard(w->copy);
  fz_drop_document(ctx, w->doc);
  g_free(w->source);
  *w = {};
}

static void work_drop(void *data)
{
  work_clear((OptimizeWork *)data);
  g_free(data);
}

// A request freed elsewhere (purged while quitting) leaves its state to the
// worker thread.
static void work_free(void *data)
{
  worker_drop_step_later(data, work_drop);
}

static gboolean same_file(const GStatBuf *a, const GStatBuf *b)
{
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino && a->st_size == b->st_size &&
         a->st_mtim.tv_sec == b->st_mtim.tv_sec && a->st_mtim.tv_nsec == b->st_mtim.tv_nsec;
}

// Whether the tab's document still reads the file the work read: a save of
// the tab between the steps replaces it.
static gboolean source_unchanged(int doc_id, const OptimizeWork *w)
{
  const char *file = worker_document_file(doc_id);
  GStatBuf st;
  return file && g_strcmp0(file, w->source) == 0 && g_stat(file, &st) == 0 && same_file(&st, &w->source_stat);
}

static void open_source(fz_context *ctx, int doc_id, OptimizeWork *w)
{
  const char *file = worker_document_file(doc_id);
  if (!file || g_stat(file, &w->source_stat) != 0)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("document no longer open"));
  w->source = g_strdup(file);
  w->doc = worker_open_document_again(doc_id);
  if (!pdf_specifics(ctx, w->doc))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("only PDF files can be optimized"));
  // Written as it is read, it would be a file without pages.
  if (fz_count_pages(ctx, w->doc) <= 0)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("the document has no pages that can be read"));
}

static gboolean phase_wanted(int phase, const int32_t *options)
{
  switch (phase) {
  case PHASE_FIRST_MERGE:
  case PHASE_SECOND_MERGE:
    return options[OPTIMIZE_GARBAGE];
  case PHASE_REACH_BEFORE:
  case PHASE_REACH_AFTER:
    return !options[OPTIMIZE_GARBAGE];
  case PHASE_REMOVALS:
    return options[OPTIMIZE_REMOVE_XMP] || options[OPTIMIZE_REMOVE_THUMBNAILS] || options[OPTIMIZE_REMOVE_STRUCTURE] ||
           options[OPTIMIZE_REMOVE_ATTACHMENTS] || options[OPTIMIZE_REMOVE_JAVASCRIPT];
  case PHASE_SUBSET:
    return options[OPTIMIZE_SUBSET_FONTS];
  case PHASE_IMAGES:
    return options[OPTIMIZE_IMAGES];
  case PHASE_CONTENTS:
    return options[OPTIMIZE_CLEAN_CONTENTS];
  default:
    return TRUE;
  }
}

// Single calls that may run long start a step of their own.
static gboolean phase_whole(int phase)
{
  return phase == PHASE_REMOVALS || phase == PHASE_SUBSET;
}

static gboolean reach_step(fz_context *ctx, pdf_document *pdf, ReachedObjects *objects, OptimizeBudget *budget)
{
  if (!objects->reached)
    reached_objects_begin(ctx, pdf, objects);
  return reached_objects_step(ctx, pdf, objects, budget);
}

// Runs the current stage until it is done (true) or the step's budget is spent.
static gboolean run_phase(fz_context *ctx, int doc_id, const int32_t *options, OptimizeWork *w,
                          OptimizeBudget *budget)
{
  pdf_document *pdf = w->doc ? pdf_specifics(ctx, w->doc) : NULL;
  switch (w->phase) {
  case PHASE_OPEN:
    open_source(ctx, doc_id, w);
    return TRUE;
  case PHASE_PAGES:
    if (!w->pages)
      w->pages = page_unsharing_new(ctx, pdf);
    if (!page_unsharing_step(ctx, pdf, w->pages, budget))
      return FALSE;
    page_unsharing_free(ctx, w->pages);
    w->pages = NULL;
    return TRUE;
  case PHASE_FIRST_MERGE:
  case PHASE_SECOND_MERGE:
    if (!w->merge)
      w->merge = duplicate_merge_new(ctx);
    if (!duplicate_merge_step(ctx, pdf, w->merge, budget))
      return FALSE;
    duplicate_merge_free(ctx, w->merge);
    w->merge = NULL;
    return TRUE;
  case PHASE_REACH_BEFORE:
    return reach_step(ctx, pdf, &w->before, budget);
  case PHASE_NORMALIZE:
    if (!w->naming) {
      make_encryption_entries_direct(ctx, pdf);
      w->naming = glyph_naming_new(ctx);
    }
    if (!glyph_naming_step(ctx, pdf, w->naming, budget))
      return FALSE;
    glyph_naming_free(ctx, w->naming);
    w->naming = NULL;
    return TRUE;
  case PHASE_REMOVALS:
    optimize_removals(ctx, pdf, options);
    return TRUE;
  case PHASE_SUBSET:
    subset_fonts(ctx, pdf);
    return TRUE;
  case PHASE_IMAGES:
    if (!w->images)
      w->images = image_rewrite_new(ctx, pdf, options[OPTIMIZE_IMAGE_QUALITY]);
    return image_rewrite_step(ctx, pdf, w->images, budget);
  case PHASE_CONTENTS:
    if (!w->contents)
      w->contents = content_cleaning_new(ctx, pdf);
    return content_cleaning_step(ctx, w->contents, budget);
  case PHASE_REACH_AFTER:
    if (!reach_step(ctx, pdf, &w->after, budget))
      return FALSE;
    drop_objects_no_longer_reached(ctx, pdf, &w->before, &w->after);
    reached_objects_free(ctx, &w->before);
    reached_objects_free(ctx, &w->after);
    return TRUE;
  case PHASE_UNSHARE:
    if (!w->unsharing)
      w->unsharing = direct_unsharing_new(ctx);
    return direct_unsharing_step(ctx, pdf, w->unsharing, budget);
  case PHASE_CHECK:
    if (!write_check_step(ctx, w->check, budget))
      return FALSE;
    if (write_check_failure(w->check) && options[OPTIMIZE_OBJECT_STREAMS] && !w->without_object_streams) {
      work_clear(w);
      w->without_object_streams = TRUE;
      return FALSE;   // the next step starts from the file again
    }
    if (write_check_failure(w->check))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, _("%s; it was discarded and the original file is unchanged"),
               write_check_failure(w->check));
    safe_copy_checked(w->copy, w->check);
    return TRUE;
  }
  return TRUE;
}

// The stages up to the write, or the check after it, as far as the step's
// budget goes.
static void run_phases(fz_context *ctx, int doc_id, const int32_t *options, OptimizeWork *w, OptimizeBudget *budget)
{
  gboolean first = TRUE;
  while (w->phase != PHASE_WRITE && w->phase != PHASE_FINISH) {
    if (!phase_wanted(w->phase, options)) {
      w->phase++;
      continue;
    }
    if (!first && (phase_whole(w->phase) || optimize_spend(ctx, budget, 0)))
      return;
    first = FALSE;
    if (!run_phase(ctx, doc_id, options, w, budget))
      return;
    w->phase++;
  }
}

// The one result of the work, after its state is dropped. `reopen` reads
// the tab's document again from its file first, as every write does.
static void optimize_end(WorkerRequest *req, WorkerResult *result, gboolean reopen)
{
  if (req->step)
    work_drop(req->step);
  req->step = NULL;
  worker_work_end(req->work_id);
  fz_document *doc = worker_find_document(req->doc_id);
  const char *file = worker_document_file(req->doc_id);
  if (reopen && doc && file)
    worker_reopen_document(req->doc_id, file, doc);
  post_result(result);
}

static WorkerResult *optimize_result(const WorkerRequest *req)
{
  const OptimizeWork *w = (const OptimizeWork *)req->step;
  WorkerResult *result = worker_result_new(RESULT_OPTIMIZE_DONE, req->doc_id);
  result->old_size = file_size(w && w->source ? w->source : req->path);
  result->without_object_streams = w && w->without_object_streams;
  return result;
}

static OutputKind output_kind(const WorkerRequest *req)
{
  // An output naming the document's own file, under any name, is in place.
  const char *output = req->optimize_output;
  return output && *output ? pdf_output_kind(req->doc_id, output) : OUTPUT_OWN_FILE;
}

// The whole document into a copy beside its target, in a step of its own;
// the copy is checked next.
static void optimize_write(WorkerRequest *req, OptimizeWork *w)
{
  fz_context *ctx = worker_context();
  int doc_id = req->doc_id;
  const char *output = req->optimize_output;
  WorkerResult *result = optimize_result(req);
  OutputKind kind = output_kind(req);
  if (kind == OUTPUT_OPEN_ELSEWHERE) {
    pdf_output_refuse(output, result);
    optimize_end(req, result, FALSE);
    return;
  }
  gboolean in_place = kind == OUTPUT_OWN_FILE;
  pdf_write_options opts = optimized_write_options(req->optimize_options, w->without_object_streams);
  fz_cookie *cookie = worker_job_begin_work(doc_id, req->work_id);
  // Read back in steps of its own, below.
  WriteExpect expect = write_expect_as_read(doc_id);
  expect.renumbered = opts.do_garbage >= 2;
  SafeCopy *copy = pdf_write_copy(pdf_specifics(ctx, w->doc), in_place ? w->source : output, in_place, &opts,
                                  _(OPTIMIZE_FAILED), COPY_PDF_IN_STEPS, &expect, result);
  gboolean stopped = cookie->abort != 0;
  worker_job_end();
  // Stopped while the copy was written: nothing of it is kept.
  if (copy && stopped) {
    safe_copy_discard(copy);
    result->cancelled = 1;
    optimize_end(req, result, FALSE);
    return;
  }
  if (!copy) {
    optimize_end(req, result, TRUE);
    return;
  }
  if (written_hook)
    written_hook(copy->tmp_path);
  // A copy no smaller than the file is worth neither checking nor keeping,
  // wherever it was to go: the file is as small as this makes it.
  if (copy_size(copy) >= result->old_size) {
    result->not_replaced = 1;
    safe_copy_discard(copy);
    optimize_end(req, result, TRUE);
    return;
  }
  worker_result_free(result);
  // The rewritten instance is done with; the copy is read from its file.
  fz_drop_document(ctx, w->doc);
  w->doc = NULL;
  w->copy = copy;
  w->in_place = in_place;
  w->check = write_check_new(copy->fd, &expect);
  w->phase = PHASE_CHECK;
}

// The last step: the checked copy replaces the document's file (it is
// smaller), or takes the chosen file's place.
static void optimize_finish(WorkerRequest *req, OptimizeWork *w)
{
  int doc_id = req->doc_id;
  const char *output = req->optimize_output;
  WorkerResult *result = optimize_result(req);
  SafeCopy *copy = w->copy;
  w->copy = NULL;
  if (w->in_place) {
    result->new_size = copy_size(copy);
    // Replaces the file and reads the document from it again.
    safe_replace_file(doc_id, copy, worker_find_document(doc_id), result);
    optimize_end(req, result, FALSE);
    return;
  }
  if (safe_copy_commit(copy, result)) {
    result->new_size = file_size(output);
    result->saved_as = g_strdup(output);
  }
  optimize_end(req, result, TRUE);
}

void worker_optimize_step(WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  int doc_id = req->doc_id;
  fz_document *doc = worker_find_document(doc_id);
  if (!doc || !pdf_specifics(ctx, doc)) {
    WorkerResult *result = optimize_result(req);
    result->error = g_strdup(!doc ? _("document no longer open") : _("only PDF files can be optimized"));
    optimize_end(req, result, FALSE);
    return;
  }
  if (!req->step) {
    if (output_kind(req) == OUTPUT_OPEN_ELSEWHERE) {
      WorkerResult *result = optimize_result(req);
      pdf_output_refuse(req->optimize_output, result);
      optimize_end(req, result, FALSE);
      return;
    }
    req->step = g_new0(OptimizeWork, 1);
    req->step_free = work_free;
  }
  OptimizeWork *w = (OptimizeWork *)req->step;
  if (worker_work_stopped(doc_id, req->work_id)) {
    WorkerResult *result = optimize_result(req);
    result->cancelled = 1;
    optimize_end(req, result, FALSE);
    return;
  }
  // The work reads the file again: it must be the one the tab shows, not
  // another program's version of it. Its contents are compared where the
  // work begins and before its copy is written and offered; between them a
  // step compares the file's metadata only (below), as reading and hashing
  // its ends at every step cost a third of the work.
  gboolean compared = w->phase == PHASE_OPEN || w->phase == PHASE_WRITE || w->phase == PHASE_FINISH;
  FileChange change = compared && worker_find_document(doc_id) ? worker_document_file_change(doc_id) : FILE_AS_READ;
  if (change == FILE_REPLACED || change == FILE_REWRITTEN || change == FILE_UNKNOWN) {
    int err = errno;
    WorkerResult *result = optimize_result(req);
    result->error = file_change_message(worker_document_file(doc_id), change, err);
    optimize_end(req, result, FALSE);
    return;
  }
  // A save of the tab replaced the file: what was done is of the old one.
  if (w->phase != PHASE_OPEN && !source_unchanged(doc_id, w))
    work_clear(w);
  if (w->phase == PHASE_WRITE) {
    optimize_write(req, w);
    return;
  }
  if (w->phase == PHASE_FINISH) {
    optimize_finish(req, w);
    return;
  }

  fz_cookie *cookie = worker_job_begin_work(doc_id, req->work_id);
  OptimizeBudget budget = { g_get_monotonic_time() + WORKER_STEP_US, OPTIMIZE_STEP_UNITS, cookie };
  char *error = NULL;
  gboolean stopped = FALSE;
  fz_try(ctx) run_phases(ctx, doc_id, req->optimize_options, w, &budget);
  fz_catch(ctx) {
    if (cookie->abort)
      stopped = TRUE;
    else
      error = g_strdup_printf(_(OPTIMIZE_FAILED), fz_caught_message(ctx));
    fz_report_error(ctx);
  }
  worker_job_end();
  if (stopped || error) {
    WorkerResult *result = optimize_result(req);
    result->cancelled = stopped;
    result->error = error;
    optimize_end(req, result, !stopped);
  }
}
