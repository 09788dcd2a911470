/*
 * Computes the page-space geometry of a tab's unsaved annotation edits: which pages may be edited,
 * where new items go, hit tests, bounding boxes, handle points, cursor names, and moving, resizing
 * and turning the selection. Hit tests build from point_segment_distance, ink_stroke_distance and
 * note_contains, up to list searches, then to edit_item_at and selection_hit. Boxes all come from
 * bounds_of; group_bounds turns each box before joining them. primary_resize_to maps from the
 * press-time box and the copied points or rects in tab->annot_drag, so a drag must fill those
 * before it is called. Geometry changes are reported through annot_mark_changed.
 */
#include "annot/annot_geometry.h"

#include <math.h>

#include "annot/annot_selection.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"

// Radians; a smaller angle counts as unturned, so the pointer is not turned back.
#define ANGLE_EPSILON 0.001
// A resize counts as a change only when some edge moves more than this from its press-time value.
#define RESIZE_EPSILON 0.01
// A press-time extent this small is flat: it is not scaled, because map_axis would divide by it.
#define DEGENERATE_EXTENT 1e-4

/* ---- pages ---- */

gboolean annot_page_valid(DocTab *tab, int page)
{
  // A page whose annotations are still being read is not edited: an item
  // made there could not be told from the file's own ones to come.
  return tab->render.pages && page >= 0 && page < tab->doc.page_count && tab_page_annotations_known(&tab->annots, page);
}

int annot_page_under(DocTab *tab, double x, double y)
{
  int page = tab_page_at_point(tab, x, y);
  return annot_page_valid(tab, page) ? page : -1;
}

void page_point_to_view(DocTab *tab, int page, double x, double y, double *vx, double *vy)
{
  // Assumes a valid page and loaded pages. view_map_point applies the layout rotation within the
  // page's point size, and the result is then scaled by zoom and offset by the page's canvas
  // position.
  const PageInfo *p = &tab->render.pages[page];
  double X, Y;
  view_map_point(tab->layout.rotation, p->width_pt, p->height_pt, x, y, &X, &Y);
  *vx = p->view_x + X * tab->layout.zoom;
  *vy = p->view_y + Y * tab->layout.zoom;
}

// The middle of what the window shows of the canvas, in canvas pixels.
static void visible_centre(DocTab *tab, double *x, double *y)
{
  *x = tab->layout.layout_width / 2;
  *y = tab_scroll_y(&tab->widgets) + tab_viewport_height(&tab->widgets) / 2;
  // The fallback set above stays when a widget is missing or compute_point fails: half the layout
  // width, and the scroll offset plus half the viewport height.
  if (!tab->widgets.canvas || !tab->widgets.scrolled_window)
    return;
  graphene_point_t middle = GRAPHENE_POINT_INIT(gtk_widget_get_width(tab->widgets.scrolled_window) / 2.0f,
                                                gtk_widget_get_height(tab->widgets.scrolled_window) / 2.0f);
  graphene_point_t on_canvas;
  // Maps the scrolled window's middle into canvas widget coordinates; y then gets
  // tab_canvas_origin added.
  if (gtk_widget_compute_point(tab->widgets.scrolled_window, tab->widgets.canvas, &middle, &on_canvas)) {
    *x = on_canvas.x;
    *y = on_canvas.y + tab_canvas_origin(&tab->widgets);
  }
}

static gboolean page_shows_point(const PageInfo *p, double x, double y)
{
  return x >= p->view_x && x <= p->view_x + p->view_width && y >= p->view_y && y <= p->view_y + p->view_height;
}

void annot_visible_target(DocTab *tab, int *page, double *x, double *y)
{
  double vx, vy;
  visible_centre(tab, &vx, &vy);
  *page = tab_page_at_point(tab, vx, vy);
  // The page found must also contain the point within its shown rectangle. A point between pages
  // fails this and falls through to the current page's middle.
  if (*page >= 0 && *page < tab->doc.page_count && page_shows_point(&tab->render.pages[*page], vx, vy)) {
    view_to_page_point(tab, *page, vx, vy, x, y);
    return;
  }
  *page = CLAMP(tab_current_page(tab), 0, tab->doc.page_count - 1);
  *x = tab->render.pages[*page].width_pt / 2;
  *y = tab->render.pages[*page].height_pt / 2;
}

