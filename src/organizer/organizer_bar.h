// The Organize mode: its row of the tool-mode table, the Organize bar with
// its buttons and status, and the prompts on entering and leaving. Main
// thread only.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// The mode row's operations.
gboolean organizer_mode_can_enter(App *app, DocTab *tab);
void organizer_mode_refresh(App *app);
void organizer_mode_enter(App *app);
// Runs after the table has switched the tab away; asks about a modified plan.
void organizer_mode_leave(App *app);

// The bar, hidden; also connects the Organize tool button.
GtkWidget *organizer_bar_new(App *app);
// The bar follows the current tab, whose grid is redrawn.
void organizer_bar_refresh(App *app);

// After every save or flatten result; `success` means a plain save without
// an error. Enters the mode that waited for the save.
void organizer_after_save(App *app, DocTab *tab, gboolean success);
// The watermark question before such a save was cancelled.
void organizer_cancel_pending_enter(DocTab *tab);
