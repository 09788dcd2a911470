/*
 * Writes the new or changed text markups of a save request through write_item. write_item makes
 * one quad for each rect of four page-space doubles, then creates the annotation or finds it by
 * object number. It sets the quads, colour and opacity or border, and lets the library generate an
 * appearance. annot_markup_appearance then replaces that appearance: it draws each rect through
 * MarkupPath, which maps page points to PDF space and grows the box that becomes /Rect. If our
 * appearance fails, the library's stays.
 */
#include "worker/annot/markup_writer.h"

#include "worker/annot/annot_file.h"
#include "worker/worker_internal.h"

// Used both as the annotation's opacity and as CA and ca of the /H graphics state, so the two
// agree.
#define HIGHLIGHT_OPACITY 0.55f

// Unknown kinds become highlights, matching the clamp in annot_markup_appearance.
static enum pdf_annot_type subtype_of(int kind)
{
  switch (kind) {
  case MARKUP_UNDERLINE: return PDF_ANNOT_UNDERLINE;
  case MARKUP_STRIKEOUT: return PDF_ANNOT_STRIKE_OUT;
  case MARKUP_SQUIGGLY: return PDF_ANNOT_SQUIGGLY;
  default: return PDF_ANNOT_HIGHLIGHT;
  }
}

// Appends page-space points to the content in PDF space and keeps the box of
// everything drawn, control points included.
typedef struct {
  fz_buffer *buf;
  fz_matrix to_pdf;
  fz_rect box;
} MarkupPath;

// Every point passed grows the box, including Bézier control points; with the rounded corners used
// here these lie inside the box anyway.
static fz_point path_point(MarkupPath *path, double x, double y)
{
  fz_point p = fz_transform_point(fz_make_point((float)x, (float)y), path->to_pdf);
  path->box = fz_include_point_in_rect(path->box, p);
  return p;
}

static void path_op(fz_context *ctx, MarkupPath *path, double x, double y, char op)
{
  fz_point p = path_point(path, x, y);
  fz_append_printf(ctx, path->buf, "%g %g %c\n", p.x, p.y, op);
}

static void path_curve(fz_context *ctx, MarkupPath *path, double x1, double y1, double x2, double y2, double x3,
                       double y3)
{
  fz_point a = path_point(path, x1, y1), b = path_point(path, x2, y2), c = path_point(path, x3, y3);
  fz_append_printf(ctx, path->buf, "%g %g %g %g %g %g c\n", a.x, a.y, b.x, b.y, c.x, c.y);
}

static void draw_rect(fz_context *ctx, MarkupPath *path, int kind, const double *r)
{
  double x0 = r[0], y0 = r[1], x1 = r[2], y1 = r[3];
  double h = y1 - y0, w = x1 - x0;
  switch (kind) {
  case MARKUP_UNDERLINE:
  case MARKUP_STRIKEOUT: {
    // Underline sits 8% of the height in from y1, strikeout at mid-height; a rect with y 100..120
    // gives 118.4 and 110.
    double b = kind == MARKUP_UNDERLINE ? y1 - 0.08 * h : (y0 + y1) / 2;
    path_op(ctx, path, x0, b, 'm');
    path_op(ctx, path, x1, b, 'l');
    fz_append_string(ctx, path->buf, "S\n");
    break;
  }
  case MARKUP_SQUIGGLY: {
    // The amplitude is 10% of the height but at least 1, and each segment is half of max(3a, 4)
    // wide. With h=20 and w=30: a=2, segments 3 wide, n=10, zigzagging between b-2 and b+2.
    double b = y1 - 0.08 * h;
    double a = fz_max(0.1 * h, 1.0);
    int n = (int)fz_max(w / (fz_max(3 * a, 4.0) * 0.5), 1.0);
    path_op(ctx, path, x0, b, 'm');
    for (int j = 1; j <= n; j++)
      path_op(ctx, path, x0 + j * w / n, j % 2 ? b - a : b + a, 'l');
    fz_append_string(ctx, path->buf, "S\n");
    break;
  }
  default: {
    // The corner radius is the smallest of half the height, half the width, 10% of the height and
    // 2. The factor 0.5523 makes each cubic curve approximate a quarter circle; with h=12 and
    // w=50, r=1.2 and k≈0.66.
    double r = fz_max(0.0, fz_min(fz_min(h / 2, w / 2), fz_min(0.1 * h, 2.0)));
    double k = 0.5523 * r;
    path_op(ctx, path, x0 + r, y0, 'm');
    path_op(ctx, path, x1 - r, y0, 'l');
    path_curve(ctx, path, x1 - r + k, y0, x1, y0 + r - k, x1, y0 + r);
    path_op(ctx, path, x1, y1 - r, 'l');
    path_curve(ctx, path, x1, y1 - r + k, x1 - r + k, y1, x1 - r, y1);
    path_op(ctx, path, x0 + r, y1, 'l');
    path_curve(ctx, path, x0 + r - k, y1, x0, y1 - r + k, x0, y1 - r);
    path_op(ctx, path, x0, y0 + r, 'l');
    path_curve(ctx, path, x0, y0 + r - k, x0 + r - k, y0, x0 + r, y0);
    fz_append_string(ctx, path->buf, "f\n");
    break;
  }
  }
}

