#include "worker/open_walk.h"

#include <glib/gi18n.h>
#include <math.h>
#include <mupdf/pdf.h>
#include <string.h>

#include <utility>

#include "worker/annot/annot_readers.h"
#include "worker/forms/widget_extract.h"
#include "worker/link_memo.h"
#include "worker/link_readers.h"
#include "worker/open_document.h"
#include "worker/organizer/page_boxes.h"
#include "worker/page_cursor.h"
#include "worker/page_pieces.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// A PDF of this many pages or more is laid out from its page objects and
// describes its pages when they are wanted.
enum { LAYOUT_FIRST_PAGES = 32 };
// How long one stretch of describing every page runs before the queue is
// looked at again.
#define WALK_STRETCH_US 8000
// Pages described between two releases of the objects the library parsed
// for them.
enum { RELEASE_EVERY_PAGES = 128, RELEASES_PER_WALK = 64 };
// A long PDF is answered once the sizes of this many pages are read; the
// others follow between requests, this many to a result at most.
enum { SIZES_AT_OPEN = 16, SIZES_PER_RESULT = 8192 };
// Pages described while every page is go to the tab this many at a time.
enum { DESCRIBED_RUN_PAGES = 256 };
// Form fields looked at, and how deep, when finding the pages of a form.
enum { FORM_FIELD_BUDGET = 10000, FORM_FIELD_DEPTH = 32 };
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

// The box of a page straight from its page object, as the library bounds
// a loaded page, without loading it; NAN when the object cannot be read.
static void read_obj_size(fz_context *ctx, pdf_obj *page, double *width, double *height)
{
  fz_try(ctx) {
    fz_rect box;
    fz_matrix ctm;
    pdf_page_obj_transform(ctx, page, &box, &ctm);
    fz_rect r = fz_transform_rect(box, ctm);
    *width = (double)r.x1 - r.x0;
    *height = (double)r.y1 - r.y0;
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    *width = *height = NAN;
  }
}

/* ---- the pages of a form ---- */

typedef struct {
  fz_context *ctx;
  pdf_document *pdf;
  guint8 *pages;
  int page_count;
  int budget;
  gboolean located;
  GHashTable *seen;        // object numbers of the fields looked at
  GHashTable *page_numbers;  // object number of each page -> its index + 1, made when first needed
} FormScan;

// The index of the page object `page`: the library's own lookup goes over
// the page tree at each call, so the pages are numbered once for all the
// fields of the form.
static int form_page_index(FormScan *s, pdf_obj *page)
{
  fz_context *ctx = s->ctx;
  int num = pdf_to_num(ctx, page);
  if (num <= 0)
    return pdf_lookup_page_number(ctx, s->pdf, page);
  if (!s->page_numbers) {
    s->page_numbers = g_hash_table_new(g_direct_hash, g_direct_equal);
    for (int i = 0; i < s->page_count; i++)
      g_hash_table_insert(s->page_numbers, GINT_TO_POINTER(pdf_to_num(ctx, pdf_lookup_page_obj(ctx, s->pdf, i))),
                          GINT_TO_POINTER(i + 1));
  }
  return GPOINTER_TO_INT(g_hash_table_lookup(s->page_numbers, GINT_TO_POINTER(num))) - 1;
}

static void scan_field(FormScan *s, pdf_obj *field, int depth)
{
  fz_context *ctx = s->ctx;
  int num = pdf_to_num(ctx, field);
  if (!s->located || !pdf_is_dict(ctx, field) || (num > 0 && !g_hash_table_add(s->seen, GINT_TO_POINTER(num))))
    return;
  if (depth > FORM_FIELD_DEPTH || --s->budget < 0) {
    s->located = FALSE;
    return;
  }
  pdf_obj *kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
  int n = pdf_array_len(ctx, kids);
  for (int i = 0; i < n && s->located; i++)
    scan_field(s, pdf_array_get(ctx, kids, i), depth + 1);
  if (n > 0)
    return;
  pdf_obj *page = pdf_dict_get(ctx, field, PDF_NAME(P));
  int index = page ? form_page_index(s, page) : -1;
  if (index < 0 || index >= s->page_count)
    s->located = FALSE;
  else
    s->pages[index] = 1;
}

