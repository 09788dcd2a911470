// The Protect bar, the bar of the Protect mode: password protection of the
// current PDF (each choice writes a copy), the Undercover switch, the
// signatures panel and a close button. One bar per window; it always shows
// the current tab.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Builds the bar (hidden) into app->bars.protect_bar, connects the header's
// Protect toggle and the window's activity, and returns the bar.
GtkWidget *protect_bar_new(App *app);
// Brings every control in line with the current tab.
void protect_bar_refresh(App *app);

// The Protect row of the tool-mode table.
gboolean protect_mode_can_enter(App *app, DocTab *tab);
void protect_mode_refresh(App *app);
void protect_mode_enter(App *app);
void protect_mode_leave(App *app);
