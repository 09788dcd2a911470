// Text selection: the two ends in page points and the worker's highlight
#pragma once

#include <stdint.h>

typedef struct TabTextSelection {
  int32_t sel_page;                // -1 none
  double *sel_rects;               // x0, y0, x1, y1 in page points
  int32_t sel_rect_count;
  double selection_start_x, selection_start_y;
  double selection_end_x, selection_end_y;
  int32_t selection_id;            // of the latest SELECT; other answers are stale
  int64_t last_select_time;        // monotonic microseconds
} TabTextSelection;
