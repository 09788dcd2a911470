// What the user does to form fields on the canvas: clicks on check boxes,
// radio buttons and push buttons, and the field focus moved with the keys.
// Main thread only.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// A click on a widget, or Return and Space on the focused one.
void field_widget_click(DocTab *tab, int page, int index);
void field_toggle(DocTab *tab, int page, int index);
void field_push_button(DocTab *tab, int page, int index);
void field_focus_set(DocTab *tab, int page, int index);
// Tab (+1) and Shift+Tab (-1) through the widgets that take a value; FALSE
// when the document has none.
gboolean field_focus_step(DocTab *tab, int direction);
void field_activate_focused(DocTab *tab);
void field_focus_drop(DocTab *tab);
