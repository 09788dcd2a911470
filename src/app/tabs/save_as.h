// Save As: the document with its edits written whole to a file the user
// chooses, which the tab shows from then on. An unedited document is copied
// byte for byte. The file at the chosen name is only ever replaced whole.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void save_as_dialog(App *app, DocTab *tab);
// After a save the worker refused and that another name avoids.
void save_as_retry(App *app, DocTab *tab);
// What the dialog does with the chosen file.
void save_as_chosen(App *app, int doc_id, const char *path);
// `chosen` with the document's extension added, when the document's name has
// one and `chosen` does not end with it (in any case); NULL when it needs none.
char *save_as_with_extension(const char *document_path, const char *chosen);

// A written Save As: the tab now shows `path`.
void save_as_follow(App *app, DocTab *tab, const char *path);
// A Save As that waited for the save in flight goes now; returns whether it went.
gboolean save_as_send_pending(App *app, DocTab *tab);
