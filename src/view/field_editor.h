// Editing form values in place: the inline editor over a text field and the
// popover of combo and list boxes. Main thread only.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void field_editor_open_text(DocTab *tab, int page, int index);
// With commit, a changed text is stored and the form scripts run.
void field_editor_close(DocTab *tab, gboolean commit);
// Keeps an open editor on its widget after the layout changed.
void field_editor_reposition(DocTab *tab);
void field_choice_popover(DocTab *tab, int page, int index);
