// The page canvas's right-click menu: copying and marking up the selected
// text, styling a markup, extracting an image of the page, and copying,
// pasting, duplicating, turning and deleting annotations.
#pragma once

typedef struct DocTab DocTab;
typedef struct TabAnnotMenus TabAnnotMenus;

// The secondary-button press at canvas point (x, y).
void canvas_context_menu(DocTab *tab, double x, double y);
// The tab goes: its menu goes with it.
void canvas_context_menu_free(TabAnnotMenus *menus);