// Marks the pages that hold the widgets of the form's fields, as each
// widget names its page. FALSE when one does not (its page is then only
// found by describing them all).
static gboolean find_form_pages(fz_context *ctx, pdf_document *pdf, guint8 *pages, int page_count)
{
  FormScan s = { ctx, pdf, pages, page_count, FORM_FIELD_BUDGET, TRUE,
                 g_hash_table_new(g_direct_hash, g_direct_equal), NULL };
  fz_var(s);
  fz_try(ctx) {
    pdf_obj *fields = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/AcroForm/Fields");
    int n = pdf_array_len(ctx, fields);
    for (int i = 0; i < n && s.located; i++)
      scan_field(&s, pdf_array_get(ctx, fields, i), 0);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    s.located = FALSE;
  }
  g_hash_table_destroy(s.seen);
  if (s.page_numbers)
    g_hash_table_destroy(s.page_numbers);
  return s.located;
}

/* ---- describing pages ---- */

struct OpenWalk {
  int doc_id;
  fz_document *doc;        // registered under doc_id once the walk starts
  WorkerResult *result;    // the answer to the open, until it is posted
  int forms, editing;
  int page_count;
  gboolean whole;          // the answer describes every page
  guint8 *changed;         // a reopen in place: the pages the answer describes again
  guint8 *described;       // per page: its description is on its way to the tab
  int left;                // pages not described yet
  int next_page;           // where describing every page goes on
  int last_percent;
  gboolean finishing;      // every page left is described between requests
  WorkerResult *rest;      // the end of the description: crowded pages read while finishing
  WorkerResult *run;       // pages described in a row while finishing, not posted yet
  guint8 *soon;            // pages described between requests unasked (a form's), or NULL
  int soon_next;           // where describing them goes on
  PagePieces *pieces;      // a crowded page being read a piece at a time, or NULL
  int sizes_next;          // the first page whose size the tab has not been told
  PageCursor *cursor;      // where reading the sizes goes on in the page tree, or NULL
  PagesAsRead *pages_read; // the page objects met while reading the sizes; NULL once one could not be read
  gboolean forms_unseen;   // the pages of the form are still to be found
  gboolean outline_unread; // the outline follows the answer
  WorkerResult *sizes;     // sizes read since the last ones posted, or NULL
  gboolean pieces_wanted;  // it is about to be drawn: it comes in a result of its own
  GQueue targets;          // LinkTargets of pages described before their draw, oldest first
};

// The named destinations a page's links lead to, left unresolved when the
// page was described to be drawn; looked up one at a time between requests,
// then the page's links go to the tab again with their targets.
typedef struct {
  int page;
  GPtrArray *uris;
  guint next;              // the first not looked up yet
} LinkTargets;

static void link_targets_free(gpointer data)
{
  LinkTargets *t = (LinkTargets *)data;
  g_ptr_array_unref(t->uris);
  g_free(t);
}

/* ---- page sizes read from the tree ---- */

static void drop_cursor(OpenWalk *walk)
{
  page_cursor_free(worker_context(), walk->cursor);
  walk->cursor = NULL;
}

// The library's map of the whole page tree again, once the sizes are read:
// the page objects are parsed by now, and lookups of a page's number (a
// link's target) no longer go over its siblings.
static void sizes_cursor_end(OpenWalk *walk, pdf_document *pdf)
{
  fz_context *ctx = worker_context();
  if (!walk->cursor)
    return;
  drop_cursor(walk);
  pdf_set_page_tree_cache(ctx, pdf, 1);
}

// Page i's object and turns, as the file read has them: once every page's
// are, they are the pages as read that every write is checked against.
static void note_page_read(OpenWalk *walk, int i, pdf_obj *page)
{
  if (!walk->pages_read)
    return;
  fz_context *ctx = worker_context();
  int turns = -1;
  fz_var(turns);
  if (page) {
    fz_try(ctx) turns = page_quarter_turns(ctx, page);
    fz_catch(ctx) fz_report_error(ctx);
  }
  if (turns < 0) {
    g_clear_pointer(&walk->pages_read, pages_as_read_free);
    return;
  }
  walk->pages_read->objects[i] = pdf_to_num(ctx, page);
  walk->pages_read->turns[i] = (guint8)turns;
}

