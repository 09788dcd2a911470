// The selected annotation items of a tab: all on one page, one of them the
// primary item that handles, style and drags refer to.
#pragma once

#include <vector>

#include "annot/annot_model.h"

typedef struct TabAnnotDrag TabAnnotDrag;
typedef struct TabAnnotSelection TabAnnotSelection;

// Clears the selection and everything a running edit drag keeps; redraws.
void annot_selection_clear(DocTab *tab);
void selection_set_single(DocTab *tab, int kind, int index);
// An item on another page than the primary replaces the selection.
void selection_add(DocTab *tab, int kind, int index);
void selection_toggle(DocTab *tab, int kind, int index);
// After an item left its list: drops it and shifts the later indexes of its kind.
void selection_remove_shift(DocTab *tab, int kind, int index);
int selection_count(TabAnnotSelection *sel);
gboolean selection_has_kind(TabAnnotSelection *sel, int kind);
gboolean selection_contains(TabAnnotSelection *sel, int kind, int index);
// By kind, then index.
std::vector<SelectionRef> selection_sorted(TabAnnotSelection *sel);
// Empties the selection when it holds a markup (the markup list changed).
void selection_clear_if_markup(DocTab *tab);
// The page of the primary item while a move drag runs, else -1.
int moving_page(DocTab *tab);
// The press-time copies of a drag, freed.
void annot_drag_copies_free(TabAnnotDrag *drag);
