#include "worker/open_document.h"

#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <math.h>
#include <mupdf/pdf.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "annot/annot_readers.h"
#include "view/widget_extract.h"
#include "worker/doc_kind.h"
#include "worker/link_readers.h"
#include "worker/open_guards.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

enum { METADATA_SIZE = 64 };
// A PDF of this many pages or more shows its pages before the walk over
// them ends: its page sizes are read from the page objects and sent first.
enum { LAYOUT_FIRST_PAGES = 32 };
// How long one stretch of a walk runs before the queue is looked at again.
#define WALK_STRETCH_US 8000
// The size a page gets when it has none of its own (US Letter).
#define FALLBACK_WIDTH 612.0
#define FALLBACK_HEIGHT 792.0

// What the library would report poorly or not at all, checked on the opened
// file itself: a folder (which the library may read as an archive of pages),
// a pipe or device (reading it could block for ever), an empty file, and any
// reason the file cannot be opened for reading. NULL when it looks openable.
static char *file_problem(const char *path)
{
  if (!path || !*path)
    return g_strdup(g_strerror(ENOENT));
  int fd = g_open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0)
    return g_strdup(g_strerror(errno));
  struct stat st;
  char *problem = NULL;
  if (fstat(fd, &st) != 0)
    problem = g_strdup(g_strerror(errno));
  else if (S_ISDIR(st.st_mode))
    problem = g_strdup(g_strerror(EISDIR));
  else if (!S_ISREG(st.st_mode))
    problem = g_strdup(_("not a regular file"));
  else if (st.st_size == 0)
    problem = g_strdup(_("the file is empty"));
  close(fd);
  return problem;
}

// A metadata value into a 64-byte buffer; "" when it is missing or cannot be read.
static void lookup_metadata(fz_context *ctx, fz_document *doc, const char *key, char *buf)
{
  buf[0] = 0;
  fz_try(ctx) {
    if (fz_lookup_metadata(ctx, doc, key, buf, METADATA_SIZE) < 0)
      buf[0] = 0;
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    buf[0] = 0;
  }
}

// FALSE when the document stays locked; the result then says why.
static gboolean password_accepted(fz_context *ctx, fz_document *doc, const char *password,
                                  WorkerResult *result)
{
  if (!fz_needs_password(ctx, doc))
    return TRUE;
  gboolean given = password && *password;
  if (given && fz_authenticate_password(ctx, doc, password))
    return TRUE;
  result->needs_password = 1;
  result->bad_password = given;
  return FALSE;
}

// The script engine runs a field's format script whenever the library
// regenerates that field's appearance, so it is only ever switched on here,
// when the user allows scripts.
static void enable_scripts(fz_context *ctx, fz_document *doc)
{
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf)
    return;
  fz_try(ctx) pdf_enable_js(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
}

/* ---- page sizes ---- */

static gboolean size_usable(double w, double h)
{
  return isfinite(w) && isfinite(h) && w >= 0.01 && h >= 0.01;
}

// A page without a usable size takes the last usable size before it (pages
// of one document tend to match), else US Letter, and says why.
static void settle_size(WorkerResult *result, int i)
{
  if (size_usable(result->page_widths[i], result->page_heights[i]))
    return;
  double w = FALLBACK_WIDTH, h = FALLBACK_HEIGHT;
  for (int k = i - 1; k >= 0; k--)
    if (size_usable(result->page_widths[k], result->page_heights[k]) && !result->page_errors[k]) {
      w = result->page_widths[k];
      h = result->page_heights[k];
      break;
    }
  result->page_widths[i] = w;
  result->page_heights[i] = h;
  if (!result->page_errors[i])
    result->page_errors[i] = g_strdup(_("This page has no usable size"));
}

// A PDF's page boxes straight from its page objects, as the library bounds
// a loaded page, without loading any. A page whose object cannot be read is
// left to the walk.
static void read_pdf_sizes(fz_context *ctx, pdf_document *pdf, WorkerResult *result)
{
  for (int i = 0; i < result->page_count; i++) {
    fz_try(ctx) {
      fz_rect box;
      fz_matrix ctm;
      pdf_page_obj_transform(ctx, pdf_lookup_page_obj(ctx, pdf, i), &box, &ctm);
      fz_rect r = fz_transform_rect(box, ctm);
      result->page_widths[i] = (double)r.x1 - r.x0;
      result->page_heights[i] = (double)r.y1 - r.y0;
    }
    fz_catch(ctx) {
      fz_report_error(ctx);
      result->page_widths[i] = result->page_heights[i] = NAN;
    }
  }
}

/* ---- the walk over the pages ---- */

typedef struct {
  int doc_id;
  fz_document *doc;        // registered under doc_id while the walk goes on
  WorkerResult *result;    // the final result, filled page by page
  int forms, editing;
  int next_page;
  int last_percent;
} OpenWalk;

// Walks that go on between requests, oldest first.
static GQueue walks = G_QUEUE_INIT;

