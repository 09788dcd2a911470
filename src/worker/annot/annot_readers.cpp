/*
 * Reads a PDF page's annotations into the editor's item records: ink, shapes and lines become
 * InkStroke items, text markups MarkupItem, and sticky notes, free text and single-image stamps
 * NoteItem. Each kind has a reader appending to a GArray; read_one runs a reader on one readable
 * annotation and, when it throws, frees the heap fields of what it added and cuts the array back,
 * so a bad annotation costs only itself. read_page does this for a whole page, while AnnotReading
 * runs all three readers a few annotations per step, keeping only a count between steps, until its
 * arrays are taken or freed.
 */
#include "worker/annot/annot_readers.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "worker/annot/annot_file.h"
#include "worker/worker_internal.h"

// An annotation with any of these flags is never read into an item, so the editor leaves it as the
// file has it. A decoded stamp's longer side is scaled down to at most STAMP_MAX_SIDE pixels.
enum {
  SKIPPED_FLAGS = PDF_ANNOT_IS_HIDDEN | PDF_ANNOT_IS_NO_VIEW | PDF_ANNOT_IS_READ_ONLY | PDF_ANNOT_IS_LOCKED,
  STAMP_MAX_SIDE = 2048,
};

// Ink with opacity below this reads as a highlighter stroke; the epsilons decide when a matrix
// counts as unturned and an angle as zero.
#define HIGHLIGHTER_BELOW_OPACITY 0.9f
#define PLAIN_SCALE_EPSILON 0.0001
#define ANGLE_EPSILON 0.0001

static const double BLACK[3] = { 0, 0, 0 };
static const double YELLOW[3] = { 1, 1, 0 };

// A colour of n components: gray, the first three, or `fallback`.
static void color_from(int n, const float *c, const double fallback[3], double out[3])
{
  // One component is gray repeated, three or more give the first three, and 0 or 2 give the
  // fallback: n 1 with 0.5 gives (0.5, 0.5, 0.5).
  for (int i = 0; i < 3; i++)
    out[i] = n == 1 ? c[0] : n >= 3 ? c[i] : fallback[i];
}

static void annot_rgb(fz_context *ctx, pdf_annot *annot, const double fallback[3], double out[3])
{
  // n starts at 0, so if the library sets no components the fallback is used.
  int n = 0;
  float c[4];
  pdf_annot_color(ctx, annot, &n, c);
  color_from(n, c, fallback, out);
}

static double annot_width(fz_context *ctx, pdf_annot *annot)
{
  // Without a border, or with one of 0.01 or less, the width is 1.
  if (!pdf_annot_has_border(ctx, annot))
    return 1.0;
  float w = pdf_annot_border_width(ctx, annot);
  return w > 0.01f ? w : 1.0;
}

static gboolean readable(fz_context *ctx, pdf_annot *annot)
{
  return !(pdf_annot_flags(ctx, annot) & SKIPPED_FLAGS);
}

/* ---- strokes and shapes ---- */

// What the file's appearance of a shape draws besides its path: the
// dash, the ends and inner colour of a line, a line's caption.
static void read_line_style(fz_context *ctx, pdf_annot *annot, InkStroke *s)
{
  if (pdf_annot_has_border(ctx, annot)) {
    // Dash entries beyond LINE_DASH_MAX are dropped.
    int n = MIN(pdf_annot_border_dash_count(ctx, annot), LINE_DASH_MAX);
    for (int i = 0; i < n; i++)
      s->dash[i] = pdf_annot_border_dash_item(ctx, annot, i);
    s->dash_count = n;
  }
  if (pdf_annot_has_line_ending_styles(ctx, annot)) {
    enum pdf_line_ending start, end;
    pdf_annot_line_ending_styles(ctx, annot, &start, &end);
    s->line_ends[0] = start;
    s->line_ends[1] = end;
  }
  if (pdf_annot_has_interior_color(ctx, annot)) {
    int n = 0;
    float c[4];
    pdf_annot_interior_color(ctx, annot, &n, c);
    // Only a gray or RGB interior counts as a fill; the colour is converted either way.
    s->has_interior = n == 1 || n == 3;
    color_from(n, c, BLACK, s->interior);
  }
  if (pdf_annot_type(ctx, annot) == PDF_ANNOT_LINE && pdf_annot_line_caption(ctx, annot)) {
    fz_point offset = pdf_annot_line_caption_offset(ctx, annot);
    s->caption_top = pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(CP)) == PDF_NAME(Top);
    s->caption_offset[0] = offset.x;
    s->caption_offset[1] = offset.y;
    // Last: nothing after it throws, so the stroke owns it or never had it.
    const char *text = pdf_annot_contents(ctx, annot);
    s->caption = g_strdup(text ? text : "");
  }
}

