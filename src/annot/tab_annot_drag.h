// Annotation editing: moving, resizing or turning the selected items.
#pragma once

#include <stdint.h>

typedef struct EditSnapshot EditSnapshot;

typedef struct TabAnnotDrag {
  double group_move_dx, group_move_dy;
  int32_t drag_mode;               // DRAG_NONE, DRAG_MOVE, a resize handle 0..7, DRAG_ROTATE
  int32_t drag_active;
  int32_t press_on_item;
  const EditSnapshot *drag_step;    // the undo step the edit drag recorded at its press
  double orig_x0, orig_y0, orig_x1, orig_y1;
  float orig_angle;
  double *orig_points;
  int32_t orig_point_count;
  double *orig_rects;
  int32_t orig_rect_count;
  double pointer_x, pointer_y;         // canvas pixels during an edit drag
} TabAnnotDrag;
