// Pointer on the canvas
#pragma once

#include <stdint.h>

typedef struct LinkInfo LinkInfo;

typedef struct TabPointer {
  double last_pointer_x, last_pointer_y;   // canvas pixels
  int32_t pointer_inside;
  char *cursor_name;               // last set; NULL the default cursor
  LinkInfo *pressed_link;          // link under the primary press, NULL none
  int32_t link_dests_asked;        // targets of clicked links asked of the worker, unanswered
  int32_t pressed_widget_page, pressed_widget_index;   // form widget under it, -1 none
  int32_t hover_widget_page, hover_widget_index;       // -1 none
  int32_t text_drag;               // the primary press selects text
  double press_x, press_y;         // layout pixels
  double press_origin;             // the canvas's origin at the press (page_layout.h)
  int32_t double_click_armed;
  double double_click_x, double_click_y;
} TabPointer;
