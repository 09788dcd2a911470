// The settings window: every setting on three pages (General, Appearance,
// Security), applied at once and written to settings.ini after each change;
// restarting after a language change, restoring the defaults and the
// document history.
#pragma once

#include "app/app.h"

// One window per process: made on first use, then presented again.
void settings_window_show(App *app);
// The window's content, also rebuilt after "Restore Defaults".
GtkWidget *settings_window_build(App *app);
// Restarts with the open documents, unless some have unsaved changes.
void settings_restart_now(GtkButton *button, App *app);
