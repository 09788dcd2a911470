// Form widgets of a page, read on the worker when a document opens.
#pragma once

#include <glib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "worker/form_widgets.h"

// The page's widgets in the library's order; NULL and 0 when it has none.
WidgetInfo *worker_extract_widgets(fz_document *doc, fz_page *page, int page_index, int page_count,
                                   int *out_count);
// The same a piece at a time, for a page of very many widgets: up to
// `count` more, from the `*done`th on, appended to `out` (of WidgetInfo).
// TRUE once the last was read, or one failed (those before it stay).
gboolean worker_extract_widgets_step(fz_document *doc, fz_page *page, int page_index, int page_count, GArray *out,
                                     int *done, int count);
// Page (-1 none) and y in page points of a GoTo destination: a name, a
// string, an action dictionary or an explicit array.
void action_resolve_dest(fz_document *doc, pdf_obj *dest, int page_count, int *page, double *y);
// Whether a JavaScript action does nothing but reset the form.
int js_is_reset_form(pdf_obj *action);
