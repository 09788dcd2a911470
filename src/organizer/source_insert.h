// Pages from elsewhere: another PDF or a blank page added to a tab's plan
// once the worker has opened or made the source, and the answers of the
// worker to the organizer's exports. Main thread only.
#pragma once

#include "app/app.h"
#include "worker/worker.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// A file dialog for a PDF whose pages go at the beginning or the end.
void organizer_add_pdf_dialog(DocTab *tab, gboolean at_end);
// The pages of the PDF at `path` go at `position` (-1 the end) once opened.
void organizer_insert_pdf_at(DocTab *tab, const char *path, int position);
void organizer_queue_pdf_insert(App *app, int tab_doc_id, const char *path, int position);
// A blank page of the size of the page before `position` (-1 the end).
void organizer_insert_blank(DocTab *tab, int position);

// RESULT_PAGE_SOURCE_DONE and RESULT_PAGES_EXPORTED, which name no tab of their own.
void organizer_result_source(App *app, const WorkerResult *result);
void organizer_result_export(App *app, const WorkerResult *result);
// Each export records its target before its request is queued.
void organizer_export_queue_push(DocTab *tab, gboolean images, const char *target);
