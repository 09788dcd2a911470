// Edits of the selected annotation items as a whole: the pen's colour or
// width given to them, a quarter turn clockwise, and deletion. Each is one
// undo step.
#pragma once

#include "annot/annot_model.h"

// With the select tool: the pen colour (when `color`) and the width of the
// tab's width index (when `width`) go to every selected item they apply to.
void annot_apply_style_to_selection(DocTab *tab, gboolean color, gboolean width);

// A quarter turn clockwise of the selection; false when it cannot turn.
gboolean annot_rotate_cw(DocTab *tab);
void annot_rotate_selection_one(DocTab *tab);
void annot_rotate_selection(DocTab *tab);

void annot_delete_selection(DocTab *tab);
// The Delete key: only when something is selected.
void annot_delete_selection_key(DocTab *tab);