static void add_stroke(GArray *out, fz_context *ctx, pdf_annot *annot, int page_index, int shape,
                       const fz_point *points, int n, int highlighter)
{
  // Zero-filled, so each style field read_line_style does not set keeps its empty value. Points
  // are stored flat as x, y pairs; once appended, the array's element owns points and caption.
  InkStroke s = {};
  s.page = page_index;
  s.shape = shape;
  s.highlighter = highlighter;
  annot_rgb(ctx, annot, BLACK, s.color);
  s.width = annot_width(ctx, annot);
  read_line_style(ctx, annot, &s);
  s.points = g_new(double, 2 * n);
  for (int i = 0; i < n; i++) {
    s.points[2 * i] = points[i].x;
    s.points[2 * i + 1] = points[i].y;
  }
  s.point_count = n;
  s.from_document = 1;
  s.object_number = annot_number(ctx, annot);
  g_array_append_val(out, s);
}

static gboolean has_arrow(fz_context *ctx, pdf_annot *annot)
{
  // An arrow at either end, open or closed, makes a line an arrow shape.
  if (!pdf_annot_has_line_ending_styles(ctx, annot))
    return FALSE;
  enum pdf_line_ending start, end;
  pdf_annot_line_ending_styles(ctx, annot, &start, &end);
  for (enum pdf_line_ending e : { start, end })
    if (e == PDF_ANNOT_LE_OPEN_ARROW || e == PDF_ANNOT_LE_CLOSED_ARROW)
      return TRUE;
  return FALSE;
}

