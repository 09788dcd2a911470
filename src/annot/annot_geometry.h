// Geometry of annotation items in page space: hit tests, bounding boxes, the
// handles of a selected item, and moving, resizing and turning the selection.
// Angles are radians, positive clockwise on screen.
#pragma once

#include "annot/annot_model.h"

// A stroke or note within this distance of the pointer (page units) is hit.
#define STROKE_HIT_DISTANCE 6.0
// Handles and outlines are measured in canvas pixels.
#define ROTATE_HANDLE_RADIUS 14.0
#define RESIZE_HANDLE_RADIUS 12.0
#define OUTLINE_GRAB_DISTANCE 8.0
#define ROTATE_HANDLE_OFFSET 24.0
#define HANDLE_COUNT 9

typedef struct ItemBox {
  double x0, y0, x1, y1;
  float angle;
  int page;
} ItemBox;

// Pages of the tab: whether an index is one whose annotations are known
// (only such a page is edited), the page under a canvas point (-1 none, or
// not such a page), and where a page point shows on the canvas.
gboolean annot_page_valid(DocTab *tab, int page);
int annot_page_under(DocTab *tab, double x, double y);
void page_point_to_view(DocTab *tab, int page, double x, double y, double *vx, double *vy);
// Where new items go: the middle of the visible canvas in its page's space,
// or, when no page shows there, the middle of the current page. The tab has pages.
void annot_visible_target(DocTab *tab, int *page, double *x, double *y);

double point_segment_distance(double px, double py, double ax, double ay, double bx, double by);
// (x, y) turned by -angle about (cx, cy): a point in the item's own frame.
void point_unturn(double cx, double cy, double angle, double x, double y, double *ox, double *oy);
void point_turn(double cx, double cy, double angle, double x, double y, double *ox, double *oy);

gboolean note_contains(const NoteItem *note, double x, double y);
double ink_stroke_distance(const InkStroke *stroke, double x, double y);
int nearest_stroke(TabAnnotEdits *annots, int page, double x, double y);
int note_at(TabAnnotEdits *annots, int page, double x, double y);
int markup_hit(TabAnnotEdits *annots, int page, double x, double y);
// A note containing the point, else the nearest stroke; never a markup.
SelectionRef edit_item_at(TabAnnotEdits *annots, int page, double x, double y);
// A selected stroke or note under the point, the last selected first.
SelectionRef selection_hit(DocTab *tab, int page, double x, double y);

int item_page(TabAnnotEdits *annots, int kind, int index);
gboolean item_bounds(TabAnnotEdits *annots, int kind, int index, ItemBox *out);
// The primary item's box (a note's as stored), without its angle.
gboolean selection_bounds(DocTab *tab, ItemBox *out);
// Union of the turned boxes of the selected items on the first one's page.
gboolean group_bounds(DocTab *tab, ItemBox *out);
// Points of the 8 resize handles (top-left clockwise) and the rotate handle;
// returns how many were written.
int selection_handles(const ItemBox *box, gboolean with_resize, gboolean with_rotate, double out[HANDLE_COUNT][2]);
const char *resize_cursor_name(int handle, double angle, int rotation);

void selection_move_by(DocTab *tab, double dx, double dy);
// Maps the primary item from the press-time box onto (x0, y0, x1, y1).
void primary_resize_to(DocTab *tab, double x0, double y0, double x1, double y1);
void primary_set_angle(DocTab *tab, double angle);
gboolean selection_rotatable(DocTab *tab);
// Strokes, free-text boxes and image stamps have resize and rotate handles.
gboolean item_has_handles(TabAnnotEdits *annots, int kind, int index);
