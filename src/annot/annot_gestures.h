// Pointer gestures of the annotation tools on a tab's canvas: drawing
// strokes and shapes, placing notes, erasing, and selecting, moving,
// resizing and turning items. Points come in canvas pixels and are mapped
// into the page under the pointer through the view rotation and zoom.
#pragma once

#include "annot/annot_model.h"

// The tool half of the canvas's drag handlers; `extend` is Shift at the press.
void annot_drag_begin(DocTab *tab, double x, double y, gboolean extend);
void annot_drag_update(DocTab *tab, double dx, double dy);
void annot_commit_drag(DocTab *tab);

// Hooks of the canvas's pointer handlers. Each returns whether it took the event.
// A press while a note's popup is open only closes it, storing its text,
// and selects that note.
gboolean annot_popup_press(DocTab *tab);
// With a tool: the press, its drag and its release belong to the tool.
gboolean annot_canvas_press(DocTab *tab, double x, double y, gboolean shift);
gboolean annot_canvas_drag_update(DocTab *tab, double dx, double dy);
gboolean annot_canvas_release(DocTab *tab);
// Browse mode: a press on an edit item remembers it, and a click selects it
// and switches to the select tool.
gboolean annot_browse_press(DocTab *tab, int page, double x, double y);
gboolean annot_browse_click(DocTab *tab);
// Pointer motion: the rubber segment of a polygon in progress follows it.
void annot_canvas_motion(DocTab *tab, double x, double y);
// The cursor for a tool at a canvas point.
const char *annot_tool_cursor(DocTab *tab, double x, double y);

int eraser_erase_markups(DocTab *tab, int page, double x0, double y0, double x1, double y1);
void polygon_finish(DocTab *tab, gboolean keep);
void polygon_finish_if_active(DocTab *tab, gboolean keep);
