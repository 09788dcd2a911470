/*
 * Applies, toggles and removes text markups (rectangle lists per page with a kind, colour and
 * width) against the tab's text selection or a clicked point. Each change goes through
 * markup_rects_subtract, which cuts a markup's rectangles horizontally wherever a cutting
 * rectangle shares enough of a line's height. The public operations push one undo step before
 * their first change, clear a markup selection whose indexes may shift, and redraw the canvas.
 */
#include "annot/text_markup.h"

#include <math.h>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

// Colour channels and widths this close count as the same style.
#define STYLE_EPSILON 0.001
// A leftover sliver under one point wide after a cut is dropped rather than kept.
#define MIN_PIECE_WIDTH 1.0
// Same-style markups within 1.5 points left or right of the selection on its lines join the new
// markup.
#define MERGE_REACH 1.5

gboolean markup_matches_style(const MarkupItem *item, int kind, const double color[3], double width)
{
  if (item->kind != kind)
    return FALSE;
  for (int i = 0; i < 3; i++)
    if (fabs(item->color[i] - color[i]) >= STYLE_EPSILON)
      return FALSE;
  // A highlight's width is not part of its style, so highlights match on kind and colour alone.
  return kind == MARKUP_HIGHLIGHT || fabs(item->width - width) < STYLE_EPSILON;
}

std::vector<double> markup_rects_subtract(const double *a, int a_count, const double *b, int b_count,
                                          double threshold, gboolean *changed)
{
  std::vector<double> out;
  *changed = FALSE;
  for (int i = 0; i < a_count; i++) {
    const double *r = &a[4 * i];
    // Each rectangle is normalised, so corners may come in either order; the output keeps the
    // normalised vertical extent of the line.
    double ax0 = MIN(r[0], r[2]), ax1 = MAX(r[0], r[2]);
    double ay0 = MIN(r[1], r[3]), ay1 = MAX(r[1], r[3]);
    std::vector<std::pair<double, double>> pieces = { { ax0, ax1 } };
    gboolean cut = FALSE;
    for (int j = 0; j < b_count; j++) {
      const double *q = &b[4 * j];
      double bx0 = MIN(q[0], q[2]), bx1 = MAX(q[0], q[2]);
      double by0 = MIN(q[1], q[3]), by1 = MAX(q[1], q[3]);
      // Only a cut that covers enough of the line's height touches it.
      double overlap = MIN(ay1, by1) - MAX(ay0, by0);
      double height = MIN(ay1 - ay0, by1 - by0);
      // overlap / height uses the shorter of the two heights: a line at 10..20 and a cut at 12..22
      // overlap by 8 of 10, which is 0.8 of the line.
      if (overlap <= 0 || height <= 0 || overlap / height < threshold)
        continue;
      std::vector<std::pair<double, double>> kept;
      for (auto [p0, p1] : pieces) {
        // A piece the cut misses horizontally is kept whole; otherwise the parts left and right of
        // the cut survive, so 0..100 cut by 30..40 leaves 0..30 and 40..100.
        if (bx1 <= p0 || bx0 >= p1) {
          kept.push_back({ p0, p1 });
          continue;
        }
        if (bx0 > p0)
          kept.push_back({ p0, bx0 });
        if (bx1 < p1)
          kept.push_back({ bx1, p1 });
        cut = TRUE;
      }
      pieces.swap(kept);
    }
    for (auto [p0, p1] : pieces) {
      // Narrow pieces are dropped only from a rectangle that was cut, so an uncut narrow rectangle
      // passes through unchanged.
      if (cut && p1 - p0 < MIN_PIECE_WIDTH)
        continue;
      out.insert(out.end(), { p0, ay0, p1, ay1 });
    }
    *changed = *changed || cut;
  }
  return out;
}

static void set_rects(MarkupItem *m, const std::vector<double> &rects)
{
  g_free(m->rects);
  m->rect_count = (int32_t)(rects.size() / 4);
  // The rectangles are copied, and the old array is freed first.
  m->rects = (double *)g_memdup2(rects.data(), sizeof(double) * rects.size());
}

static void markups_changed(DocTab *tab, int page)
{
  // A selection of markups is cleared because deletions here can shift markup indexes.
  selection_clear_if_markup(tab);
  annot_set_dirty(tab);
  tab_rerender_page_urgent(tab, page);
  tab_canvas_redraw(&tab->widgets);
}

