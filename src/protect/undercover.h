// The Undercover mode's controls: switching it per tab, the clear spot's
// shape, the hint shown over the view, and the keys that drive it before any
// widget sees them. The blurring itself is the tab's UndercoverBin.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct TabUndercover TabUndercover;

#define UNDERCOVER_HINT_MS 6000

// Turns Undercover on or off for the tab; the Protect bar's toggle follows.
void undercover_set(App *app, TabUndercover *undercover, gboolean on);
// Circle to band and back, only while Undercover is on.
void undercover_switch_shape(TabUndercover *undercover);
// Shows the hint over the tab's view for a few seconds.
void undercover_show_osd(TabUndercover *undercover);

// Attached to the main window in the capture phase: Ctrl+Shift+N switches
// Undercover, Space switches the shape unless something takes typed text.
void undercover_keys_attach(App *app);
gboolean undercover_on_key(GtkEventControllerKey *controller, guint keyval, guint keycode,
                           GdkModifierType state, gpointer app);
// "notify::is-active" of the main window: the spot shows only while it is active.
void on_window_active_changed(GObject *window, GParamSpec *pspec, gpointer app);
