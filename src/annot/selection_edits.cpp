/*
 * Edits the selected annotation items together: the pen's colour and width, a clockwise quarter
 * turn, and deletion. Each edit pushes an undo step before changing anything; style and turn edits
 * then mark each changed item with annot_mark_changed, mark the tab dirty and redraw. Turns work
 * on stroke points and on note boxes and angles; markup in the selection takes no turn.
 */
#include "annot/selection_edits.h"

#include <math.h>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"

/* ---- style ---- */

void annot_apply_style_to_selection(DocTab *tab, gboolean color, gboolean width)
{
  if (!tab || tab->annots.tool != ANNOT_TOOL_SELECT)
    return;
  // The width comes from the tab's width index, not from any item.
  double w = line_width_at(tab->annots.width_index);
  gboolean undo_taken = FALSE;
  // At most one undo step, pushed just before the first item that actually changes; when none
  // changes, nothing is pushed, dirtied or redrawn.
  auto begin_change = [&] {
    if (!undo_taken)
      undo_push(tab);
    undo_taken = TRUE;
  };
  for (int i = 0; i < selection_count(&tab->annot_selection); i++) {
    SelectionRef ref = tab->annot_selection.selection[i];
    double *item_color = NULL, *item_width = NULL;
    // Notes take only colour; highlight markup and highlighter strokes take colour but keep their
    // width.
    if (MarkupItem *m = ref.kind == SEL_MARKUP ? tab_markup(&tab->annots, ref.index) : NULL) {
      item_color = m->color;
      if (m->kind != MARKUP_HIGHLIGHT)
        item_width = &m->width;
    } else if (NoteItem *n = ref.kind == SEL_NOTE ? tab_note(&tab->annots, ref.index) : NULL) {
      item_color = n->color;
    } else if (InkStroke *s = ref.kind == SEL_STROKE ? tab_stroke(&tab->annots, ref.index) : NULL) {
      item_color = s->color;
      if (!s->highlighter)
        item_width = &s->width;
    }
    gboolean takes_color = color && item_color;
    gboolean takes_width = width && item_width;
    if (!takes_color && !takes_width)
      continue;
    begin_change();
    if (takes_color)
      for (int c = 0; c < 3; c++)
        item_color[c] = tab->annots.pen_color[c];
    if (takes_width)
      *item_width = w;
    annot_mark_changed(tab, ref.kind, ref.index);
  }
  if (!undo_taken)
    return;
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- quarter turns ---- */

static void quarter_turn(double cx, double cy, double *x, double *y)
{
  // Maps (x, y) about (cx, cy) to (cx - (y - cy), cy + (x - cx)); about (0, 0), (1, 0) goes to (0,
  // 1) and (0, 1) to (-1, 0).
  double ox = *x, oy = *y;
  *x = cx - (oy - cy);
  *y = cy + (ox - cx);
}

static void points_centre(const InkStroke *s, double *cx, double *cy)
{
  // Centre of the points' bounding box; needs at least one point.
  double x0 = s->points[0], y0 = s->points[1], x1 = x0, y1 = y0;
  for (int i = 1; i < s->point_count; i++) {
    x0 = MIN(x0, s->points[2 * i]);
    x1 = MAX(x1, s->points[2 * i]);
    y0 = MIN(y0, s->points[2 * i + 1]);
    y1 = MAX(y1, s->points[2 * i + 1]);
  }
  *cx = (x0 + x1) / 2;
  *cy = (y0 + y1) / 2;
}

// A stroke other than a rectangle or ellipse first takes its angle into its
// points, so that the turn below leaves it with none.
static void stroke_absorb_angle(InkStroke *s)
{
  // Rectangles and ellipses keep their angle: their two points are an unturned box's corners, and
  // turning those corners turns the box with the angle unchanged.
  if (s->shape == SHAPE_RECT || s->shape == SHAPE_ELLIPSE || s->angle == 0 || s->point_count < 1)
    return;
  double cx, cy;
  points_centre(s, &cx, &cy);
  for (int i = 0; i < s->point_count; i++)
    point_turn(cx, cy, s->angle, s->points[2 * i], s->points[2 * i + 1], &s->points[2 * i], &s->points[2 * i + 1]);
  s->angle = 0;
}

static void stroke_turn_about(InkStroke *s, double cx, double cy)
{
  for (int i = 0; i < s->point_count; i++)
    quarter_turn(cx, cy, &s->points[2 * i], &s->points[2 * i + 1]);
}

static void note_add_quarter(NoteItem *n)
{
  // Wraps into [0, 2 pi) and snaps anything within 1e-4 of a whole turn to 0, so four quarter
  // turns return to exactly 0.
  double a = fmod(n->angle + G_PI / 2, 2 * G_PI);
  if (a < 0)
    a += 2 * G_PI;
  if (a < 1e-4 || 2 * G_PI - a < 1e-4)
    a = 0;
  n->angle = (float)a;
}

static void after_turn(DocTab *tab)
{
  tab->annot_drag.drag_mode = DRAG_NONE;
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

void annot_rotate_selection_one(DocTab *tab)
{
  InkStroke *s = tab->annot_selection.primary_kind == SEL_STROKE ? tab_stroke(&tab->annots, tab->annot_selection.primary_index) : NULL;
  NoteItem *n = tab->annot_selection.primary_kind == SEL_NOTE ? tab_note(&tab->annots, tab->annot_selection.primary_index) : NULL;
  // The primary item must be a stroke with points or a note; otherwise nothing is pushed or
  // changed.
  if ((!s || s->point_count < 1) && !n)
    return;
  undo_push(tab);
  if (s) {
    stroke_absorb_angle(s);
    double cx, cy;
    points_centre(s, &cx, &cy);
    // A stroke turns about its own centre; a single note keeps its box and only gains a quarter
    // turn of angle.
    stroke_turn_about(s, cx, cy);
  } else {
    note_add_quarter(n);
  }
  annot_mark_changed(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
  after_turn(tab);
}

void annot_rotate_selection(DocTab *tab)
{
  ItemBox group;
  // Needs a group box and at least one stroke or note; markup in the selection is skipped below
  // and not marked changed.
  if (!group_bounds(tab, &group) || (!selection_has_kind(&tab->annot_selection, SEL_STROKE) && !selection_has_kind(&tab->annot_selection, SEL_NOTE)))
    return;
  undo_push(tab);
  double cx = (group.x0 + group.x1) / 2, cy = (group.y0 + group.y1) / 2;
  for (int i = 0; i < selection_count(&tab->annot_selection); i++) {
    SelectionRef ref = tab->annot_selection.selection[i];
    if (InkStroke *s = ref.kind == SEL_STROKE ? tab_stroke(&tab->annots, ref.index) : NULL) {
      stroke_absorb_angle(s);
      stroke_turn_about(s, cx, cy);
    } else if (NoteItem *n = ref.kind == SEL_NOTE ? tab_note(&tab->annots, ref.index) : NULL) {
      // A note's centre turns about the group centre while its width and height stay as they were;
      // only notes that are not sticky also gain a quarter turn of angle.
      double nx = (n->box[0] + n->box[2]) / 2, ny = (n->box[1] + n->box[3]) / 2;
      double hw = (n->box[2] - n->box[0]) / 2, hh = (n->box[3] - n->box[1]) / 2;
      quarter_turn(cx, cy, &nx, &ny);
      n->box[0] = nx - hw;
      n->box[1] = ny - hh;
      n->box[2] = nx + hw;
      n->box[3] = ny + hh;
      if (n->kind != NOTE_STICKY)
        note_add_quarter(n);
    } else {
      continue;
    }
    annot_mark_changed(tab, ref.kind, ref.index);
  }
  after_turn(tab);
}

gboolean annot_rotate_cw(DocTab *tab)
{
  if (!tab || !selection_rotatable(tab))
    return FALSE;
  if (selection_count(&tab->annot_selection) == 1)
    annot_rotate_selection_one(tab);
  else
    annot_rotate_selection(tab);
  return TRUE;
}

/* ---- deleting ---- */

void annot_delete_selection(DocTab *tab)
{
  undo_push(tab);
  // Each round deletes the selected item with the largest index, compared across kinds, and relies
  // on the delete shrinking the selection; the limit of the count plus 64 rounds ends the loop
  // even if one does not.
  int rounds = selection_count(&tab->annot_selection) + 64;
  while (selection_count(&tab->annot_selection) > 0 && rounds-- > 0) {
    SelectionRef last = tab->annot_selection.selection[0];
    for (int i = 1; i < selection_count(&tab->annot_selection); i++)
      if (tab->annot_selection.selection[i].index > last.index)
        last = tab->annot_selection.selection[i];
    switch (last.kind) {
    case SEL_STROKE: annot_delete_stroke(tab, last.index); break;
    case SEL_MARKUP: annot_delete_markup(tab, last.index); break;
    case SEL_NOTE: annot_delete_note(tab, last.index); break;
    default: break;
    }
  }
  // The selection is cleared afterwards, whatever the loop left in it.
  annot_selection_clear(tab);
  tab_canvas_redraw(&tab->widgets);
}

void annot_delete_selection_key(DocTab *tab)
{
  if (tab && selection_count(&tab->annot_selection) > 0)
    annot_delete_selection(tab);
}