// The size of page i, the next one the cursor reaches while it follows the
// tree, else through the library's lookup.
static void read_next_size(OpenWalk *walk, pdf_document *pdf, int i, double *width, double *height)
{
  fz_context *ctx = worker_context();
  pdf_obj *page = NULL;
  fz_var(page);
  if (walk->cursor) {
    fz_try(ctx) page = page_cursor_next(ctx, walk->cursor);
    fz_catch(ctx) fz_report_error(ctx);
    if (!page)   // the tree ends before its count, or cannot be followed
      sizes_cursor_end(walk, pdf);
  }
  if (!page) {
    fz_try(ctx) page = pdf_lookup_page_obj(ctx, pdf, i);
    fz_catch(ctx) {
      fz_report_error(ctx);
      page = NULL;
    }
  }
  note_page_read(walk, i, page);
  if (!page) {
    *width = *height = NAN;
    return;
  }
  read_obj_size(ctx, page, width, height);
}

// The page boxes of a long PDF for its first answer: those of its first
// SIZES_AT_OPEN pages (a page whose object cannot be read gets a size as
// settle_size gives it), the others taking the last one's until theirs are
// read between requests. They are read from the page tree itself: the
// library's map of it parses every page object at the first lookup.
static void read_first_sizes(OpenWalk *walk, pdf_document *pdf, WorkerResult *result)
{
  fz_context *ctx = worker_context();
  walk->pages_read = pages_as_read_new(result->page_count);
  pdf_set_page_tree_cache(ctx, pdf, 0);
  fz_try(ctx) walk->cursor = page_cursor_new(ctx, pdf);
  fz_catch(ctx) {
    fz_report_error(ctx);
    pdf_set_page_tree_cache(ctx, pdf, 1);
  }
  int known = MIN(result->page_count, SIZES_AT_OPEN);
  for (int i = 0; i < known; i++) {
    read_next_size(walk, pdf, i, &result->page_widths[i], &result->page_heights[i]);
    settle_size(result, i);
  }
  for (int i = known; i < result->page_count; i++) {
    result->page_widths[i] = result->page_widths[known - 1];
    result->page_heights[i] = result->page_heights[known - 1];
  }
  walk->sizes_next = known;
  if (known == result->page_count)
    sizes_cursor_end(walk, pdf);
}

// Walks whose pages are not all described, oldest first.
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

// Page i into entry `slot` of the result's per-page arrays: its box (NAN
// when the page cannot be loaded) and its records. A page that cannot be
// loaded says why; the other pages are not affected.
static void read_page(const OpenWalk *walk, WorkerResult *result, int slot, int i, GPtrArray *deferred = NULL)
{
  fz_context *ctx = worker_context();
  WorkerDoc *record = worker_find_record(walk->doc_id);
  fz_page *page = NULL;
  fz_var(page);
  result->page_widths[slot] = result->page_heights[slot] = NAN;
  g_clear_pointer(&result->page_errors[slot], g_free);
  worker_take_refused_allocation();
  fz_try(ctx) {
    page = fz_load_page(ctx, walk->doc, i);
    fz_rect bounds = fz_bound_page(ctx, page);
    result->page_widths[slot] = (double)bounds.x1 - bounds.x0;
    result->page_heights[slot] = (double)bounds.y1 - bounds.y0;
    result->links[slot] = worker_page_links(walk->doc, page, &result->link_counts[slot], deferred);
    if (walk->forms)
      result->widgets[slot] =
        worker_extract_widgets(walk->doc, page, i, walk->page_count, &result->widget_counts[slot]);
    if (walk->editing) {
      result->notes[slot] = worker_read_notes(walk->doc, page, i, &result->note_counts[slot]);
      result->strokes[slot] = worker_read_ink(walk->doc, page, i, &result->stroke_counts[slot]);
      result->markups[slot] = worker_read_markups(walk->doc, page, i, &result->markup_counts[slot]);
    }
  }
  fz_always(ctx) fz_drop_page(ctx, page);
  fz_catch(ctx) {
    result->page_errors[slot] = g_strdup_printf(_("Unable to load this page: %s"), fz_caught_message(ctx));
    fz_report_error(ctx);
  }
  // An allocation refused while reading the page (an archive entry claiming
  // a gigabyte) is the reason, whatever the library made of it.
  char *refused = worker_page_failure_message(NULL);
  if (refused) {
    g_free(result->page_errors[slot]);
    result->page_errors[slot] = refused;
  }
  if (!result->page_errors[slot] && record && record->refusal)
    result->page_errors[slot] = g_strdup(record->refusal);
}

// A page described for a tab that already has a size for it: a size the
// page cannot give is left as the tab has it.
static void keep_size_unless_usable(WorkerResult *result, int slot)
{
  if (!size_usable(result->page_widths[slot], result->page_heights[slot]))
    result->page_widths[slot] = result->page_heights[slot] = NAN;
}

