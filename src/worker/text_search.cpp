/*
 * Serves the worker's text requests from a page's structured text, built by worker_page_text under
 * a page job: search, selection, copying, line rectangles and the page's text with a rectangle per
 * character. Search runs in steps on the same request: the first step puts a SearchStep in
 * req->step, each step searches pages from next_page within a page count and a time budget, posts
 * one hit result per page that has hits and a progress result when the percentage changes, and the
 * last step posts a single end result (page -1) and frees the step. Case-sensitive, whole-word and
 * regex searches match on a PageString, the page flattened to UTF-8 with a byte-to-character
 * offset table and one quad per character; other searches use the library's own search. Each of
 * the other requests posts exactly one result, even when the document or the page text is missing.
 */
#include "worker/text_search.h"

#include <glib/gi18n.h>
#include <string.h>

#include "worker/search_pattern.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Returns the page's text and, through out_page, the loaded page; both are NULL when the document
// is gone or anything throws, and the error is reported. The caller releases both, for example
// with drop_page_text, even when they are NULL.
fz_stext_page *worker_page_text(int doc_id, int page_index, fz_page **out_page)
{
  fz_context *ctx = worker_context();
  fz_document *doc = worker_find_document(doc_id);
  fz_page *page = NULL;
  fz_stext_page *text = NULL;
  fz_device *dev = NULL;
  *out_page = NULL;
  if (!doc)
    return NULL;
  fz_var(page);
  fz_var(text);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    dev = fz_new_stext_device(ctx, text, NULL);
    worker_run_page_job(doc_id, page_index, page, dev, fz_identity);
    // Closing the device before it is dropped finishes the text page; on a throw the always-block
    // still drops the device.
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) worker_drop_device(ctx, dev);
  fz_catch(ctx) {
    worker_job_report(ctx);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    page = NULL;
    text = NULL;
  }
  *out_page = page;
  return text;
}

static void drop_page_text(fz_stext_page *text, fz_page *page)
{
  fz_context *ctx = worker_context();
  fz_drop_stext_page(ctx, text);
  fz_drop_page(ctx, page);
}

static void put_rect(double *out, fz_rect r)
{
  out[0] = r.x0;
  out[1] = r.y0;
  out[2] = r.x1;
  out[3] = r.y1;
}

// The page as one UTF-8 string, with the quad of every character; each line
// ends with `line_end` (carrying the line's last quad): a space lets a search
// phrase span lines, a newline keeps the lines for a reader.
typedef struct {
  GString *text;
  GArray *quads;           // fz_quad per character
  // One entry per character and per line end, plus the string's end, so it is always one longer
  // than `quads` and never empty.
  GArray *char_offsets;    // byte offset of each character, and the end
} PageString;

// Example with line_end ' ': lines "ab" and "c" give the text "ab c ", offsets 0 to 5 and five
// quads, the two line ends carrying the quads of b and c. Non-text blocks and lines without
// characters add nothing.
static void page_string_build(fz_stext_page *page, PageString *ps, char line_end)
{
  ps->text = g_string_new(NULL);
  ps->quads = g_array_new(FALSE, FALSE, sizeof(fz_quad));
  ps->char_offsets = g_array_new(FALSE, FALSE, sizeof(gsize));
  for (fz_stext_block *block = page->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT)
      continue;
    for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
      fz_quad last = fz_make_quad(0, 0, 0, 0, 0, 0, 0, 0);
      gboolean any = FALSE;
      for (fz_stext_char *ch = line->first_char; ch; ch = ch->next) {
        g_array_append_val(ps->char_offsets, ps->text->len);
        // A font's broken mapping must not break the string: what UTF-8
        // cannot hold (or would end it) reads as the replacement character.
        gunichar c = (gunichar)ch->c;
        g_string_append_unichar(ps->text, c != 0 && g_unichar_validate(c) ? c : 0xFFFD);
        g_array_append_val(ps->quads, ch->quad);
        last = ch->quad;
        any = TRUE;
      }
      // Only a line with characters gets a line end, so empty lines put no extra separators into
      // the string.
      if (any) {
        g_array_append_val(ps->char_offsets, ps->text->len);
        g_string_append_c(ps->text, line_end);
        g_array_append_val(ps->quads, last);
      }
    }
  }
  // The closing offset lets char_index_at map the string's end to one past the last character.
  g_array_append_val(ps->char_offsets, ps->text->len);
}

