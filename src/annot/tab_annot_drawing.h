// Annotation editing: drawing, erasing or placing a polygon with a tool.
#pragma once

#include <stdint.h>

typedef struct TabAnnotDrawing {
  int32_t drawing;
  int32_t swallow_release;
  int32_t erase_undo_taken;
  int32_t erase_page;
  double erase_last_x, erase_last_y;
  int32_t polygon_active;
  double polygon_preview_x, polygon_preview_y;
} TabAnnotDrawing;
