// The search bar: the bar of the search mode. It mirrors the current tab's
// search (text, options, hits, current hit) and turns input into calls on
// the tab; the search itself lives in the tab.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// The search row of the tool-mode table.
gboolean search_mode_can_enter(App *app, DocTab *tab);
void search_mode_refresh(App *app);
void search_mode_enter(App *app);
void search_mode_leave(App *app);

// Enters the search mode (Ctrl+F).
void search_open(App *app);
// The status label from `tab`: "", "searching...", "no results", "%d results"
// or "%d / %d" with "..." while the worker is still searching.
void search_status_update(App *app, DocTab *tab);
void search_status_refresh(App *app);

// Connects the bar's entry, toggles and buttons once the window is built.
void search_bar_connect(App *app);
