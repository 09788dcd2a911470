// Annotation editing: the selection; page-space values are
// points of the item's page.
#pragma once

#include <stdint.h>

typedef struct SelectionRef SelectionRef;

typedef struct TabAnnotSelection {
  int32_t pressed_item_kind, pressed_item_index;   // browse-mode press on an item, index -1 none
  int32_t primary_kind, primary_index;             // (0, -1) nothing selected
  SelectionRef *selection;
  int32_t selection_count, selection_capacity;
  int32_t reduce_on_click;
  int32_t band_active, band_page;
  double band_x0, band_y0, band_x1, band_y1;
} TabAnnotSelection;