static void post_progress(OpenWalk *walk, int pages_done)
{
  int percent = (int)((gint64)pages_done * 100 / walk->page_count);
  // Nothing is posted for 0 %, so even a long document posts at most 100.
  if (percent == walk->last_percent)
    return;
  WorkerResult *progress = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
  progress->percent = percent;
  post_result(progress);
  walk->last_percent = percent;
}

static void walk_free(OpenWalk *walk)
{
  if (!walk)
    return;
  worker_result_free(walk->result);
  worker_result_free(walk->rest);
  worker_result_free(walk->run);
  worker_result_free(walk->sizes);
  page_pieces_free(walk->pieces);
  drop_cursor(walk);
  pages_as_read_free(walk->pages_read);
  g_free(walk->soon);
  g_free(walk->changed);
  g_free(walk->described);
  g_queue_clear_full(&walk->targets, link_targets_free);
  g_free(walk);
}

void open_walk_discard(OpenWalk *walk)
{
  walk_free(walk);
}

static OpenWalk *find_walk(int doc_id)
{
  for (GList *l = walks.head; l; l = l->next)
    if (((OpenWalk *)l->data)->doc_id == doc_id)
      return (OpenWalk *)l->data;
  return NULL;
}

static void mark_described(OpenWalk *walk, int i)
{
  if (walk->described[i])
    return;
  walk->described[i] = 1;
  walk->left--;
}

static WorkerResult *rest_new(const OpenWalk *walk)
{
  WorkerResult *rest = worker_result_new(RESULT_OPEN_DONE, walk->doc_id);
  rest->details_end = 1;
  page_arrays_new(rest, walk->page_count);
  rest->described = g_new0(guint8, walk->page_count);
  return rest;
}

static void post_run(OpenWalk *walk)
{
  if (walk->run)
    post_result(walk->run);
  walk->run = NULL;
}

// Pages described while every page is are posted a run at a time rather
// than held for the end: the tab has them sooner, and the worker holds no
// more than a run. The run page i goes into: a new one when i does not
// follow the last.
static WorkerResult *run_for(OpenWalk *walk, int i)
{
  WorkerResult *run = walk->run;
  if (run && (run->page + run->page_count != i || run->page_count == DESCRIBED_RUN_PAGES))
    post_run(walk);
  if (!walk->run) {
    run = walk->run = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
    run->page_details = 1;
    run->page = i;
    page_arrays_new(run, DESCRIBED_RUN_PAGES);
    run->page_count = 0;
  }
  return walk->run;
}

// The outline of a long PDF, after its answer: its entries' targets are
// looked up in the library's map of the page tree, which is not made
// before the first page is drawn.
static void post_outline(OpenWalk *walk)
{
  if (!walk->outline_unread)
    return;
  walk->outline_unread = FALSE;
  WorkerResult *late = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
  late->outline_late = 1;
  late->outline = worker_load_outline(walk->doc, &late->outline_count);
  post_result(late);
}

// The end of the description: the pages described since the tab asked for
// them all, and the walk is over.
static gboolean targets_step(OpenWalk *walk, gint64 until);

static void walk_end(OpenWalk *walk)
{
  targets_step(walk, 0);
  g_queue_remove(&walks, walk);
  post_outline(walk);
  post_run(walk);
  WorkerResult *rest = walk->rest ? walk->rest : rest_new(walk);
  walk->rest = NULL;
  post_result(rest);
  walk_free(walk);
}

static gboolean pieces_begin(OpenWalk *walk, int page, gboolean wanted);
static void pieces_finish(const OpenWalk *walk, PagePieces *pieces, WorkerResult *result, int slot);

// The library keeps every object it parsed for as long as the document is
// open. Describing every page of a long PDF would hold the whole file
// parsed, though a page once described needs nothing of it (a page drawn
// holds its own): what was parsed before the walk (the page tree, names,
// the outline) stays, and what the pages parsed since is let go of now and
// then. Not while the document has changes of its own, which live there.
static gboolean may_release(fz_context *ctx, pdf_document *pdf)
{
  return pdf && !pdf_has_unsaved_changes(ctx, pdf);
}

static void keep_parsed_objects(const OpenWalk *walk)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, walk->doc);
  if (may_release(ctx, pdf))
    pdf_mark_xref(ctx, pdf);
}

static void release_parsed_objects(const OpenWalk *walk)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, walk->doc);
  if (may_release(ctx, pdf))
    pdf_clear_xref_to_mark(ctx, pdf);
}

