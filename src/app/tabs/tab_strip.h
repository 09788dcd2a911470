// The tab strip of the header: the chips of the tabs, dragging a chip to
// reorder the tabs with an arrow that shows where it goes, tearing a tab off
// into a new window by dragging its chip out of the strip, and scrolling the
// strip (the wheel, a list of every tab) when the chips do not fit.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// The strip with its new-tab button and the window's drop target for chips.
GtkWidget *tab_strip_new(App *app);
// A new tab's chip: selecting, closing with the middle button, the tab's
// menu on a secondary click, and dragging.
void tab_strip_attach_chip(App *app, DocTab *tab);
// A tab that goes: a drag of its chip ends, nothing refers to it any more.
void tab_strip_forget(App *app, DocTab *tab);
// Scrolls the strip so the chip of the tab at `index` shows.
void tab_strip_reveal(App *app, int index);

// Where a chip dropped at x (in the tab bar) goes among the other tabs; -1
// when a chip cannot be placed.
int tab_drop_index(App *app, double x);
// The drop arrow's x in the strip for an insertion index; FALSE when it
// cannot be placed.
gboolean tab_drop_indicator_x(App *app, int index, double *x);
