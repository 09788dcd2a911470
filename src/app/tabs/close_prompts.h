// Closing a tab or the window with unsaved changes: the questions, and the
// saves they wait for.
#pragma once

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void tab_close_with_prompt(App *app, DocTab *tab);
gboolean prompt_unsaved_all(App *app, gboolean quit);
// The outcome of a save this window was waiting on before closing.
void tab_after_save(App *app, DocTab *tab, gboolean ok);
// Closes every tab but `keep` (all of them when NULL), each with its prompt.
void close_other_tabs(App *app, DocTab *keep);
