// The main window's keyboard shortcuts.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Attached to the main window in the bubble phase, so a focused widget that
// takes a key (an entry copying its own text) keeps it.
void key_handler_attach(App *app);
// The same keys, first, for the page view's scroller, which would keep some
// of them for itself.
void key_handler_attach_view(App *app, GtkWidget *scroller);
// Whether the window's focus is in text, typed or only read (an entry, a
// text view): its keys (Delete, arrows, Ctrl+C) stay there.
gboolean key_focus_in_text(App *app);
// The guard of the annotation shortcuts: a tab that may be edited, no
// Shift, Alt or Super, a selection when one is needed, and no text in focus.
gboolean annot_key_allowed(App *app, DocTab *tab, GdkModifierType state, gboolean need_selection);
gboolean window_on_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer app);
