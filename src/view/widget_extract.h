// Form widgets of a page, read on the worker when a document opens.
#pragma once

#include <mupdf/fitz.h>

#include "view/form_widgets.h"

// The page's widgets in the library's order; NULL and 0 when it has none.
WidgetInfo *worker_extract_widgets(fz_document *doc, fz_page *page, int page_index, int page_count,
                                   int *out_count);