// Describes pages left, in order, until none is left (then the walk ends)
// or the time `until` has come (0: no limit).
static void describe_rest(OpenWalk *walk, gint64 until)
{
  if (!walk->rest) {
    walk->rest = rest_new(walk);
    keep_parsed_objects(walk);
  }
  // Each release looks at every object of the file: a long file releases
  // after more pages.
  int release_every = MAX(RELEASE_EVERY_PAGES, walk->page_count / RELEASES_PER_WALK);
  while (walk->left > 0 && walk->next_page < walk->page_count) {
    int i = walk->next_page++;
    if (walk->described[i])
      continue;
    if (i % release_every == 0)
      release_parsed_objects(walk);
    if (pieces_begin(walk, i, FALSE))
      return;
    WorkerResult *run = run_for(walk, i);
    int slot = run->page_count++;
    read_page(walk, run, slot, i);
    keep_size_unless_usable(run, slot);
    mark_described(walk, i);
    post_progress(walk, walk->page_count - walk->left);
    if (until > 0 && g_get_monotonic_time() >= until)
      break;
  }
  if (walk->left <= 0 || walk->next_page >= walk->page_count)
    walk_end(walk);
}

// The page's links with every target the memo knows, in a result of their
// own that the tab takes in place of the links it has.
static void post_link_targets(OpenWalk *walk, int i)
{
  fz_context *ctx = worker_context();
  WorkerResult *details = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
  details->page_details = 1;
  details->page = i;
  page_arrays_new(details, 1);
  details->page_widths[0] = details->page_heights[0] = NAN;
  fz_page *page = NULL;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, walk->doc, i);
    details->links[0] = worker_page_links(walk->doc, page, &details->link_counts[0]);
  }
  fz_always(ctx) fz_drop_page(ctx, page);
  fz_catch(ctx) fz_report_error(ctx);
  post_result(details);
}

// Looks up the destinations left, oldest page first, until the time `until`
// (0: every one); TRUE when none is left.
static gboolean targets_step(OpenWalk *walk, gint64 until)
{
  LinkMemo *memo = link_memo_of(walk->doc);
  LinkTargets *t;
  while ((t = (LinkTargets *)g_queue_peek_head(&walk->targets))) {
    while (t->next < t->uris->len) {
      int32_t page = -1;
      double y = 0;
      worker_link_target(walk->doc, memo, (const char *)g_ptr_array_index(t->uris, t->next++), &page, &y);
      if (until > 0 && g_get_monotonic_time() >= until)
        return FALSE;
    }
    post_link_targets(walk, t->page);
    link_targets_free(g_queue_pop_head(&walk->targets));
  }
  return TRUE;
}

// One page in a result of its own, read now or in the pieces given. The
// walk ends when it was the last. A page about to be drawn has its links'
// named destinations looked up after its drawing.
static void describe_one(OpenWalk *walk, int page, PagePieces *pieces = NULL, gboolean to_draw = FALSE)
{
  WorkerResult *details = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
  details->page_details = 1;
  details->page = page;
  page_arrays_new(details, 1);
  if (pieces) {
    pieces_finish(walk, pieces, details, 0);
  } else {
    GPtrArray *deferred = to_draw ? g_ptr_array_new_with_free_func(g_free) : NULL;
    read_page(walk, details, 0, page, deferred);
    if (deferred && deferred->len > 0) {
      LinkTargets *t = g_new0(LinkTargets, 1);
      t->page = page;
      t->uris = deferred;
      g_queue_push_tail(&walk->targets, t);
    } else if (deferred) {
      g_ptr_array_unref(deferred);
    }
  }
  keep_size_unless_usable(details, 0);
  post_result(details);
  mark_described(walk, page);
  if (walk->left <= 0)
    walk_end(walk);
}

/* ---- crowded pages, a piece at a time ---- */

// What was read of a crowded page into entry `slot` of `result`, the
// document's refusal standing for any other reason.
static void pieces_finish(const OpenWalk *walk, PagePieces *pieces, WorkerResult *result, int slot)
{
  page_pieces_finish(pieces, result, slot);
  WorkerDoc *record = worker_find_record(walk->doc_id);
  if (!result->page_errors[slot] && record && record->refusal)
    result->page_errors[slot] = g_strdup(record->refusal);
}

