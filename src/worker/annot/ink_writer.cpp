/*
 * Writes each new or changed stroke of a save request into the PDF. ink_write_strokes skips
 * strokes that are too short or unchanged from the file, sends new strokes to write_new and
 * changed file strokes to annot_update_ink. write_new creates an annotation whose subtype follows
 * the shape; annot_update_ink finds the existing annotation by object number and edits it in
 * place. Both take their coordinates from ink_stroke_path_points, so a stroke's angle is baked
 * into the stored points. Several strokes read from one ink annotation share its object number:
 * its list is rebuilt once from all of them, and a second pass gives each changed stroke of that
 * object the same number.
 */
#include "worker/annot/ink_writer.h"

#include <math.h>

#include "worker/annot/annot_file.h"
#include "worker/worker_internal.h"

// A percentage, so opacity_of gives 0.4 for highlighter strokes.
enum { HIGHLIGHTER_OPACITY_PERCENT = 40 };

// Turns (x, y) about (cx, cy) with single-precision sine and cosine.
static fz_point turn(double cx, double cy, float s, float c, double x, double y)
{
  // Plain rotation computed in double and cast to float; with s=1 and c=0 (a quarter turn) the
  // point (cx+1, cy) goes to (cx, cy+1).
  return fz_make_point((float)(cx + (x - cx) * c - (y - cy) * s), (float)(cy + (x - cx) * s + (y - cy) * c));
}

// The centre is the midpoint of the points' bounding box, not their mean; with points (0,0) and
// (4,2) it is (2,1).
void ink_stroke_path_points(const InkStroke *stroke, fz_point *out)
{
  const double *p = stroke->points;
  int n = stroke->point_count;
  // An angle of exactly zero only casts the points, so upright strokes keep their coordinates
  // without passing through sine and cosine.
  if (stroke->angle == 0) {
    for (int i = 0; i < n; i++)
      out[i] = fz_make_point((float)p[2 * i], (float)p[2 * i + 1]);
    return;
  }
  // The box starts at the first point, so the turned path reads p[0] and p[1] whatever the count;
  // callers pass at least two points.
  double x0 = p[0], y0 = p[1], x1 = p[0], y1 = p[1];
  for (int i = 1; i < n; i++) {
    x0 = fmin(x0, p[2 * i]);
    x1 = fmax(x1, p[2 * i]);
    y0 = fmin(y0, p[2 * i + 1]);
    y1 = fmax(y1, p[2 * i + 1]);
  }
  float s = sinf(stroke->angle), c = cosf(stroke->angle);
  for (int i = 0; i < n; i++)
    out[i] = turn((x0 + x1) / 2, (y0 + y1) / 2, s, c, p[2 * i], p[2 * i + 1]);
}

// A rectangle or ellipse: the box of its first two points; turned, the
// upright box that holds the turned one.
static fz_rect shape_rect(const InkStroke *stroke)
{
  const double *p = stroke->points;
  // Only the first two points count, and fmin and fmax make the box the same whichever corner the
  // drag started from.
  double x0 = fmin(p[0], p[2]), y0 = fmin(p[1], p[3]), x1 = fmax(p[0], p[2]), y1 = fmax(p[1], p[3]);
  if (stroke->angle == 0)
    return fz_make_rect((float)x0, (float)y0, (float)x1, (float)y1);
  float s = sinf(stroke->angle), c = cosf(stroke->angle);
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  // A 4 by 2 box turned a quarter turn about (2,1) has corners that span about x 1..3 and y -1..3,
  // a 2 by 4 box.
  fz_rect box = fz_empty_rect;
  const double corners[4][2] = { { x0, y0 }, { x1, y0 }, { x1, y1 }, { x0, y1 } };
  for (const auto &corner : corners)
    box = fz_include_point_in_rect(box, turn(cx, cy, s, c, corner[0], corner[1]));
  return box;
}

// Lines and arrows share the Line subtype and differ only in the endings set later. Any other
// shape value, freehand included, becomes Ink.
static enum pdf_annot_type subtype_of(int shape)
{
  switch (shape) {
  case SHAPE_RECT: return PDF_ANNOT_SQUARE;
  case SHAPE_ELLIPSE: return PDF_ANNOT_CIRCLE;
  case SHAPE_LINE:
  case SHAPE_ARROW: return PDF_ANNOT_LINE;
  case SHAPE_POLYGON: return PDF_ANNOT_POLYGON;
  case SHAPE_POLYLINE: return PDF_ANNOT_POLY_LINE;
  default: return PDF_ANNOT_INK;
  }
}

// Only the Ink subtype gets this opacity, both when created and when updated.
static float opacity_of(const InkStroke *stroke)
{
  return stroke->highlighter ? HIGHLIGHTER_OPACITY_PERCENT / 100.0f : 1.0f;
}

