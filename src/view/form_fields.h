// Form fields of a tab on the canvas: the values the user set (kept as
// overrides until saving), check boxes, radio buttons, push buttons, the
// field focus, and the answers of the form scripts. Main thread only.
#pragma once

#include "worker/worker.h"
#include <gtk/gtk.h>
#include <stdint.h>

typedef struct DocTab DocTab;

// A tab's form state starts empty and goes with the tab.
void form_state_init(DocTab *tab);
void form_state_free(DocTab *tab);
// The document's pages are replaced: editor, focus and everything the
// worker was told about the old values go.
void form_state_reset(DocTab *tab);

// The widget at (page, index), NULL when there is none.
WidgetInfo *form_widget(DocTab *tab, int page, int index);
// A widget's rectangle on the canvas, through the view rotation and zoom,
// as x0, y0, x1, y1 in canvas pixels (x0 < x1, y0 < y1).
void form_widget_view_rect(DocTab *tab, int page, const WidgetInfo *w, double out[4]);
// The override's value when there is one, else the value the file holds.
const char *field_value(DocTab *tab, int page, int index);
void field_set_value(DocTab *tab, int page, int index, const char *value);
// Stores the value and hands the values to the worker, which runs the form
// scripts when the tab runs them.
void field_set_value_and_run_js(DocTab *tab, int page, int index, const char *value);
void field_run_js(DocTab *tab, int page, int index);
// After the overrides were replaced wholesale (undo, redo): answers still on
// their way no longer apply, and the worker's document is brought in line.
void form_overrides_restored(DocTab *tab);

// What the worker is to write for this tab: every override (a refused value
// replaced by what the field keeps) and, for widgets whose value the worker
// was given before but which have no override now, the file's value.
FieldOverride *form_request_fields(DocTab *tab, int32_t *count);

// The hovered widget, with its label as the canvas tooltip; -1 for none.
void form_hover_set(DocTab *tab, int page, int index);

// Whether the page as rendered already shows the widget's override, as the
// worker's document holds it: then the canvas draws nothing over it.
gboolean form_value_rendered(DocTab *tab, int page, int index);

// Dispatcher side.
void form_js_result_apply(DocTab *tab, WorkerResult *result);