static void read_vertices(fz_context *ctx, pdf_annot *annot, int page_index, int shape, GArray *out)
{
  int n = pdf_annot_vertex_count(ctx, annot);
  if (n < 2)
    return;
  // The vertices are copied to a temporary array that is freed whether or not add_stroke throws.
  fz_point *points = fz_malloc_array(ctx, n, fz_point);
  fz_try(ctx) {
    for (int i = 0; i < n; i++)
      points[i] = pdf_annot_vertex(ctx, annot, i);
    add_stroke(out, ctx, annot, page_index, shape, points, n, 0);
  }
  fz_always(ctx) fz_free(ctx, points);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void read_ink_list(fz_context *ctx, pdf_annot *annot, int page_index, GArray *out)
{
  // Each ink-list path becomes a stroke of its own, all with the annotation's colour, width and
  // object number; paths under two points are skipped. Should a later path throw, read_one clears
  // the earlier ones too.
  int highlighter = pdf_annot_opacity(ctx, annot) < HIGHLIGHTER_BELOW_OPACITY;
  int strokes = pdf_annot_ink_list_count(ctx, annot);
  for (int k = 0; k < strokes; k++) {
    int n = pdf_annot_ink_list_stroke_count(ctx, annot, k);
    if (n < 2)
      continue;
    fz_point *points = fz_malloc_array(ctx, n, fz_point);
    fz_try(ctx) {
      for (int i = 0; i < n; i++)
        points[i] = pdf_annot_ink_list_stroke_vertex(ctx, annot, k, i);
      add_stroke(out, ctx, annot, page_index, SHAPE_FREEHAND, points, n, highlighter);
    }
    fz_always(ctx) fz_free(ctx, points);
    fz_catch(ctx) fz_rethrow(ctx);
  }
}

// The items of one annotation, appended to `out`; throws on failure.
static void read_stroke_annot(fz_context *ctx, pdf_annot *annot, int page_index, GArray *out)
{
  switch (pdf_annot_type(ctx, annot)) {
  case PDF_ANNOT_INK:
    read_ink_list(ctx, annot, page_index, out);
    break;
  case PDF_ANNOT_SQUARE:
  case PDF_ANNOT_CIRCLE: {
    // Squares and circles keep only the two corners of /Rect.
    fz_rect r = pdf_annot_rect(ctx, annot);
    fz_point corners[2] = { { r.x0, r.y0 }, { r.x1, r.y1 } };
    int shape = pdf_annot_type(ctx, annot) == PDF_ANNOT_SQUARE ? SHAPE_RECT : SHAPE_ELLIPSE;
    add_stroke(out, ctx, annot, page_index, shape, corners, 2, 0);
    break;
  }
  case PDF_ANNOT_LINE: {
    fz_point ends[2];
    pdf_annot_line(ctx, annot, &ends[0], &ends[1]);
    add_stroke(out, ctx, annot, page_index, has_arrow(ctx, annot) ? SHAPE_ARROW : SHAPE_LINE, ends, 2, 0);
    break;
  }
  case PDF_ANNOT_POLYGON:
    read_vertices(ctx, annot, page_index, SHAPE_POLYGON, out);
    break;
  case PDF_ANNOT_POLY_LINE:
    read_vertices(ctx, annot, page_index, SHAPE_POLYLINE, out);
    break;
  default:
    break;
  }
}

/* ---- walking a page ---- */

typedef void (*ReadAnnot)(fz_context *ctx, pdf_annot *annot, int page_index, GArray *out);
typedef void (*ClearItems)(GArray *items, guint from);

// Runs `read` on one annotation when it is readable; what it added before
// failing is cleared and dropped.
static void read_one(fz_context *ctx, pdf_annot *annot, int page_index, GArray *items, ReadAnnot read,
                     ClearItems clear)
{
  // The length before the read marks where this annotation's items start; on failure they are
  // freed and cut off while the items of earlier annotations stay.
  guint before = items->len;
  fz_try(ctx) {
    // The flags are read inside the try, so a failure there is handled like any other.
    if (readable(ctx, annot))
      read(ctx, annot, page_index, items);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    clear(items, before);
    g_array_set_size(items, before);
  }
}

static pdf_annot *first_annot(fz_context *ctx, fz_page *page)
{
  pdf_page *pdf_page = pdf_page_from_fz_page(ctx, page);
  pdf_annot *annot = NULL;
  // A page of another document type has no annotations here; a failure to get the first one is
  // reported and the page reads as empty.
  if (!pdf_page)
    return NULL;
  fz_try(ctx) annot = pdf_first_annot(ctx, pdf_page);
  fz_catch(ctx) fz_report_error(ctx);
  return annot;
}

static void *items_free(GArray *items, int *out_count)
{
  *out_count = (int)items->len;
  // The element data is handed to the caller with the count only when there are items; an empty
  // array is freed whole and NULL returned.
  return g_array_free(items, items->len == 0);
}

// Runs `read` on every readable annotation of the page; what a failing
// annotation had added is cleared and dropped, the others are kept.
static void *read_page(fz_document *doc, fz_page *page, int page_index, size_t item_size, ReadAnnot read,
                       ClearItems clear, int *out_count)
{
  fz_context *ctx = worker_context();
  *out_count = 0;
  // No document, or a page that is not a PDF page, gives NULL and 0.
  if (!doc || !pdf_page_from_fz_page(ctx, page))
    return NULL;
  // Elements are zero-cleared as the array grows.
  GArray *items = g_array_new(FALSE, TRUE, (guint)item_size);
  for (pdf_annot *annot = first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
    read_one(ctx, annot, page_index, items, read, clear);
  return items_free(items, out_count);
}

static void clear_strokes(GArray *items, guint from)
{
  for (guint i = from; i < items->len; i++) {
    g_free(g_array_index(items, InkStroke, i).points);
    g_free(g_array_index(items, InkStroke, i).caption);
  }
}

static void clear_markups(GArray *items, guint from)
{
  for (guint i = from; i < items->len; i++)
    g_free(g_array_index(items, MarkupItem, i).rects);
}

static void clear_notes(GArray *items, guint from)
{
  for (guint i = from; i < items->len; i++) {
    NoteItem *n = &g_array_index(items, NoteItem, i);
    g_free(n->contents);
    g_free(n->rich_contents);
    image_buffer_unref(n->image);
  }
}

InkStroke *worker_read_ink(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  return (InkStroke *)read_page(doc, page, page_index, sizeof(InkStroke), read_stroke_annot, clear_strokes,
                                out_count);
}

/* ---- text markups ---- */

static void read_markup_annot(fz_context *ctx, pdf_annot *annot, int page_index, GArray *out)
{
  int kind;
  switch (pdf_annot_type(ctx, annot)) {
  case PDF_ANNOT_HIGHLIGHT: kind = MARKUP_HIGHLIGHT; break;
  case PDF_ANNOT_UNDERLINE: kind = MARKUP_UNDERLINE; break;
  case PDF_ANNOT_STRIKE_OUT: kind = MARKUP_STRIKEOUT; break;
  case PDF_ANNOT_SQUIGGLY: kind = MARKUP_SQUIGGLY; break;
  default: return;
  }
  // An annotation of these kinds without quad points gives no item.
  int n = pdf_annot_quad_point_count(ctx, annot);
  if (n < 1)
    return;
  MarkupItem m = {};
  m.page = page_index;
  m.kind = kind;
  annot_rgb(ctx, annot, YELLOW, m.color);
  // A highlight's width is always 1; the other markups take the border width.
  m.width = kind == MARKUP_HIGHLIGHT ? 1.0 : annot_width(ctx, annot);
  m.from_document = 1;
  m.object_number = annot_number(ctx, annot);
  m.rects = g_new(double, 4 * n);
  m.rect_count = n;
  g_array_append_val(out, m);   // cleared with the others should a quad fail
  // Each quad is stored as its bounding rectangle x0, y0, x1, y1, written through the appended
  // element rather than the copy m.
  for (int i = 0; i < n; i++) {
    fz_rect r = fz_rect_from_quad(pdf_annot_quad_point(ctx, annot, i));
    double *d = g_array_index(out, MarkupItem, out->len - 1).rects + 4 * i;
    d[0] = r.x0;
    d[1] = r.y0;
    d[2] = r.x1;
    d[3] = r.y1;
  }
}

MarkupItem *worker_read_markups(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  return (MarkupItem *)read_page(doc, page, page_index, sizeof(MarkupItem), read_markup_annot, clear_markups,
                                 out_count);
}

/* ---- notes, free text and image stamps ---- */

// A stamp whose appearance draws exactly one XObject, held by reference.
static pdf_obj *stamp_image_obj(fz_context *ctx, pdf_annot *annot)
{
  // Only a stamp whose normal appearance has exactly one XObject resource, given as an indirect
  // reference, counts; the object returned is borrowed from the annotation.
  if (pdf_annot_type(ctx, annot) != PDF_ANNOT_STAMP)
    return NULL;
  pdf_obj *xobjects = pdf_dict_getp(ctx, pdf_annot_obj(ctx, annot), "AP/N/Resources/XObject");
  if (pdf_dict_len(ctx, xobjects) != 1 || !pdf_is_indirect(ctx, pdf_dict_get_val(ctx, xobjects, 0)))
    return NULL;
  return pdf_dict_get_val(ctx, xobjects, 0);
}

// The appearance's box, fitted onto /Rect as viewers place it, then into page space.
static fz_matrix appearance_to_page(fz_context *ctx, pdf_obj *annot_obj, pdf_obj *ap, fz_matrix page_ctm)
{
  // Unlike the flattener's fit, every appearance is stretched and an empty box on either axis
  // leaves the fit as identity. The order is /Matrix, then the fit, then the page transform.
  fz_matrix m = pdf_dict_get_matrix(ctx, ap, PDF_NAME(Matrix));
  fz_rect bbox = pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox));
  fz_rect rect = pdf_dict_get_rect(ctx, annot_obj, PDF_NAME(Rect));
  fz_rect b = fz_transform_rect(bbox, m);
  fz_matrix fit = fz_identity;
  if (b.x1 > b.x0 && b.y1 > b.y0) {
    fit = fz_concat(fz_translate(-b.x0, -b.y0), fz_scale((rect.x1 - rect.x0) / (b.x1 - b.x0),
                                                         (rect.y1 - rect.y0) / (b.y1 - b.y0)));
    fit = fz_concat(fit, fz_translate(rect.x0, rect.y0));
  }
  return fz_concat(fz_concat(m, fit), page_ctm);
}

