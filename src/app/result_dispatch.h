// Applies worker results on the main loop: finds the tab a result belongs to,
// drops stale and orphaned ones, and hands the rest to the feature that owns
// the state it changes.
#pragma once

#include <glib.h>

typedef struct App App;
typedef struct DocTab DocTab;

// Idle callback: takes over the WorkerResult in `data` and frees it.
gboolean dispatch_worker_result(gpointer data);
// Counts one finished open for the loading label of a multi-file open.
void open_progress_step(App *app, int doc_id);
// Shows the loading label for a document whose OPEN was just queued.
void loading_label_show_for(App *app, int doc_id);
// The loading label also shows the progress of a search.
void loading_label_hide(App *app);
