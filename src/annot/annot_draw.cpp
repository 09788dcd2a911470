/*
 * Paints a tab's annotations with cairo, in each page's own points. annot_draw_page draws a whole
 * page, and annot_draw_drag_page draws only the selected items of the page being dragged; the page
 * pass leaves those items and their frames out. Both enter page space first, folding the page's
 * view place, the zoom and the view rotation into the matrix. Strokes, shapes, markups and notes
 * follow, then the watermark preview, the rubber band and the selection frames and handles. Items
 * loaded from the file and left unmodified are skipped by every pass. Sizes meant in screen pixels
 * are divided by the zoom so they stay constant on screen.
 */
#include "annot/annot_draw.h"

#include <math.h>
#include <pango/pangocairo.h>

#include "annot/annot_geometry.h"
#include "annot/annot_model.h"
#include "annot/annot_selection.h"
#include "annot/rich_text.h"
#include "annot/watermark.h"
#include "app/tabs/doc_tab.h"

// An RGB triple used with a different alpha for each part of the frames.
#define FRAME_RGB 0.15, 0.45, 0.95
#define TRANSLUCENT_ALPHA 0.55
// Screen pixels, divided by the zoom when drawn.
#define HANDLE_PIXELS 7.0
#define ROTATE_HANDLE_PIXELS 4.5
#define FIRST_VERTEX_PIXELS 4.0

// From here on the context draws in the page's own points: the layout's
// place, the zoom and the view rotation are in the transformation.
static void enter_page_space(cairo_t *cr, TabLayout *layout, const PageInfo *p)
{
  cairo_translate(cr, p->view_x, p->view_y);
  cairo_scale(cr, layout->zoom, layout->zoom);
  // Normalised to 0..3, so -1 becomes 3. Each turn first shifts by the page's turned extent, so
  // the turned page stays in positive coordinates.
  switch (((layout->rotation % 4) + 4) % 4) {
  case 1:
    cairo_translate(cr, p->height_pt, 0);
    cairo_rotate(cr, G_PI / 2);
    break;
  case 2:
    cairo_translate(cr, p->width_pt, p->height_pt);
    cairo_rotate(cr, G_PI);
    break;
  case 3:
    cairo_translate(cr, 0, p->width_pt);
    cairo_rotate(cr, 3 * G_PI / 2);
    break;
  }
}

// Turns the matrix by angle radians about (cx, cy); a zero angle leaves it untouched.
static void turn_about(cairo_t *cr, double cx, double cy, double angle)
{
  if (angle == 0)
    return;
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, angle);
  cairo_translate(cr, -cx, -cy);
}

static void set_translucent(cairo_t *cr, const double color[3])
{
  // Multiply darkens what lies below instead of covering it, so the underlying text stays
  // readable.
  cairo_set_operator(cr, CAIRO_OPERATOR_MULTIPLY);
  cairo_set_source_rgba(cr, color[0], color[1], color[2], TRANSLUCENT_ALPHA);
}

// TRUE for items loaded from the file and not changed since; every pass here skips those.
static gboolean shown_by_file(int from_document, int modified)
{
  return from_document && !modified;
}

/* ---- strokes and shapes ---- */

// Strokes and fills the current path: a closed end is filled with the
// line's inner colour when it has one, as the file's appearance does.
static void stroke_end(cairo_t *cr, const InkStroke *s, gboolean closed)
{
  // fill_preserve keeps the path for the outline, and save/restore brings the line colour back as
  // the source before stroking.
  if (closed && s->has_interior) {
    cairo_save(cr);
    cairo_set_source_rgb(cr, s->interior[0], s->interior[1], s->interior[2]);
    cairo_fill_preserve(cr);
    cairo_restore(cr);
  }
  cairo_stroke(cr);
}

