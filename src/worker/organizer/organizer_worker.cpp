#include "worker/organizer/organizer_worker.h"

#include <glib/gi18n.h>

#include "worker/organizer/plan_cleanup.h"
#include "worker/organizer/plan_engine.h"
#include "worker/open_document.h"
#include "worker/password_prep.h"
#include "worker/pdf_output.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker/write_normalize.h"

#define EXPORT_FAILED N_("unable to export the pages: %s")

static fz_document *worker_doc_lookup(int doc_id, void *)
{
  return worker_find_document(doc_id);
}

static void check_new_id(fz_context *ctx, int doc_id)
{
  if (worker_find_document(doc_id))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("doc_id %d already in use"), doc_id);
}

// `format` is a translated text with one %s for the library's message.
static char *failure(const char *format)
{
  char *message = worker_caught_message();
  char *text = g_strdup_printf(format, message);
  g_free(message);
  return text;
}

void worker_pages_copy(const WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_PAGES_COPY_DONE, req->doc_id);
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    check_new_id(ctx, req->doc_id);
    doc = organizer_build_pdf_from_plan(ctx, req->plan, req->plan_count, worker_doc_lookup, NULL);
    result->page_count = pdf_count_pages(ctx, doc);
    worker_documents_insert(req->doc_id, (fz_document *)doc);
    doc = NULL;
  }
  fz_catch(ctx) {
    result->error = failure(_("unable to copy the pages: %s"));
    fz_report_error(ctx);
    result->page_count = 0;
    pdf_drop_document(ctx, doc);
  }
  post_result(result);
}

void worker_open_source(const WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_PAGE_SOURCE_DONE, req->doc_id);
  result->title = req->path && *req->path ? g_path_get_basename(req->path) : g_strdup("");
  fz_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    check_new_id(ctx, req->doc_id);
    result->error = worker_file_problem(req->path);
    if (!result->error) {
      doc = fz_open_document(ctx, req->path);
      if (!pdf_specifics(ctx, doc)) {
        result->error = g_strdup(_("the file is not a PDF document"));
      } else if (fz_needs_password(ctx, doc)) {
        gboolean given = req->password && *req->password;
        if (!given || !password_authenticate(ctx, doc, req->password)) {
          result->needs_password = 1;
          result->bad_password = given;
        }
      }
      if (!result->error && !result->needs_password) {
        result->page_count = fz_count_pages(ctx, doc);
        if (result->page_count < 1)
          result->error = g_strdup(_("the document has no pages"));
      }
      if (!result->error && !result->needs_password) {
        worker_documents_insert(req->doc_id, doc);
        doc = NULL;
      }
    }
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) {
    g_free(result->error);
    result->error = worker_caught_message();
    fz_report_error(ctx);
  }
  post_result(result);
}

void worker_blank_source(const WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_PAGE_SOURCE_DONE, req->doc_id);
  pdf_document *doc = NULL;
  pdf_obj *page = NULL;
  fz_buffer *contents = NULL;
  fz_var(doc);
  fz_var(page);
  fz_var(contents);
  fz_try(ctx) {
    check_new_id(ctx, req->doc_id);
    double w = req->blank_width, h = req->blank_height;
    if (!(w >= 1 && w <= 14400 && h >= 1 && h <= 14400)) {
      // The library's own formatting writes 0.5 as ".5".
      char message[128];
      g_snprintf(message, sizeof message, _("invalid page size %gx%g"), w, h);
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", message);
    }
    doc = pdf_create_document(ctx);
    contents = fz_new_buffer(ctx, 1);
    page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, (float)w, (float)h), 0, NULL, contents);
    pdf_insert_page(ctx, doc, -1, page);
    result->page_count = pdf_count_pages(ctx, doc);
    worker_documents_insert(req->doc_id, (fz_document *)doc);
    doc = NULL;
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, page);
    fz_drop_buffer(ctx, contents);
  }
  fz_catch(ctx) {
    result->error = failure(_("unable to create the blank page: %s"));
    fz_report_error(ctx);
    result->page_count = 0;
    pdf_drop_document(ctx, doc);
  }
  post_result(result);
}

