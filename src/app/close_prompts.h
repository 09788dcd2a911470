// Closing a tab or the window with unsaved changes: the questions, and the
// saves they wait for.
#pragma once

#include "app/app.h"
#include "app/doc_tab.h"

void tab_close_with_prompt(App *app, DocTab *tab);
gboolean prompt_unsaved_all(App *app, gboolean quit);
// The outcome of a save this window was waiting on before closing.
void tab_after_save(App *app, DocTab *tab, gboolean ok);