// Two wings reach 8.8 r along the direction and 4.5 r to each side of it, where r is the width
// with a floor of 1. With width 2 and direction (1,0), the wings end at (x+17.6, y-9) and (x+17.6,
// y+9).
static void arrow_path(cairo_t *cr, double x, double y, double dx, double dy, double w, gboolean closed)
{
  double r = MAX(w, 1.0);
  cairo_move_to(cr, x + 8.8 * r * dx - 4.5 * r * dy, y + 8.8 * r * dy + 4.5 * r * dx);
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + 8.8 * r * dx + 4.5 * r * dy, y + 8.8 * r * dy - 4.5 * r * dx);
  if (closed)
    cairo_close_path(cr);
}

// One end of a line at (x, y), (dx, dy) pointing from it into the line;
// shapes and sizes as the file's appearance draws them.
static void line_end(cairo_t *cr, const InkStroke *s, int style, double x, double y, double dx, double dy)
{
  // A zero-length segment gives no direction, so nothing is drawn.
  double len = hypot(dx, dy), w = s->width;
  if (len <= 0 || style == LINE_END_NONE)
    return;
  dx /= len;
  dy /= len;
  // Three times the width, at least 3 points: width 0.5 gives 3, width 2 gives 6.
  double r = MAX(3.0, 3.0 * w);
  cairo_new_path(cr);
  switch (style) {
  case LINE_END_SQUARE:
    cairo_rectangle(cr, x - r, y - r, 2 * r, 2 * r);
    stroke_end(cr, s, TRUE);
    break;
  case LINE_END_CIRCLE:
    cairo_arc(cr, x, y, r, 0, 2 * G_PI);
    stroke_end(cr, s, TRUE);
    break;
  case LINE_END_DIAMOND:
    cairo_move_to(cr, x, y - r);
    cairo_line_to(cr, x + r, y);
    cairo_line_to(cr, x, y + r);
    cairo_line_to(cr, x - r, y);
    cairo_close_path(cr);
    stroke_end(cr, s, TRUE);
    break;
  case LINE_END_OPEN_ARROW:
  case LINE_END_CLOSED_ARROW:
  case LINE_END_R_OPEN_ARROW:
  case LINE_END_R_CLOSED_ARROW: {
    gboolean closed = style == LINE_END_CLOSED_ARROW || style == LINE_END_R_CLOSED_ARROW;
    // The direction is reversed, so the wings open outward and the tip points back into the line.
    double sign = style == LINE_END_R_OPEN_ARROW || style == LINE_END_R_CLOSED_ARROW ? -1 : 1;
    arrow_path(cr, x, y, sign * dx, sign * dy, w, closed);
    stroke_end(cr, s, closed);
    break;
  }
  case LINE_END_BUTT:
    // A bar 2 r long, across the line's end.
    cairo_move_to(cr, x - dy * r, y + dx * r);
    cairo_line_to(cr, x + dy * r, y - dx * r);
    cairo_stroke(cr);
    break;
  case LINE_END_SLASH: {
    // Turned 30 degrees from the line's normal, in the file's upward y.
    double rs = MAX(5.0, 5.0 * w), a = atan2(-dy, dx) - G_PI / 6;
    cairo_move_to(cr, x - rs * sin(a), y - rs * cos(a));
    cairo_line_to(cr, x + rs * sin(a), y + rs * cos(a));
    cairo_stroke(cr);
    break;
  }
  default:
    break;
  }
}

// The first end points from point 0 toward point 1, and the last from the last point toward the
// one before it; the callers ensure there are at least two points.
static void line_ends(cairo_t *cr, const InkStroke *s)
{
  const double *p = s->points;
  int n = s->point_count, ends[2];
  ink_stroke_line_ends(s, ends);
  cairo_save(cr);
  // Ends are drawn whole, however the line is dashed.
  cairo_set_dash(cr, NULL, 0, 0);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  line_end(cr, s, ends[0], p[0], p[1], p[2] - p[0], p[3] - p[1]);
  // The last two points; for a two-point line they are the same as p.
  const double *q = &p[2 * (n - 2)];
  line_end(cr, s, ends[1], q[2], q[3], q[0] - q[2], q[1] - q[3]);
  cairo_restore(cr);
}

