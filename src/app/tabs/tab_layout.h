// Layout and zoom: how the pages are placed in the view.
#pragma once

#include <glib.h>
#include <stdint.h>

typedef struct TabLayout {
  float zoom;
  int32_t zoom_not_rendered;
  int32_t rotation;
  double layout_width;
  double layout_height;
  double largest_page_side;
  int32_t continuous;
  int32_t dual_page;
  int32_t shown_page;
  int32_t fit_width_mode;
  int32_t fit_page_mode;           // the zoom follows the view's size: the whole page shows
  guint resize_timer;
  int32_t refit_on_next_resize;
  int32_t fit_page_pending;
  guint fit_width_tick;
  guint scroll_tick;
} TabLayout;
