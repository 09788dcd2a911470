// The PDF source editor: one window per document showing its objects as
// text (EXTRACT_SOURCE). After an explicit warning the user may edit the
// objects' values; "Save" sends every editable object back (SAVE_SOURCE).
// Stream data and objects that could not be shown stay read-only.
#pragma once

#include <gtk/gtk.h>

#include "app/app.h"
#include "worker/worker.h"

typedef struct DocTab DocTab;

typedef struct SourceEditor SourceEditor;

// "Open PDF Source" for the current tab; unsaved edits are saved or
// discarded first, as the user chooses.
void source_editor_request(App *app);
// Presents the document's window, or opens one and asks for the source.
void source_editor_open(App *app, DocTab *tab);
SourceEditor *source_editor_find(App *app, int doc_id);
// Queues SAVE_SOURCE with the text of every editable object; refused, with
// a message, while the document's tab has unsaved edits.
gboolean source_editor_save(SourceEditor *editor);

// Dispatcher side; a result for a document without a window does nothing,
// except that a successful save still refreshes the document's pages.
void source_editor_on_progress(App *app, const WorkerResult *result);
void source_editor_on_extracted(App *app, const WorkerResult *result);
void source_editor_on_saved(App *app, const WorkerResult *result);

// For tests: the window and its source view.
GtkWidget *source_editor_window(SourceEditor *editor);
GtkWidget *source_editor_view(SourceEditor *editor);
