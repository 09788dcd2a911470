// The organizer's page sources, shared by every tab of the process: the page
// clipboard (a document the worker built from copied pages), the sources it
// accepted (copies, added PDFs, blank pages) and the insertions still
// waiting for their source. The worker keeps a source until no plan, undo
// step or pending insertion uses it. Main thread only.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "app/app.h"
#include "worker/worker.h"

typedef struct DocTab DocTab;

typedef struct PageClipboard {
  int32_t doc_id;          // -1 none
  int32_t page_count;
  int32_t ready;           // the worker has built it
  int32_t origin_doc_id;   // the tab the pages came from, -1 none
} PageClipboard;

typedef struct PendingInsert {
  int32_t source_doc_id;
  int32_t tab_doc_id;
  int32_t position;        // -1 at the end
  char *path;              // NULL for a blank page
} PendingInsert;

typedef struct PageSources {
  PageClipboard clipboard;
  GArray *accepted;        // gint32 ids of the sources the worker holds for the organizer
  GPtrArray *pending;      // PendingInsert *, in request order
} PageSources;

PageSources *page_sources_get(App *app);
void page_sources_free(App *app);

// Copies the targets into a new clipboard document (not an undo step).
void organizer_copy(DocTab *tab);
// Inserts the clipboard's pages at `index` (clamped to the plan).
void organizer_paste(DocTab *tab, int index);
// A source's k pages for a pending insertion at `position`: inserted there
// when it lies inside the plan, else at the end; the tab's later pending
// insertions move k places on.
void organizer_insert_source_pages(DocTab *tab, int source_doc_id, int page_count, int position);

// Queues PAGES_COPY under a new document id and returns it (-1 for no entries).
int organizer_request_pages_copy(App *app, const PlanEntry *entries, int count);
// RESULT_PAGES_COPY_DONE, which names no tab.
void organizer_result_pages_copy(App *app, const WorkerResult *result);
// A save result that applied the tab's plan: the plan and its history start
// from the saved file.
void organizer_result_saved(DocTab *tab);

// Releases every accepted source that nothing uses any more.
void organizer_release_unused_sources(App *app);
// Queues RELEASE_SOURCE, unless a tab shows that document.
void organizer_release_source(App *app, int doc_id);
