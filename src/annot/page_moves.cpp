/*
 * Moves the selected notes and ink strokes to the page nearest the pointer. The group is made of
 * those selected items that lie on the first one's page. Their rotated boxes are merged into one
 * upright bound, which is carried to the same place on screen over the target page and then pushed
 * back inside it. Markups never move. They leave the selection when the group is empty or after a
 * move, but stay selected when the pointer ends inside the old page or over no page at all.
 */
#include "annot/select_tool.h"
#include "app/tabs/doc_tab.h"

#include <math.h>

#include <vector>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "view/render_schedule.h"

// Zero inside the page's view rectangle or on its edge; otherwise the squared gap to it, e.g. 3 px
// left of and 4 px below the page gives 9 + 16 = 25.
static double squared_distance_to_page(const PageInfo *p, double x, double y)
{
  double dx = x < p->view_x ? p->view_x - x : x > p->view_x + p->view_width ? x - p->view_x - p->view_width : 0;
  double dy = y < p->view_y ? p->view_y - y : y > p->view_y + p->view_height ? y - p->view_y - p->view_height : 0;
  return dx * dx + dy * dy;
}

// The shown page nearest to a canvas point; one that contains it wins at once.
static int nearest_page(DocTab *tab, double x, double y, gboolean *inside)
{
  // Stays -1 when every page is skipped. Pages off the row, and pages whose annotations are not
  // known yet, never count. On equal distances the lower page wins, since only a strictly smaller
  // distance replaces it.
  int best = -1;
  double best_d = 0;
  *inside = FALSE;
  for (int i = 0; i < tab->doc.page_count; i++) {
    const PageInfo *p = &tab->render.pages[i];
    if (p->off_row || !tab_page_annotations_known(&tab->annots, i))
      continue;
    double d = squared_distance_to_page(p, x, y);
    if (d == 0) {
      *inside = TRUE;
      return i;
    }
    if (best < 0 || d < best_d) {
      best = i;
      best_d = d;
    }
  }
  return best;
}

static void shift_stroke(InkStroke *s, double dx, double dy, int page)
{
  for (int i = 0; i < s->point_count; i++) {
    s->points[2 * i] += dx;
    s->points[2 * i + 1] += dy;
  }
  s->page = page;
}

// The markups leave the selection; they stay where they are.
static void drop_selected_markups(TabAnnotSelection *sel)
{
  // Compacts in place, keeping order; a markup primary gives way to the last item left, or to
  // none.
  int n = 0;
  for (int i = 0; i < selection_count(sel); i++)
    if (sel->selection[i].kind != SEL_MARKUP)
      sel->selection[n++] = sel->selection[i];
  sel->selection_count = n;
  if (sel->primary_kind == SEL_MARKUP) {
    sel->primary_kind = n > 0 ? sel->selection[n - 1].kind : SEL_NONE;
    sel->primary_index = n > 0 ? sel->selection[n - 1].index : -1;
  }
}

void annot_group_move_to_page(DocTab *tab)
{
  std::vector<SelectionRef> moved;
  int old_page = -1;
  ItemBox all = {};
  // Selected items on any page other than the first item's are left out of the move.
  for (int i = 0; i < selection_count(&tab->annot_selection); i++) {
    SelectionRef ref = tab->annot_selection.selection[i];
    ItemBox b;
    if (ref.kind == SEL_MARKUP || !item_bounds(&tab->annots, ref.kind, ref.index, &b))
      continue;
    if (old_page < 0)
      old_page = b.page;
    else if (b.page != old_page)
      continue;
    double hw = fabs(b.x1 - b.x0) / 2, hh = fabs(b.y1 - b.y0) / 2;
    // Upright bound of the rotated box. A 20 x 10 box at 90 degrees gives ex = 10 * 0 + 5 * 1 = 5
    // and ey = 10.
    double c = fabs(cos(b.angle)), s = fabs(sin(b.angle));
    double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    double ex = hw * c + hh * s, ey = hh * c + hw * s;
    if (moved.empty())
      all = { cx - ex, cy - ey, cx + ex, cy + ey, 0, b.page };
    else
      all = { MIN(all.x0, cx - ex), MIN(all.y0, cy - ey), MAX(all.x1, cx + ex), MAX(all.y1, cy + ey), 0, b.page };
    moved.push_back(ref);
  }
  if (moved.empty() || !annot_page_valid(tab, old_page)) {
    drop_selected_markups(&tab->annot_selection);
    return;
  }
  gboolean inside;
  int page = nearest_page(tab, tab->annot_drag.pointer_x, tab->annot_drag.pointer_y, &inside);
  if (page < 0 || (inside && page == old_page))
    return;
  // Keep the place on screen: where the old page's origin shows, in the new page's space.
  double sx = 0, sy = 0;
  if (page != old_page) {
    double vx, vy;
    page_point_to_view(tab, old_page, 0, 0, &vx, &vy);
    view_to_page_point(tab, page, vx, vy, &sx, &sy);
  }
  const PageInfo *target = &tab->render.pages[page];
  double w = all.x1 - all.x0, h = all.y1 - all.y0;
  double nx = all.x0 + sx, ny = all.y0 + sy;
  // Clamped so the group lands inside the target page, left or top edge first. On a 600 pt page, a
  // group from 550 to 650 loses 50 and runs from 500 to 600.
  if (w > target->width_pt || nx < 0)
    sx -= nx;
  else if (nx + w > target->width_pt)
    sx -= nx + w - target->width_pt;
  if (h > target->height_pt || ny < 0)
    sy -= ny;
  else if (ny + h > target->height_pt)
    sy -= ny + h - target->height_pt;
  // The pointer lies outside every page, the old page is nearest, and the group already fits
  // there.
  if (page == old_page && sx == 0 && sy == 0)
    return;

  gboolean from_file = FALSE;
  for (const SelectionRef &ref : moved) {
    annot_mark_changed(tab, ref.kind, ref.index);
    if (ref.kind == SEL_STROKE) {
      InkStroke *s = tab_stroke(&tab->annots, ref.index);
      from_file = from_file || s->from_document;
      // The rest of the same ink annotation goes along.
      for (int i = 0; s->from_document && i < tab_stroke_count(&tab->annots); i++) {
        InkStroke *other = tab_stroke(&tab->annots, i);
        // Selected strokes are skipped because the outer loop moves them itself; moving them here
        // too would shift them twice.
        if (other != s && other->from_document && other->object_number == s->object_number &&
            other->page == old_page && !selection_contains(&tab->annot_selection, SEL_STROKE, i)) {
          other->modified = 1;
          shift_stroke(other, sx, sy, page);
        }
      }
      shift_stroke(s, sx, sy, page);
    } else {
      NoteItem *n = tab_note(&tab->annots, ref.index);
      from_file = from_file || n->from_document;
      n->box[0] += sx;
      n->box[2] += sx;
      n->box[1] += sy;
      n->box[3] += sy;
      n->page = page;
    }
  }
  drop_selected_markups(&tab->annot_selection);
  // Pages are rendered again only when an item read from the file moved.
  if (from_file) {
    tab_rerender_page_urgent(tab, old_page);
    if (page != old_page)
      tab_rerender_page_urgent(tab, page);
  }
  tab_canvas_redraw(&tab->widgets);
}
