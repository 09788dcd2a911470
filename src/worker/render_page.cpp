#include "worker/render_page.h"

#include <glib/gi18n.h>
#include <math.h>
#include <mupdf/pdf.h>
#include <string.h>
#include <sys/mman.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "worker/page_pieces.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// A page buffer mapped afresh asks for huge pages: a page fault per 4 KiB
// as the pixmap is first filled cost a page at 200 % ten times its drawing.
#define HUGE_PAGE_BYTES ((size_t)2 << 20)
// The widest and tallest image surface cairo accepts.
#define MAX_IMAGE_SIDE 32767.0f

// Freed with g_free by whoever ends up owning the pixels; NULL when there is
// not enough memory.
static guint8 *pixel_buffer_new(size_t size)
{
  if (size < WORKER_FRESH_MAPPING_BYTES)
    return (guint8 *)g_try_malloc(MAX(size, 1));
  void *buffer = NULL;
  if (posix_memalign(&buffer, HUGE_PAGE_BYTES, size) != 0)
    return NULL;
  madvise(buffer, size, MADV_HUGEPAGE);
  return (guint8 *)buffer;
}

// An opaque white pixmap over the transformed bounds, or over `part` of them
// (pixels from their top-left corner) when given. It has no alpha channel:
// the page is opaque before anything is drawn, and the library's opaque
// path costs a fraction of its alpha one on pages of shadings, clips and
// groups. Its three bytes a pixel (B, G, R) sit at the start of each row of
// a buffer laid out as a cairo ARGB32 surface (B, G, R, A in memory on
// little-endian machines), which widen_to_argb fills out in place once the
// drawing is done. The buffer goes to the result with the pixel size and
// stride, and the part drawn with it.
static fz_pixmap *new_white_pixmap(fz_context *ctx, fz_rect bounds, fz_matrix ctm, const int32_t *part,
                                   WorkerResult *result)
{
  // A page that failed to give its box (an image that could not be decoded)
  // reports an empty or inverted one.
  if (!isfinite(bounds.x0) || !isfinite(bounds.y0) || !isfinite(bounds.x1) || !isfinite(bounds.y1) ||
      bounds.x1 - bounds.x0 < 0.01f || bounds.y1 - bounds.y0 < 0.01f)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("This page has no usable size"));
  fz_rect area = fz_transform_rect(bounds, ctm);
  fz_irect box = fz_round_rect(area);
  if (part) {
    fz_irect whole = box;
    box = fz_intersect_irect(fz_make_irect(whole.x0 + part[0], whole.y0 + part[1], whole.x0 + part[2],
                                           whole.y0 + part[3]), whole);
    if (fz_is_empty_irect(box))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "empty part");
    area = fz_rect_from_irect(box);
    result->part[0] = box.x0 - whole.x0;
    result->part[1] = box.y0 - whole.y0;
    result->part[2] = box.x1 - whole.x0;
    result->part[3] = box.y1 - whole.y0;
  }
  if (area.x1 - area.x0 > MAX_IMAGE_SIDE || area.y1 - area.y0 > MAX_IMAGE_SIDE)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", _("This page is too large to draw at this zoom"));
  int width = box.x1 - box.x0, height = box.y1 - box.y0;
  // Four bytes a pixel keep every row 4-byte aligned, the stride cairo
  // computes for ARGB32 (the side limit keeps it far from overflowing).
  int stride = width * 4;
  guint8 *pixels = pixel_buffer_new((size_t)stride * (size_t)height);
  if (!pixels)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "%s", _("Not enough memory for the page image"));
  // White in one sweep: the library clears a pixmap whose rows have room
  // to spare a pixel at a time.
  memset(pixels, 255, (size_t)stride * (size_t)height);
  fz_pixmap *pix = NULL;
  fz_try(ctx) {
    pix = fz_new_pixmap_with_data(ctx, fz_device_bgr(ctx), width, height, NULL, 0, stride, pixels);
    pix->x = box.x0;
    pix->y = box.y0;
  }
  fz_catch(ctx) {
    g_free(pixels);
    fz_rethrow(ctx);
  }
  result->pixels = pixels;
  result->width = width;
  result->height = height;
  result->stride = stride;
  return pix;
}