static void page_arrays_new(WorkerResult *result, int n)
{
  result->page_count = n;
  result->page_widths = g_new0(double, n);
  result->page_heights = g_new0(double, n);
  result->page_errors = g_new0(char *, n);
  result->links = g_new0(LinkInfo *, n);
  result->link_counts = g_new0(int32_t, n);
  result->widgets = g_new0(WidgetInfo *, n);
  result->widget_counts = g_new0(int32_t, n);
  result->strokes = g_new0(InkStroke *, n);
  result->stroke_counts = g_new0(int32_t, n);
  result->markups = g_new0(MarkupItem *, n);
  result->markup_counts = g_new0(int32_t, n);
  result->notes = g_new0(NoteItem *, n);
  result->note_counts = g_new0(int32_t, n);
}

// One page: its box and its records. A page that cannot be loaded keeps the
// size it had (from its page object, or a neighbour's) and says why; the
// other pages are not affected.
static void read_page(OpenWalk *walk, int i)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = walk->result;
  WorkerDoc *record = worker_find_record(walk->doc_id);
  int n = result->page_count;
  fz_page *page = NULL;
  fz_var(page);
  worker_take_refused_allocation();
  fz_try(ctx) {
    page = fz_load_page(ctx, walk->doc, i);
    fz_rect bounds = fz_bound_page(ctx, page);
    result->page_widths[i] = (double)bounds.x1 - bounds.x0;
    result->page_heights[i] = (double)bounds.y1 - bounds.y0;
    result->links[i] = worker_page_links(walk->doc, page, &result->link_counts[i]);
    if (walk->forms)
      result->widgets[i] = worker_extract_widgets(walk->doc, page, i, n, &result->widget_counts[i]);
    if (walk->editing) {
      result->notes[i] = worker_read_notes(walk->doc, page, i, &result->note_counts[i]);
      result->strokes[i] = worker_read_ink(walk->doc, page, i, &result->stroke_counts[i]);
      result->markups[i] = worker_read_markups(walk->doc, page, i, &result->markup_counts[i]);
    }
  }
  fz_always(ctx) fz_drop_page(ctx, page);
  fz_catch(ctx) {
    result->page_errors[i] = g_strdup_printf(_("Unable to load this page: %s"), fz_caught_message(ctx));
    fz_report_error(ctx);
  }
  // An allocation refused while reading the page (an archive entry claiming
  // a gigabyte) is the reason, whatever the library made of it.
  char *refused = worker_page_failure_message(NULL);
  if (refused) {
    g_free(result->page_errors[i]);
    result->page_errors[i] = refused;
  }
  if (!result->page_errors[i] && record && record->refusal)
    result->page_errors[i] = g_strdup(record->refusal);
  settle_size(result, i);
}

static void post_progress(OpenWalk *walk, int pages_done)
{
  int percent = (int)((gint64)pages_done * 100 / walk->result->page_count);
  // Nothing is posted for 0 %, so even a long document posts at most 100.
  if (percent == walk->last_percent)
    return;
  WorkerResult *progress = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
  progress->percent = percent;
  post_result(progress);
  walk->last_percent = percent;
}

// Reads pages until every page is read (TRUE) or the time `until` has come.
static gboolean walk_pages(OpenWalk *walk, gint64 until)
{
  while (walk->next_page < walk->result->page_count) {
    read_page(walk, walk->next_page);
    walk->next_page++;
    post_progress(walk, walk->next_page);
    if (until > 0 && g_get_monotonic_time() >= until)
      break;
  }
  return walk->next_page >= walk->result->page_count;
}

static void walk_free(OpenWalk *walk)
{
  worker_result_free(walk->result);
  g_free(walk);
}

// Every page is read: the outline, and the final result goes.
static void walk_complete(OpenWalk *walk)
{
  WorkerResult *result = walk->result;
  result->outline = worker_load_outline(walk->doc, &result->outline_count);
  walk->result = NULL;
  post_result(result);
  walk_free(walk);
}

static OpenWalk *find_walk(int doc_id)
{
  for (GList *l = walks.head; l; l = l->next)
    if (((OpenWalk *)l->data)->doc_id == doc_id)
      return (OpenWalk *)l->data;
  return NULL;
}

int worker_open_walks_pending(void)
{
  return !g_queue_is_empty(&walks);
}

void worker_open_walk_continue(void)
{
  OpenWalk *walk = (OpenWalk *)g_queue_peek_head(&walks);
  if (!walk)
    return;
  if (worker_job_abandoned(walk->doc_id)) {
    worker_open_walk_cancel(walk->doc_id);
    return;
  }
  if (walk_pages(walk, g_get_monotonic_time() + WALK_STRETCH_US)) {
    g_queue_pop_head(&walks);
    walk_complete(walk);
  }
}

void worker_open_walk_finish(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (!walk)
    return;
  g_queue_remove(&walks, walk);
  walk_pages(walk, 0);
  walk_complete(walk);
}

void worker_open_walk_cancel(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (!walk)
    return;
  g_queue_remove(&walks, walk);
  // The open still gets its answer, so that counting the files of a batch goes on.
  WorkerResult *result = walk->result;
  walk->result = NULL;
  worker_result_free_pages(result);
  result->error = g_strdup(_("Closed before it finished opening"));
  post_result(result);
  walk_free(walk);
}

