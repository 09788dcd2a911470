// Protected mode: links and external components stay off until the user turns it off for the tab.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

typedef struct TabProtection {
  int32_t protected_mode;
  GtkWidget *protected_banner;
} TabProtection;