static double distance(fz_point a, fz_point b)
{
  return hypot(b.x - a.x, b.y - a.y);
}

// A free-text box whose appearance is turned: its angle and unturned box.
static void read_turned_box(fz_context *ctx, pdf_annot *annot, fz_matrix page_ctm, NoteItem *note)
{
  pdf_obj *obj = pdf_annot_obj(ctx, annot);
  pdf_obj *ap = pdf_dict_getp(ctx, obj, "AP/N");
  if (!pdf_is_stream(ctx, ap))
    return;
  fz_matrix m = pdf_dict_get_matrix(ctx, ap, PDF_NAME(Matrix));
  // A /Matrix without rotation or shear and with positive scales leaves the box as /Rect gave it.
  if (fabs(m.b) < PLAIN_SCALE_EPSILON && fabs(m.c) < PLAIN_SCALE_EPSILON && m.a > 0 && m.d > 0)
    return;
  fz_rect bbox = pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox));
  fz_rect b = fz_transform_rect(bbox, m);
  if (!(bbox.x0 < bbox.x1 && bbox.y0 < bbox.y1) || !(b.x1 > b.x0 && b.y1 > b.y0))
    return;
  fz_matrix full = appearance_to_page(ctx, obj, ap, page_ctm);

  const fz_point corners[4] = { { bbox.x0, bbox.y0 }, { bbox.x1, bbox.y0 }, { bbox.x0, bbox.y1 }, { bbox.x1, bbox.y1 } };
  // The corners are ranked after the page transform alone: top-left has the smallest x + y,
  // top-right the largest x - y, bottom-left the smallest x - y.
  int tl = 0, tr = 0, bl = 0;
  for (int i = 1; i < 4; i++) {
    fz_point p = fz_transform_point(corners[i], page_ctm);
    fz_point ptl = fz_transform_point(corners[tl], page_ctm), ptr = fz_transform_point(corners[tr], page_ctm),
             pbl = fz_transform_point(corners[bl], page_ctm);
    if (p.x + p.y < ptl.x + ptl.y)
      tl = i;
    if (p.x - p.y > ptr.x - ptr.y)
      tr = i;
    if (p.x - p.y < pbl.x - pbl.y)
      bl = i;
  }
  fz_point TL = fz_transform_point(corners[tl], full), TR = fz_transform_point(corners[tr], full),
           BL = fz_transform_point(corners[bl], full);
  double top_x = TR.x - TL.x, top_y = TR.y - TL.y, left_x = BL.x - TL.x, left_y = BL.y - TL.y;
  double v = distance(TL, TR), x = distance(TL, BL);
  // The cross product of the left and top edges must reach 0.99 of the product of their lengths,
  // so the edges are near square and not mirrored: a 10 by 20 box turned a quarter turn gives 200
  // against 200 and passes, while a sheared or flipped one keeps /Rect.
  if (!(v > 0 && x > 0) || left_y * top_x - left_x * top_y < 0.99 * v * x)
    return;
  double angle = atan2(top_y, top_x);
  if (fabs(angle) < ANGLE_EPSILON)
    return;
  // The unturned box is centred on the midpoint of the TR to BL diagonal, v wide and x high; the
  // angle is the top edge's.
  double cx = (TR.x + BL.x) / 2, cy = (TR.y + BL.y) / 2;
  note->angle = (float)angle;
  note->box[0] = cx - v / 2;
  note->box[1] = cy - x / 2;
  note->box[2] = cx + v / 2;
  note->box[3] = cy + x / 2;
}