// The caption's size and colour are those the file's appearance uses.
#define CAPTION_POINTS 12.0

// The caller must unref the layout it gets back.
static PangoLayout *caption_layout(cairo_t *cr, const char *text)
{
  // Measured as the file measures it: whether the caption fits in the line
  // turns on its width.
  PangoLayout *layout = file_metrics_layout(cr);
  PangoFontDescription *font = pango_font_description_from_string(RICH_FONT_FAMILY);
  pango_font_description_set_absolute_size(font, CAPTION_POINTS * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  file_metrics_set_text(layout, text);
  pango_font_description_free(font);
  return layout;
}

// The caption along the line, centred on its middle: in a gap of the line
// when it fits there and the file places it so, else above it. Returns the
// half-width of the gap, 0 when there is none.
static double line_caption(cairo_t *cr, const InkStroke *s)
{
  const double *p = s->points;
  double dx = p[2] - p[0], dy = p[3] - p[1], len = hypot(dx, dy);
  if (!s->caption || !*s->caption || len <= 0)
    return 0;
  PangoLayout *layout = caption_layout(cr, s->caption);
  PangoRectangle logical;
  pango_layout_get_extents(layout, NULL, &logical);
  double tw = (double)logical.width / PANGO_SCALE;
  double baseline = (double)pango_layout_get_baseline(layout) / PANGO_SCALE;
  double size = CAPTION_POINTS;
  gboolean offset = s->caption_offset[0] != 0 || s->caption_offset[1] != 0;
  // On top when asked, when it does not fit (text width plus 12 points longer than the line), or
  // when it has an offset. A 95-point caption on a 100-point line gives 107 > 100, so it goes on
  // top.
  gboolean top = s->caption_top || tw + size > len || offset;
  // Baseline across the line: below it when in the gap, above it on top.
  double along = -tw / 2, across = top ? -0.2 * size : 0.3 * size;
  if (offset) {
    // A negative vertical offset is pushed one caption size further; across takes the opposite
    // sign.
    double up = s->caption_offset[1] < 0 ? s->caption_offset[1] - size : s->caption_offset[1];
    along += s->caption_offset[0];
    across = -up;
  }
  cairo_save(cr);
  cairo_translate(cr, (p[0] + p[2]) / 2, (p[1] + p[3]) / 2);
  // After this turn, x runs along the line from the first point to the second. Subtracting the
  // baseline puts the text's baseline at across.
  cairo_rotate(cr, atan2(dy, dx));
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, along, across - baseline);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
  // Half the text width plus a quarter of the size: a 40-point caption leaves 23 points clear on
  // each side of the middle.
  return top ? 0 : (tw + size / 2) / 2;
}

// A line's path, leaving a gap of half-width `gap` about its middle.
static void line_path(cairo_t *cr, const double *p, double gap)
{
  double dx = p[2] - p[0], dy = p[3] - p[1], len = hypot(dx, dy);
  if (gap <= 0 || len <= 0) {
    cairo_move_to(cr, p[0], p[1]);
    cairo_line_to(cr, p[2], p[3]);
    return;
  }
  // The unit direction scaled to the gap's half-width.
  double mx = (p[0] + p[2]) / 2, my = (p[1] + p[3]) / 2, ux = dx / len * gap, uy = dy / len * gap;
  cairo_move_to(cr, p[0], p[1]);
  cairo_line_to(cr, mx - ux, my - uy);
  cairo_move_to(cr, mx + ux, my + uy);
  cairo_line_to(cr, p[2], p[3]);
}

