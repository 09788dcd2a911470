// The menu of a tab chip (secondary click): closing this tab, the others or
// all of them, moving the tab to a new window, and what the tab's rendered
// pages hold in memory.
#pragma once

#include "app/app.h"

typedef struct DocTab DocTab;
typedef struct TabWidgets TabWidgets;

void tab_menu_show(App *app, DocTab *tab);
// Pops the tab's menu down when it is open.
void tab_menu_popdown(TabWidgets *widgets);
// The chip's menu, or NULL before its first opening.
GtkPopover *tab_menu_of(TabWidgets *widgets);
// "%.0f MB memory · %d/%d pages rendered" for the tab.
char *tab_menu_info_text(DocTab *tab);
