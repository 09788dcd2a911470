/*
 * Flattens a page: annot_flatten_page walks its annotations, and for each visible one of a listed
 * subtype with a normal appearance stream, flatten_annot stores that stream in the page's /XObject
 * resources under a free name, appends a content stream drawing it through a fitting matrix, and
 * the annotation is then deleted. Before the first drawing, content_q_depth runs the old content
 * through a processor that only counts q and Q, so that content can be closed in by one q before
 * it and enough Q after it. /Contents is made an array so streams can go at its start and end.
 */
#include "worker/annot/annot_flatten.h"

#include <glib.h>
#include <string.h>

// An annotation with either flag is not drawn into the content, and so is also kept as an
// annotation.
enum { HIDDEN_FLAGS = PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW };

// Matched by exact name against /Subtype; any other subtype, links and widgets among them, is
// never flattened.
static const char *const flattened_subtypes[] = {
  "Text", "FreeText", "Line", "Square", "Circle", "Polygon", "PolyLine", "Highlight",
  "Underline", "Squiggly", "StrikeOut", "Stamp", "Caret", "Ink", "Watermark",
};

// The pdf_processor comes first so the processor pointer the callbacks receive can be cast back to
// QDepth; depth_at_end holds the count as the content itself ended.
typedef struct {
  pdf_processor super;
  int depth;
  int depth_at_end;
} QDepth;

static void count_q(fz_context *, pdf_processor *proc)
{
  ((QDepth *)proc)->depth++;
}

// Never below zero, so a stray Q cannot hide a later q: q Q Q q ends at depth 1, not 0.
static void count_Q(fz_context *, pdf_processor *proc)
{
  QDepth *q = (QDepth *)proc;
  if (q->depth > 0)
    q->depth--;
}

// Called before the interpreter closes what the content left open.
static void end_of_data(fz_context *, pdf_processor *proc)
{
  QDepth *q = (QDepth *)proc;
  q->depth_at_end = q->depth;
}

// Only q, Q and end of data are handled; any failure in loading or interpreting is reported and
// gives 0, so the caller then closes only its own q.
int content_q_depth(fz_context *ctx, pdf_document *pdf, pdf_obj *page_obj)
{
  QDepth *q = NULL;
  int depth = 0;
  fz_var(depth);
  fz_var(q);
  fz_try(ctx) {
    q = (QDepth *)pdf_new_processor(ctx, sizeof *q);
    q->super.op_q = count_q;
    q->super.op_Q = count_Q;
    q->super.op_EOD = end_of_data;
    pdf_obj *res = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
    pdf_process_contents(ctx, &q->super, pdf, res, pdf_dict_get(ctx, page_obj, PDF_NAME(Contents)), NULL, NULL);
    pdf_close_processor(ctx, &q->super);
    depth = q->depth_at_end;
  }
  fz_always(ctx) pdf_drop_processor(ctx, q ? &q->super : NULL);
  fz_catch(ctx) {
    fz_report_error(ctx);
    depth = 0;
  }
  return depth;
}

static gboolean flattened_kind(fz_context *ctx, pdf_obj *annot_obj)
{
  const char *subtype = pdf_to_name(ctx, pdf_dict_get(ctx, annot_obj, PDF_NAME(Subtype)));
  for (const char *name : flattened_subtypes)
    if (strcmp(subtype, name) == 0)
      return TRUE;
  return FALSE;
}