/* ---- points and distances ---- */

double point_segment_distance(double px, double py, double ax, double ay, double bx, double by)
{
  double dx = bx - ax, dy = by - ay;
  double len2 = dx * dx + dy * dy;
  // A zero-length segment is just its start point.
  if (len2 <= 0)
    return hypot(px - ax, py - ay);
  // t is the projection of P onto AB as a fraction of AB, clamped so the nearest point stays on
  // the segment. With A(0,0), B(10,0) and P(15,3), t = 150/100 = 1.5, which clamps to 1, giving
  // hypot(5,3) ≈ 5.83.
  double t = CLAMP(((px - ax) * dx + (py - ay) * dy) / len2, 0.0, 1.0);
  return hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void point_unturn(double cx, double cy, double angle, double x, double y, double *ox, double *oy)
{
  // The inverse of point_turn for the same angle. With y pointing down, point_turn takes (1,0)
  // about the origin by π/2 to (0,1), one step clockwise on screen, and this maps (0,1) back to
  // (1,0).
  double c = cos(angle), s = sin(angle);
  *ox = cx + c * (x - cx) + s * (y - cy);
  *oy = cy - s * (x - cx) + c * (y - cy);
}

void point_turn(double cx, double cy, double angle, double x, double y, double *ox, double *oy)
{
  double c = cos(angle), s = sin(angle);
  *ox = cx + c * (x - cx) - s * (y - cy);
  *oy = cy + s * (x - cx) + c * (y - cy);
}

static gboolean stroke_bbox(const InkStroke *s, double *x0, double *y0, double *x1, double *y1)
{
  // With no points there is no box. A single point gives a zero-size box.
  if (s->point_count < 1 || !s->points)
    return FALSE;
  *x0 = *x1 = s->points[0];
  *y0 = *y1 = s->points[1];
  for (int i = 1; i < s->point_count; i++) {
    *x0 = MIN(*x0, s->points[2 * i]);
    *x1 = MAX(*x1, s->points[2 * i]);
    *y0 = MIN(*y0, s->points[2 * i + 1]);
    *y1 = MAX(*y1, s->points[2 * i + 1]);
  }
  return TRUE;
}

gboolean note_contains(const NoteItem *note, double x, double y)
{
  const double *b = note->box;
  // The point is turned back about the box centre into the note's unturned frame, so the test
  // below is axis-aligned. MIN/MAX accept corners stored in either order.
  if (fabs(note->angle) > ANGLE_EPSILON)
    point_unturn((b[0] + b[2]) / 2, (b[1] + b[3]) / 2, note->angle, x, y, &x, &y);
  return x >= MIN(b[0], b[2]) && x <= MAX(b[0], b[2]) && y >= MIN(b[1], b[3]) && y <= MAX(b[1], b[3]);
}

double ink_stroke_distance(const InkStroke *s, double x, double y)
{
  // A stroke with fewer than two points is treated as far away, so it is never hit.
  if (s->point_count < 2 || !s->points)
    return 1e9;
  double bx0, by0, bx1, by1;
  stroke_bbox(s, &bx0, &by0, &bx1, &by1);
  // Turning the pointer back about the bounding-box centre lets the stored, unturned points be
  // tested directly.
  if (fabs(s->angle) > ANGLE_EPSILON)
    point_unturn((bx0 + bx1) / 2, (by0 + by1) / 2, s->angle, x, y, &x, &y);
  const double *p = s->points;
  double best = 1e9;
  auto segment = [&](double ax, double ay, double cx, double cy) {
    // Distance from the centre line less half the width, floored at 0. With width 4, a point 5
    // from the line scores 3, and any point on the painted line scores 0.
    best = MIN(best, MAX(point_segment_distance(x, y, ax, ay, cx, cy) - s->width / 2, 0.0));
  };
  // Rectangles and ellipses are tested against the four edges of the box spanned by the first two
  // points. For an ellipse that is its box, not its curve, and the inside is not a hit.
  if (s->shape == SHAPE_RECT || s->shape == SHAPE_ELLIPSE) {
    segment(p[0], p[1], p[2], p[1]);
    segment(p[2], p[1], p[2], p[3]);
    segment(p[2], p[3], p[0], p[3]);
    segment(p[0], p[3], p[0], p[1]);
    return best;
  }
  for (int i = 0; i + 1 < s->point_count; i++)
    segment(p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]);
  // A polygon also has a closing edge from its last point back to its first.
  if (s->shape == SHAPE_POLYGON && s->point_count > 2)
    segment(p[2 * (s->point_count - 1)], p[2 * (s->point_count - 1) + 1], p[0], p[1]);
  return best;
}