static void page_string_clear(PageString *ps)
{
  if (ps->text)
    g_string_free(ps->text, TRUE);
  g_array_free(ps->quads, TRUE);
  g_array_free(ps->char_offsets, TRUE);
}

// Character index of a byte offset (the first character starting at or after it).
static guint char_index_at(const PageString *ps, gsize byte)
{
  // Lower bound over the offsets; hi starts at the closing entry, so a byte at or past the end
  // gives that index. With a two-byte character at 0 and the next at 2, byte 1 maps to index 1.
  guint lo = 0, hi = ps->char_offsets->len - 1;
  while (lo < hi) {
    guint mid = (lo + hi) / 2;
    if (g_array_index(ps->char_offsets, gsize, mid) < byte)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Adds the united rectangle of the characters of [start, end) bytes; false
// when the match covers nothing.
static gboolean add_span(const PageString *ps, gsize start, gsize end, GArray *hits)
{
  // b is exclusive and may equal quads->len (the closing entry), which the loop bound keeps from
  // being read.
  guint a = char_index_at(ps, start), b = char_index_at(ps, end);
  fz_rect r = fz_empty_rect;
  for (guint i = a; i < b && i < ps->quads->len; i++)
    r = fz_union_rect(r, fz_rect_from_quad(g_array_index(ps->quads, fz_quad, i)));
  // An empty or degenerate union is no hit, and callers do not count it.
  if (r.x0 >= r.x1 || r.y0 >= r.y1)
    return FALSE;
  double out[4];
  put_rect(out, r);
  g_array_append_vals(hits, out, 4);
  return TRUE;
}

static void own_search_page(const PageString *ps, GRegex *re, const char *pattern, GArray *hits)
{
  // Regex and whole-word searches: empty matches are skipped, and at most SEARCH_MAX_HITS_PER_PAGE
  // counted hits are taken.
  if (re) {
    GMatchInfo *match = NULL;
    g_regex_match_full(re, ps->text->str, (gssize)ps->text->len, 0, (GRegexMatchFlags)0, &match, NULL);
    int found = 0;
    while (g_match_info_matches(match) && found < SEARCH_MAX_HITS_PER_PAGE) {
      int start, end;
      g_match_info_fetch_pos(match, 0, &start, &end);
      if (end > start && add_span(ps, (gsize)start, (gsize)end, hits))
        found++;
      if (!g_match_info_next(match, NULL))
        break;
    }
    g_match_info_free(match);
    return;
  }
  // By the text's length: a page's text may hold NUL characters.
  size_t len = strlen(pattern);
  // Otherwise this is a case-sensitive byte search. Hits do not overlap because the search resumes
  // after each match: "aa" in "aaa" gives one hit.
  const char *text = ps->text->str, *end = text + ps->text->len, *at = text;
  int found = 0;
  while (len > 0 && found < SEARCH_MAX_HITS_PER_PAGE &&
         (at = (const char *)memmem(at, (size_t)(end - at), pattern, len))) {
    gsize start = (gsize)(at - text);
    if (add_span(ps, start, start + len, hits))
      found++;
    at += len;
  }
}

// The library's own search, on the page's text made under a job.
static void library_search_page(int doc_id, int page_index, const char *pattern, GArray *hits)
{
  fz_context *ctx = worker_context();
  // The library writes at most SEARCH_MAX_HITS_PER_PAGE quads and returns how many; each becomes
  // one rectangle, in the same four-double layout as our own hits.
  fz_quad quads[SEARCH_MAX_HITS_PER_PAGE];
  int count = 0;
  fz_page *page = NULL;
  fz_stext_page *text = worker_page_text(doc_id, page_index, &page);
  if (text) {
    fz_try(ctx)
      count = fz_search_stext_page(ctx, text, pattern, NULL, quads, SEARCH_MAX_HITS_PER_PAGE);
    fz_catch(ctx) {
      count = 0;
      fz_report_error(ctx);
    }
  }
  // Called even when the text is NULL; the library's drop functions accept NULL.
  drop_page_text(text, page);
  for (int i = 0; i < count; i++) {
    double out[4];
    put_rect(out, fz_rect_from_quad(quads[i]));
    g_array_append_vals(hits, out, 4);
  }
}

// What a search keeps between its steps.
typedef struct {
  GRegex *re;              // regular expression or whole words, else NULL
  gboolean own;            // our matching (options) rather than the library's
  // The page the next step starts on; it counts up across steps.
  int next_page;
  // Hits posted so far, reported at the end even when the search ends early.
  int total;
  // Starts at -1 so that the first page always posts progress.
  int last_percent;
} SearchStep;

static void search_step_free(void *data)
{
  SearchStep *step = (SearchStep *)data;
  if (step->re)
    g_regex_unref(step->re);
  g_free(step);
}

// Uses the library search when no option asks for our own matching; otherwise the text is
// flattened with a space at each line end so that a phrase can match across lines.
static void search_page(const WorkerRequest *req, const SearchStep *step, int page_index, GArray *hits)
{
  if (!step->own) {
    library_search_page(req->doc_id, page_index, req->pattern, hits);
    return;
  }
  fz_page *page = NULL;
  fz_stext_page *text = worker_page_text(req->doc_id, page_index, &page);
  if (text) {
    PageString ps;
    page_string_build(text, &ps, ' ');
    own_search_page(&ps, step->re, req->pattern, hits);
    page_string_clear(&ps);
  }
  drop_page_text(text, page);
}

static void post_search_progress(const WorkerRequest *req, SearchStep *step, int pages_done, int page_count)
{
  // Example: with 250 pages, page 2 gives 0 and page 3 gives 1, so a result goes out only when the
  // whole percent changes, at most 101 times.
  int percent = pages_done * 100 / MAX(page_count, 1);
  if (percent == step->last_percent)
    return;
  step->last_percent = percent;
  WorkerResult *progress = worker_result_new(RESULT_SEARCH_PROGRESS, req->doc_id);
  progress->search_id = req->search_id;
  progress->progress_percent = percent;
  progress->pages_done = pages_done;
  progress->pages_total = page_count;
  post_result(progress);
}

// The one end of a search (page -1): its total, or why it ended early.
static void search_end(WorkerRequest *req, int total, char *error, gboolean cancelled)
{
  // `error` passes to the result. The step is freed and cleared here so the request's step_free
  // does not free it again.
  WorkerResult *end = worker_result_new(RESULT_SEARCH_HITS, req->doc_id);
  end->page = -1;
  end->search_id = req->search_id;
  end->hit_total = total;
  end->error = error;
  end->cancelled = cancelled;
  post_result(end);
  if (req->step)
    search_step_free(req->step);
  req->step = NULL;
  worker_work_end(req->work_id);
}

static SearchStep *search_begin(WorkerRequest *req)
{
  SearchStep *step = g_new0(SearchStep, 1);
  // Plain searches without options go to the library.
  step->own = req->case_sensitive || req->regex || req->whole_word;
  step->last_percent = -1;
  if (req->regex || req->whole_word) {
    GError *error = NULL;
    step->re = search_regex_build(req->pattern, req->case_sensitive, req->whole_word, req->regex, &error);
    // On a bad expression the step is freed before search_end, while req->step is still NULL, and
    // the NULL return tells the caller that the search has already ended.
    if (!step->re) {
      g_free(step);
      search_end(req, 0,
                 g_strdup_printf(_("invalid regular expression: %s"), error && error->message ? error->message : "?"),
                 FALSE);
      g_clear_error(&error);
      return NULL;
    }
  }
  return step;
}

void worker_search_step(WorkerRequest *req)
{
  fz_document *doc = worker_find_document(req->doc_id);
  if (!doc) {
    // These checks run in this order on every step: a closed document reports an error with the
    // hits found so far, an empty pattern ends with none, and stopped work ends as cancelled.
    search_end(req, req->step ? ((SearchStep *)req->step)->total : 0,
               g_strdup(_("The document is no longer open")), FALSE);
    return;
  }
  if (!req->pattern || !*req->pattern) {
    search_end(req, 0, NULL, FALSE);
    return;
  }
  // A tab that closes, quitting or a newer search of the tab ends it.
  if (worker_work_stopped(req->doc_id, req->work_id)) {
    search_end(req, req->step ? ((SearchStep *)req->step)->total : 0, NULL, TRUE);
    return;
  }
  if (!req->step) {
    req->step = search_begin(req);
    if (!req->step)
      return;
    // step_free is set only once a step exists, so the request carries both together.
    req->step_free = search_step_free;
  }
  SearchStep *step = (SearchStep *)req->step;
  fz_context *ctx = worker_context();
  // Counted at every step: a save may have read the document again.
  int page_count = 0;
  // A count that fails gives 0 pages, and the search then ends at once with its total.
  fz_try(ctx)
    page_count = fz_count_pages(ctx, doc);
  fz_catch(ctx) {
    page_count = 0;
    fz_report_error(ctx);
  }

  gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
  // Searches at least one page per step; after that it stops at SEARCH_STEP_PAGES pages, once
  // WORKER_STEP_US has passed, or when the work was stopped, and the next step resumes at
  // next_page.
  for (int done = 0; step->next_page < page_count && done < SEARCH_STEP_PAGES; done++) {
    if (done > 0 && (g_get_monotonic_time() >= until || worker_work_stopped(req->doc_id, req->work_id)))
      break;
    int i = step->next_page++;
    GArray *hits = g_array_new(FALSE, FALSE, sizeof(double));
    search_page(req, step, i, hits);
    int count = (int)hits->len / 4;
    // Only a page with hits posts a result; the array's data passes to the result, with four
    // doubles per rectangle.
    if (count > 0) {
      WorkerResult *result = worker_result_new(RESULT_SEARCH_HITS, req->doc_id);
      result->page = i;
      result->search_id = req->search_id;
      result->hit_count = count;
      result->hits = (double *)g_array_free(hits, FALSE);
      post_result(result);
      step->total += count;
    } else {
      g_array_free(hits, TRUE);
    }
    post_search_progress(req, step, i + 1, page_count);
  }
  // This is also true when the page count has dropped below next_page since the last step.
  if (step->next_page >= page_count)
    search_end(req, step->total, NULL, FALSE);
}

void worker_select(int doc_id, int page_index, double start_x, double start_y, double end_x,
                   double end_y, int selection_id, int snap_words)
{
  // Posted in every case, with no rectangles when the document or text is missing or the library
  // throws.
  WorkerResult *result = worker_result_new(RESULT_SELECT_DONE, doc_id);
  result->page = page_index;
  result->selection_id = selection_id;
  fz_document *doc = worker_find_document(doc_id);
  fz_page *page = NULL;
  fz_stext_page *text = doc ? worker_page_text(doc_id, page_index, &page) : NULL;
  if (text) {
    fz_context *ctx = worker_context();
    fz_point a = fz_make_point((float)start_x, (float)start_y);
    fz_point b = fz_make_point((float)end_x, (float)end_y);
    fz_quad quads[SELECTION_MAX_QUADS];
    int count = 0;
    fz_var(count);
    fz_try(ctx) {
      // Snapping moves both points to word boundaries and sends them back, so the caller learns
      // where the selection really starts and ends.
      if (snap_words) {
        fz_snap_selection(ctx, text, &a, &b, FZ_SELECT_WORDS);
        result->snapped = 1;
        result->snapped_points[0] = a.x;
        result->snapped_points[1] = a.y;
        result->snapped_points[2] = b.x;
        result->snapped_points[3] = b.y;
      }
      // Writes at most SELECTION_MAX_QUADS quads; a longer selection is cut there.
      count = fz_highlight_selection(ctx, text, a, b, quads, SELECTION_MAX_QUADS);
    }
    fz_catch(ctx) {
      count = 0;
      fz_report_error(ctx);
    }
    if (count > 0) {
      result->sel_rects = g_new(double, 4 * count);
      for (int i = 0; i < count; i++)
        put_rect(&result->sel_rects[4 * i], fz_rect_from_quad(quads[i]));
      result->sel_rect_count = count;
    }
  }
  drop_page_text(text, page);
  post_result(result);
}

void worker_copy_text(int doc_id, int page_index, double start_x, double start_y, double end_x,
                      double end_y)
{
  WorkerResult *result = worker_result_new(RESULT_COPY_DONE, doc_id);
  result->page = page_index;
  fz_document *doc = worker_find_document(doc_id);
  fz_page *page = NULL;
  fz_stext_page *text = doc ? worker_page_text(doc_id, page_index, &page) : NULL;
  if (text) {
    fz_context *ctx = worker_context();
    char *copied = NULL;
    fz_var(copied);
    // The last argument 0 asks for lines joined with plain newlines, not CR LF.
    fz_try(ctx)
      copied = fz_copy_selection(ctx, text, fz_make_point((float)start_x, (float)start_y),
                                 fz_make_point((float)end_x, (float)end_y), 0);
    fz_catch(ctx) {
      copied = NULL;
      fz_report_error(ctx);
    }
    if (copied) {
      // Copied into GLib memory so that the library's string can be freed with the library's
      // allocator.
      result->text = g_strdup(copied);
      fz_free(ctx, copied);
    }
  }
  drop_page_text(text, page);
  post_result(result);
}

void worker_text_rects(int doc_id, int page_index)
{
  WorkerResult *result = worker_result_new(RESULT_TEXT_RECTS_DONE, doc_id);
  result->page = page_index;
  fz_document *doc = worker_find_document(doc_id);
  fz_page *page = NULL;
  fz_stext_page *text = doc ? worker_page_text(doc_id, page_index, &page) : NULL;
  if (text) {
    GArray *rects = g_array_new(FALSE, FALSE, sizeof(double));
    for (fz_stext_block *block = text->first_block; block; block = block->next) {
      if (block->type != FZ_STEXT_BLOCK_TEXT)
        continue;
      // Gives one rectangle, the bounding box, per line that has characters; non-text blocks are
      // skipped.
      for (fz_stext_line *line = block->u.t.first_line; line; line = line->next) {
        if (!line->first_char)
          continue;
        double out[4];
        put_rect(out, line->bbox);
        g_array_append_vals(rects, out, 4);
      }
    }
    result->line_rect_count = (int)rects->len / 4;
    // The array's data is handed over only when there are lines; otherwise the result carries no
    // rectangles.
    if (result->line_rect_count > 0)
      result->line_rects = (double *)g_array_free(rects, FALSE);
    else
      g_array_free(rects, TRUE);
  }
  drop_page_text(text, page);
  post_result(result);
}

void worker_page_text_content(int doc_id, int page_index)
{
  WorkerResult *result = worker_result_new(RESULT_PAGE_TEXT_DONE, doc_id);
  result->page = page_index;
  fz_document *doc = worker_find_document(doc_id);
  fz_page *page = NULL;
  fz_stext_page *text = doc ? worker_page_text(doc_id, page_index, &page) : NULL;
  if (text) {
    PageString ps;
    // Built with newlines so the text keeps its lines. A rectangle goes out for each character of
    // the string, line ends included, so the n-th rectangle belongs to the n-th character.
    page_string_build(text, &ps, '\n');
    int count = (int)ps.quads->len;
    if (count > 0) {
      result->char_rects = g_new(double, 4 * count);
      for (int i = 0; i < count; i++)
        put_rect(&result->char_rects[4 * i], fz_rect_from_quad(g_array_index(ps.quads, fz_quad, i)));
      result->char_rect_count = count;
    }
    // The result takes over the string, and ps.text is cleared so that page_string_clear frees
    // only the arrays.
    result->text = g_string_free(ps.text, FALSE);
    ps.text = NULL;
    page_string_clear(&ps);
  }
  drop_page_text(text, page);
  post_result(result);
}