// A crowded page is read in pieces between requests and in the steps of
// the render waiting for it, instead of at once; FALSE when the page is
// not crowded. `wanted`: it comes in a result of its own, else with the
// end of the description.
static gboolean pieces_begin(OpenWalk *walk, int page, gboolean wanted)
{
  if (!page_pieces_needed(walk->doc, page))
    return FALSE;
  walk->pieces = page_pieces_new(walk->doc, page, walk->page_count, walk->forms, walk->editing);
  walk->pieces_wanted = wanted;
  return TRUE;
}

// One more piece of the crowded page; read whole, it goes where it is
// wanted. TRUE when the walk ended with it.
static gboolean pieces_continue(OpenWalk *walk)
{
  if (!page_pieces_step(walk->pieces))
    return FALSE;
  PagePieces *pieces = walk->pieces;
  int page = page_pieces_page(pieces);
  walk->pieces = NULL;
  if (walk->pieces_wanted) {
    gboolean last = walk->left <= 1;
    describe_one(walk, page, pieces);
    return last;
  }
  if (!walk->rest)
    walk->rest = rest_new(walk);
  pieces_finish(walk, pieces, walk->rest, page);
  keep_size_unless_usable(walk->rest, page);
  walk->rest->described[page] = 1;
  mark_described(walk, page);
  post_progress(walk, walk->page_count - walk->left);
  if (walk->left > 0 && walk->next_page < walk->page_count)
    return FALSE;
  walk_end(walk);
  return TRUE;
}

// Describes the pages wanted soon, each on its own, until none is left or
// the time `until` has come.
static void describe_soon(OpenWalk *walk, gint64 until)
{
  while (walk->soon_next < walk->page_count) {
    int i = walk->soon_next++;
    if (!walk->soon[i] || walk->described[i])
      continue;
    if (pieces_begin(walk, i, TRUE))
      return;
    gboolean last = walk->left <= 1;
    describe_one(walk, i);
    if (last)
      return;   // the walk ended with it
    if (g_get_monotonic_time() >= until)
      break;
  }
  if (walk->soon_next >= walk->page_count)
    g_clear_pointer(&walk->soon, g_free);
}

static gboolean walk_running(const OpenWalk *walk)
{
  return walk->targets.length > 0 || walk->finishing || walk->outline_unread || walk->forms_unseen || walk->soon || walk->pieces || walk->sizes_next < walk->page_count;
}

static void post_sizes(OpenWalk *walk)
{
  if (walk->sizes)
    post_result(walk->sizes);
  walk->sizes = NULL;
}

// Reads the sizes the tab has not been told, in order, until the time
// `until` has come, posting them SIZES_PER_RESULT at a time and the last.
static void read_sizes_on(OpenWalk *walk, gint64 until)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, walk->doc);
  while (walk->sizes_next < walk->page_count) {
    WorkerResult *sizes = walk->sizes;
    if (!sizes) {
      sizes = walk->sizes = worker_result_new(RESULT_OPEN_PROGRESS, walk->doc_id);
      sizes->page_sizes = 1;
      sizes->page = walk->sizes_next;
      int n = MIN(SIZES_PER_RESULT, walk->page_count - walk->sizes_next);
      sizes->page_widths = g_new(double, n);
      sizes->page_heights = g_new(double, n);
    }
    int slot = sizes->page_count++;
    read_next_size(walk, pdf, walk->sizes_next++, &sizes->page_widths[slot], &sizes->page_heights[slot]);
    if (walk->sizes_next == walk->page_count) {
      sizes_cursor_end(walk, pdf);
      worker_note_pages_as_read(walk->doc_id, walk->pages_read);
      walk->pages_read = NULL;
    }
    if (sizes->page_count == SIZES_PER_RESULT || walk->sizes_next == walk->page_count)
      post_sizes(walk);
    if (g_get_monotonic_time() >= until)
      break;
  }
}

// The pages that hold form fields, since what a form does spans its pages
// (radio buttons, resets, calculations): they are described between
// requests right after the answer, before any page not asked for. When they
// cannot all be found, every page is described between requests.
static void find_soon_pages(OpenWalk *walk)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, walk->doc);
  guint8 *pages = g_new0(guint8, walk->page_count);
  if (!find_form_pages(ctx, pdf, pages, walk->page_count)) {
    walk->finishing = TRUE;
    g_free(pages);
    return;
  }
  walk->soon = pages;
  walk->soon_next = 0;
}

int worker_open_walks_running(void)
{
  for (GList *l = walks.head; l; l = l->next)
    if (walk_running((OpenWalk *)l->data))
      return TRUE;
  return FALSE;
}

