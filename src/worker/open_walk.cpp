#include "worker/open_walk.h"

#include <glib/gi18n.h>
#include <math.h>
#include <mupdf/pdf.h>

#include "worker/annot/annot_readers.h"
#include "worker/forms/widget_extract.h"
#include "worker/link_readers.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// A PDF of this many pages or more shows its pages before the walk over
// them ends: its page sizes are read from the page objects and sent first.
enum { LAYOUT_FIRST_PAGES = 32 };
// How long one stretch of a walk runs before the queue is looked at again.
#define WALK_STRETCH_US 8000
// The size a page gets when it has none of its own (US Letter).
#define FALLBACK_WIDTH 612.0
#define FALLBACK_HEIGHT 792.0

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

struct OpenWalk {
  int doc_id;
  fz_document *doc;        // registered under doc_id while the walk goes on
  WorkerResult *result;    // the final result, filled page by page
  int forms, editing;
  int next_page;
  int last_percent;
  gboolean layout_first;   // the layout goes ahead and the walk runs between requests
};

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

OpenWalk *open_walk_new(int doc_id, fz_document *doc, WorkerResult *result, int page_count, int forms,
                        int editing, int may_lay_out_first)
{
  fz_context *ctx = worker_context();
  page_arrays_new(result, page_count);
  OpenWalk *walk = g_new0(OpenWalk, 1);
  walk->doc_id = doc_id;
  walk->doc = doc;
  walk->result = result;
  walk->forms = forms;
  walk->editing = editing;
  pdf_document *pdf = pdf_specifics(ctx, doc);
  walk->layout_first = may_lay_out_first && pdf && page_count >= LAYOUT_FIRST_PAGES;
  if (walk->layout_first)
    read_pdf_sizes(ctx, pdf, result);
  return walk;
}

void open_walk_start(OpenWalk *walk)
{
  if (walk->layout_first) {
    post_layout(walk->result);
    g_queue_push_tail(&walks, walk);
    return;
  }
  walk_pages(walk, 0);
  walk_complete(walk);
}