// Maps the appearance's box, as its /Matrix places it, onto the /Rect as the
// page renderer draws it: a fixed-size icon (a sticky note's) at its own size
// in the rectangle's top-left corner, anything else stretched to fill it.
static fz_matrix flatten_fit_matrix(fz_rect bbox, fz_matrix matrix, fz_rect rect, gboolean fixed_size)
{
  // Do applies the form's /Matrix itself, so the fit starts from the box after that matrix. For
  // bbox 0 0 20 20 with an identity matrix and rect 100 200 150 260, the scales are 2.5 and 3 and
  // (20, 20) lands on (150, 260); as a fixed-size icon it only moves by (100, 240), staying 20 by
  // 20 at the top-left, as PDF y grows upward. An axis of zero width keeps scale 1.
  fz_rect b = fz_transform_rect(bbox, matrix);
  if (fixed_size)
    return fz_translate(rect.x0 - b.x0, rect.y1 - b.y1);
  float sx = 1, sy = 1;
  if (b.x1 - b.x0 != 0 && bbox.x1 - bbox.x0 != 0)
    sx = (rect.x1 - rect.x0) / (b.x1 - b.x0);
  if (b.y1 - b.y0 != 0 && bbox.y1 - bbox.y0 != 0)
    sy = (rect.y1 - rect.y0) / (b.y1 - b.y0);
  fz_matrix m = fz_concat(fz_translate(-b.x0, -b.y0), fz_scale(sx, sy));
  return fz_concat(m, fz_translate(rect.x0, rect.y0));
}

// Without resources of its own the page gets a new dictionary holding every inherited key and
// value, with room for one more key, so what is added later lands in the page's dictionary rather
// than an ancestor's.
pdf_obj *page_own_resources(fz_context *ctx, pdf_obj *page_obj)
{
  pdf_obj *res = pdf_dict_get(ctx, page_obj, PDF_NAME(Resources));
  if (!res) {
    pdf_obj *inherited = pdf_dict_get_inheritable(ctx, page_obj, PDF_NAME(Resources));
    int n = pdf_dict_len(ctx, inherited);
    res = pdf_dict_put_dict(ctx, page_obj, PDF_NAME(Resources), n + 1);
    for (int i = 0; i < n; i++)
      pdf_dict_put(ctx, res, pdf_dict_get_key(ctx, inherited, i), pdf_dict_get_val(ctx, inherited, i));
  }
  return res;
}

// The page's own /XObject resources, made when missing.
static pdf_obj *page_xobjects(fz_context *ctx, pdf_obj *page_obj)
{
  pdf_obj *res = page_own_resources(ctx, page_obj);
  pdf_obj *xobjects = pdf_dict_get(ctx, res, PDF_NAME(XObject));
  if (!xobjects)
    xobjects = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
  return xobjects;
}