int markup_remove_rects(DocTab *tab, int page, const double *b, int b_count, double threshold, int kind,
                        int32_t *undo_taken)
{
  // Callers that already pushed an undo step pass a flag set to 1 so the whole action stays one
  // step; with NULL, a local flag makes this call push its own step at most once.
  int32_t local_taken = 0;
  if (!undo_taken)
    undo_taken = &local_taken;
  int changed_count = 0;
  // Walks from the end so deleting markup i does not shift the indexes still to visit; a kind of
  // -1 touches every kind.
  for (int i = tab_markup_count(&tab->annots) - 1; i >= 0; i--) {
    MarkupItem *m = tab_markup(&tab->annots, i);
    if (m->page != page || (kind >= 0 && m->kind != kind))
      continue;
    gboolean changed;
    std::vector<double> left = markup_rects_subtract(m->rects, m->rect_count, b, b_count, threshold, &changed);
    if (!changed)
      continue;
    if (!*undo_taken) {
      undo_push(tab);
      *undo_taken = 1;
    }
    changed_count++;
    // A markup cut away entirely is deleted rather than left with no rectangles.
    if (left.empty()) {
      annot_delete_markup(tab, i);
    } else {
      set_rects(m, left);
      annot_mark_changed(tab, SEL_MARKUP, i);
    }
  }
  // With no markup changed, the dirty state, selection and page are left as they were; the count
  // is returned either way.
  if (changed_count > 0)
    markups_changed(tab, page);
  return changed_count;
}

static gboolean has_text_selection(TabTextSelection *selection)
{
  // A page of -1 or no rectangles means no text is selected.
  return selection->sel_page >= 0 && selection->sel_rect_count > 0 && selection->sel_rects;
}

static void append_markup(DocTab *tab, int page, int kind, const double color[3], double width,
                          const std::vector<double> &rects)
{
  MarkupItem *m = g_new0(MarkupItem, 1);
  m->page = page;
  m->kind = kind;
  for (int i = 0; i < 3; i++)
    m->color[i] = color[i];
  m->width = width;
  set_rects(m, rects);
  annot_lists_ensure(tab);
  g_ptr_array_add(tab->annots.markups, m);
}

