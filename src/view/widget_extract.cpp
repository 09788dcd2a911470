#include "view/widget_extract.h"

// Form widgets are not described yet: every page reports none, and the page
// view shows no form fields.
WidgetInfo *worker_extract_widgets(fz_document *doc, fz_page *page, int page_index, int page_count,
                                   int *out_count)
{
  (void)doc;
  (void)page;
  (void)page_index;
  (void)page_count;
  *out_count = 0;
  return NULL;
}
