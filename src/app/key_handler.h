// The main window's keyboard shortcuts.
#pragma once

#include "app/app.h"

// Attached to the main window in the bubble phase, so a focused widget that
// takes a key (an entry copying its own text) keeps it.
void key_handler_attach(App *app);
gboolean window_on_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer app);