void worker_open_walk_continue(gboolean idle)
{
  OpenWalk *walk = NULL;
  for (GList *l = walks.head; l && !walk; l = l->next)
    if (walk_running((OpenWalk *)l->data))
      walk = (OpenWalk *)l->data;
  if (!walk)
    return;
  if (worker_job_abandoned(walk->doc_id)) {
    worker_open_walk_cancel(walk->doc_id);
    return;
  }
  gint64 until = g_get_monotonic_time() + WALK_STRETCH_US;
  if (!g_queue_is_empty(&walk->targets)) {
    // One lookup at a time: a page asked for meanwhile waits for no more.
    if (idle)
      targets_step(walk, g_get_monotonic_time());
  } else if (walk->sizes_next < walk->page_count) {
    read_sizes_on(walk, until);
  } else if (walk->outline_unread) {
    post_outline(walk);
  } else if (walk->forms_unseen) {
    walk->forms_unseen = FALSE;
    find_soon_pages(walk);
  } else if (walk->pieces) {
    pieces_continue(walk);
  } else if (walk->finishing) {
    describe_rest(walk, until);
  } else {
    describe_soon(walk, until);
  }
}

gboolean worker_open_walk_describe(int doc_id, int page)
{
  OpenWalk *walk = find_walk(doc_id);
  if (!walk || page < 0 || page >= walk->page_count || walk->described[page] || worker_job_abandoned(doc_id))
    return TRUE;
  if (!page_pieces_needed(walk->doc, page)) {
    describe_one(walk, page, NULL, TRUE);
    return TRUE;
  }
  // A crowded page, or one waiting behind another: a piece now.
  if (!walk->pieces)
    pieces_begin(walk, page, TRUE);
  else if (page_pieces_page(walk->pieces) == page)
    walk->pieces_wanted = TRUE;
  return pieces_continue(walk) || walk->described[page];
}

void worker_open_walk_describe_all(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (walk)
    walk->finishing = TRUE;
}

void worker_open_walk_finish(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (walk)
    walk->finishing = TRUE;
  // Until it ends, crowded pages read piece after piece.
  while ((walk = find_walk(doc_id))) {
    if (walk->pieces)
      pieces_continue(walk);
    else
      describe_rest(walk, 0);
  }
}

void worker_open_walk_map_pages(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (walk && walk->cursor)
    sizes_cursor_end(walk, pdf_specifics(worker_context(), walk->doc));
}

void worker_open_walk_read_sizes(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (walk)
    read_sizes_on(walk, G_MAXINT64);
}

void worker_open_walk_cancel(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (!walk)
    return;
  g_queue_remove(&walks, walk);
  walk_free(walk);
}

void worker_open_walks_drop(void)
{
  OpenWalk *walk;
  while ((walk = (OpenWalk *)g_queue_pop_head(&walks)))
    walk_free(walk);
}

OpenWalk *worker_open_walk_detach(int doc_id)
{
  OpenWalk *walk = find_walk(doc_id);
  if (walk) {
    g_queue_remove(&walks, walk);
    walk->doc = NULL;
    drop_cursor(walk);
    // What was described of the document going stands, as the rest does.
    post_run(walk);
    // Its page is of the document going: read again from the new one.
    if (walk->pieces) {
      int page = page_pieces_page(walk->pieces);
      walk->next_page = MIN(walk->next_page, page);
      walk->soon_next = MIN(walk->soon_next, page);
      g_clear_pointer(&walk->pieces, page_pieces_free);
      walk->pieces_wanted = FALSE;
    }
  }
  return walk;
}

/* ---- starting ---- */

// A reopen in place takes over the walk of the document it replaces: what
// the tab was told stands, and the pages the save changed are described
// again in the answer (pages being gathered for the end are read anew).
static OpenWalk *take_over(OpenWalk *previous, const guint8 *changed)
{
  for (int i = 0; i < previous->page_count; i++) {
    if (!changed[i])
      continue;
    mark_described(previous, i);
    WorkerResult *rest = previous->rest;
    if (rest && rest->described[i]) {
      WorkerResult *slot = worker_result_new(RESULT_OPEN_DONE, rest->doc_id);
      page_arrays_new(slot, 1);
      std::swap(slot->links[0], rest->links[i]);
      std::swap(slot->link_counts[0], rest->link_counts[i]);
      std::swap(slot->widgets[0], rest->widgets[i]);
      std::swap(slot->widget_counts[0], rest->widget_counts[i]);
      std::swap(slot->strokes[0], rest->strokes[i]);
      std::swap(slot->stroke_counts[0], rest->stroke_counts[i]);
      std::swap(slot->markups[0], rest->markups[i]);
      std::swap(slot->markup_counts[0], rest->markup_counts[i]);
      std::swap(slot->notes[0], rest->notes[i]);
      std::swap(slot->note_counts[0], rest->note_counts[i]);
      std::swap(slot->page_errors[0], rest->page_errors[i]);
      worker_result_free(slot);
      rest->described[i] = 0;
    }
  }
  worker_result_free(previous->result);
  previous->result = NULL;
  g_clear_pointer(&previous->changed, g_free);
  return previous;
}