// Each row's B, G, R triples spread to B, G, R, 255, from the row's end
// back: a pixel's four bytes never reach the triples still to be read. Eight
// pixels a round are read whole (24 bytes) before any is written, and moved
// as 64-bit words where the byte order allows.
static void widen_row(guint8 *row, int x)
{
#if G_BYTE_ORDER == G_LITTLE_ENDIAN
  const guint64 rgb = 0xFFFFFF, rgb_high = 0xFFFFFF00000000u, alpha = 0xFF000000FF000000u;
  for (; x >= 8; x -= 8) {
    guint64 in[3];
    memcpy(in, row + (size_t)(x - 8) * 3, sizeof in);
    const guint64 a = in[0], b = in[1], c = in[2];
    guint64 out[4] = {
      (a & rgb) | (a << 8 & rgb_high) | alpha,
      ((a >> 48 | b << 16) & rgb) | (b << 24 & rgb_high) | alpha,
      (b >> 32 & rgb) | ((b >> 24 | c << 40) & rgb_high) | alpha,
      (c >> 16 & rgb) | (c >> 8 & rgb_high) | alpha,
    };
    memcpy(row + (size_t)(x - 8) * 4, out, sizeof out);
  }
#endif
  for (; x > 0; x--) {
    const guint8 *in = row + (size_t)(x - 1) * 3;
    guint8 out[4] = { in[0], in[1], in[2], 255 };
    memcpy(row + (size_t)(x - 1) * 4, out, sizeof out);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with one byte shuffle per four pixels, a fifth of the time of
// the words above. The 16 bytes read run 4 past the four triples: inside
// the row, and short of the pixels already widened.
__attribute__((target("ssse3"))) static void widen_row_ssse3(guint8 *row, int x)
{
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32((int)0xFF000000u);
  for (; x >= 8; x -= 4) {
    __m128i in = _mm_loadu_si128((const __m128i *)(row + (size_t)(x - 4) * 3));
    _mm_storeu_si128((__m128i *)(row + (size_t)(x - 4) * 4), _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
  }
  widen_row(row, x);
}
#endif

static void widen_to_argb(fz_pixmap *pix)
{
  void (*widen)(guint8 *row, int x) = widen_row;
#if defined(__x86_64__) || defined(__i386__)
  static const gboolean ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3)
    widen = widen_row_ssse3;
#endif
  for (int y = 0; y < pix->h; y++)
    widen(pix->samples + (size_t)y * (size_t)pix->stride, pix->w);
}

static gboolean is_hidden(int num, const int32_t *hidden, int count)
{
  for (int i = 0; i < count; i++)
    if (hidden[i] == num)
      return TRUE;
  return FALSE;
}

// Contents, then every annotation the UI is not editing itself, then widgets.
static void run_page_without(fz_context *ctx, pdf_page *page, fz_device *dev,
                             const int32_t *hidden, int hidden_count, fz_cookie *cookie)
{
  fz_run_page_contents(ctx, (fz_page *)page, dev, fz_identity, cookie);
  for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
    if (!is_hidden(pdf_to_num(ctx, pdf_annot_obj(ctx, annot)), hidden, hidden_count))
      pdf_run_annot(ctx, annot, dev, fz_identity, cookie);
  pdf_run_page_widgets(ctx, page, dev, fz_identity, cookie);
}

// Pages with more annotations and widgets than this are drawn in steps: the
// contents in the first, then at most this many a step (fewer when the step
// runs out of its time), so that other pages and tabs are drawn between them.
#define RENDER_STEP_ANNOTS 256

// What a handler draws once the page is loaded: it creates the pixmap (which
// hands its pixels to the result) and the devices through the two slots, so
// that failures anywhere release them. FALSE when the annotations and
// widgets are still to be drawn, in steps.
typedef gboolean (*PageDrawing)(fz_context *ctx, fz_page *page, const void *args, fz_cookie *cookie,
                                WorkerResult *result, fz_pixmap **pix, fz_device **dev);

// A page drawn in steps: the device and pixmap of the first step, drawn on
// by the next ones.
typedef struct {
  fz_document *doc;        // kept: the document closed or read again ends the render
  int parsed;              // while page is NULL: annotations parsed ahead of the load
  fz_page *page;
  fz_pixmap *pix;
  fz_device *dev;
  WorkerResult *result;    // holds the pixels
  int drawn;               // annotations, then widgets, drawn so far
} RenderStep;

static void render_step_free(void *data)
{
  RenderStep *step = (RenderStep *)data;
  fz_context *ctx = worker_context();
  worker_drop_device(ctx, step->dev);
  fz_drop_pixmap(ctx, step->pix);
  fz_drop_page(ctx, step->page);
  fz_drop_document(ctx, step->doc);
  worker_result_free(step->result);
  g_free(step);
}

// How a job that threw ends its result: stopped from outside (the page left
// the view, the tab closed) it has no pixels and no error, so the page may be
// asked for again; otherwise the library's failure is its error. Its device
// goes first, then the pixels.
static void fail_result(fz_context *ctx, WorkerResult *result, int doc_id, int work_id, fz_device **dev)
{
  if (work_id > 0 && !worker_job_ran_out_of_time() && worker_work_stopped(doc_id, work_id))
    result->cancelled = 1;
  else
    result->error = worker_page_failure_message(fz_caught_message(ctx));
  worker_job_report(ctx);
  worker_drop_device(ctx, *dev);
  *dev = NULL;
  g_clear_pointer(&result->pixels, g_free);
}

// Loads the page, draws it under a job that can be stopped and posts the
// result, with the library's failures (and a document that is not open, or
// must not be drawn) in its error. A drawing with steps left is kept in
// `req` instead, when a request is given.
static void render_and_post(int doc_id, int page_index, WorkerResult *result, PageDrawing draw,
                            const void *args, WorkerRequest *req)
{
  WorkerDoc *record = worker_find_record(doc_id);
  const char *refusal = worker_page_refusal(doc_id, page_index);
  if (!record || refusal) {
    result->error = g_strdup(record ? refusal : _("Document not open"));
    post_result(result);
    return;
  }
  fz_context *ctx = worker_context();
  int work_id = req ? req->work_id : 0;
  fz_page *page = NULL;
  fz_pixmap *pix = NULL;
  fz_device *dev = NULL;
  RenderStep *step = NULL;
  fz_var(page);
  fz_var(pix);
  fz_var(dev);
  fz_var(step);
  worker_take_refused_allocation();
  fz_cookie *cookie = worker_job_begin(doc_id, work_id);
  fz_try(ctx) {
    page = fz_load_page(ctx, record->doc, page_index);
    gboolean whole = draw(ctx, page, args, cookie, result, &pix, &dev);
    worker_job_check(ctx);
    if (whole) {
      widen_to_argb(pix);
    } else {
      step = g_new0(RenderStep, 1);
      step->doc = fz_keep_document(ctx, record->doc);
      step->page = page;
      step->pix = pix;
      step->dev = dev;
      step->result = result;
      page = NULL;
      pix = NULL;
      dev = NULL;
    }
  }
  fz_always(ctx) {
    worker_job_end();
    worker_note_job_end(doc_id, page_index);
  }
  fz_catch(ctx) {
    fail_result(ctx, result, doc_id, work_id, &dev);
  }
  worker_drop_device(ctx, dev);
  fz_drop_pixmap(ctx, pix);
  fz_drop_page(ctx, page);
  if (step) {
    req->step = step;
    req->step_free = render_step_free;
    return;
  }
  post_result(result);
}

// Where a step starts: the page's lists are looked up anew at every step, as
// an edit may have changed them in between.
typedef struct {
  pdf_annot *annot;
  gboolean widget;
} AnnotCursor;

static void cursor_next(fz_context *ctx, pdf_page *page, AnnotCursor *c)
{
  c->annot = c->widget ? pdf_next_widget(ctx, c->annot) : pdf_next_annot(ctx, c->annot);
  if (!c->annot && !c->widget) {
    c->widget = TRUE;
    c->annot = pdf_first_widget(ctx, page);
  }
}

static AnnotCursor cursor_at(fz_context *ctx, pdf_page *page, int index)
{
  AnnotCursor c = { pdf_first_annot(ctx, page), FALSE };
  if (!c.annot) {
    c.widget = TRUE;
    c.annot = pdf_first_widget(ctx, page);
  }
  for (; c.annot && index > 0; index--)
    cursor_next(ctx, page, &c);
  return c;
}

static gboolean page_is_heavy(fz_context *ctx, pdf_page *page)
{
  AnnotCursor c = cursor_at(ctx, page, 0);
  for (int n = 0; c.annot; n++, cursor_next(ctx, page, &c))
    if (n >= RENDER_STEP_ANNOTS)
      return TRUE;
  return FALSE;
}

// The posted end of a render in steps, with its pixels or without.
static void render_step_end(WorkerRequest *req)
{
  RenderStep *step = (RenderStep *)req->step;
  WorkerResult *result = step->result;
  step->result = NULL;
  render_step_free(step);
  req->step = NULL;
  post_result(result);
}

static WorkerResult *render_result_new(const WorkerRequest *req);
static void render_whole_or_first_step(WorkerRequest *req);

// A crowded page's annotations parsed a slice a step: the drawing that
// follows loads the page in a fraction of the time, and what stops the
// render (its tab closed, the page out of view) stops it between slices.
// TRUE once they all are; the step then goes, and the drawing begins.
static gboolean parse_step(WorkerRequest *req)
{
  RenderStep *step = (RenderStep *)req->step;
  if (!step) {
    step = g_new0(RenderStep, 1);
    step->doc = fz_keep_document(worker_context(), worker_find_document(req->doc_id));
    req->step = step;
    req->step_free = render_step_free;
  }
  if (!page_annots_parse_step(step->doc, req->page, &step->parsed, g_get_monotonic_time() + WORKER_STEP_US))
    return FALSE;
  render_step_free(step);
  req->step = NULL;
  return TRUE;
}

// The next annotations and widgets of a page drawn in steps, into the
// pixmap of the first step; the last step posts the result.
static void render_step_continue(WorkerRequest *req)
{
  RenderStep *step = (RenderStep *)req->step;
  WorkerResult *result = step->result;
  WorkerDoc *record = worker_find_record(req->doc_id);
  // Closed or read again by a save: the page is asked for again if wanted.
  if (!record || record->doc != step->doc || worker_work_stopped(req->doc_id, req->work_id)) {
    if (!step->result)
      step->result = render_result_new(req);
    worker_drop_device(worker_context(), step->dev);
    step->dev = NULL;
    g_clear_pointer(&step->result->pixels, g_free);
    step->result->cancelled = 1;
    render_step_end(req);
    return;
  }
  if (!step->page) {
    if (parse_step(req))
      render_whole_or_first_step(req);
    return;
  }
  fz_context *ctx = worker_context();
  pdf_page *page = pdf_page_from_fz_page(ctx, step->page);
  gboolean finished = FALSE;
  fz_var(finished);
  worker_take_refused_allocation();
  fz_cookie *cookie = worker_job_begin(req->doc_id, req->work_id);
  fz_try(ctx) {
    gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
    AnnotCursor c = cursor_at(ctx, page, step->drawn);
    for (int n = 0; c.annot && n < RENDER_STEP_ANNOTS && !cookie->abort; n++) {
      if (n > 0 && g_get_monotonic_time() >= until)
        break;
      if (!is_hidden(pdf_to_num(ctx, pdf_annot_obj(ctx, c.annot)), req->hidden_annots, req->hidden_annot_count))
        pdf_run_annot(ctx, c.annot, step->dev, fz_identity, cookie);
      step->drawn++;
      cursor_next(ctx, page, &c);
    }
    worker_job_check(ctx);
    if (!c.annot) {
      fz_close_device(ctx, step->dev);
      widen_to_argb(step->pix);
      finished = TRUE;
    }
  }
  fz_always(ctx) {
    worker_job_end();
    worker_note_job_end(req->doc_id, req->page);
  }
  fz_catch(ctx) {
    fail_result(ctx, result, req->doc_id, req->work_id, &step->dev);
    finished = TRUE;
  }
  if (finished)
    render_step_end(req);
}

typedef struct {
  float scale;
  int quarter_turns;
  const int32_t *part;     // NULL: the whole page
  const int32_t *hidden;
  int hidden_count;
  gboolean may_step;
} PageRender;

static gboolean draw_page(fz_context *ctx, fz_page *page, const void *args, fz_cookie *cookie,
                          WorkerResult *result, fz_pixmap **pix, fz_device **dev)
{
  const PageRender *r = (const PageRender *)args;
  fz_matrix ctm = fz_pre_rotate(fz_scale(r->scale, r->scale), 90.0f * r->quarter_turns);
  *pix = new_white_pixmap(ctx, fz_bound_page(ctx, page), ctm, r->part, result);
  *dev = fz_new_draw_device(ctx, ctm, *pix);
  pdf_page *pdf = pdf_page_from_fz_page(ctx, page);
  if (r->may_step && pdf && page_is_heavy(ctx, pdf)) {
    fz_run_page_contents(ctx, page, *dev, fz_identity, cookie);
    return FALSE;
  }
  if (r->hidden_count > 0 && pdf)
    run_page_without(ctx, pdf, *dev, r->hidden, r->hidden_count, cookie);
  else
    fz_run_page(ctx, page, *dev, fz_identity, cookie);
  fz_close_device(ctx, *dev);
  return TRUE;
}

static WorkerResult *render_result_new(const WorkerRequest *req)
{
  WorkerResult *result = worker_result_new(RESULT_RENDER_DONE, req->doc_id);
  result->page = req->page;
  result->generation = req->generation;
  result->work_id = req->work_id;
  memcpy(result->part, req->part, sizeof result->part);
  return result;
}

static void render_whole_or_first_step(WorkerRequest *req)
{
  // A page for the printer is drawn whole.
  gboolean part = req->part[2] > req->part[0] && req->part[3] > req->part[1];
  PageRender args = { req->scale, req->quarter_turns, part ? req->part : NULL, req->hidden_annots,
                      req->hidden_annot_count, req->generation != PRINT_RENDER_GENERATION };
  render_and_post(req->doc_id, req->page, render_result_new(req), draw_page, &args, req);
}

void worker_render_page(WorkerRequest *req)
{
  if (req->step) {
    render_step_continue(req);
    return;
  }
  // Stopped before it was begun (it waited for its page's description, or
  // its tab closed): not even loaded.
  if ((req->work_id > 0 && worker_work_stopped(req->doc_id, req->work_id)) ||
      (worker_find_record(req->doc_id) && worker_job_abandoned(req->doc_id))) {
    WorkerResult *result = render_result_new(req);
    result->cancelled = 1;
    post_result(result);
    return;
  }
  WorkerDoc *record = worker_find_record(req->doc_id);
  if (req->generation != PRINT_RENDER_GENERATION && record && !worker_page_refusal(req->doc_id, req->page) &&
      page_pieces_needed(record->doc, req->page) && !parse_step(req))
    return;
  render_whole_or_first_step(req);
}

void thumb_draw_3d_placeholders(fz_page *page, fz_device *device, fz_matrix ctm)
{
  fz_context *ctx = worker_context();
  pdf_page *pdf = pdf_page_from_fz_page(ctx, page);
  if (!pdf)
    return;
  static const float fill_rgb[3] = { 0.90f, 0.93f, 0.97f };
  static const float line_rgb[3] = { 0.55f, 0.62f, 0.75f };
  static const float text_rgb[3] = { 0.25f, 0.30f, 0.40f };
  fz_font *font = NULL;
  fz_path *path = NULL;
  fz_text *text = NULL;
  fz_var(font);
  fz_var(path);
  fz_var(text);
  fz_try(ctx) {
    for (pdf_annot *annot = pdf_first_annot(ctx, pdf); annot; annot = pdf_next_annot(ctx, annot)) {
      if (pdf_annot_type(ctx, annot) != PDF_ANNOT_3D)
        continue;
      fz_rect r = fz_transform_rect(pdf_bound_annot(ctx, annot), ctm);
      float w = r.x1 - r.x0, h = r.y1 - r.y0;
      if (w < 2 || h < 2)
        continue;
      path = fz_new_path(ctx);
      fz_rectto(ctx, path, r.x0, r.y0, r.x1, r.y1);
      fz_fill_path(ctx, device, path, 0, fz_identity, fz_device_rgb(ctx), fill_rgb, 1,
                   fz_default_color_params);
      fz_stroke_state stroke = fz_default_stroke_state;
      stroke.linewidth = 1;
      fz_stroke_path(ctx, device, path, &stroke, fz_identity, fz_device_rgb(ctx), line_rgb, 1,
                     fz_default_color_params);
      fz_drop_path(ctx, path);
      path = NULL;

      float f = fz_min(w * 0.5f, h * 0.4f);
      if (f < 4)
        continue;
      if (!font)
        font = fz_new_base14_font(ctx, "Helvetica-Bold");
      float x = r.x0 + (w - 1.278f * f) / 2;
      float y = r.y0 + (h + 0.7f * f) / 2;
      text = fz_new_text(ctx);
      fz_show_string(ctx, text, font, fz_make_matrix(f, 0, 0, -f, x, y), "3D", 0, 0,
                     FZ_BIDI_LTR, FZ_LANG_UNSET);
      fz_fill_text(ctx, device, text, fz_identity, fz_device_rgb(ctx), text_rgb, 1,
                   fz_default_color_params);
      fz_drop_text(ctx, text);
      text = NULL;
    }
  }
  fz_always(ctx) {
    fz_drop_path(ctx, path);
    fz_drop_text(ctx, text);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) {
    // A thumbnail without its placeholders is still a good thumbnail.
    fz_ignore_error(ctx);
  }
}

typedef struct {
  int size;
  int quarter_turns;
  const float *sides;      // top, right, bottom, left
} ThumbRender;

static gboolean draw_thumb(fz_context *ctx, fz_page *page, const void *args, fz_cookie *cookie,
                           WorkerResult *result, fz_pixmap **pix, fz_device **dev)
{
  const ThumbRender *t = (const ThumbRender *)args;
  fz_rect b = fz_bound_page(ctx, page);
  // Positive amounts add a margin, negative ones crop.
  b.x0 -= t->sides[3];
  b.y0 -= t->sides[0];
  b.x1 += t->sides[1];
  b.y1 += t->sides[2];
  float bw = b.x1 - b.x0, bh = b.y1 - b.y0;
  if (bw < 1 || bh < 1)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "empty page");
  float s = t->size / fz_max(bw, bh);
  int turns = ((t->quarter_turns % 4) + 4) % 4;
  fz_matrix ctm = fz_pre_rotate(fz_scale(s, s), 90.0f * turns);
  *pix = new_white_pixmap(ctx, b, ctm, NULL, result);
  *dev = fz_new_draw_device(ctx, ctm, *pix);
  fz_run_page(ctx, page, *dev, fz_identity, cookie);
  fz_close_device(ctx, *dev);
  fz_drop_device(ctx, *dev);
  *dev = NULL;
  *dev = fz_new_draw_device(ctx, fz_identity, *pix);
  thumb_draw_3d_placeholders(page, *dev, ctm);
  fz_close_device(ctx, *dev);
  return TRUE;
}

void worker_render_thumb(int doc_id, int source_doc_id, int page_index, int quarter_turns,
                         int thumb_size, int generation, const float thumb_sides[4])
{
  WorkerResult *result = worker_result_new(RESULT_THUMB_DONE, doc_id);
  result->source_doc_id = source_doc_id;
  result->page = page_index;
  result->quarter_turns = quarter_turns;
  result->generation = generation;
  memcpy(result->thumb_sides, thumb_sides, sizeof result->thumb_sides);
  result->thumb_size = thumb_size;
  ThumbRender args = { CLAMP(thumb_size, 8, 4096), quarter_turns, thumb_sides };
  render_and_post(source_doc_id, page_index, result, draw_thumb, &args, NULL);
}