/* ---- what is under a point ---- */

int nearest_stroke(TabAnnotEdits *annots, int page, double x, double y)
{
  int best = -1;
  // Starting at the hit distance means only strokes strictly closer count. On a tie the earlier
  // index is kept.
  double best_distance = STROKE_HIT_DISTANCE;
  for (int i = 0; i < tab_stroke_count(annots); i++) {
    InkStroke *s = tab_stroke(annots, i);
    if (s->page != page)
      continue;
    double d = ink_stroke_distance(s, x, y);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

int note_at(TabAnnotEdits *annots, int page, double x, double y)
{
  // The first note in list order that contains the point wins.
  for (int i = 0; i < tab_note_count(annots); i++) {
    NoteItem *n = tab_note(annots, i);
    if (n->page == page && note_contains(n, x, y))
      return i;
  }
  return -1;
}

int markup_hit(TabAnnotEdits *annots, int page, double x, double y)
{
  for (int i = 0; i < tab_markup_count(annots); i++) {
    MarkupItem *m = tab_markup(annots, i);
    if (m->page != page)
      continue;
    // Any one of the markup's rectangles is enough. Markups have no angle, so there is nothing to
    // turn back.
    for (int r = 0; r < m->rect_count; r++) {
      const double *q = &m->rects[4 * r];
      if (x >= MIN(q[0], q[2]) && x <= MAX(q[0], q[2]) && y >= MIN(q[1], q[3]) && y <= MAX(q[1], q[3]))
        return i;
    }
  }
  return -1;
}

SelectionRef edit_item_at(TabAnnotEdits *annots, int page, double x, double y)
{
  // Notes are tried before strokes, so a note lying over a stroke takes the hit.
  int note = note_at(annots, page, x, y);
  if (note >= 0)
    return { SEL_NOTE, note };
  int stroke = nearest_stroke(annots, page, x, y);
  if (stroke >= 0)
    return { SEL_STROKE, stroke };
  return { SEL_NONE, -1 };
}

SelectionRef selection_hit(DocTab *tab, int page, double x, double y)
{
  // Walking from the end makes later-selected items win. Markups in the selection are never
  // returned.
  for (int i = selection_count(&tab->annot_selection) - 1; i >= 0; i--) {
    SelectionRef ref = tab->annot_selection.selection[i];
    if (item_page(&tab->annots, ref.kind, ref.index) != page)
      continue;
    if (ref.kind == SEL_STROKE && ink_stroke_distance(tab_stroke(&tab->annots, ref.index), x, y) < STROKE_HIT_DISTANCE)
      return ref;
    if (ref.kind == SEL_NOTE && note_contains(tab_note(&tab->annots, ref.index), x, y))
      return ref;
  }
  return { SEL_NONE, -1 };
}

/* ---- boxes ---- */

int item_page(TabAnnotEdits *annots, int kind, int index)
{
  switch (kind) {
  case SEL_STROKE:
    if (InkStroke *s = tab_stroke(annots, index))
      return s->page;
    break;
  case SEL_MARKUP:
    if (MarkupItem *m = tab_markup(annots, index))
      return m->page;
    break;
  case SEL_NOTE:
    if (NoteItem *n = tab_note(annots, index))
      return n->page;
    break;
  }
  // An unknown kind or a missing index gives -1.
  return -1;
}

// normalise_note sorts a note's corners. Without it the note's box is returned exactly as stored.
static gboolean bounds_of(TabAnnotEdits *annots, int kind, int index, gboolean normalise_note, ItemBox *out)
{
  switch (kind) {
  case SEL_STROKE: {
    InkStroke *s = tab_stroke(annots, index);
    if (!s || !stroke_bbox(s, &out->x0, &out->y0, &out->x1, &out->y1))
      return FALSE;
    out->angle = s->angle;
    out->page = s->page;
    return TRUE;
  }
  case SEL_MARKUP: {
    MarkupItem *m = tab_markup(annots, index);
    if (!m || m->rect_count < 1 || !m->rects)
      return FALSE;
    out->x0 = out->x1 = m->rects[0];
    out->y0 = out->y1 = m->rects[1];
    // The box is the union of both corners of every rectangle; the first rectangle is read again,
    // which does not change the result.
    for (int i = 0; i < m->rect_count; i++)
      for (int c = 0; c < 2; c++) {
        out->x0 = MIN(out->x0, m->rects[4 * i + 2 * c]);
        out->x1 = MAX(out->x1, m->rects[4 * i + 2 * c]);
        out->y0 = MIN(out->y0, m->rects[4 * i + 2 * c + 1]);
        out->y1 = MAX(out->y1, m->rects[4 * i + 2 * c + 1]);
      }
    out->angle = 0;
    out->page = m->page;
    return TRUE;
  }
  case SEL_NOTE: {
    NoteItem *n = tab_note(annots, index);
    if (!n)
      return FALSE;
    const double *b = n->box;
    if (normalise_note)
      *out = { MIN(b[0], b[2]), MIN(b[1], b[3]), MAX(b[0], b[2]), MAX(b[1], b[3]), n->angle, n->page };
    else
      *out = { b[0], b[1], b[2], b[3], n->angle, n->page };
    return TRUE;
  }
  }
  return FALSE;
}

gboolean item_bounds(TabAnnotEdits *annots, int kind, int index, ItemBox *out)
{
  return bounds_of(annots, kind, index, TRUE, out);
}

gboolean selection_bounds(DocTab *tab, ItemBox *out)
{
  if (!bounds_of(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index, FALSE, out))
    return FALSE;
  // The caller gets the box in the item's own frame.
  out->angle = 0;
  return TRUE;
}

gboolean group_bounds(DocTab *tab, ItemBox *out)
{
  gboolean any = FALSE;
  for (int i = 0; i < selection_count(&tab->annot_selection); i++) {
    ItemBox b;
    if (!item_bounds(&tab->annots, tab->annot_selection.selection[i].kind, tab->annot_selection.selection[i].index, &b))
      continue;
    // Items on a page other than the first boxed item's page are left out.
    if (any && b.page != out->page)
      continue;
    double hw = fabs(b.x1 - b.x0) / 2, hh = fabs(b.y1 - b.y0) / 2;
    double c = fabs(cos(b.angle)), s = fabs(sin(b.angle));
    double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    // Half-extents of the box once turned. For a 10×4 box (hw 5, hh 2), at 90° c=0 and s=1, so
    // ex=2 and ey=5. At 45°, ex = ey = 7 × 0.707 ≈ 4.95.
    double ex = hw * c + hh * s, ey = hh * c + hw * s;
    if (!any) {
      *out = { cx - ex, cy - ey, cx + ex, cy + ey, 0, b.page };
      any = TRUE;
    } else {
      out->x0 = MIN(out->x0, cx - ex);
      out->y0 = MIN(out->y0, cy - ey);
      out->x1 = MAX(out->x1, cx + ex);
      out->y1 = MAX(out->y1, cy + ey);
    }
  }
  return any;
}

/* ---- handles and cursors ---- */

int selection_handles(const ItemBox *box, gboolean with_resize, gboolean with_rotate, double out[HANDLE_COUNT][2])
{
  // Unit offsets from the centre, starting at the top-left and going clockwise.
  static const int units[8][2] = { { -1, -1 }, { 0, -1 }, { 1, -1 }, { 1, 0 },
                                   { 1, 1 },   { 0, 1 },  { -1, 1 }, { -1, 0 } };
  double cx = (box->x0 + box->x1) / 2, cy = (box->y0 + box->y1) / 2;
  double hw = fabs(box->x1 - box->x0) / 2, hh = fabs(box->y1 - box->y0) / 2;
  int n = 0;
  // The resize handles take indices 0–7. The rotate handle follows them at 8, but takes index 0
  // when with_resize is false.
  if (with_resize)
    for (const auto &u : units) {
      point_turn(cx, cy, box->angle, cx + u[0] * hw, cy + u[1] * hh, &out[n][0], &out[n][1]);
      n++;
    }
  if (with_rotate) {
    // The rotate handle sits above the top edge in the unturned frame, then turns with the box.
    point_turn(cx, cy, box->angle, cx, cy - (hh + ROTATE_HANDLE_OFFSET), &out[n][0], &out[n][1]);
    n++;
  }
  return n;
}

const char *resize_cursor_name(int handle, double angle, int rotation)
{
  // The rotate handle (index 8) gets "move".
  if (handle > 7)
    return "move";
  // The handle's screen direction, folded to half a turn; rotation counts quarter turns. Top-left
  // with no turn: 225 mod 180 = 45, so nwse-resize. Top (handle 1): 270 mod 180 = 90, so
  // ns-resize. Right (handle 3): 360 mod 180 = 0, so ew-resize.
  double a = fmod(rotation * 90.0 + handle * 45.0 + 225.0 + angle * 180.0 / G_PI, 180.0);
  // fmod keeps the sign, so a negative angle can leave a below zero.
  if (a < 0)
    a += 180.0;
  if (a < 22.5 || a >= 157.5)
    return "ew-resize";
  if (a < 67.5)
    return "nwse-resize";
  if (a < 112.5)
    return "ns-resize";
  return "nesw-resize";
}

/* ---- changing the selection's geometry ---- */

void selection_move_by(DocTab *tab, double dx, double dy)
{
  // A zero move returns early and marks nothing changed.
  if (dx == 0 && dy == 0)
    return;
  for (int i = 0; i < selection_count(&tab->annot_selection); i++) {
    SelectionRef ref = tab->annot_selection.selection[i];
    if (ref.kind == SEL_STROKE) {
      InkStroke *s = tab_stroke(&tab->annots, ref.index);
      // The null check in the loop condition skips a missing stroke, but it is still marked
      // changed below.
      for (int p = 0; s && p < s->point_count; p++) {
        s->points[2 * p] += dx;
        s->points[2 * p + 1] += dy;
      }
    } else if (ref.kind == SEL_NOTE) {
      NoteItem *n = tab_note(&tab->annots, ref.index);
      if (!n)
        continue;
      n->box[0] += dx;
      n->box[2] += dx;
      n->box[1] += dy;
      n->box[3] += dy;
    } else {
      // Markups are not moved and not marked.
      continue;
    }
    annot_mark_changed(tab, ref.kind, ref.index);
  }
}

// One coordinate from the press-time range [o0, o1] onto [n0, n1].
static double map_axis(double v, double o0, double o1, double n0, double n1)
{
  // For example, v=5 on [0,10] mapped onto [20,40] gives 30. It divides by o1−o0, so callers test
  // for a flat range first.
  return (v - o0) / (o1 - o0) * (n1 - n0) + n0;
}

void primary_resize_to(DocTab *tab, double x0, double y0, double x1, double y1)
{
  // changed is measured against the press-time box, not the last call, so once any edge is past
  // the epsilon, each later call in the same drag marks the item again.
  gboolean changed = fabs(x0 - tab->annot_drag.orig_x0) > RESIZE_EPSILON || fabs(y0 - tab->annot_drag.orig_y0) > RESIZE_EPSILON ||
                     fabs(x1 - tab->annot_drag.orig_x1) > RESIZE_EPSILON || fabs(y1 - tab->annot_drag.orig_y1) > RESIZE_EPSILON;
  double ox0 = tab->annot_drag.orig_x0, oy0 = tab->annot_drag.orig_y0, ox1 = tab->annot_drag.orig_x1, oy1 = tab->annot_drag.orig_y1;
  gboolean flat_x = fabs(ox1 - ox0) <= DEGENERATE_EXTENT, flat_y = fabs(oy1 - oy0) <= DEGENERATE_EXTENT;
  int kind = tab->annot_selection.primary_kind, index = tab->annot_selection.primary_index;
  if (kind == SEL_MARKUP) {
    MarkupItem *m = tab_markup(&tab->annots, index);
    // Needs the press-time rect copy with the same count; otherwise nothing changes.
    if (!m || !tab->annot_drag.orig_rects || m->rect_count != tab->annot_drag.orig_rect_count)
      return;
    // Steps over every x,y pair, two corners per rect. On a flat axis every coordinate collapses
    // to x0 or y0.
    for (int i = 0; i < 4 * m->rect_count; i += 2) {
      const double *o = &tab->annot_drag.orig_rects[i];
      m->rects[i] = flat_x ? x0 : map_axis(o[0], ox0, ox1, x0, x1);
      m->rects[i + 1] = flat_y ? y0 : map_axis(o[1], oy0, oy1, y0, y1);
    }
  } else if (kind == SEL_NOTE) {
    NoteItem *n = tab_note(&tab->annots, index);
    if (!n)
      return;
    // A note is not scaled from its press-time box. It takes the new box, with corners sorted
    // whatever the drag direction.
    n->box[0] = MIN(x0, x1);
    n->box[1] = MIN(y0, y1);
    n->box[2] = MAX(x0, x1);
    n->box[3] = MAX(y0, y1);
  } else if (kind == SEL_STROKE) {
    InkStroke *s = tab_stroke(&tab->annots, index);
    // Needs the press-time point copy with a matching count; otherwise nothing changes.
    if (!s || !tab->annot_drag.orig_points || s->point_count != tab->annot_drag.orig_point_count)
      return;
    for (int i = 0; i < s->point_count; i++) {
      const double *o = &tab->annot_drag.orig_points[2 * i];
      double *p = &s->points[2 * i];
      // A flat axis cannot be scaled: a two-point shape spans the new range,
      // anything else sits in its middle.
      if (!flat_x)
        p[0] = map_axis(o[0], ox0, ox1, x0, x1);
      else if (s->point_count == 2)
        p[0] = i == 0 ? MIN(x0, x1) : MAX(x0, x1);
      else
        p[0] = (x0 + x1) / 2;
      if (!flat_y)
        p[1] = map_axis(o[1], oy0, oy1, y0, y1);
      else if (s->point_count == 2)
        p[1] = i == 0 ? MIN(y0, y1) : MAX(y0, y1);
      else
        p[1] = (y0 + y1) / 2;
    }
  } else {
    return;
  }
  if (changed)
    annot_mark_changed(tab, kind, index);
}

void primary_set_angle(DocTab *tab, double angle)
{
  // Only a primary stroke or note takes an angle, stored as a float. Anything else returns without
  // marking a change.
  if (InkStroke *s = tab->annot_selection.primary_kind == SEL_STROKE ? tab_stroke(&tab->annots, tab->annot_selection.primary_index) : NULL)
    s->angle = (float)angle;
  else if (NoteItem *n = tab->annot_selection.primary_kind == SEL_NOTE ? tab_note(&tab->annots, tab->annot_selection.primary_index) : NULL)
    n->angle = (float)angle;
  else
    return;
  annot_mark_changed(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
}

gboolean item_has_handles(TabAnnotEdits *annots, int kind, int index)
{
  if (kind == SEL_STROKE)
    return tab_stroke(annots, index) != NULL;
  NoteItem *n = kind == SEL_NOTE ? tab_note(annots, index) : NULL;
  // Among notes, only free-text and image notes have handles.
  return n && (n->kind == NOTE_FREETEXT || n->kind == NOTE_IMAGE);
}

gboolean selection_rotatable(DocTab *tab)
{
  int count = selection_count(&tab->annot_selection);
  // With several items selected, the group turns if any of them is a stroke or a note.
  if (count > 1)
    return selection_has_kind(&tab->annot_selection, SEL_STROKE) || selection_has_kind(&tab->annot_selection, SEL_NOTE);
  if (count == 1 && tab->annot_selection.primary_kind == SEL_STROKE) {
    InkStroke *s = tab_stroke(&tab->annots, tab->annot_selection.primary_index);
    // A single stroke needs at least one point.
    return s && s->point_count >= 1;
  }
  return count == 1 && tab->annot_selection.primary_kind == SEL_NOTE && item_has_handles(&tab->annots, SEL_NOTE, tab->annot_selection.primary_index);
}