// The caller owns the returned dictionary. Highlights get graphics state /H, which multiplies with
// the page at the highlight opacity, so text under it stays visible.
static pdf_obj *appearance_resources(fz_context *ctx, pdf_document *pdf, int highlight)
{
  pdf_obj *res = pdf_new_dict(ctx, pdf, 1);
  if (!highlight)
    return res;
  fz_try(ctx) {
    pdf_obj *gs = pdf_dict_put_dict(ctx, pdf_dict_put_dict(ctx, res, PDF_NAME(ExtGState), 1), PDF_NAME(H), 4);
    pdf_dict_put(ctx, gs, PDF_NAME(Type), PDF_NAME(ExtGState));
    pdf_dict_put(ctx, gs, PDF_NAME(BM), PDF_NAME(Multiply));
    pdf_dict_put_real(ctx, gs, PDF_NAME(CA), HIGHLIGHT_OPACITY);
    pdf_dict_put_real(ctx, gs, PDF_NAME(ca), HIGHLIGHT_OPACITY);
  }
  // On failure the dictionary is dropped here, since the caller never receives it.
  fz_catch(ctx) {
    pdf_drop_obj(ctx, res);
    fz_rethrow(ctx);
  }
  return res;
}

// Replaces the appearance the library made with our own; throws "empty text
// markup appearance" when there is nothing to draw.
static void annot_markup_appearance(fz_context *ctx, pdf_document *pdf, pdf_page *page, pdf_annot *annot,
                                    const MarkupItem *m)
{
  // The range test relies on the kind values running from highlight to squiggly.
  int kind = m->kind >= MARKUP_HIGHLIGHT && m->kind <= MARKUP_SQUIGGLY ? m->kind : MARKUP_HIGHLIGHT;
  int highlight = kind == MARKUP_HIGHLIGHT;
  // The rects are in page space, so the inverse of the page transform carries them into PDF space.
  MarkupPath path = { NULL, fz_invert_matrix(annot_page_transform(ctx, page)), fz_empty_rect };
  pdf_obj *res = NULL;
  fz_var(kind);
  fz_var(path.buf);
  fz_var(res);
  fz_try(ctx) {
    path.buf = fz_new_buffer(ctx, 256);
    float r = (float)m->color[0], g = (float)m->color[1], b = (float)m->color[2];
    // Highlights fill with rg under /H; the line kinds stroke with RG at the item's width with
    // round joins.
    if (highlight)
      fz_append_printf(ctx, path.buf, "/H gs\n%g %g %g rg\n", r, g, b);
    else
      fz_append_printf(ctx, path.buf, "%g %g %g RG\n%g w\n1 j\n", r, g, b, (float)m->width);
    // Checked after the colour header is written, but before any rect is read.
    if (m->rect_count <= 0)
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "empty text markup appearance");
    for (int i = 0; i < m->rect_count; i++)
      draw_rect(ctx, &path, kind, m->rects + 4 * i);
    if (!fz_is_valid_rect(path.box))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "empty text markup appearance");
    // The box grows by half the stroke width plus 0.5 so that strokes are not clipped; a width of
    // 1 grows it by 1.
    float grow = highlight ? 0.5f : (float)(0.5 * m->width + 0.5);
    fz_rect box = fz_expand_rect(path.box, grow);
    // The same box is written as /Rect and used as the appearance box with the identity matrix, so
    // the drawing lands on the page unscaled.
    pdf_dict_put_rect(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect), box);
    res = appearance_resources(ctx, pdf, highlight);
    pdf_set_annot_appearance(ctx, annot, "N", NULL, fz_identity, box, res, path.buf);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, path.buf);
    pdf_drop_obj(ctx, res);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static int write_item(fz_context *ctx, pdf_document *pdf, const MarkupItem *m)
{
  pdf_page *page = NULL;
  pdf_annot *created = NULL;
  fz_quad *quads = NULL;
  pdf_annot *annot = NULL;
  int number = 0;
  fz_var(annot);
  fz_var(number);
  fz_var(page);
  fz_var(created);
  fz_var(quads);
  fz_try(ctx) {
    // Corners go in the order upper left, upper right, lower left, lower right; the caller has
    // made sure rect_count is positive.
    quads = fz_malloc_array(ctx, m->rect_count, fz_quad);
    for (int i = 0; i < m->rect_count; i++) {
      const double *r = m->rects + 4 * i;
      quads[i] = fz_make_quad((float)r[0], (float)r[1], (float)r[2], (float)r[1], (float)r[0], (float)r[3],
                              (float)r[2], (float)r[3]);
    }
    page = pdf_load_page(ctx, pdf, m->page);
    if (m->from_document) {
      annot = annot_find_by_number(ctx, page, m->object_number);
      if (!annot)
        fz_throw(ctx, FZ_ERROR_ARGUMENT, "original markup annotation not found (obj %d)", m->object_number);
    } else {
      // Only an annotation created here is dropped in fz_always.
      annot = created = pdf_create_annot(ctx, page, subtype_of(m->kind));
    }
    pdf_set_annot_quad_points(ctx, annot, m->rect_count, quads);
    annot_set_rgb(ctx, annot, m->color);
    if (subtype_of(m->kind) == PDF_ANNOT_HIGHLIGHT)
      pdf_set_annot_opacity(ctx, annot, HIGHLIGHT_OPACITY);
    else if (pdf_annot_has_border(ctx, annot))
      pdf_set_annot_border_width(ctx, annot, (float)m->width);
    pdf_update_annot(ctx, annot);
    // Without our own appearance the library's stays, and the item still counts.
    fz_try(ctx) annot_markup_appearance(ctx, pdf, page, annot, m);
    fz_catch(ctx) fz_report_error(ctx);
    number = annot_number(ctx, annot);
  }
  fz_always(ctx) {
    fz_free(ctx, quads);
    pdf_drop_annot(ctx, created);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return number;
}

// objects must hold count entries; each one is zeroed before any skip.
int markup_write_items(pdf_document *pdf, const MarkupItem *markups, int count, int32_t *objects)
{
  fz_context *ctx = worker_context();
  int written = 0;
  for (int i = 0; i < count; i++) {
    const MarkupItem *m = &markups[i];
    objects[i] = 0;
    // Items without rects, and unchanged items read from the file, are skipped.
    if (m->rect_count <= 0 || !m->rects || (m->from_document && !m->modified))
      continue;
    fz_try(ctx) {
      objects[i] = write_item(ctx, pdf, m);
      written++;
    }
    // A failure is reported and the remaining items are still written.
    fz_catch(ctx) fz_report_error(ctx);
  }
  return written;
}