void content_array_add_stream(fz_context *ctx, pdf_document *pdf, pdf_obj *array, int at, fz_buffer *content)
{
  // The stream is added as a new object; the array takes its own reference, so this one is dropped
  // either way.
  pdf_obj *stream = pdf_add_stream(ctx, pdf, content, NULL, 0);
  fz_try(ctx) {
    if (at < 0)
      pdf_array_push(ctx, array, stream);
    else
      pdf_array_insert(ctx, array, stream, at);
  }
  fz_always(ctx) pdf_drop_obj(ctx, stream);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void add_stream(fz_context *ctx, pdf_document *pdf, pdf_obj *array, int at, const char *text)
{
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
  fz_try(ctx) content_array_add_stream(ctx, pdf, array, at, buf);
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Draws the annotation's appearance into the page's content; `wrapped` says
// whether the content the page had is already closed in by q and Q.
static void flatten_annot(fz_context *ctx, pdf_document *pdf, pdf_page *page, pdf_obj *annot_obj, pdf_obj *ap,
                          gboolean *wrapped)
{
  pdf_obj *page_obj = page->obj;
  fz_matrix fit = flatten_fit_matrix(pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox)),
                                     pdf_dict_get_matrix(ctx, ap, PDF_NAME(Matrix)),
                                     pdf_dict_get_rect(ctx, annot_obj, PDF_NAME(Rect)),
                                     pdf_name_eq(ctx, pdf_dict_get(ctx, annot_obj, PDF_NAME(Subtype)), PDF_NAME(Text)));
  pdf_obj *xobjects = page_xobjects(ctx, page_obj);
  char name[32];
  // The first free name is used: with TessFlat0 and TessFlat1 present, the form becomes TessFlat2.
  for (int n = 0;; n++) {
    fz_snprintf(name, sizeof name, "TessFlat%d", n);
    if (!pdf_dict_gets(ctx, xobjects, name))
      break;
  }
  pdf_dict_puts(ctx, xobjects, name, ap);

  char draw[256];
  fz_snprintf(draw, sizeof draw, "q\n%g %g %g %g %g %g cm\n/%s Do\nQ\n", fit.a, fit.b, fit.c, fit.d, fit.e,
              fit.f, name);

  // A content that leaves q open would otherwise move what is drawn after it.
  int depth = -1;
  // Wrapping happens once per page, on the first flattened annotation when the page has content;
  // wrapped is shared across the page's loop.
  if (!*wrapped && pdf_dict_get(ctx, page_obj, PDF_NAME(Contents))) {
    depth = content_q_depth(ctx, pdf, page_obj);
    *wrapped = TRUE;
  }
  pdf_obj *contents = pdf_dict_get(ctx, page_obj, PDF_NAME(Contents));
  // A single stream or a missing /Contents becomes an array holding it, so streams can be inserted
  // at the front; the page then holds the array and the local reference is dropped.
  if (!pdf_is_array(ctx, contents)) {
    pdf_obj *array = pdf_new_array(ctx, pdf, 4);
    fz_try(ctx) {
      if (contents)
        pdf_array_push(ctx, array, contents);
      pdf_dict_put(ctx, page_obj, PDF_NAME(Contents), array);
    }
    fz_always(ctx) pdf_drop_obj(ctx, array);
    fz_catch(ctx) fz_rethrow(ctx);
    contents = array;
  }
  // With depth 2 the old content gets q before it and three Q after it, two for what it left open
  // and one for the added q, so the drawing appended next starts from the page's initial state.
  if (depth >= 0) {
    add_stream(ctx, pdf, contents, 0, "q\n");
    GString *close = g_string_new(NULL);
    for (int i = 0; i <= depth; i++)
      g_string_append(close, "Q\n");
    fz_try(ctx) add_stream(ctx, pdf, contents, -1, close->str);
    fz_always(ctx) g_string_free(close, TRUE);
    fz_catch(ctx) fz_rethrow(ctx);
  }
  add_stream(ctx, pdf, contents, -1, draw);
}

int annot_flatten_page(fz_context *ctx, pdf_document *pdf, int page_index)
{
  pdf_page *page = NULL;
  int flattened = 0;
  fz_var(page);
  fz_var(flattened);
  fz_try(ctx) page = pdf_load_page(ctx, pdf, page_index);
  fz_catch(ctx) {
    fz_report_error(ctx);
    return 0;
  }
  gboolean wrapped = FALSE;
  // next is taken before the current annotation can be deleted, since deletion unlinks it from the
  // page's list; a failing annotation is reported and the loop goes on.
  pdf_annot *next = NULL;
  fz_var(next);
  fz_try(ctx) next = pdf_first_annot(ctx, page);
  fz_catch(ctx) fz_report_error(ctx);
  while (next) {
    pdf_annot *annot = next;
    next = pdf_next_annot(ctx, annot);
    fz_try(ctx) {
      pdf_obj *obj = pdf_annot_obj(ctx, annot);
      pdf_obj *ap = pdf_dict_getp(ctx, obj, "AP/N");
      if (flattened_kind(ctx, obj) && !(pdf_annot_flags(ctx, annot) & HIDDEN_FLAGS) && pdf_is_stream(ctx, ap)) {
        flatten_annot(ctx, pdf, page, obj, ap, &wrapped);
        pdf_delete_annot(ctx, page, annot);
        flattened++;
      }
    }
    fz_catch(ctx) fz_report_error(ctx);
  }
  fz_drop_page(ctx, (fz_page *)page);
  return flattened;
}
