// The bar of the annotate mode: a toggle per drawing tool and the select
// tool, the image stamp, the watermark, the pen's colour and width, undo and
// redo, clearing and flattening. It always shows the current tab; one bar
// per window.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Builds the bar (hidden) into app->bars.annot_bar and connects the header's
// annotate toggle to the mode.
GtkWidget *annot_bar_new(App *app);
// Brings every control in line with the current tab.
void annot_bar_sync(App *app);

// The annotate row of the tool-mode table.
gboolean annot_mode_available(App *app, DocTab *tab);
void annot_mode_refresh(App *app);
void annot_mode_enter(App *app);
void annot_mode_leave(App *app);
void annot_mode_toggle(App *app);
