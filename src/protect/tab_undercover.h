// Undercover: the page view blurred except around the pointer
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

typedef struct TabUndercover {
  GtkWidget *undercover_bin;       // weak
  int32_t undercover_on;
  int32_t undercover_band;         // the clear spot: 0 a circle, 1 a band
  int32_t undercover_pointer_inside;
  double undercover_pointer_x, undercover_pointer_y;   // in the scrolled window
  GtkWidget *undercover_hint;      // weak
  guint undercover_hint_timer;
} TabUndercover;
