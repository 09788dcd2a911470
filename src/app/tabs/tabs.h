// Document tabs: creating one with its chip and page view, and closing it.
#pragma once

#include "app/app.h"

typedef struct DocTab DocTab;

DocTab *tab_open(App *app, const char *path, const char *destination);
DocTab *tab_open_path(App *app, const char *path);
DocTab *tab_open_path_at_dest(App *app, const char *path, const char *destination);
// Queues the tab's OPEN request, with a password when one was typed.
void tab_queue_open(App *app, DocTab *tab, const char *password);
// A long document's pages not described yet are wanted now (editing its
// annotations, searching its notes): the worker describes them between
// other requests and the loading label follows.
void tab_queue_describe_all(App *app, DocTab *tab);
void tab_set_title(DocTab *tab, const char *title);
// Names the page view after the tab's file, for screen readers.
void tab_name_page_view(DocTab *tab);
void tab_switch_to(App *app, DocTab *tab);
void tab_close_now(App *app, DocTab *tab);

void tab_chips_select(App *app, int index);
void window_update_actions(App *app);