void markup_toggle_on_selection(DocTab *tab, int kind)
{
  if (!has_text_selection(&tab->text_selection) || !annot_page_valid(tab, tab->text_selection.sel_page))
    return;
  int page = tab->text_selection.sel_page;
  const double *s = tab->text_selection.sel_rects;
  int s_count = tab->text_selection.sel_rect_count;
  double width = line_width_at(tab->annots.width_index);

  std::vector<int> matching;
  std::vector<double> covered;
  for (int i = 0; i < tab_markup_count(&tab->annots); i++) {
    MarkupItem *m = tab_markup(&tab->annots, i);
    // Only markups on the page with this kind, the pen colour and the current width count; their
    // rectangles together are what the selection is tested against.
    if (m->page == page && markup_matches_style(m, kind, tab->annots.pen_color, width)) {
      matching.push_back(i);
      covered.insert(covered.end(), m->rects, m->rects + 4 * m->rect_count);
    }
  }
  // Text already covered in this style all over: the kind comes off it.
  if (!matching.empty()) {
    gboolean changed;
    std::vector<double> rest = markup_rects_subtract(s, s_count, covered.data(), (int)covered.size() / 4,
                                                     MARKUP_LINE_THRESHOLD, &changed);
    // An empty rest after a cut means every selected line lies under same-style markup, so the
    // action turns the kind off there instead of adding it.
    if (changed && rest.empty()) {
      markup_remove_rects(tab, page, s, s_count, MARKUP_LINE_THRESHOLD, kind, NULL);
      return;
    }
  }

  undo_push(tab);
  std::vector<double> rects(s, s + 4 * s_count);
  // Same-style markups that reach the selection on its lines merge into the new one.
  std::vector<double> reach;
  for (int i = 0; i < s_count; i++) {
    const double *q = &s[4 * i];
    // Each selected rectangle is widened by MERGE_REACH on both sides: a selection from x 50 to 80
    // reaches from 48.5 to 81.5.
    reach.insert(reach.end(), { MIN(q[0], q[2]) - MERGE_REACH, q[1], MAX(q[0], q[2]) + MERGE_REACH, q[3] });
  }
  // matching is in ascending order, so walking it backward keeps the indexes not yet deleted
  // valid.
  for (auto it = matching.rbegin(); it != matching.rend(); ++it) {
    MarkupItem *m = tab_markup(&tab->annots, *it);
    gboolean touched, cut;
    // Only the touched flag matters here: a markup that reaches no widened selection line is left
    // alone.
    markup_rects_subtract(m->rects, m->rect_count, reach.data(), (int)reach.size() / 4, MARKUP_LINE_THRESHOLD,
                          &touched);
    if (!touched)
      continue;
    // The parts of a touched markup outside the selection join the new markup, which then spans
    // both.
    std::vector<double> rest = markup_rects_subtract(m->rects, m->rect_count, s, s_count, MARKUP_LINE_THRESHOLD, &cut);
    rects.insert(rects.end(), rest.begin(), rest.end());
    annot_delete_markup(tab, *it);
  }
  // Other markups of the kind give way under the selection.
  int32_t taken = 1;
  // taken is 1 because the undo step was pushed above, so no second step is added; markups of the
  // kind in another colour or width lose what lies under the selection.
  markup_remove_rects(tab, page, s, s_count, MARKUP_LINE_THRESHOLD, kind, &taken);
  append_markup(tab, page, kind, tab->annots.pen_color, width, rects);
  selection_clear_if_markup(tab);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

void markup_set_kind(DocTab *tab, int index, int kind)
{
  MarkupItem *m = tab_markup(&tab->annots, index);
  if (!m || m->kind == kind)
    return;
  undo_push(tab);
  int page = m->page;
  double color[3] = { m->color[0], m->color[1], m->color[2] };
  double width = m->width;
  // Page, colour, width and rectangles are copied first because the item is deleted before the new
  // one is made.
  std::vector<double> rects(m->rects, m->rects + 4 * m->rect_count);
  annot_delete_markup(tab, index);
  int32_t taken = 1;
  // Markups already of the new kind give way under the rectangles, within the same undo step.
  markup_remove_rects(tab, page, rects.data(), (int)rects.size() / 4, MARKUP_LINE_THRESHOLD, kind, &taken);
  // The restyled markup goes to the end of the list, so its index changes.
  append_markup(tab, page, kind, color, width, rects);
  selection_clear_if_markup(tab);
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

int markups_under(DocTab *tab, int page, double x, double y, std::vector<int> *indexes)
{
  int count = 0;
  gboolean selection = has_text_selection(&tab->text_selection);
  for (int i = 0; i < tab_markup_count(&tab->annots); i++) {
    MarkupItem *m = tab_markup(&tab->annots, i);
    gboolean under = FALSE;
    // With a text selection the point is ignored: a markup on the selection's page counts when the
    // selection would cut it.
    if (selection) {
      if (m->page == tab->text_selection.sel_page)
        markup_rects_subtract(m->rects, m->rect_count, tab->text_selection.sel_rects, tab->text_selection.sel_rect_count,
                              MARKUP_LINE_THRESHOLD, &under);
    } else if (m->page == page) {
      for (int r = 0; r < m->rect_count && !under; r++) {
        const double *q = &m->rects[4 * r];
        // Without a selection, a markup counts when the point lies inside any of its rectangles,
        // edges included.
        under = x >= MIN(q[0], q[2]) && x <= MAX(q[0], q[2]) && y >= MIN(q[1], q[3]) && y <= MAX(q[1], q[3]);
      }
    }
    if (!under)
      continue;
    count++;
    if (indexes)
      indexes->push_back(i);
  }
  return count;
}

int markup_clear_formatting(DocTab *tab, int page, double x, double y)
{
  // With a text selection, markups of every kind lose what lies under it; otherwise every markup
  // under the point is deleted whole.
  if (has_text_selection(&tab->text_selection))
    return markup_remove_rects(tab, tab->text_selection.sel_page, tab->text_selection.sel_rects, tab->text_selection.sel_rect_count, MARKUP_LINE_THRESHOLD,
                               -1, NULL);
  std::vector<int> found;
  markups_under(tab, page, x, y, &found);
  if (found.empty())
    return 0;
  undo_push(tab);
  // found is ascending, so deleting from its end keeps the remaining indexes valid.
  for (auto it = found.rbegin(); it != found.rend(); ++it)
    annot_delete_markup(tab, *it);
  selection_clear_if_markup(tab);
  tab_canvas_redraw(&tab->widgets);
  return (int)found.size();
}
