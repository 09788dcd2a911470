/*
 * Runs the select tool's pointer cycle. select_press works out the gesture: with Shift, a toggle
 * or a rubber band; a group move of a multiple selection; a handle, body or outline of the one
 * selected stroke or note; or picking a new item. select_drag_update then follows the pointer and
 * select_commit ends the gesture. An edit drag pushes one undo step at the press and takes it back
 * at the end when nothing changed beyond the epsilons below, so a plain click leaves no undo step.
 * select_tool_cursor repeats the press's hit tests to pick the cursor.
 */
#include "annot/select_tool.h"

#include <math.h>
#include <string.h>

#include <vector>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/note_popup.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"

// Smallest width or height in points a resize may leave: an edge dragged past the opposite one
// stops 4 points short of it, so the box never flips.
#define MIN_RESIZE_EXTENT 4.0
// Below this many points in both axes, a finished move or resize counts as no change.
#define MOVE_EPSILON 0.01
// Radians; also decides whether an item counts as turned in the hit tests.
#define ANGLE_EPSILON 0.001

/* ---- pressing ---- */

static double item_angle(TabAnnotEdits *annots, int kind, int index)
{
  // An item without bounds counts as unturned.
  ItemBox box;
  return item_bounds(annots, kind, index, &box) ? box.angle : 0;
}

void drag_start_snapshot(DocTab *tab)
{
  // The step is pushed before anything moves and its handle kept, so the end of the drag can take
  // it back when the drag changed nothing.
  undo_push(tab);
  tab->annot_drag.drag_step = undo_last_step(&tab->annots);
  // Copies from an earlier drag are freed first; then only a primary stroke's points or a primary
  // markup's rects are duplicated, and other kinds keep none.
  annot_drag_copies_free(&tab->annot_drag);
  if (InkStroke *s = tab->annot_selection.primary_kind == SEL_STROKE ? tab_stroke(&tab->annots, tab->annot_selection.primary_index) : NULL) {
    tab->annot_drag.orig_points = (double *)g_memdup2(s->points, sizeof(double) * 2 * s->point_count);
    tab->annot_drag.orig_point_count = s->point_count;
  } else if (MarkupItem *m = tab->annot_selection.primary_kind == SEL_MARKUP ? tab_markup(&tab->annots, tab->annot_selection.primary_index) : NULL) {
    tab->annot_drag.orig_rects = (double *)g_memdup2(m->rects, sizeof(double) * 4 * m->rect_count);
    tab->annot_drag.orig_rect_count = m->rect_count;
  }
}

// Press-time box and angle that every edit_drag_update measures from, set before the undo snapshot
// is taken.
static void start_item_drag(DocTab *tab, int mode, const ItemBox *box, double angle)
{
  tab->annot_drag.drag_mode = mode;
  tab->annot_drag.drag_active = 1;
  tab->annot_drag.orig_x0 = box->x0;
  tab->annot_drag.orig_y0 = box->y0;
  tab->annot_drag.orig_x1 = box->x1;
  tab->annot_drag.orig_y1 = box->y1;
  tab->annot_drag.orig_angle = (float)angle;
  drag_start_snapshot(tab);
}

