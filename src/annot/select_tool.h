// The select tool on the canvas: picking items and the rubber band,
// dragging the selection to move, resize or turn it, and carrying moved
// items to the page under the pointer.
#pragma once

#include "annot/annot_model.h"

// The press of the select tool at canvas point (x, y), on `page` (-1 none)
// at page point (px, py) held inside that page; `extend` is Shift.
void select_press(DocTab *tab, int page, double x, double y, double px, double py, gboolean extend);
// A rubber band or an edit drag in progress follows the pointer; false when
// neither runs.
gboolean select_drag_update(DocTab *tab, double dx, double dy);
// Ends the rubber band or the edit drag; false when neither ran.
gboolean select_commit(DocTab *tab);
const char *select_tool_cursor(DocTab *tab, double x, double y);

// Records the undo step of an edit drag and keeps the primary item's
// geometry as it is at the press.
void drag_start_snapshot(DocTab *tab);
int selection_band_select(DocTab *tab, int page, double x0, double y0, double x1, double y1);
// After a move: the moved items go to the page under the pointer, keeping
// their place on screen, clamped into that page.
void annot_group_move_to_page(DocTab *tab);
