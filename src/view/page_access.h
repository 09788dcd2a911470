// What assistive technology reads of the page view: the text of the pages
// in view, asked of the worker one page at a time and kept per page, the
// user's text selection as its caret and selection, and the links of those
// pages as children of the canvas.
#pragma once

#include <gtk/gtk.h>

#include "worker/worker.h"

typedef struct DocTab DocTab;

G_DECLARE_FINAL_TYPE(ReadingCanvas, reading_canvas, LARK, READING_CANVAS, GtkDrawingArea)

// The drawing area of a tab's page view, which reads out its pages.
GtkWidget *page_access_canvas_new(DocTab *tab);
// The canvas may outlive its tab: it lets go of it.
void page_access_detach(GtkWidget *canvas);
// Pages first..last are in view: their texts are asked for (at most a few
// pages, from the first), and read out as they come.
void page_access_follow_view(DocTab *tab, int first, int last);
// Dispatcher side: keeps the text of a PAGE_TEXT result for its page.
void page_access_apply_text(DocTab *tab, WorkerResult *result);
// The user's text selection changed.
void page_access_selection_changed(DocTab *tab);
// The current search hit changed: it is read as the selection.
void page_access_hit_changed(DocTab *tab);
