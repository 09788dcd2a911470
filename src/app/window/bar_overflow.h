// The "more" menu of a tool bar: when the bar is too narrow for all of its
// controls, the ones it hides are offered here as menu rows.
#pragma once

#include <gtk/gtk.h>

#include "app/window/priority_bar.h"

// A menu button that `bar` shows only while it hides some of its children;
// its menu lists the offered buttons of the hidden children.
GtkWidget *bar_overflow_add(PriorityBar *bar, int group);
// Offers a button (or toggle button) of a bar as a row of the overflow menu
// while it is hidden; `icon` as for the bar's icons.
void bar_overflow_offer(GtkWidget *button, const char *icon, const char *label);
