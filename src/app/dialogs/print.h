// Printing a tab through the toolkit's print operation. The worker renders
// each page at 150 dpi; the page callback waits for it on the main loop.
#pragma once

#include <cairo.h>

#include "app/app.h"
#include "worker/worker.h"

// The Print button: every page of the current tab, through the print dialog.
void print_document(App *app);
// The same job written to a PDF file without a dialog; a job that fails
// leaves no file.
gboolean print_document_to_pdf(App *app, const char *path);

// Renders one page for the printer and waits for it; NULL when the page
// failed (the info bar says why) or the tab, its window or the program went.
cairo_surface_t *print_render_page(App *app, DocTab *tab, int page, int quarter_turns);

// Dispatcher side: a RENDER result of PRINT_RENDER_GENERATION. The slot takes
// its pixels and error when a job waits for that page; the caller frees the rest.
void print_slot_take(App *app, WorkerResult *result);
void print_slot_clear(PrintSlot *slot);