void worker_open_walks_drop(void)
{
  OpenWalk *walk;
  while ((walk = (OpenWalk *)g_queue_pop_head(&walks)))
    walk_free(walk);
}

/* ---- opening ---- */

// The page layout of a document whose walk goes on: everything the tab needs
// to lay its pages out and draw the first ones, as a progress result.
static void post_layout(const WorkerResult *result)
{
  int n = result->page_count;
  WorkerResult *layout = worker_result_new(RESULT_OPEN_PROGRESS, result->doc_id);
  layout->doc_kind = result->doc_kind;
  layout->encrypted = result->encrypted;
  layout->title = g_strdup(result->title);
  layout->page_count = n;
  layout->page_widths = (double *)g_memdup2(result->page_widths, sizeof(double) * n);
  layout->page_heights = (double *)g_memdup2(result->page_heights, sizeof(double) * n);
  layout->page_errors = g_new0(char *, n);
  for (int i = 0; i < n; i++)
    settle_size(layout, i);
  layout->dest_page = result->dest_page;
  layout->dest_y = result->dest_y;
  layout->dest_zoom = result->dest_zoom;
  post_result(layout);
}

// Kind, scripts, pages and the destination; the document is registered so
// that its first pages can be drawn while the walk goes on. Throws on a
// failure of the library before the document is registered, never after.
static OpenWalk *begin_walk(int doc_id, const char *path, fz_document *doc, const char *destination,
                            int js_enabled, WorkerResult *result)
{
  fz_context *ctx = worker_context();
  char format[METADATA_SIZE], encryption[METADATA_SIZE];
  lookup_metadata(ctx, doc, FZ_META_FORMAT, format);
  result->doc_kind = doc_kind_detect(path, format[0] ? format : NULL);
  lookup_metadata(ctx, doc, FZ_META_ENCRYPTION, encryption);
  result->encrypted = encryption[0] && strcmp(encryption, "None") != 0;

  int forms = doc_kind_has_feature(result->doc_kind, FEATURE_FORMS);
  int editing = doc_kind_has_feature(result->doc_kind, FEATURE_PDF_EDITING);
  // The document's scripts are loaded from a name tree when they are enabled.
  if (forms && js_enabled && worker_name_tree_bounded(doc, "JavaScript"))
    enable_scripts(ctx, doc);

  int n = MAX(fz_count_pages(ctx, doc), 0);
  page_arrays_new(result, n);
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (pdf && n >= LAYOUT_FIRST_PAGES)
    read_pdf_sizes(ctx, pdf, result);

  // Nothing below throws: the table owns the document from here on.
  WorkerDoc *record = worker_documents_insert(doc_id, doc);
  record->dests_unsafe = !worker_name_tree_bounded(doc, "Dests");
  record->refusal = worker_drawing_refusal(path, result->doc_kind);
  worker_resolve_named_dest(doc, destination, n, result);

  OpenWalk *walk = g_new0(OpenWalk, 1);
  walk->doc_id = doc_id;
  walk->doc = doc;
  walk->result = result;
  walk->forms = forms;
  walk->editing = editing;
  return walk;
}

void worker_open_document(int doc_id, const char *path, const char *password, int reopened,
                          const char *destination, int js_enabled)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_OPEN_DONE, doc_id);
  result->reopened = reopened;
  result->dest_page = -1;
  result->title = path && *path ? g_path_get_basename(path) : g_strdup("");

  result->error = file_problem(path);
  if (result->error) {
    post_result(result);
    return;
  }
  fz_document *doc = NULL;
  OpenWalk *walk = NULL;
  fz_var(doc);
  fz_var(walk);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    if (password_accepted(ctx, doc, password, result))
      walk = begin_walk(doc_id, path, doc, destination, js_enabled, result);
    else
      fz_drop_document(ctx, doc);
    doc = NULL;
  }
  fz_catch(ctx) {
    result->error = worker_caught_message();
    fz_report_error(ctx);
    fz_drop_document(ctx, doc);
    worker_result_free_pages(result);
  }
  if (!walk) {
    post_result(result);
    return;
  }
  // A long PDF is laid out first and walked between other requests; a reopen
  // (inside a save, whose own result must come after) walks at once.
  if (!reopened && pdf_specifics(ctx, walk->doc) && result->page_count >= LAYOUT_FIRST_PAGES) {
    post_layout(result);
    g_queue_push_tail(&walks, walk);
    return;
  }
  walk_pages(walk, 0);
  walk_complete(walk);
}

void worker_reopen_document(int doc_id, const char *path, fz_document *document)
{
  fz_context *ctx = worker_context();
  int js_enabled = 0;
  if (document) {
    pdf_document *pdf = pdf_specifics(ctx, document);
    js_enabled = pdf && pdf_js_supported(ctx, pdf);
  }
  worker_documents_steal(doc_id);
  fz_drop_document(ctx, document);
  worker_open_document(doc_id, path, NULL, 1, NULL, js_enabled);
}

void worker_close_document(int doc_id)
{
  fz_document *doc = worker_documents_steal(doc_id);
  if (doc)
    fz_drop_document(worker_context(), doc);
}