static void read_text_note(fz_context *ctx, pdf_annot *annot, fz_matrix page_ctm, NoteItem *note)
{
  gboolean freetext = pdf_annot_type(ctx, annot) == PDF_ANNOT_FREE_TEXT;
  note->kind = freetext ? NOTE_FREETEXT : NOTE_STICKY;
  fz_rect r = pdf_annot_rect(ctx, annot);
  note->box[0] = r.x0;
  note->box[1] = r.y0;
  note->box[2] = r.x1;
  note->box[3] = r.y1;
  if (freetext)
    read_turned_box(ctx, annot, page_ctm, note);
  note->contents = g_strdup(pdf_annot_contents(ctx, annot));
  if (freetext && pdf_annot_has_rich_contents(ctx, annot)) {
    const char *rich = pdf_annot_rich_contents(ctx, annot);
    if (rich && *rich)
      note->rich_contents = g_strdup(rich);
  }
  // Free text with /DA takes the colour of its default appearance; other free text falls back to
  // /C or black, and a sticky note to /C or yellow.
  if (freetext && pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(DA))) {
    const char *font;
    float size, c[4];
    int n = 0;
    pdf_annot_default_appearance(ctx, annot, &font, &size, &n, c);
    color_from(n, c, BLACK, note->color);
  } else {
    annot_rgb(ctx, annot, freetext ? BLACK : YELLOW, note->color);
  }
}