static void export_pdf_step_free(void *build)
{
  organizer_plan_build_free(worker_context(), (PlanBuild *)build);
}

static WorkerResult *export_result(const WorkerRequest *req)
{
  WorkerResult *result = worker_result_new(RESULT_PAGES_EXPORTED, req->doc_id);
  result->export_target = g_strdup(req->path);
  return result;
}

static void export_pdf_end(WorkerRequest *req, WorkerResult *result)
{
  post_result(result);
  if (req->step)
    export_pdf_step_free(req->step);
  req->step = NULL;
}

// A file that an open document reads is not replaced under it: looked at
// before the first page and again before writing.
static gboolean export_pdf_refused(WorkerRequest *req)
{
  if (!req->path || !*req->path || pdf_output_kind(req->doc_id, req->path) == OUTPUT_OTHER_FILE)
    return FALSE;
  WorkerResult *result = export_result(req);
  pdf_output_refuse(req->path, result);
  export_pdf_end(req, result);
  return TRUE;
}

static void export_pdf_failed(WorkerRequest *req)
{
  WorkerResult *result = export_result(req);
  result->error = failure(_(EXPORT_FAILED));
  fz_report_error(worker_context());
  export_pdf_end(req, result);
}

void worker_export_pages_pdf_step(WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  if (worker_work_stopped(req->doc_id, req->work_id)) {
    WorkerResult *result = export_result(req);
    result->cancelled = 1;
    export_pdf_end(req, result);
    return;
  }
  if (!req->step) {
    if (export_pdf_refused(req))
      return;
    PlanBuild *build = NULL;
    fz_var(build);
    fz_try(ctx) build = organizer_plan_build_new(ctx, req->plan, req->plan_count);
    fz_catch(ctx) {
      export_pdf_failed(req);
      return;
    }
    req->step = build;
    req->step_free = export_pdf_step_free;
  }
  PlanBuild *build = (PlanBuild *)req->step;
  gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
  int complete = 0;
  fz_var(complete);
  fz_try(ctx) {
    for (int done = 0; !complete && done < EXPORT_STEP_PAGES; done++) {
      if (done > 0 && g_get_monotonic_time() >= until)
        break;
      complete = organizer_plan_build_step(ctx, build, req->plan, req->plan_count, worker_doc_lookup, NULL, 1);
    }
  }
  fz_catch(ctx) {
    export_pdf_failed(req);
    return;
  }
  if (!complete || export_pdf_refused(req))
    return;

  // The library writes a document in one call: the last step.
  WorkerResult *result = export_result(req);
  pdf_document *doc = organizer_plan_build_take(build);
  fz_try(ctx) organizer_tidy_for_write(ctx, doc);
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    export_pdf_failed(req);
    return;
  }
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  opts.do_garbage = 2;   // numbered from 1, without the gaps of what is not kept
  // A new document: no encryption, the plan's pages.
  WriteExpect expect = write_expect_as_read(-1);
  expect.renumbered = 1;
  g_autofree WritePage *pages = g_new(WritePage, MAX(req->plan_count, 1));
  for (int k = 0; k < req->plan_count; k++)
    pages[k] = WritePage{ -1, 0, 0 };
  expect.pages = pages;
  expect.page_count = req->plan_count;
  SafeCopy *copy = pdf_write_copy(doc, req->path, FALSE, &opts, _(EXPORT_FAILED), COPY_PDF, &expect, result);
  if (copy && safe_copy_commit(copy, result))
    result->pages_exported = 1;
  pdf_drop_document(ctx, doc);
  export_pdf_end(req, result);
}

// The one result of an image export: how many of its files were written,
// also when a failure or its tab's closing ended it early.
static void export_images_end(WorkerRequest *req, int written, char *error, gboolean cancelled)
{
  WorkerResult *result = export_result(req);
  result->pages_exported = written;
  result->error = error;
  result->cancelled = cancelled;
  post_result(result);
  g_free(req->step);
  req->step = NULL;
}