// The /InkList of a file annotation: every stroke of the request that was
// read from it, each turned as it is now.
static void rebuild_ink_list(fz_context *ctx, pdf_annot *annot, const InkStroke *strokes, int count, int number)
{
  // The first pass counts the matching strokes and their points so that both arrays have exact
  // sizes. Its filter must match the one in the second loop, or k and at would run past n and
  // total.
  int n = 0, total = 0;
  for (int i = 0; i < count; i++)
    if (strokes[i].from_document && strokes[i].object_number == number && strokes[i].point_count >= 2) {
      n++;
      total += strokes[i].point_count;
    }
  int *counts = NULL;
  fz_point *points = NULL;
  // fz_var keeps these locals reliable when an error jumps into fz_always.
  fz_var(n);
  fz_var(total);
  fz_var(counts);
  fz_var(points);
  fz_try(ctx) {
    counts = fz_malloc_array(ctx, n, int);
    points = fz_malloc_array(ctx, total, fz_point);
    int k = 0, at = 0;
    for (int i = 0; i < count; i++) {
      const InkStroke *s = &strokes[i];
      if (!s->from_document || s->object_number != number || s->point_count < 2)
        continue;
      counts[k++] = s->point_count;
      ink_stroke_path_points(s, points + at);
      at += s->point_count;
    }
    // One call sets all n strokes together.
    pdf_set_annot_ink_list(ctx, annot, n, counts, points);
  }
  fz_always(ctx) {
    fz_free(ctx, counts);
    fz_free(ctx, points);
  }
  // fz_always frees both arrays on success and on failure; the rethrow lets ink_write_strokes
  // report the stroke.
  fz_catch(ctx) fz_rethrow(ctx);
}

// Geometry by shape; `points` are the stroke's path points.
static void set_geometry(fz_context *ctx, pdf_annot *annot, const InkStroke *stroke, const fz_point *points)
{
  // Freehand strokes take the default branch because their geometry is the ink list that the
  // caller sets.
  switch (stroke->shape) {
  case SHAPE_RECT:
  case SHAPE_ELLIPSE:
    pdf_set_annot_rect(ctx, annot, shape_rect(stroke));
    break;
  case SHAPE_LINE:
  case SHAPE_ARROW:
    // A line uses only the first two path points.
    pdf_set_annot_line(ctx, annot, points[0], points[1]);
    break;
  case SHAPE_POLYGON:
  case SHAPE_POLYLINE:
    // The vertices are the turned points, so a turned polygon is stored with its angle applied.
    pdf_set_annot_vertices(ctx, annot, stroke->point_count, points);
    break;
  default:
    break;
  }
}

// A copy of a file's line keeps how the file drew it.
static void set_line_style(fz_context *ctx, pdf_annot *annot, const InkStroke *stroke)
{
  int ends[2];
  // A nonzero end is a line ending style; it is set only when the annotation's type supports
  // endings.
  ink_stroke_line_ends(stroke, ends);
  if ((ends[0] || ends[1]) && pdf_annot_has_line_ending_styles(ctx, annot))
    pdf_set_annot_line_ending_styles(ctx, annot, (enum pdf_line_ending)ends[0], (enum pdf_line_ending)ends[1]);
  for (int i = 0; i < stroke->dash_count; i++)
    pdf_add_annot_border_dash_item(ctx, annot, stroke->dash[i]);
  if (stroke->has_interior && pdf_annot_has_interior_color(ctx, annot)) {
    float rgb[3] = { (float)stroke->interior[0], (float)stroke->interior[1], (float)stroke->interior[2] };
    pdf_set_annot_interior_color(ctx, annot, 3, rgb);
  }
  // Captions are written only on Line annotations; the Top position is put straight into the
  // dictionary as /CP.
  if (stroke->caption && pdf_annot_type(ctx, annot) == PDF_ANNOT_LINE) {
    pdf_set_annot_contents(ctx, annot, stroke->caption);
    pdf_set_annot_line_caption(ctx, annot, 1);
    if (stroke->caption_top)
      pdf_dict_put(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(CP), PDF_NAME(Top));
    if (stroke->caption_offset[0] != 0 || stroke->caption_offset[1] != 0)
      pdf_set_annot_line_caption_offset(
          ctx, annot, fz_make_point((float)stroke->caption_offset[0], (float)stroke->caption_offset[1]));
  }
}