static void draw_stroke(cairo_t *cr, DocTab *tab, const InkStroke *s, gboolean in_progress)
{
  const double *p = s->points;
  int n = s->point_count;
  // The bounding box of the points, used only for the centre the stroke is turned about.
  double x0 = p[0], y0 = p[1], x1 = x0, y1 = y0;
  for (int i = 1; i < n; i++) {
    x0 = MIN(x0, p[2 * i]);
    x1 = MAX(x1, p[2 * i]);
    y0 = MIN(y0, p[2 * i + 1]);
    y1 = MAX(y1, p[2 * i + 1]);
  }
  cairo_save(cr);
  turn_about(cr, (x0 + x1) / 2, (y0 + y1) / 2, s->angle);
  cairo_set_line_width(cr, s->width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The dash pattern is copied into a local array, at most LINE_DASH_MAX entries, for
  // cairo_set_dash.
  if (s->dash_count > 0) {
    double dash[LINE_DASH_MAX];
    for (int i = 0; i < s->dash_count; i++)
      dash[i] = s->dash[i];
    cairo_set_dash(cr, dash, s->dash_count, 0);
    // Round caps would lengthen every dash.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  }
  if (s->highlighter)
    set_translucent(cr, s->color);
  else
    cairo_set_source_rgb(cr, s->color[0], s->color[1], s->color[2]);
  gboolean closed = FALSE;
  switch (s->shape) {
  case SHAPE_RECT:
    // Rectangles and ellipses take the first two points as opposite corners, in either order.
    cairo_rectangle(cr, MIN(p[0], p[2]), MIN(p[1], p[3]), fabs(p[2] - p[0]), fabs(p[3] - p[1]));
    closed = TRUE;
    break;
  case SHAPE_ELLIPSE: {
    double hw = fabs(p[2] - p[0]) / 2, hh = fabs(p[3] - p[1]) / 2;
    // A half-axis under 0.01 pixel is left undrawn, since scaling by nearly zero would leave cairo
    // a near-singular matrix.
    if (hw * tab->layout.zoom > 0.01 && hh * tab->layout.zoom > 0.01) {
      cairo_save(cr);
      cairo_translate(cr, (p[0] + p[2]) / 2, (p[1] + p[3]) / 2);
      cairo_scale(cr, hw, hh);
      cairo_arc(cr, 0, 0, 1, 0, 2 * G_PI);
      cairo_restore(cr);
    }
    closed = TRUE;
    break;
  }
  case SHAPE_LINE:
  case SHAPE_ARROW: {
    // The caption is drawn first, so its gap can be cut out of the line's path.
    double gap = line_caption(cr, s);
    line_path(cr, p, gap);
    break;
  }
  default:
    cairo_move_to(cr, p[0], p[1]);
    for (int i = 1; i < n; i++)
      cairo_line_to(cr, p[2 * i], p[2 * i + 1]);
    // A polygon still being drawn gets a rubber edge to the pointer's preview position.
    if (in_progress)
      cairo_line_to(cr, tab->annot_drawing.polygon_preview_x, tab->annot_drawing.polygon_preview_y);
    // A finished polygon with only two points stays open.
    if (s->shape == SHAPE_POLYGON && (in_progress || n > 2)) {
      cairo_close_path(cr);
      closed = TRUE;
    }
    break;
  }
  stroke_end(cr, s, closed);
  // Line and arrow shapes always get ends; a polyline gets them only once finished and with at
  // least two points.
  if (s->shape == SHAPE_LINE || s->shape == SHAPE_ARROW || (s->shape == SHAPE_POLYLINE && !in_progress && n >= 2))
    line_ends(cr, s);
  // A ring one pixel wide and FIRST_VERTEX_PIXELS in radius marks the first vertex of the polygon
  // being drawn.
  if (in_progress && s->shape == SHAPE_POLYGON) {
    cairo_set_dash(cr, NULL, 0, 0);
    cairo_set_line_width(cr, 1.0 / tab->layout.zoom);
    cairo_new_sub_path(cr);
    cairo_arc(cr, p[0], p[1], FIRST_VERTEX_PIXELS / tab->layout.zoom, 0, 2 * G_PI);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

/* ---- text markup ---- */

static void rounded_rect(cairo_t *cr, double x0, double y0, double w, double h, double r)
{
  if (r <= 0) {
    cairo_rectangle(cr, x0, y0, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x0 + w - r, y0 + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x0 + w - r, y0 + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x0 + r, y0 + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x0 + r, y0 + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

static void draw_markup(cairo_t *cr, TabLayout *layout, const MarkupItem *m)
{
  double pixel = 1.0 / layout->zoom;
  cairo_save(cr);
  if (m->kind == MARKUP_HIGHLIGHT)
    set_translucent(cr, m->color);
  else
    cairo_set_source_rgb(cr, m->color[0], m->color[1], m->color[2]);
  // At least one screen pixel wide at any zoom.
  cairo_set_line_width(cr, MAX(m->width, pixel));
  for (int i = 0; i < m->rect_count; i++) {
    const double *r = &m->rects[4 * i];
    double x0 = MIN(r[0], r[2]), y0 = MIN(r[1], r[3]);
    double w = fabs(r[2] - r[0]), h = fabs(r[3] - r[1]);
    // The underline baseline sits 8% of the rect's height above its bottom.
    double base = y0 + h - 0.08 * h;
    switch (m->kind) {
    case MARKUP_HIGHLIGHT:
      // The corner radius is at most 2 points, 10% of the height, and half of each side; a
      // 12-point-high rect gets 1.2.
      rounded_rect(cr, x0, y0, w, h, MIN(MIN(2.0, 0.1 * h), MIN(0.5 * w, 0.5 * h)));
      cairo_fill(cr);
      break;
    case MARKUP_STRIKEOUT:
      cairo_move_to(cr, x0, y0 + h / 2);
      cairo_line_to(cr, x0 + w, y0 + h / 2);
      cairo_stroke(cr);
      break;
    case MARKUP_UNDERLINE:
      cairo_move_to(cr, x0, base);
      cairo_line_to(cr, x0 + w, base);
      cairo_stroke(cr);
      break;
    case MARKUP_SQUIGGLY: {
      // Sizes in pixels, as the zigzag is seen.
      double amplitude = MAX(0.1 * h * layout->zoom, 1.0);
      // At 10 points high and zoom 2, the amplitude is 2 pixels and the period 6. A 50-point rect
      // is 100 pixels, giving 33 segments. Each vertex alternates up and down, converted back to
      // points.
      double period = MAX(3 * amplitude, 4.0);
      int segments = MAX((int)(w * layout->zoom / (period / 2)), 1);
      cairo_move_to(cr, x0, base);
      for (int k = 1; k <= segments; k++)
        cairo_line_to(cr, x0 + w * k / segments, base + (k % 2 ? -amplitude : amplitude) * pixel);
      cairo_stroke(cr);
      break;
    }
    }
  }
  cairo_restore(cr);
}

/* ---- notes ---- */

static void draw_sticky(cairo_t *cr, const NoteItem *n, double x0, double y0, double w, double h)
{
  // A filled square in the note's colour, with a black border 5.5% of the width inset by half its
  // width to stay inside. A black rectangle and triangle follow, placed at fixed fractions of the
  // box.
  cairo_set_source_rgb(cr, n->color[0], n->color[1], n->color[2]);
  cairo_rectangle(cr, x0, y0, w, h);
  cairo_fill(cr);
  double line = 0.055 * w;
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, line);
  cairo_rectangle(cr, x0 + line / 2, y0 + line / 2, w - line, h - line);
  cairo_stroke(cr);
  cairo_rectangle(cr, x0 + 0.25 * w, y0 + 0.243 * h, 0.5 * w, 0.374 * h);
  cairo_fill(cr);
  cairo_move_to(cr, x0 + 0.617 * w, y0 + 0.6 * h);
  cairo_line_to(cr, x0 + 0.75 * w, y0 + 0.743 * h);
  cairo_line_to(cr, x0 + 0.75 * w, y0 + 0.6 * h);
  cairo_close_path(cr);
  cairo_fill(cr);
}

static void draw_free_text(cairo_t *cr, const NoteItem *n, double x0, double y0, double w, double h)
{
  cairo_rectangle(cr, x0, y0, w, h);
  // The clip hides any overflowing text; draw_note's cairo_restore lifts it.
  cairo_clip(cr);
  // Broken into lines and spaced as the saved appearance does.
  PangoLayout *layout = file_metrics_layout(cr);
  // The context draws in points: the box default size in points is its
  // pixel size at a zoom of one pixel per point.
  PangoFontDescription *font = pango_font_description_from_string(RICH_FONT_FAMILY);
  pango_font_description_set_absolute_size(font, box_font_pixels(1.0) * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_width(layout, (int)(w * PANGO_SCALE));
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  // Reports whether rich text was applied; show_layout_as_saved takes that into account.
  gboolean styled = rich_text_to_pango(layout, n->rich_contents, n->contents);
  cairo_set_source_rgb(cr, n->color[0], n->color[1], n->color[2]);
  show_layout_as_saved(cr, layout, styled, x0, y0);
  pango_font_description_free(font);
  g_object_unref(layout);
}

static void draw_stamp(cairo_t *cr, const NoteItem *n, double x0, double y0, double w, double h)
{
  const ImageBuffer *image = n->image;
  if (!image || !image->pixels || image->width <= 0 || image->height <= 0)
    return;
  // cairo uses the pixels in place, without a copy, so they must hold ARGB32 data with the given
  // stride. The surface is destroyed right after painting.
  cairo_surface_t *surface = cairo_image_surface_create_for_data(image->pixels, CAIRO_FORMAT_ARGB32,
                                                                 image->width, image->height, image->stride);
  cairo_translate(cr, x0, y0);
  // Stretched to fill the box; the image's aspect is not kept.
  cairo_scale(cr, w / image->width, h / image->height);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_surface_destroy(surface);
}

static void draw_note(cairo_t *cr, const NoteItem *n)
{
  const double *b = n->box;
  double x0 = MIN(b[0], b[2]), y0 = MIN(b[1], b[3]), w = fabs(b[2] - b[0]), h = fabs(b[3] - b[1]);
  // A box with no area draws nothing.
  if (w <= 0 || h <= 0)
    return;
  cairo_save(cr);
  turn_about(cr, x0 + w / 2, y0 + h / 2, n->angle);
  // Every kind other than sticky and free text is drawn as an image stamp.
  if (n->kind == NOTE_STICKY)
    draw_sticky(cr, n, x0, y0, w, h);
  else if (n->kind == NOTE_FREETEXT)
    draw_free_text(cr, n, x0, y0, w, h);
  else
    draw_stamp(cr, n, x0, y0, w, h);
  cairo_restore(cr);
}

/* ---- rubber band and selection frames ---- */

static void set_dash(cairo_t *cr, TabLayout *layout, gboolean dashed)
{
  // Dashes of 4 pixels on and 3 off at any zoom; a count of 0 turns dashing off.
  double dash[2] = { 4.0 / layout->zoom, 3.0 / layout->zoom };
  cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
}

static void draw_band(cairo_t *cr, DocTab *tab)
{
  // Normalised, so the band can be dragged in any direction.
  double x0 = MIN(tab->annot_selection.band_x0, tab->annot_selection.band_x1), y0 = MIN(tab->annot_selection.band_y0, tab->annot_selection.band_y1);
  double w = fabs(tab->annot_selection.band_x1 - tab->annot_selection.band_x0), h = fabs(tab->annot_selection.band_y1 - tab->annot_selection.band_y0);
  cairo_save(cr);
  cairo_rectangle(cr, x0, y0, w, h);
  cairo_set_source_rgba(cr, FRAME_RGB, 0.12);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, FRAME_RGB, 0.9);
  cairo_set_line_width(cr, 1.0 / tab->layout.zoom);
  set_dash(cr, &tab->layout, TRUE);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// The item's box with each corner turned by its angle about the box's centre.
static void turned_box_path(cairo_t *cr, const ItemBox *b)
{
  double cx = (b->x0 + b->x1) / 2, cy = (b->y0 + b->y1) / 2;
  double corners[4][2] = { { b->x0, b->y0 }, { b->x1, b->y0 }, { b->x1, b->y1 }, { b->x0, b->y1 } };
  for (int i = 0; i < 4; i++) {
    double x, y;
    point_turn(cx, cy, b->angle, corners[i][0], corners[i][1], &x, &y);
    if (i == 0)
      cairo_move_to(cr, x, y);
    else
      cairo_line_to(cr, x, y);
  }
  cairo_close_path(cr);
}

// Points 0 to 7 are drawn as squares; points from index 8 on are drawn as circles. Each gets a
// white fill and a frame-coloured outline.
static void draw_handles(cairo_t *cr, TabLayout *layout, const ItemBox *box)
{
  double points[HANDLE_COUNT][2];
  selection_handles(box, TRUE, TRUE, points);
  double pixel = 1.0 / layout->zoom, half = HANDLE_PIXELS / 2 * pixel;
  cairo_set_dash(cr, NULL, 0, 0);
  cairo_set_line_width(cr, pixel);
  // The rotate handle hangs from the middle of the top edge.
  cairo_move_to(cr, points[1][0], points[1][1]);
  cairo_line_to(cr, points[8][0], points[8][1]);
  cairo_stroke(cr);
  for (int i = 0; i < HANDLE_COUNT; i++) {
    if (i < 8)
      cairo_rectangle(cr, points[i][0] - half, points[i][1] - half, 2 * half, 2 * half);
    else
      cairo_arc(cr, points[i][0], points[i][1], ROTATE_HANDLE_PIXELS * pixel, 0, 2 * G_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, FRAME_RGB, 0.9);
    cairo_stroke(cr);
  }
}

// Frames show only on the page of the primary item. Several items get a dashed turned frame each,
// plus a solid unturned group rectangle. A single markup outlines each of its rects; any other
// item gets its turned box, and handles where item_has_handles allows them.
static void draw_frames(cairo_t *cr, DocTab *tab, int page)
{
  int count = selection_count(&tab->annot_selection);
  if (count == 0 || item_page(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index) != page)
    return;
  double pixel = 1.0 / tab->layout.zoom;
  cairo_save(cr);
  if (count > 1) {
    cairo_set_source_rgba(cr, FRAME_RGB, 0.75);
    cairo_set_line_width(cr, pixel);
    set_dash(cr, &tab->layout, TRUE);
    for (int i = 0; i < count; i++) {
      ItemBox b;
      if (item_bounds(&tab->annots, tab->annot_selection.selection[i].kind, tab->annot_selection.selection[i].index, &b) && b.page == page) {
        turned_box_path(cr, &b);
        cairo_stroke(cr);
      }
    }
    ItemBox group;
    if (group_bounds(tab, &group)) {
      cairo_set_source_rgba(cr, FRAME_RGB, 0.95);
      cairo_set_line_width(cr, 1.5 * pixel);
      cairo_set_dash(cr, NULL, 0, 0);
      cairo_rectangle(cr, group.x0, group.y0, group.x1 - group.x0, group.y1 - group.y0);
      cairo_stroke(cr);
    }
    cairo_restore(cr);
    return;
  }
  cairo_set_source_rgba(cr, FRAME_RGB, 0.9);
  cairo_set_line_width(cr, 1.5 * pixel);
  set_dash(cr, &tab->layout, TRUE);
  if (tab->annot_selection.primary_kind == SEL_MARKUP) {
    const MarkupItem *m = tab_markup(&tab->annots, tab->annot_selection.primary_index);
    for (int i = 0; i < m->rect_count; i++) {
      const double *r = &m->rects[4 * i];
      cairo_rectangle(cr, MIN(r[0], r[2]), MIN(r[1], r[3]), fabs(r[2] - r[0]), fabs(r[3] - r[1]));
    }
    cairo_stroke(cr);
  } else {
    ItemBox b;
    if (item_bounds(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index, &b)) {
      turned_box_path(cr, &b);
      cairo_stroke(cr);
      if (item_has_handles(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index))
        draw_handles(cr, &tab->layout, &b);
    }
  }
  cairo_restore(cr);
}

/* ---- the passes ---- */

// Strokes and notes of the page; `selected` picks the selected ones only
// (TRUE), the others only (FALSE), or all (-1).
static void draw_items(cairo_t *cr, DocTab *tab, int page, int selected)
{
  int strokes = tab_stroke_count(&tab->annots);
  for (int i = 0; i < strokes; i++) {
    const InkStroke *s = tab_stroke(&tab->annots, i);
    // While a polygon is active, the last stroke is that polygon, and it may be drawn with only
    // one point.
    gboolean in_progress = tab->annot_drawing.polygon_active && i == strokes - 1;
    if (s->page != page || shown_by_file(s->from_document, s->modified) || s->point_count < 1 ||
        (s->point_count < 2 && !in_progress))
      continue;
    if (selected >= 0 && selection_contains(&tab->annot_selection, SEL_STROKE, i) != selected)
      continue;
    draw_stroke(cr, tab, s, in_progress);
  }
  // Markups are never drawn in the selected-only pass, so a drag pass shows none.
  if (selected != TRUE)
    for (int i = 0; i < tab_markup_count(&tab->annots); i++) {
      const MarkupItem *m = tab_markup(&tab->annots, i);
      if (m->page == page && !shown_by_file(m->from_document, m->modified))
        draw_markup(cr, &tab->layout, m);
    }
  for (int i = 0; i < tab_note_count(&tab->annots); i++) {
    const NoteItem *n = tab_note(&tab->annots, i);
    if (n->page != page || shown_by_file(n->from_document, n->modified))
      continue;
    // The editor laid over a free-text box shows its text instead.
    if (tab->annot_menus.note_popup && i == tab->annot_menus.note_popup_index && n->kind == NOTE_FREETEXT)
      continue;
    if (selected >= 0 && selection_contains(&tab->annot_selection, SEL_NOTE, i) != selected)
      continue;
    draw_note(cr, n);
  }
}

void annot_draw_page(cairo_t *cr, DocTab *tab, int page)
{
  if (!tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return;
  // While this page's selection is being dragged, the page pass draws only the unselected items
  // and no frames; annot_draw_drag_page draws the rest.
  gboolean dragged = page == moving_page(tab);
  cairo_save(cr);
  enter_page_space(cr, &tab->layout, &tab->render.pages[page]);
  draw_items(cr, tab, page, dragged ? FALSE : -1);
  // The watermark preview goes over the items, then the band, then the frames on top.
  watermark_draw_preview(cr, tab, page);
  if (tab->annot_selection.band_active && tab->annot_selection.band_page == page)
    draw_band(cr, tab);
  if (!dragged)
    draw_frames(cr, tab, page);
  cairo_restore(cr);
}

// Draws the selected items of the page being dragged, with their frames.
void annot_draw_drag_page(cairo_t *cr, DocTab *tab)
{
  int page = moving_page(tab);
  if (!tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return;
  cairo_save(cr);
  enter_page_space(cr, &tab->layout, &tab->render.pages[page]);
  draw_items(cr, tab, page, TRUE);
  draw_frames(cr, tab, page);
  cairo_restore(cr);
}