void worker_export_pages_images_step(WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  int *next = (int *)req->step;   // the next page, and so the files written
  if (worker_work_stopped(req->doc_id, req->work_id)) {
    export_images_end(req, next ? *next : 0, NULL, TRUE);
    return;
  }
  if (!next) {
    req->step = next = g_new0(int, 1);
    req->step_free = g_free;
  }
  gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
  fz_try(ctx) {
    for (int done = 0; *next < req->plan_count && done < EXPORT_STEP_PAGES; done++) {
      if (done > 0 && g_get_monotonic_time() >= until)
        break;
      organizer_export_image(ctx, req->plan, req->plan_count, *next, worker_doc_lookup, NULL, req->path,
                             req->export_base_name, req->export_format, req->export_quality, req->export_dpi);
      (*next)++;
    }
  }
  fz_catch(ctx) {
    char *error = failure(_(EXPORT_FAILED));
    fz_report_error(ctx);
    export_images_end(req, *next, error, FALSE);
    return;
  }
  if (*next >= req->plan_count)
    export_images_end(req, *next, NULL, FALSE);
}

typedef struct {
  pdf_document *pdf;
  int doc_id;
  const PlanEntry *plan;
  int count;
} PlanWrite;

static void write_plan(fz_context *ctx, fz_output *out, void *data)
{
  const PlanWrite *w = (const PlanWrite *)data;
  // Objects in object streams and streams compressed, as most files come:
  // a rearranged file is never much larger than the one it was made from.
  // Objects are numbered anew from 1, so that no number runs far beyond the
  // objects kept (the document is read again from the file written). A file
  // missing some of its numbers keeps them and its objects apart: the
  // library's writer garbles those files' objects otherwise.
  gboolean holes = has_undefined_objects(ctx, w->pdf);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_garbage = holes ? 1 : 2;
  opts.do_compress = 1;
  opts.do_use_objstms = !holes;
  // Effort 45 of 100 is deflate's level 4, where the default is level 6:
  // the object streams of a book full of links and names take a quarter
  // less time to write, for about 1 % more size.
  opts.compression_effort = 45;
  safe_drop_unread_encryption(ctx, w->pdf);
  safe_refuse_mixed_encryption(ctx, w->pdf);
  make_encryption_entries_direct(ctx, w->pdf);
  organizer_save_plan(ctx, w->pdf, w->doc_id, w->plan, w->count, worker_doc_lookup, NULL, out, &opts);
}

// The pages the plan asks for, of the file as read, in a write that
// numbers objects anew: no page keeps its object's number.
static WritePage *planned_pages(int doc_id, const PlanEntry *plan, int count)
{
  WritePage *pages = g_new0(WritePage, MAX(count, 1));
  for (int k = 0; k < count; k++) {
    const PlanEntry *e = &plan[k];
    gboolean own = e->source_doc_id == doc_id && e->page_index >= 0;
    pages[k].source = own ? e->page_index : -1;
    pages[k].quarter_turns = e->quarter_turns;
  }
  return pages;
}

void worker_apply_page_changes(int doc_id, const char *path, pdf_document *pdf, WorkerResult *result,
                               const PlanEntry *plan, int count)
{
  g_autofree WritePage *pages = planned_pages(doc_id, plan, count);
  WriteExpect expect = write_expect_as_read(doc_id);
  expect.pages = pages;
  expect.page_count = count;
  expect.renumbered = 1;
  PlanWrite w = { pdf, doc_id, plan, count };
  CopyWrite how = { COPY_PDF, &expect, doc_id, write_plan, &w, _("unable to apply the page changes: %s"), FALSE };
  // A copy beside the target also for Save As: an existing file there is
  // replaced only by a complete one.
  SafeCopy *copy = safe_copy_write(worker_context(), path, &how, result);
  if (copy && safe_copy_commit(copy, result)) {
    result->file_written = 1;
    result->plan_applied = 1;
  }
}