// Returns the object number of the new annotation. The page is loaded and dropped on every call.
static int write_new(fz_context *ctx, pdf_document *pdf, const InkStroke *stroke)
{
  pdf_page *page = NULL;
  pdf_annot *annot = NULL;
  fz_point *points = NULL;
  int number = 0;
  fz_var(number);
  fz_var(page);
  fz_var(annot);
  fz_var(points);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, stroke->page);
    points = fz_malloc_array(ctx, stroke->point_count, fz_point);
    ink_stroke_path_points(stroke, points);
    enum pdf_annot_type type = subtype_of(stroke->shape);
    // The annotation stays on the page; the reference held here is dropped in fz_always.
    annot = pdf_create_annot(ctx, page, type);
    if (type == PDF_ANNOT_INK) {
      int n = stroke->point_count;
      // A new ink annotation holds a single stroke.
      pdf_set_annot_ink_list(ctx, annot, 1, &n, points);
      pdf_set_annot_opacity(ctx, annot, opacity_of(stroke));
    } else {
      set_geometry(ctx, annot, stroke, points);
    }
    annot_set_rgb(ctx, annot, stroke->color);
    pdf_set_annot_border_width(ctx, annot, (float)stroke->width);
    set_line_style(ctx, annot, stroke);
    // The appearance is regenerated after every property is set, and the number is read only once
    // all of this has succeeded.
    pdf_update_annot(ctx, annot);
    number = annot_number(ctx, annot);
  }
  fz_always(ctx) {
    fz_free(ctx, points);
    pdf_drop_annot(ctx, annot);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return number;
}

// The annotation a changed stroke was read from, updated in place.
static void annot_update_ink(fz_context *ctx, pdf_document *pdf, const InkStroke *strokes, int count,
                             const InkStroke *stroke)
{
  pdf_page *page = NULL;
  fz_point *points = NULL;
  fz_var(page);
  fz_var(points);
  fz_try(ctx) {
    points = fz_malloc_array(ctx, stroke->point_count, fz_point);
    ink_stroke_path_points(stroke, points);
    page = pdf_load_page(ctx, pdf, stroke->page);
    // The search covers only the stroke's own page; when nothing matches, the stroke fails with
    // its object number in the message.
    pdf_annot *annot = annot_find_by_number(ctx, page, stroke->object_number);
    if (!annot)
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "original stroke annotation not found (obj %d)", stroke->object_number);
    // A shape takes its geometry from this stroke alone, while an ink annotation is rebuilt from
    // every stroke of the request that shares its object number.
    switch (stroke->shape) {
    case SHAPE_RECT:
    case SHAPE_ELLIPSE:
    case SHAPE_LINE:
    case SHAPE_ARROW:
    case SHAPE_POLYGON:
    case SHAPE_POLYLINE:
      set_geometry(ctx, annot, stroke, points);
      break;
    default:
      rebuild_ink_list(ctx, annot, strokes, count, stroke->object_number);
      pdf_set_annot_opacity(ctx, annot, opacity_of(stroke));
      break;
    }
    annot_set_rgb(ctx, annot, stroke->color);
    // The border width is set only where the annotation type has a border, unlike write_new.
    if (pdf_annot_has_border(ctx, annot))
      pdf_set_annot_border_width(ctx, annot, (float)stroke->width);
    pdf_update_annot(ctx, annot);
  }
  fz_always(ctx) {
    fz_free(ctx, points);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// objects must hold count entries.
int ink_write_strokes(pdf_document *pdf, const InkStroke *strokes, int count, int32_t *objects)
{
  fz_context *ctx = worker_context();
  int written = 0;
  // File annotations already rewritten: an ink annotation of several strokes
  // is rewritten once, with all of them.
  GArray *updated = g_array_new(FALSE, FALSE, sizeof(int32_t));
  for (int i = 0; i < count; i++) {
    const InkStroke *s = &strokes[i];
    // Zeroed before any skip, so every entry is defined on return.
    objects[i] = 0;
    if (s->point_count < 2 || !s->points || (s->from_document && !s->modified))
      continue;
    // The object number is recorded before the write. If that write fails, later strokes of the
    // same object are not tried again and stay 0.
    if (s->from_document) {
      gboolean done = FALSE;
      for (guint k = 0; k < updated->len; k++)
        done = done || g_array_index(updated, int32_t, k) == s->object_number;
      if (done)
        continue;
      g_array_append_val(updated, s->object_number);
    }
    fz_try(ctx) {
      if (s->from_document) {
        annot_update_ink(ctx, pdf, strokes, count, s);
        objects[i] = s->object_number;
      } else {
        objects[i] = write_new(ctx, pdf, s);
      }
      written++;
    }
    // A failure is reported and the loop goes on; written counts only successes.
    fz_catch(ctx) fz_report_error(ctx);
  }
  // The other strokes of an updated ink annotation went into the file with it.
  for (int i = 0; i < count; i++) {
    const InkStroke *s = &strokes[i];
    // Example: strokes 0 and 1 both come from object 12 and both changed. Stroke 0 rewrites the
    // annotation and gets 12, stroke 1 was skipped above and gets 12 here, and written is 1.
    // Unchanged strokes of the object stay 0 even though the rebuilt list includes them.
    if (objects[i] || !s->from_document || !s->modified || s->point_count < 2)
      continue;
    for (int k = 0; k < count && !objects[i]; k++)
      if (objects[k] && strokes[k].from_document && strokes[k].object_number == s->object_number)
        objects[i] = s->object_number;
  }
  g_array_free(updated, TRUE);
  return written;
}
