// Panning with the middle button and smooth scrolling (app/pan_zoom)
#pragma once

#include <glib.h>
#include <stdint.h>

typedef struct TabPanZoom {
  double pan_origin_x, pan_origin_y;   // scroll values at the press
  uint32_t panning;
  double pan_target_x, pan_target_y;
  double pan_current_x, pan_current_y;
  int64_t pan_last_frame;              // frame time in microseconds, 0 none
  guint pan_tick;
  // Zooming with Ctrl+wheel and pinch
  float pinch_start_zoom;
  double pinch_anchor_x, pinch_anchor_y;   // document point under the centre, in points
  double pinch_centre_x, pinch_centre_y;   // view coordinates at the start
  guint zoom_settle_timer;
} TabPanZoom;