// Whether the pages a save changed in place are few and plain enough to be
// described again within the reopen's answer: no more than a first answer
// reads, none crowded. A save that touched more (a page object that every
// page shares, a watermark on every page) has its document described
// afresh, in steps like a first open.
static gboolean changed_few(fz_document *doc, const guint8 *changed, int page_count)
{
  // Counted first: looking a page up has the library map the whole tree.
  int n = 0;
  for (int i = 0; i < page_count && n <= SIZES_AT_OPEN; i++)
    n += changed[i] != 0;
  for (int i = 0; i < page_count && n <= SIZES_AT_OPEN; i++)
    if (changed[i] && page_pieces_needed(doc, i))
      return FALSE;
  return n <= SIZES_AT_OPEN;
}

OpenWalk *open_walk_new(int doc_id, fz_document *doc, WorkerResult *result, int page_count, int forms,
                        int editing, const OpenWalkCarry *carry)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, doc);
  OpenWalk *previous = carry ? carry->walk : NULL;
  OpenWalk *walk;
  page_arrays_new(result, page_count);
  if (carry && carry->changed && carry->page_count == page_count && changed_few(doc, carry->changed, page_count)) {
    // Read again in place: the tab keeps what it knows of the other pages.
    walk = previous ? take_over(previous, carry->changed) : g_new0(OpenWalk, 1);
    if (!previous)
      walk->sizes_next = page_count;
    walk->changed = (guint8 *)g_memdup2(carry->changed, page_count);
    result->described = (guint8 *)g_memdup2(carry->changed, page_count);
  } else {
    // Afresh: a long PDF is described page by page, on its first open as
    // when it is read again. A tab that had every page of the document
    // replaced (previous NULL) has them all described again, between
    // requests, as one that was having them all.
    walk = g_new0(OpenWalk, 1);
    gboolean by_page = pdf && page_count >= LAYOUT_FIRST_PAGES;
    walk->whole = !by_page;
    if (by_page) {
      walk->described = g_new0(guint8, page_count);
      walk->left = page_count;
      walk->finishing = carry && (!previous || previous->finishing);
      read_first_sizes(walk, pdf, result);
    } else {
      walk->sizes_next = page_count;
    }
    walk_free(previous);
  }
  walk->doc_id = doc_id;
  walk->doc = doc;
  walk->result = result;
  walk->forms = forms;
  walk->editing = editing;
  walk->page_count = page_count;
  walk->last_percent = 0;
  return walk;
}

// Every page, in order, with a progress result per percent.
static void describe_whole(OpenWalk *walk)
{
  WorkerResult *result = walk->result;
  for (int i = 0; i < walk->page_count; i++) {
    read_page(walk, result, i, i);
    settle_size(result, i);
    post_progress(walk, i + 1);
  }
}

void open_walk_start(OpenWalk *walk)
{
  WorkerResult *result = walk->result;
  if (walk->changed) {
    for (int i = 0; i < walk->page_count; i++)
      if (walk->changed[i]) {
        read_page(walk, result, i, i);
        keep_size_unless_usable(result, i);
      }
    g_clear_pointer(&walk->changed, g_free);
  } else if (walk->whole) {
    describe_whole(walk);
  } else {
    walk->forms_unseen = walk->forms;
    walk->outline_unread = TRUE;
  }
  if (!result->described && !walk->outline_unread)
    result->outline = worker_load_outline(walk->doc, &result->outline_count);
  // Pending while pages are left, or described for an end not posted yet.
  gboolean pending = walk->described && (walk->left > 0 || walk->rest);
  result->details_pending = pending;
  walk->result = NULL;
  post_result(result);
  if (!pending) {
    walk_free(walk);
    return;
  }
  g_queue_push_tail(&walks, walk);
  if (walk->left <= 0)
    walk_end(walk);
}