ImageBuffer *image_buffer_from_stamp(fz_context *ctx, fz_image *image)
{
  fz_pixmap *decoded = NULL, *rgb = NULL, *scaled = NULL;
  fz_buffer *encoded = NULL;
  guint32 *words = NULL;
  ImageBuffer *out = NULL;
  fz_var(out);
  fz_var(decoded);
  fz_var(rgb);
  fz_var(scaled);
  fz_var(encoded);
  fz_var(words);
  fz_try(ctx) {
    decoded = fz_get_pixmap_from_image(ctx, image, NULL, NULL, NULL, NULL);
    // Converted to RGB keeping alpha, so each pixel's bytes are red, green, blue and, when
    // present, alpha.
    rgb = fz_convert_pixmap(ctx, decoded, fz_device_rgb(ctx), NULL, NULL, fz_default_color_params, 1);
    fz_pixmap *pix = rgb;
    int w = pix->w, h = pix->h, m = MAX(w, h);
    // Scaled so the longer side is STAMP_MAX_SIDE, keeping the ratio: 4000 by 1000 becomes 2048 by
    // 512; the scaled pixmap's own size is used afterwards.
    if (m > STAMP_MAX_SIDE) {
      w = MAX(w * STAMP_MAX_SIDE / m, 1);
      h = MAX(h * STAMP_MAX_SIDE / m, 1);
      scaled = fz_scale_pixmap(ctx, rgb, 0, 0, (float)w, (float)h, NULL);
      if (!scaled)
        fz_throw(ctx, FZ_ERROR_GENERIC, "cannot scale the stamp image");
      pix = scaled;
      w = pix->w;
      h = pix->h;
    }
    words = (guint32 *)g_malloc_n((gsize)w * h, sizeof(guint32));
    for (int y = 0; y < h; y++) {
      const unsigned char *s = pix->samples + (size_t)y * pix->stride;
      for (int x = 0; x < w; x++, s += pix->n) {
        guint32 a = pix->alpha ? s[3] : 255;
        // One 32-bit word per pixel, alpha in the top byte, then red, green and blue; an image
        // without alpha gets 255.
        words[(size_t)y * w + x] = a << 24 | (guint32)s[0] << 16 | (guint32)s[1] << 8 | s[2];
      }
    }
    fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
    // JPEG data is kept as the file stores it; any other image is encoded as PNG.
    if (compressed && compressed->params.type == FZ_IMAGE_JPEG && compressed->buffer)
      encoded = fz_keep_buffer(ctx, compressed->buffer);
    else
      encoded = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params);
    unsigned char *data = NULL;
    size_t length = fz_buffer_storage(ctx, encoded, &data);
    out = image_buffer_new(g_bytes_new(data, length), (guint8 *)words, w, h, 4 * w);
    // Handed to the image buffer, so the always block must not free it.
    words = NULL;
  }
  fz_always(ctx) {
    g_free(words);
    fz_drop_buffer(ctx, encoded);
    fz_drop_pixmap(ctx, scaled);
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, decoded);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return out;
}

