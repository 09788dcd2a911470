// Another window is another process of this program: "New Window", a tab
// moved or torn off into a window of its own, and a link's document opened
// in a new window. The new process gets its arguments as a vector; a path is
// always absolute, so it is never taken for an option.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// Starts the program with "--new-instance", "--detached-tab" when asked,
// "--goto-dest=" with a non-empty destination given with a path, and the
// path. Failures go to the info bar; returns whether a process started.
gboolean relaunch_new_window(App *app, const char *path, const char *destination, gboolean detached);
gboolean relaunch_for_link(App *app, const char *path, const char *destination);

// Saves the tab's view for the new process and starts it; the tab closes
// here once the new window reports that it shows the document. A tab with
// unsaved changes is saved first, when the user agrees.
void tab_move_to_new_window(App *app, DocTab *tab);
// A save asked for by the move has its result: a clean tab moves on.
void tab_move_after_save(App *app, DocTab *tab, gboolean ok);

// Starts the process for `argv` (NULL-terminated). When `report_fd` is not
// -1 the process must get it as its report channel (new_window_spawn does);
// the caller closes its own copy afterwards. Tests record or start their
// own; NULL restores the default.
typedef gboolean (*ProcessSpawner)(const char *const *argv, int report_fd, GError **error, gpointer data);
void new_window_set_spawner(ProcessSpawner spawner, gpointer data);
// How long a moved tab waits for its new window before it stays (tests).
void new_window_set_report_timeout(guint ms);

// Spawns `argv` with `envp` (NULL: this process's environment), handing
// `report_fd` (-1 none) to the new process as its report channel. `pid` and
// `stdout_fd` may be NULL; a `pid` needs G_SPAWN_DO_NOT_REAP_CHILD.
gboolean new_window_spawn(const char *const *argv, const char *const *envp, int report_fd, GSpawnFlags flags,
                          GPid *pid, int *stdout_fd, GError **error);

/* ---- the new process ---- */

// At start: takes the report channel its starter handed over, if any.
void new_window_take_report_channel(void);
// The first document has been shown (error NULL) or has failed to open:
// tells the starter once, then closes the channel.
void new_window_report_shown(const char *error);
// The first document is laid out: reported shown once its canvas has drawn
// the page in view.
void new_window_report_when_drawn(App *app, DocTab *tab);
// The first document cannot be shown (its tab `doc_id`, or -1 when it never
// got one): reported at once, and a window opened for a moved tab alone closes.
void new_window_report_failed(App *app, int doc_id, const char *error);
// Writes one report line to a channel; tests speak for a new process with it.
gboolean new_window_write_report(int fd, const char *error);
