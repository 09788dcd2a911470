/*
 * Holds a tab's selected annotation items as an array of kind and index pairs beside one primary
 * item, and keeps the two in step: sync rebuilds the array from the primary whenever the array is
 * empty or has lost it, and the count, kind, contains and sorted queries run it first. Adding an
 * item from another page than the primary's replaces the selection, so every selected item lies on
 * one page. When an item leaves its list, selection_remove_shift drops it and moves the later
 * indexes of its kind down, so the references keep naming the same items.
 */
#include "annot/annot_selection.h"

#include <string.h>

#include <algorithm>

#include "annot/annot_geometry.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"

static gboolean has_primary(TabAnnotSelection *sel)
{
  // A primary needs both a kind and a non-negative index; a kind with index -1 counts as no
  // primary.
  return sel->primary_kind != SEL_NONE && sel->primary_index >= 0;
}

static void set_primary(TabAnnotSelection *sel, int kind, int index)
{
  sel->primary_kind = kind;
  sel->primary_index = index;
}

static void append(TabAnnotSelection *sel, int kind, int index)
{
  if (sel->selection_count >= sel->selection_capacity) {
    // Capacity grows 8, 16, 32 and so on, so appending n references reallocates about log2(n)
    // times.
    sel->selection_capacity = sel->selection_capacity > 0 ? sel->selection_capacity * 2 : 8;
    sel->selection = g_renew(SelectionRef, sel->selection, sel->selection_capacity);
  }
  sel->selection[sel->selection_count++] = { kind, index };
}

static int find(TabAnnotSelection *sel, int kind, int index)
{
  // Linear search; the result is the position in the array, or -1 when the pair is not there.
  for (int i = 0; i < sel->selection_count; i++)
    if (sel->selection[i].kind == kind && sel->selection[i].index == index)
      return i;
  return -1;
}

// The array follows the primary item: without it, it holds the primary alone,
// and nothing when nothing is primary.
static void sync(TabAnnotSelection *sel)
{
  if (!has_primary(sel)) {
    set_primary(sel, SEL_NONE, -1);
    sel->selection_count = 0;
    return;
  }
  // Example: the array holds (STROKE,2) but the primary is (NOTE,0); the array becomes just
  // (NOTE,0).
  if (sel->selection_count == 0 || find(sel, sel->primary_kind, sel->primary_index) < 0) {
    sel->selection_count = 0;
    append(sel, sel->primary_kind, sel->primary_index);
  }
}

void annot_drag_copies_free(TabAnnotDrag *drag)
{
  g_clear_pointer(&drag->orig_points, g_free);
  g_clear_pointer(&drag->orig_rects, g_free);
  drag->orig_point_count = 0;
  drag->orig_rect_count = 0;
}

void annot_selection_clear(DocTab *tab)
{
  // The drag fields are reset together with the selection because a drag acts on the selected
  // items; the press-time copies are freed last.
  set_primary(&tab->annot_selection, SEL_NONE, -1);
  tab->annot_drag.drag_mode = DRAG_NONE;
  tab->annot_drag.drag_active = 0;
  tab->annot_drag.drag_step = NULL;
  tab->annot_drag.group_move_dx = tab->annot_drag.group_move_dy = 0;
  tab->annot_selection.selection_count = 0;
  tab->annot_selection.reduce_on_click = 0;
  tab->annot_selection.band_active = 0;
  annot_drag_copies_free(&tab->annot_drag);
  tab_canvas_redraw(&tab->widgets);
}

void selection_set_single(DocTab *tab, int kind, int index)
{
  tab->annot_selection.selection_count = 0;
  // The array starts empty either way; SEL_NONE or a negative index leaves nothing selected.
  if (kind == SEL_NONE || index < 0) {
    set_primary(&tab->annot_selection, SEL_NONE, -1);
  } else {
    append(&tab->annot_selection, kind, index);
    set_primary(&tab->annot_selection, kind, index);
  }
  tab_canvas_redraw(&tab->widgets);
}

void selection_add(DocTab *tab, int kind, int index)
{
  if (kind == SEL_NONE || index < 0)
    return;
  // Synced first so the page check compares against a primary that is also in the array.
  sync(&tab->annot_selection);
  // Everything selected lies on one page.
  if (tab->annot_selection.selection_count > 0 &&
      item_page(&tab->annots, kind, index) != item_page(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index)) {
    selection_set_single(tab, kind, index);
    return;
  }
  // A pair already selected is not appended twice, but it still becomes the primary.
  if (find(&tab->annot_selection, kind, index) < 0)
    append(&tab->annot_selection, kind, index);
  set_primary(&tab->annot_selection, kind, index);
  tab_canvas_redraw(&tab->widgets);
}

