#include "worker/optimize.h"

#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include "worker/open_document.h"
#include "worker/optimize_cleanup.h"
#include "worker/optimize_contents.h"
#include "worker/optimize_objects.h"
#include "worker/pdf_output.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

#define OPTIMIZE_FAILED N_("unable to optimize the document: %s")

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

// Page contents are cleaned and duplicates merged before the writer runs
// (optimize_document), so that it only drops what is unused and renumbers.
static pdf_write_options optimized_write_options(const int32_t *options)
{
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 0;
  opts.do_preserve_metadata = 1;
  opts.do_garbage = options[OPTIMIZE_GARBAGE] ? 2 : 0;
  opts.do_compress = options[OPTIMIZE_COMPRESS] ? 1 : 0;
  opts.do_compress_images = opts.do_compress;
  opts.do_compress_fonts = opts.do_compress;
  opts.do_use_objstms = options[OPTIMIZE_OBJECT_STREAMS] ? 1 : 0;
  return opts;
}

// Everything the optimisation changes in the document before it is written.
// Unused and duplicate objects are the user's choice; what the rewriting
// itself leaves unused always goes.
static void optimize_document(fz_context *ctx, pdf_document *pdf, const int32_t *options, fz_cookie *cookie)
{
  ReachedObjects before = {};
  fz_var(before);
  fz_try(ctx) {
    // Duplicates merged first are subset, downsampled and cleaned once,
    // not once for each of their copies.
    if (options[OPTIMIZE_GARBAGE])
      merge_duplicate_objects(ctx, pdf, cookie);
    else
      before = reached_objects(ctx, pdf);
    optimize_cleanup(ctx, pdf, options, cookie);
    if (options[OPTIMIZE_CLEAN_CONTENTS])
      clean_page_contents(ctx, pdf, cookie);
  }
  fz_catch(ctx) {
    reached_objects_free(ctx, &before);
    fz_rethrow(ctx);
  }
  fz_try(ctx) {
    if (options[OPTIMIZE_GARBAGE])
      merge_duplicate_objects(ctx, pdf, cookie);
    else
      drop_objects_no_longer_reached(ctx, pdf, &before);
    unshare_direct_objects(ctx, pdf);
  }
  fz_always(ctx) reached_objects_free(ctx, &before);
  fz_catch(ctx) fz_rethrow(ctx);
}

// The changes, then the whole document into a copy beside `target`. NULL on
// failure or when the work was stopped, with the message in `result`.
static SafeCopy *optimize_and_save(pdf_document *pdf, const int32_t *options, const char *target,
                                   gboolean own_file, fz_cookie *cookie, WorkerResult *result)
{
  fz_context *ctx = worker_context();
  gboolean cleaned = FALSE;
  fz_try(ctx) {
    optimize_document(ctx, pdf, options, cookie);
    cleaned = TRUE;
  }
  fz_catch(ctx) {
    if (cookie->abort)
      result->cancelled = 1;
    else
      result->error = g_strdup_printf(_(OPTIMIZE_FAILED), fz_caught_message(ctx));
    fz_report_error(ctx);
  }
  if (!cleaned)
    return NULL;
  pdf_write_options opts = optimized_write_options(options);
  SafeCopy *copy = pdf_write_copy(pdf, target, own_file, &opts, _(OPTIMIZE_FAILED), result);
  // Stopped while the copy was written: nothing of it is kept.
  if (copy && cookie->abort) {
    safe_copy_discard(copy);
    result->cancelled = 1;
    return NULL;
  }
  return copy;
}

void worker_optimize(int doc_id, const char *path, const int32_t *options, const char *output, int work_id)
{
  WorkerResult *result = worker_result_new(RESULT_OPTIMIZE_DONE, doc_id);
  result->old_size = file_size(path);
  fz_document *doc = worker_find_document(doc_id);
  pdf_document *pdf = doc ? pdf_specifics(worker_context(), doc) : NULL;
  if (!doc || !pdf) {
    result->error = g_strdup(!doc ? _("document no longer open") : _("only PDF files can be optimized"));
    post_result(result);
    return;
  }
  // An output naming the document's own file, under any name, is in place.
  OutputKind kind = output && *output ? pdf_output_kind(doc_id, output) : OUTPUT_OWN_FILE;
  if (kind == OUTPUT_OPEN_ELSEWHERE) {
    pdf_output_refuse(output, result);
    post_result(result);
    return;
  }
  gboolean in_place = kind == OUTPUT_OWN_FILE;
  fz_cookie *cookie = worker_job_begin_work(doc_id, work_id);
  SafeCopy *copy = optimize_and_save(pdf, options, in_place ? path : output, in_place, cookie, result);
  worker_job_end();
  worker_work_end(work_id);

  if (copy && in_place) {
    int64_t size = copy_size(copy);
    if (size > 0 && size < result->old_size) {
      result->new_size = size;
      // Replaces the file and reads the document from it again.
      safe_replace_file(doc_id, copy, doc, result);
      post_result(result);
      return;
    }
    result->not_replaced = 1;
    safe_copy_discard(copy);
  } else if (copy) {
    if (safe_copy_commit(copy, result)) {
      result->new_size = file_size(output);
      result->saved_as = g_strdup(output);
    }
  }
  // The cleanup changed the document in memory: read it again from its
  // unchanged file.
  worker_reopen_document(doc_id, path, doc);
  post_result(result);
}