static void read_image_stamp(fz_context *ctx, pdf_annot *annot, pdf_obj *image_obj, fz_matrix page_ctm,
                             NoteItem *note)
{
  pdf_obj *obj = pdf_annot_obj(ctx, annot);
  fz_matrix full = appearance_to_page(ctx, obj, pdf_dict_getp(ctx, obj, "AP/N"), page_ctm);
  // The unit square of appearance space is mapped to the page: width is its (0, 1) to (1, 1) edge,
  // height its (0, 1) to (0, 0) edge, centre the midpoint of the (0, 0) to (1, 1) diagonal, and
  // the angle that of the width edge.
  fz_point q01 = fz_transform_point_xy(0, 1, full), q11 = fz_transform_point_xy(1, 1, full),
           q00 = fz_transform_point_xy(0, 0, full);
  double w = distance(q01, q11), h = distance(q01, q00);
  double cx = (q00.x + q11.x) / 2, cy = (q00.y + q11.y) / 2;
  note->kind = NOTE_IMAGE;
  note->box[0] = cx - w / 2;
  note->box[1] = cy - h / 2;
  note->box[2] = cx + w / 2;
  note->box[3] = cy + h / 2;
  note->angle = atan2f(q11.y - q01.y, q11.x - q01.x);
  note->contents = g_strdup("");
  // The image is loaded from the referenced XObject and dropped after decoding; the buffer is set
  // on the note only on success.
  fz_image *image = pdf_load_image(ctx, pdf_get_bound_document(ctx, obj), image_obj);
  fz_try(ctx) note->image = image_buffer_from_stamp(ctx, image);
  fz_always(ctx) fz_drop_image(ctx, image);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void read_note_annot(fz_context *ctx, pdf_annot *annot, int page_index, GArray *out)
{
  enum pdf_annot_type type = pdf_annot_type(ctx, annot);
  pdf_obj *image_obj = stamp_image_obj(ctx, annot);
  // Only sticky notes, free text and stamps with a single image become notes; other kinds are left
  // to the other readers.
  if (type != PDF_ANNOT_TEXT && type != PDF_ANNOT_FREE_TEXT && !image_obj)
    return;
  NoteItem note = {};
  note.page = page_index;
  note.from_document = 1;
  note.object_number = annot_number(ctx, annot);
  g_array_append_val(out, note);   // cleared with the others should reading fail
  // The pointer into the array stays valid because nothing else is appended while this annotation
  // is read.
  NoteItem *n = &g_array_index(out, NoteItem, out->len - 1);
  fz_matrix page_ctm = annot_page_transform(ctx, pdf_annot_page(ctx, annot));
  if (image_obj)
    read_image_stamp(ctx, annot, image_obj, page_ctm, n);
  else
    read_text_note(ctx, annot, page_ctm, n);
}

NoteItem *worker_read_notes(fz_document *doc, fz_page *page, int page_index, int *out_count)
{
  return (NoteItem *)read_page(doc, page, page_index, sizeof(NoteItem), read_note_annot, clear_notes, out_count);
}

/* ---- every kind, a piece at a time ---- */

struct AnnotReading {
  int page_index;
  int done;                // annotations of the page read so far
  // One array per kind of item, each owning its items' heap fields until taken or freed.
  GArray *strokes, *markups, *notes;
};

AnnotReading *annot_reading_new(int page_index)
{
  AnnotReading *r = g_new0(AnnotReading, 1);
  r->page_index = page_index;
  r->strokes = g_array_new(FALSE, TRUE, sizeof(InkStroke));
  r->markups = g_array_new(FALSE, TRUE, sizeof(MarkupItem));
  r->notes = g_array_new(FALSE, TRUE, sizeof(NoteItem));
  return r;
}

// With count 5 and a page of 12 annotations, the steps read 0 to 4, 5 to 9 and 10 to 11, and only
// the third returns TRUE; a page of exactly 10 ends on the second.
gboolean annot_reading_step(AnnotReading *r, fz_page *page, int count)
{
  fz_context *ctx = worker_context();
  // Found again by its place in the page's list: the page may have been
  // edited between pieces, the list is never held.
  pdf_annot *annot = first_annot(ctx, page);
  for (int i = 0; annot && i < r->done; i++)
    annot = pdf_next_annot(ctx, annot);
  // Each annotation goes through all three readers, each taking only its own kinds; a failure in
  // one does not drop what the others read.
  for (int n = 0; annot && n < count; n++, annot = pdf_next_annot(ctx, annot)) {
    read_one(ctx, annot, r->page_index, r->strokes, read_stroke_annot, clear_strokes);
    read_one(ctx, annot, r->page_index, r->markups, read_markup_annot, clear_markups);
    read_one(ctx, annot, r->page_index, r->notes, read_note_annot, clear_notes);
    r->done++;
  }
  return annot == NULL;
}

// Each array is handed over as read_page does, NULL when empty; r is freed, so annot_reading_free
// must not follow.
void annot_reading_take(AnnotReading *r, InkStroke **strokes, int *stroke_count, MarkupItem **markups,
                        int *markup_count, NoteItem **notes, int *note_count)
{
  *strokes = (InkStroke *)items_free(r->strokes, stroke_count);
  *markups = (MarkupItem *)items_free(r->markups, markup_count);
  *notes = (NoteItem *)items_free(r->notes, note_count);
  g_free(r);
}

void annot_reading_free(AnnotReading *r)
{
  if (!r)
    return;
  // The heap fields of every item are freed before the arrays themselves.
  clear_strokes(r->strokes, 0);
  clear_markups(r->markups, 0);
  clear_notes(r->notes, 0);
  g_array_free(r->strokes, TRUE);
  g_array_free(r->markups, TRUE);
  g_array_free(r->notes, TRUE);
  g_free(r);
}
