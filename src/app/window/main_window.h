// The main window: header with the tab strip, info bar, document area with
// its tool bars, and the status bar.
#pragma once

#include "app/app.h"

// Builds the main window once; the App is reachable from it as "app".
void main_window_build(App *app, GtkApplication *application);

// "<file> - Larkspindle [<version>]", or "Larkspindle [<version>]" without a document.
void window_title_update(App *app);
void window_title_update_if_built(App *app);

// The first monitor of the widget's display; FALSE when it has none.
gboolean primary_monitor_geometry(GtkWidget *widget, GdkRectangle *geometry);
// Half the monitor's width and 85 % of its height; 900 x 1000 without one.
void main_window_default_size(GtkWidget *widget, int *width, int *height);
