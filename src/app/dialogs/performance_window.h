// The Performance window: each open tab with the memory its rendered pages
// hold, how many pages are rendered and its zoom, refreshed every 2 seconds.
#pragma once

#include "app/app.h"

// A new window at every call, each with its own refresh.
void performance_window_show(App *app);
GtkWidget *performance_table_new(App *app);