// The handle of the one selected item under a canvas point: DRAG_ROTATE, a
// resize handle 0..7, DRAG_MOVE on the item or its outline, else DRAG_NONE.
static int handle_at(DocTab *tab, double vx, double vy, ItemBox *box, double *angle)
{
  // Handles are offered only to a single selected stroke or note; markup and multiple selections
  // always get DRAG_NONE here.
  if (selection_count(&tab->annot_selection) != 1 || (tab->annot_selection.primary_kind != SEL_STROKE && tab->annot_selection.primary_kind != SEL_NOTE))
    return DRAG_NONE;
  if (!selection_bounds(tab, box) || !annot_page_valid(tab, box->page))
    return DRAG_NONE;
  int page = box->page;
  *angle = item_angle(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
  // An item without handles is tested as an unturned box, so the copy's angle is zeroed while
  // `*angle` still reports the item's real angle.
  gboolean handles = item_has_handles(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
  ItemBox turned = *box;
  turned.angle = handles ? (float)*angle : 0.0f;
  double points[HANDLE_COUNT][2];
  int n = selection_handles(&turned, handles, handles, points);
  double view[HANDLE_COUNT][2];
  for (int i = 0; i < n; i++)
    page_point_to_view(tab, page, points[i][0], points[i][1], &view[i][0], &view[i][1]);
  // Compares squared distances in canvas pixels, so the handle radii keep their size on screen at
  // any zoom.
  auto near = [&](int i, double radius) {
    double dx = view[i][0] - vx, dy = view[i][1] - vy;
    return dx * dx + dy * dy <= radius * radius;
  };
  if (handles) {
    // The rotate handle first: it wins where it overlaps a resize handle.
    if (near(8, ROTATE_HANDLE_RADIUS))
      return DRAG_ROTATE;
    for (int i = 0; i < 8; i++)
      if (near(i, RESIZE_HANDLE_RADIUS))
        return i;
  }
  // Inside test: the pointer goes into page coordinates and is turned back about the box centre by
  // the item's angle, so a turned box is tested as the unturned one; MIN and MAX accept either
  // corner order.
  double x, y;
  view_to_page_point(tab, page, vx, vy, &x, &y);
  double cx = (box->x0 + box->x1) / 2, cy = (box->y0 + box->y1) / 2;
  if (fabs(turned.angle) > ANGLE_EPSILON)
    point_unturn(cx, cy, turned.angle, x, y, &x, &y);
  if (x >= MIN(box->x0, box->x1) && x <= MAX(box->x0, box->x1) && y >= MIN(box->y0, box->y1) &&
      y <= MAX(box->y0, box->y1))
    return DRAG_MOVE;
  // Outline test in canvas pixels: with handles, handle points 0, 2, 4 and 6 serve as the turned
  // corners; without them the unturned box corners are mapped. A point within
  // OUTLINE_GRAB_DISTANCE of any edge still starts a move.
  double corners[4][2];
  if (handles) {
    for (int i = 0; i < 4; i++) {
      corners[i][0] = view[2 * i][0];
      corners[i][1] = view[2 * i][1];
    }
  } else {
    double c[4][2] = { { box->x0, box->y0 }, { box->x1, box->y0 }, { box->x1, box->y1 }, { box->x0, box->y1 } };
    for (int i = 0; i < 4; i++)
      page_point_to_view(tab, page, c[i][0], c[i][1], &corners[i][0], &corners[i][1]);
  }
  for (int i = 0; i < 4; i++) {
    const double *a = corners[i], *b = corners[(i + 1) % 4];
    if (point_segment_distance(vx, vy, a[0], a[1], b[0], b[1]) <= OUTLINE_GRAB_DISTANCE)
      return DRAG_MOVE;
  }
  return DRAG_NONE;
}

void select_press(DocTab *tab, int page, double x, double y, double px, double py, gboolean extend)
{
  // Per-press flags are cleared first so nothing from the last gesture carries into this one.
  tab->annot_drawing.drawing = 0;
  tab->annot_drag.press_on_item = 0;
  tab->annot_selection.reduce_on_click = 0;
  tab->annot_drag.group_move_dx = tab->annot_drag.group_move_dy = 0;
  tab->annot_drag.drag_mode = DRAG_NONE;

  // Shift toggles the item under the page point, or on empty page space starts a rubber band whose
  // two ends both begin at the press point in page coordinates; no drag starts either way.
  if (extend) {
    SelectionRef item = page >= 0 ? edit_item_at(&tab->annots, page, px, py) : SelectionRef{ SEL_NONE, -1 };
    if (item.kind != SEL_NONE) {
      selection_toggle(tab, item.kind, item.index);
      tab_sync_style_from_selection(tab);
    } else if (page >= 0) {
      view_to_page_point(tab, page, x, y, &tab->annot_selection.band_x0, &tab->annot_selection.band_y0);
      tab->annot_selection.band_active = 1;
      tab->annot_selection.band_page = page;
      tab->annot_selection.band_x1 = tab->annot_selection.band_x0;
      tab->annot_selection.band_y1 = tab->annot_selection.band_y0;
    }
    tab_canvas_redraw(&tab->widgets);
    return;
  }

  // A press on any member of a multiple selection starts a group move: the hit item becomes
  // primary and the group box is recorded. reduce_on_click lets finish_group_move shrink the
  // selection to that item if the press proves to be a click. No point or rect copies are kept
  // here.
  if (selection_count(&tab->annot_selection) > 1 && page >= 0) {
    SelectionRef hit = selection_hit(tab, page, px, py);
    ItemBox group;
    if (hit.kind != SEL_NONE) {
      tab->annot_selection.primary_kind = hit.kind;
      tab->annot_selection.primary_index = hit.index;
      if (group_bounds(tab, &group)) {
        tab->annot_drag.orig_x0 = group.x0;
        tab->annot_drag.orig_y0 = group.y0;
        tab->annot_drag.orig_x1 = group.x1;
        tab->annot_drag.orig_y1 = group.y1;
      }
      tab->annot_drag.orig_angle = 0;
      undo_push(tab);
      tab->annot_drag.drag_step = undo_last_step(&tab->annots);
      annot_drag_copies_free(&tab->annot_drag);
      tab->annot_drag.drag_mode = DRAG_MOVE;
      tab->annot_drag.drag_active = 1;
      tab->annot_selection.reduce_on_click = 1;
      tab_canvas_redraw(&tab->widgets);
      return;
    }
  }

  ItemBox box;
  double angle = 0;
  // With one item selected, its handles, body and outline are tested before any other item, so it
  // keeps the press even where another item also lies under the point.
  int mode = handle_at(tab, x, y, &box, &angle);
  if (mode != DRAG_NONE) {
    // Only a press on the body or outline counts as a press on the item; a handle press never
    // opens a note's text.
    tab->annot_drag.press_on_item = mode == DRAG_MOVE;
    start_item_drag(tab, mode, &box, angle);
    return;
  }

  // Otherwise the page point picks a new item, and empty space clears the selection.
  SelectionRef item = page >= 0 ? edit_item_at(&tab->annots, page, px, py) : SelectionRef{ SEL_NONE, -1 };
  if (item.kind == SEL_NONE) {
    annot_selection_clear(tab);
    return;
  }
  selection_set_single(tab, item.kind, item.index);
  // A newly picked item starts a move at once, so press-and-drag moves it without a second press.
  if (selection_bounds(tab, &box))
    start_item_drag(tab, DRAG_MOVE, &box, item_angle(&tab->annots, item.kind, item.index));
  // Of newly picked items only a sticky note marks the press as on the item, so a click opens its
  // text at once; other notes open on a click once already selected.
  NoteItem *note = item.kind == SEL_NOTE ? tab_note(&tab->annots, item.index) : NULL;
  if (note && note->kind == NOTE_STICKY)
    tab->annot_drag.press_on_item = 1;
}

/* ---- dragging ---- */

// Moves the edges of the press-time box that `handle` owns by (u, v) in the
// item's own frame, never closer than 4 points to the opposite edge.
static void resize_box(TabAnnotDrag *drag, int handle, double dx, double dy, double out[4])
{
  // The offset is turned by minus the press-time angle into (u, v), and the box is worked on
  // centred at the origin of its own frame. Handles run around it: 0 top-left, 1 top, 2 top-right,
  // 3 right, 4 bottom-right, 5 bottom, 6 bottom-left, 7 left.
  double a = drag->orig_angle;
  double u = cos(a) * dx + sin(a) * dy, v = -sin(a) * dx + cos(a) * dy;
  double hw = fabs(drag->orig_x1 - drag->orig_x0) / 2, hh = fabs(drag->orig_y1 - drag->orig_y0) / 2;
  double left = -hw, right = hw, top = -hh, bottom = hh;
  gboolean moves_left = handle == 0 || handle == 6 || handle == 7;
  gboolean moves_right = handle == 2 || handle == 3 || handle == 4;
  gboolean moves_top = handle == 0 || handle == 1 || handle == 2;
  gboolean moves_bottom = handle == 4 || handle == 5 || handle == 6;
  if (moves_left)
    left = MIN(left + u, right - MIN_RESIZE_EXTENT);
  if (moves_right)
    right = MAX(right + u, left + MIN_RESIZE_EXTENT);
  if (moves_top)
    top = MIN(top + v, bottom - MIN_RESIZE_EXTENT);
  if (moves_bottom)
    bottom = MAX(bottom + v, top + MIN_RESIZE_EXTENT);
  // The new centre, turned back by the angle about the old centre, keeps the edge opposite the
  // handle in place even on a turned item; the output is the unturned box around it. Example at
  // angle 0, box (0,0)-(100,50), handle 4 dragged by (10,5): right 60, bottom 30, centre
  // (55,27.5), out (0,0)-(110,55).
  double cx = (drag->orig_x0 + drag->orig_x1) / 2, cy = (drag->orig_y0 + drag->orig_y1) / 2;
  double ncx, ncy;
  point_turn(0, 0, a, (left + right) / 2, (top + bottom) / 2, &ncx, &ncy);
  ncx += cx;
  ncy += cy;
  double w = right - left, h = bottom - top;
  out[0] = ncx - w / 2;
  out[1] = ncy - h / 2;
  out[2] = ncx + w / 2;
  out[3] = ncy + h / 2;
}

static void edit_drag_update(DocTab *tab, double dx, double dy)
{
  // The pointer is kept in canvas coordinates; press and pointer are then both converted into one
  // page so the offset is in points.
  tab->annot_drag.pointer_x = tab->pointer.press_x + dx;
  tab->annot_drag.pointer_y = tab->pointer.press_y + dy;
  ItemBox box;
  // selection_move_by gets only the part of the offset not yet applied, since group_move_dx/dy
  // hold the total so far. Example: totals of 5 then 8 points move the group by 5, then by 3.
  if (tab->annot_drag.drag_mode == DRAG_MOVE && selection_count(&tab->annot_selection) > 1) {
    if (!group_bounds(tab, &box) || !annot_page_valid(tab, box.page))
      return;
    double x0, y0, x1, y1;
    view_to_page_point(tab, box.page, tab->pointer.press_x, tab->pointer.press_y, &x0, &y0);
    view_to_page_point(tab, box.page, tab->annot_drag.pointer_x, tab->annot_drag.pointer_y, &x1, &y1);
    selection_move_by(tab, x1 - x0 - tab->annot_drag.group_move_dx, y1 - y0 - tab->annot_drag.group_move_dy);
    tab->annot_drag.group_move_dx = x1 - x0;
    tab->annot_drag.group_move_dy = y1 - y0;
    tab_canvas_redraw(&tab->widgets);
    return;
  }
  if (!selection_bounds(tab, &box) || !annot_page_valid(tab, box.page))
    return;
  // Both ends in the item's own page, whatever page the pointer is over.
  double x0, y0, x1, y1;
  view_to_page_point(tab, box.page, tab->pointer.press_x, tab->pointer.press_y, &x0, &y0);
  view_to_page_point(tab, box.page, tab->annot_drag.pointer_x, tab->annot_drag.pointer_y, &x1, &y1);
  double px = x1 - x0, py = y1 - y0;
  // A single item is set from its press-time box plus the whole offset on each update, not nudged
  // step by step.
  if (tab->annot_drag.drag_mode == DRAG_MOVE) {
    primary_resize_to(tab, tab->annot_drag.orig_x0 + px, tab->annot_drag.orig_y0 + py, tab->annot_drag.orig_x1 + px, tab->annot_drag.orig_y1 + py);
  } else if (tab->annot_drag.drag_mode >= 0 && tab->annot_drag.drag_mode < 8) {
    double r[4];
    resize_box(&tab->annot_drag, tab->annot_drag.drag_mode, px, py, r);
    primary_resize_to(tab, r[0], r[1], r[2], r[3]);
  } else if (tab->annot_drag.drag_mode == DRAG_ROTATE) {
    // The press-time angle plus the angle the pointer sweeps about the press-time box centre,
    // measured from the press point; a pointer moved from straight right of the centre to straight
    // toward larger y adds pi/2.
    double cx = (tab->annot_drag.orig_x0 + tab->annot_drag.orig_x1) / 2, cy = (tab->annot_drag.orig_y0 + tab->annot_drag.orig_y1) / 2;
    primary_set_angle(tab, tab->annot_drag.orig_angle + atan2(y1 - cy, x1 - cx) - atan2(y0 - cy, x0 - cx));
  }
  tab_canvas_redraw(&tab->widgets);
}

/* ---- the end of a drag ---- */

static void finish_group_move(DocTab *tab)
{
  tab->annot_drag.drag_mode = DRAG_NONE;
  tab->annot_drag.drag_active = 0;
  // A total offset above MOVE_EPSILON in either axis keeps the undo step and carries the items to
  // the page under the pointer. Anything less is a click: its step is dropped and, after a press
  // on a member, the selection shrinks to it.
  if (fabs(tab->annot_drag.group_move_dx) > MOVE_EPSILON || fabs(tab->annot_drag.group_move_dy) > MOVE_EPSILON) {
    annot_group_move_to_page(tab);
    annot_set_dirty(tab);
  } else {
    undo_take_back(tab, tab->annot_drag.drag_step);
    if (tab->annot_selection.reduce_on_click) {
      selection_set_single(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
      tab_sync_style_from_selection(tab);
    }
  }
  tab->annot_drag.drag_step = NULL;
  tab->annot_selection.reduce_on_click = 0;
  tab->annot_drag.group_move_dx = tab->annot_drag.group_move_dy = 0;
  annot_drag_copies_free(&tab->annot_drag);
}

static void finish_item_drag(DocTab *tab)
{
  tab->annot_drag.drag_active = 0;
  // The step is taken out of annot_drag first, so it is cleared on every path below.
  const EditSnapshot *step = tab->annot_drag.drag_step;
  tab->annot_drag.drag_step = NULL;
  ItemBox box;
  gboolean changed = FALSE;
  // Changed means any press-time box edge moved by more than MOVE_EPSILON or the angle by more
  // than ANGLE_EPSILON; with no bounds the item counts as unchanged and the step is dropped.
  if (selection_bounds(tab, &box))
    changed = fabs(box.x0 - tab->annot_drag.orig_x0) > MOVE_EPSILON || fabs(box.y0 - tab->annot_drag.orig_y0) > MOVE_EPSILON ||
              fabs(box.x1 - tab->annot_drag.orig_x1) > MOVE_EPSILON || fabs(box.y1 - tab->annot_drag.orig_y1) > MOVE_EPSILON ||
              fabs(item_angle(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index) - tab->annot_drag.orig_angle) > ANGLE_EPSILON;
  if (changed) {
    annot_set_dirty(tab);
    if (NoteItem *n = tab->annot_selection.primary_kind == SEL_NOTE ? tab_note(&tab->annots, tab->annot_selection.primary_index) : NULL) {
      // After any drag a note's box holds its smaller coordinates in box[0] and box[1] and the
      // larger ones in box[2] and box[3].
      double b[4] = { MIN(n->box[0], n->box[2]), MIN(n->box[1], n->box[3]), MAX(n->box[0], n->box[2]),
                      MAX(n->box[1], n->box[3]) };
      memcpy(n->box, b, sizeof b);
      annot_mark_changed(tab, SEL_NOTE, tab->annot_selection.primary_index);
    }
    // Only a move carries the item to another page; a resize or turn keeps it where it is.
    if (tab->annot_drag.drag_mode == DRAG_MOVE)
      annot_group_move_to_page(tab);
    tab->annot_drag.drag_mode = DRAG_NONE;
    annot_drag_copies_free(&tab->annot_drag);
    return;
  }
  // A press that moved nothing (a click on an item) leaves no step to undo.
  undo_take_back(tab, step);
  if (tab->annot_drag.drag_mode == DRAG_MOVE && tab->annot_drag.press_on_item && tab->annot_selection.primary_kind == SEL_NOTE) {
    // A click on the note without moving it opens its text.
    tab->annot_drag.drag_mode = DRAG_NONE;
    annot_drag_copies_free(&tab->annot_drag);
    note_popup_show(tab, tab->annot_selection.primary_index);
    return;
  }
  tab->annot_drag.drag_mode = DRAG_NONE;
  annot_drag_copies_free(&tab->annot_drag);
}

/* ---- the rubber band ---- */

// Whether segment ab meets the rectangle (touching counts): Liang-Barsky.
static gboolean segment_meets_rect(double ax, double ay, double bx, double by, const double r[4])
{
  // Clips the segment's parameter interval t0..t1 of a + t(b - a) against each side; p and q are
  // the tests for x0, x1, y0, y1 of the rectangle. Example: (-5,5)-(5,5) against (0,0)-(10,10)
  // moves t0 to 0.5 and keeps t1 at 1, so they meet.
  double dx = bx - ax, dy = by - ay;
  double p[4] = { -dx, dx, -dy, dy };
  double q[4] = { ax - r[0], r[2] - ax, ay - r[1], r[3] - ay };
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; i++) {
    // A segment parallel to a side is out when it lies wholly beyond that side; otherwise that
    // side limits nothing.
    if (p[i] == 0) {
      if (q[i] < 0)
        return FALSE;
      continue;
    }
    double t = q[i] / p[i];
    if (p[i] < 0)
      t0 = MAX(t0, t);
    else
      t1 = MIN(t1, t);
    if (t0 > t1)
      return FALSE;
  }
  return TRUE;
}

static gboolean stroke_meets_band(const InkStroke *s, const double band[4])
{
  // Reads the first point unconditionally, so the stroke needs at least one point, as the caller
  // checks. The band grows by half the stroke width on each side, so touching only the line's
  // thickness still takes the stroke.
  double r[4] = { band[0] - s->width / 2, band[1] - s->width / 2, band[2] + s->width / 2, band[3] + s->width / 2 };
  double x0 = s->points[0], y0 = s->points[1], x1 = x0, y1 = y0;
  for (int i = 1; i < s->point_count; i++) {
    x0 = MIN(x0, s->points[2 * i]);
    x1 = MAX(x1, s->points[2 * i]);
    y0 = MIN(y0, s->points[2 * i + 1]);
    y1 = MAX(y1, s->points[2 * i + 1]);
  }
  // The turn is about the centre of the points' bounding box, as points_centre in
  // selection_edits.cpp computes it.
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
  gboolean turned = fabs(s->angle) > ANGLE_EPSILON;
  // The figure as it is shown: a box's four corners, or the vertices.
  std::vector<double> pts;
  gboolean closed = FALSE;
  // A rectangle or ellipse is its first two points as opposite corners and is tested by that box's
  // outline, so an ellipse is also taken by a band touching the box near its corners.
  if ((s->shape == SHAPE_RECT || s->shape == SHAPE_ELLIPSE) && s->point_count >= 2) {
    const double *p = s->points;
    pts = { p[0], p[1], p[2], p[1], p[2], p[3], p[0], p[3] };
    closed = TRUE;
  } else {
    pts.assign(s->points, s->points + 2 * s->point_count);
    closed = s->shape == SHAPE_POLYGON && s->point_count > 2;
  }
  if (turned)
    for (size_t i = 0; i < pts.size(); i += 2)
      point_turn(cx, cy, s->angle, pts[i], pts[i + 1], &pts[i], &pts[i + 1]);
  int n = (int)pts.size() / 2;
  // A single point is taken only when it lies inside the grown band.
  if (n == 1)
    return pts[0] >= r[0] && pts[0] <= r[2] && pts[1] >= r[1] && pts[1] <= r[3];
  // Only the outline is tested: a band lying wholly inside a larger closed figure, touching none
  // of its edges, does not take it.
  for (int i = 0; i + 1 < n; i++)
    if (segment_meets_rect(pts[2 * i], pts[2 * i + 1], pts[2 * i + 2], pts[2 * i + 3], r))
      return TRUE;
  return closed && segment_meets_rect(pts[2 * n - 2], pts[2 * n - 1], pts[0], pts[1], r);
}

int selection_band_select(DocTab *tab, int page, double x0, double y0, double x1, double y1)
{
  // The selection stays on one page: a primary item on another page clears it before the band adds
  // to it.
  if (selection_count(&tab->annot_selection) > 0 && item_page(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index) != page)
    annot_selection_clear(tab);
  double band[4] = { MIN(x0, x1), MIN(y0, y1), MAX(x0, x1), MAX(y0, y1) };
  // Hits are collected first and added after both scans; the count returned is of newly added
  // items only.
  std::vector<SelectionRef> taken;
  for (int i = 0; i < tab_stroke_count(&tab->annots); i++) {
    InkStroke *s = tab_stroke(&tab->annots, i);
    if (s->page == page && s->point_count > 0 && !selection_contains(&tab->annot_selection, SEL_STROKE, i) &&
        stroke_meets_band(s, band))
      taken.push_back({ SEL_STROKE, i });
  }
  for (int i = 0; i < tab_note_count(&tab->annots); i++) {
    ItemBox b;
    if (tab_note(&tab->annots, i)->page != page || selection_contains(&tab->annot_selection, SEL_NOTE, i) || !item_bounds(&tab->annots, SEL_NOTE, i, &b))
      continue;
    // A turned note is tested by its axis-aligned extents about its centre: half-width times |cos|
    // plus half-height times |sin|, and the reverse for height. Example: a 20 by 10 note at pi/2
    // gives extents 5 and 10.
    double hw = (b.x1 - b.x0) / 2, hh = (b.y1 - b.y0) / 2;
    double c = fabs(cos(b.angle)), s = fabs(sin(b.angle));
    double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    double ex = hw * c + hh * s, ey = hh * c + hw * s;
    if (cx + ex >= band[0] && cx - ex <= band[2] && cy + ey >= band[1] && cy - ey <= band[3])
      taken.push_back({ SEL_NOTE, i });
  }
  for (const SelectionRef &ref : taken)
    selection_add(tab, ref.kind, ref.index);
  tab_canvas_redraw(&tab->widgets);
  return (int)taken.size();
}

gboolean select_drag_update(DocTab *tab, double dx, double dy)
{
  if (tab->annot_selection.band_active) {
    // The document may have been reopened with fewer pages meanwhile.
    if (!annot_page_valid(tab, tab->annot_selection.band_page)) {
      tab->annot_selection.band_active = 0;
      return TRUE;
    }
    // The band's far end is in its own page's coordinates, unclamped, so it may run past the page
    // edge.
    view_to_page_point(tab, tab->annot_selection.band_page, tab->pointer.press_x + dx, tab->pointer.press_y + dy, &tab->annot_selection.band_x1, &tab->annot_selection.band_y1);
    tab_canvas_redraw(&tab->widgets);
    return TRUE;
  }
  if (!tab->annot_drag.drag_active)
    return FALSE;
  edit_drag_update(tab, dx, dy);
  return TRUE;
}

gboolean select_commit(DocTab *tab)
{
  if (tab->annot_selection.band_active) {
    tab->annot_selection.band_active = 0;
    // The style controls follow the selection only when the band added something.
    if (selection_band_select(tab, tab->annot_selection.band_page, tab->annot_selection.band_x0, tab->annot_selection.band_y0, tab->annot_selection.band_x1, tab->annot_selection.band_y1) > 0)
      tab_sync_style_from_selection(tab);
    return TRUE;
  }
  if (!tab->annot_drag.drag_active)
    return FALSE;
  // Only a move with several items selected is a group move; every other drag, a single-item move
  // included, ends in finish_item_drag.
  if (tab->annot_drag.drag_mode == DRAG_MOVE && selection_count(&tab->annot_selection) > 1)
    finish_group_move(tab);
  else
    finish_item_drag(tab);
  return TRUE;
}

const char *select_tool_cursor(DocTab *tab, double x, double y)
{
  // During a drag the cursor follows the drag mode and the press-time angle, not the pointer's
  // position.
  if (tab->annot_drag.drag_active) {
    if (tab->annot_drag.drag_mode == DRAG_ROTATE)
      return "rotate";
    if (tab->annot_drag.drag_mode >= 0 && tab->annot_drag.drag_mode < 8)
      return resize_cursor_name(tab->annot_drag.drag_mode, tab->annot_drag.orig_angle, tab->layout.rotation);
    return tab->annot_drag.drag_mode == DRAG_MOVE ? "move" : "default";
  }
  ItemBox box;
  double angle = 0;
  // Not dragging: the same handle test a press makes, then the page under the pointer with the
  // point clamped into it.
  int handle = handle_at(tab, x, y, &box, &angle);
  if (handle == DRAG_ROTATE)
    return "rotate";
  if (handle >= 0)
    return resize_cursor_name(handle, angle, tab->layout.rotation);
  if (handle == DRAG_MOVE)
    return "move";
  int page = annot_page_under(tab, x, y);
  if (page < 0)
    return "default";
  double px, py;
  view_to_page_point_clamped(tab, page, x, y, &px, &py);
  // Over a member of a multiple selection a press would start a group move, hence "move"; over
  // another item a press would pick it, hence "pointer".
  if (selection_count(&tab->annot_selection) > 1 && selection_hit(tab, page, px, py).kind != SEL_NONE)
    return "move";
  return edit_item_at(&tab->annots, page, px, py).kind != SEL_NONE ? "pointer" : "default";
}