void selection_toggle(DocTab *tab, int kind, int index)
{
  sync(&tab->annot_selection);
  int at = find(&tab->annot_selection, kind, index);
  // An item not yet selected is added, with the same page rule as selection_add.
  if (at < 0) {
    selection_add(tab, kind, index);
    return;
  }
  // Closing the gap keeps the remaining references in their order, so the last one is the most
  // recently added.
  memmove(&tab->annot_selection.selection[at], &tab->annot_selection.selection[at + 1],
          sizeof(SelectionRef) * (tab->annot_selection.selection_count - at - 1));
  tab->annot_selection.selection_count--;
  if (tab->annot_selection.primary_kind == kind && tab->annot_selection.primary_index == index) {
    // When the primary was removed, the last remaining reference takes its place, or nothing is
    // primary.
    if (tab->annot_selection.selection_count > 0)
      set_primary(&tab->annot_selection, tab->annot_selection.selection[tab->annot_selection.selection_count - 1].kind,
                  tab->annot_selection.selection[tab->annot_selection.selection_count - 1].index);
    else
      set_primary(&tab->annot_selection, SEL_NONE, -1);
  }
  tab_canvas_redraw(&tab->widgets);
}

void selection_remove_shift(DocTab *tab, int kind, int index)
{
  sync(&tab->annot_selection);
  // Example: (STROKE,1),(STROKE,3),(NOTE,3) after stroke 1 left its list becomes
  // (STROKE,2),(NOTE,3); notes keep their indexes.
  int n = 0;
  for (int i = 0; i < tab->annot_selection.selection_count; i++) {
    SelectionRef ref = tab->annot_selection.selection[i];
    if (ref.kind == kind && ref.index == index)
      continue;
    if (ref.kind == kind && ref.index > index)
      ref.index--;
    tab->annot_selection.selection[n++] = ref;
  }
  tab->annot_selection.selection_count = n;
  if (tab->annot_selection.primary_kind == kind && tab->annot_selection.primary_index == index) {
    if (n > 0)
      set_primary(&tab->annot_selection, tab->annot_selection.selection[n - 1].kind, tab->annot_selection.selection[n - 1].index);
    else
      set_primary(&tab->annot_selection, SEL_NONE, -1);
  } else if (tab->annot_selection.primary_kind == kind && tab->annot_selection.primary_index > index) {
    tab->annot_selection.primary_index--;
  }
  // An empty selection also ends any drag mode, which would have nothing left to act on.
  if (n == 0) {
    set_primary(&tab->annot_selection, SEL_NONE, -1);
    tab->annot_drag.drag_mode = DRAG_NONE;
  }
}

int selection_count(TabAnnotSelection *sel)
{
  sync(sel);
  return sel->selection_count;
}

gboolean selection_has_kind(TabAnnotSelection *sel, int kind)
{
  sync(sel);
  for (int i = 0; i < sel->selection_count; i++)
    if (sel->selection[i].kind == kind)
      return TRUE;
  return FALSE;
}

gboolean selection_contains(TabAnnotSelection *sel, int kind, int index)
{
  sync(sel);
  return find(sel, kind, index) >= 0;
}

std::vector<SelectionRef> selection_sorted(TabAnnotSelection *sel)
{
  sync(sel);
  std::vector<SelectionRef> sorted(sel->selection, sel->selection + sel->selection_count);
  std::sort(sorted.begin(), sorted.end(), [](const SelectionRef &a, const SelectionRef &b) {
    // Kinds order by their enum values (strokes, markups, notes), then indexes ascending within a
    // kind.
    return a.kind != b.kind ? a.kind < b.kind : a.index < b.index;
  });
  return sorted;
}

void selection_clear_if_markup(DocTab *tab)
{
  if (selection_has_kind(&tab->annot_selection, SEL_MARKUP))
    annot_selection_clear(tab);
}

int moving_page(DocTab *tab)
{
  // A band selection running during a move drag also gives -1.
  if (!tab->annot_drag.drag_active || tab->annot_drag.drag_mode != DRAG_MOVE || tab->annot_selection.band_active)
    return -1;
  return item_page(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
}
