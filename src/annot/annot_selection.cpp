#include "annot/annot_selection.h"

#include <string.h>

#include <algorithm>

#include "annot/annot_geometry.h"
#include "app/tabs/doc_tab.h"

static gboolean has_primary(DocTab *tab)
{
  return tab->annot_selection.primary_kind != SEL_NONE && tab->annot_selection.primary_index >= 0;
}

static void set_primary(DocTab *tab, int kind, int index)
{
  tab->annot_selection.primary_kind = kind;
  tab->annot_selection.primary_index = index;
}

static void append(DocTab *tab, int kind, int index)
{
  if (tab->annot_selection.selection_count >= tab->annot_selection.selection_capacity) {
    tab->annot_selection.selection_capacity = tab->annot_selection.selection_capacity > 0 ? tab->annot_selection.selection_capacity * 2 : 8;
    tab->annot_selection.selection = g_renew(SelectionRef, tab->annot_selection.selection, tab->annot_selection.selection_capacity);
  }
  tab->annot_selection.selection[tab->annot_selection.selection_count++] = { kind, index };
}

static int find(DocTab *tab, int kind, int index)
{
  for (int i = 0; i < tab->annot_selection.selection_count; i++)
    if (tab->annot_selection.selection[i].kind == kind && tab->annot_selection.selection[i].index == index)
      return i;
  return -1;
}

// The array follows the primary item: without it, it holds the primary alone,
// and nothing when nothing is primary.
static void sync(DocTab *tab)
{
  if (!has_primary(tab)) {
    set_primary(tab, SEL_NONE, -1);
    tab->annot_selection.selection_count = 0;
    return;
  }
  if (tab->annot_selection.selection_count == 0 || find(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index) < 0) {
    tab->annot_selection.selection_count = 0;
    append(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
  }
}

void annot_drag_copies_free(DocTab *tab)
{
  g_clear_pointer(&tab->annot_drag.orig_points, g_free);
  g_clear_pointer(&tab->annot_drag.orig_rects, g_free);
  tab->annot_drag.orig_point_count = 0;
  tab->annot_drag.orig_rect_count = 0;
}

void annot_selection_clear(DocTab *tab)
{
  set_primary(tab, SEL_NONE, -1);
  tab->annot_drag.drag_mode = DRAG_NONE;
  tab->annot_drag.drag_active = 0;
  tab->annot_drag.drag_step = NULL;
  tab->annot_drag.group_move_dx = tab->annot_drag.group_move_dy = 0;
  tab->annot_selection.selection_count = 0;
  tab->annot_selection.reduce_on_click = 0;
  tab->annot_selection.band_active = 0;
  annot_drag_copies_free(tab);
  annot_canvas_redraw(tab);
}

void selection_set_single(DocTab *tab, int kind, int index)
{
  tab->annot_selection.selection_count = 0;
  if (kind == SEL_NONE || index < 0) {
    set_primary(tab, SEL_NONE, -1);
  } else {
    append(tab, kind, index);
    set_primary(tab, kind, index);
  }
  annot_canvas_redraw(tab);
}

void selection_add(DocTab *tab, int kind, int index)
{
  if (kind == SEL_NONE || index < 0)
    return;
  sync(tab);
  // Everything selected lies on one page.
  if (tab->annot_selection.selection_count > 0 &&
      item_page(tab, kind, index) != item_page(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index)) {
    selection_set_single(tab, kind, index);
    return;
  }
  if (find(tab, kind, index) < 0)
    append(tab, kind, index);
  set_primary(tab, kind, index);
  annot_canvas_redraw(tab);
}

void selection_toggle(DocTab *tab, int kind, int index)
{
  sync(tab);
  int at = find(tab, kind, index);
  if (at < 0) {
    selection_add(tab, kind, index);
    return;
  }
  memmove(&tab->annot_selection.selection[at], &tab->annot_selection.selection[at + 1],
          sizeof(SelectionRef) * (tab->annot_selection.selection_count - at - 1));
  tab->annot_selection.selection_count--;
  if (tab->annot_selection.primary_kind == kind && tab->annot_selection.primary_index == index) {
    if (tab->annot_selection.selection_count > 0)
      set_primary(tab, tab->annot_selection.selection[tab->annot_selection.selection_count - 1].kind,
                  tab->annot_selection.selection[tab->annot_selection.selection_count - 1].index);
    else
      set_primary(tab, SEL_NONE, -1);
  }
  annot_canvas_redraw(tab);
}

void selection_remove_shift(DocTab *tab, int kind, int index)
{
  sync(tab);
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
      set_primary(tab, tab->annot_selection.selection[n - 1].kind, tab->annot_selection.selection[n - 1].index);
    else
      set_primary(tab, SEL_NONE, -1);
  } else if (tab->annot_selection.primary_kind == kind && tab->annot_selection.primary_index > index) {
    tab->annot_selection.primary_index--;
  }
  if (n == 0) {
    set_primary(tab, SEL_NONE, -1);
    tab->annot_drag.drag_mode = DRAG_NONE;
  }
}

int selection_count(DocTab *tab)
{
  sync(tab);
  return tab->annot_selection.selection_count;
}

gboolean selection_has_kind(DocTab *tab, int kind)
{
  sync(tab);
  for (int i = 0; i < tab->annot_selection.selection_count; i++)
    if (tab->annot_selection.selection[i].kind == kind)
      return TRUE;
  return FALSE;
}

gboolean selection_contains(DocTab *tab, int kind, int index)
{
  sync(tab);
  return find(tab, kind, index) >= 0;
}

std::vector<SelectionRef> selection_sorted(DocTab *tab)
{
  sync(tab);
  std::vector<SelectionRef> sorted(tab->annot_selection.selection, tab->annot_selection.selection + tab->annot_selection.selection_count);
  std::sort(sorted.begin(), sorted.end(), [](const SelectionRef &a, const SelectionRef &b) {
    return a.kind != b.kind ? a.kind < b.kind : a.index < b.index;
  });
  return sorted;
}

void selection_clear_if_markup(DocTab *tab)
{
  if (selection_has_kind(tab, SEL_MARKUP))
    annot_selection_clear(tab);
}

int moving_page(DocTab *tab)
{
  if (!tab->annot_drag.drag_active || tab->annot_drag.drag_mode != DRAG_MOVE || tab->annot_selection.band_active)
    return -1;
  return item_page(tab, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
}
