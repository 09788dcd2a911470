// What lies under the pointer on a tab's canvas, the tab's text selection
// and the canvas cursor. Canvas pixels ("view") and page points convert
// through the page's place in the layout, the zoom and the view rotation.
#pragma once

#include "worker/worker.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabPointer TabPointer;

#define SELECT_THROTTLE_US 20000

void view_to_page_point(DocTab *tab, int page, double vx, double vy, double *x, double *y);
// As above, with the point first held inside the page.
void view_to_page_point_clamped(DocTab *tab, int page, double vx, double vy, double *x, double *y);

// Hit tests in page points of one page; edges count as inside.
LinkInfo *page_link_at(DocTab *tab, int page, double x, double y);
// Index of the first form widget under the point, -1 none.
int page_widget_at(DocTab *tab, int page, double x, double y);
// Index of the first image rectangle under the point, -1 none.
int page_image_at(DocTab *tab, int page, double x, double y);

void tab_clear_text_selection(DocTab *tab);
// A word selection from a canvas point (a double click).
void selection_start_at(DocTab *tab, double vx, double vy);
// Sends the selection's ends to the worker; unless forced, at most once per
// SELECT_THROTTLE_US.
void selection_request(DocTab *tab, gboolean force);
// The clock that throttle reads, in microseconds; NULL restores the monotonic
// clock (tests step their own).
void selection_set_clock(gint64 (*clock)(void));

// Each page's text lines and images are asked for once, when first needed.
void request_text_rects(DocTab *tab, int page);
void request_image_rects(DocTab *tab, int page);

// The pointer moved to a canvas point: hover state and cursor.
void canvas_update_hover(DocTab *tab, double vx, double vy);
// Sets the canvas cursor unless it is already `name` (NULL the default).
void canvas_set_cursor(DocTab *tab, const char *name);
// Forgets which cursor was set, so the next canvas_set_cursor applies.
void canvas_forget_cursor(TabPointer *pointer);

// Dispatcher side.
void tab_apply_select_result(DocTab *tab, WorkerResult *result);
void tab_apply_text_rects_result(DocTab *tab, WorkerResult *result);
void tab_apply_image_rects_result(DocTab *tab, WorkerResult *result);
