// Another window is another process of this program: "New Window", a tab
// moved or torn off into a window of its own, and a link's document opened
// in a new window. The new process gets its arguments as a vector; a path is
// always absolute, so it is never taken for an option.
#pragma once

#include "app/app.h"
#include "app/doc_tab.h"

// Starts the program with "--new-instance", "--detached-tab" when asked,
// "--goto-dest=" with a non-empty destination given with a path, and the
// path. Failures go to the info bar; returns whether a process started.
gboolean relaunch_new_window(App *app, const char *path, const char *destination, gboolean detached);
gboolean relaunch_for_link(App *app, const char *path, const char *destination);

// Saves the tab's view for the new process, starts it and closes the tab
// here. A tab with unsaved changes is saved first, when the user agrees.
void tab_move_to_new_window(App *app, DocTab *tab);
// A save asked for by the move has its result: a clean tab moves on.
void tab_move_after_save(App *app, DocTab *tab, gboolean ok);

// Starts the process for `argv` (NULL-terminated); tests record or start
// their own. NULL restores the default.
typedef gboolean (*ProcessSpawner)(const char *const *argv, GError **error, gpointer data);
void new_window_set_spawner(ProcessSpawner spawner, gpointer data);
