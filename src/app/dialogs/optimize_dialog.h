// The Optimize dialog: the user picks what to remove and compress in the
// current PDF, then replaces the file or saves an optimised copy; the worker
// does the work (OPTIMIZE) and its result is reported in an alert. The
// choices are remembered for the rest of the process.
#pragma once

#include <stdint.h>

#include "app/app.h"
#include "worker/worker.h"

typedef struct DocTab DocTab;

typedef struct OptimizeDialog OptimizeDialog;

// For a loaded tab with a file; nothing otherwise.
void optimize_dialog_show(App *app, DocTab *tab);
// The dialog shown in `window`, or NULL (also once it is closing).
OptimizeDialog *optimize_dialog_of(GtkWidget *window);
// Queues OPTIMIZE with the dialog's choices (to `output`, or over the
// document's file when NULL); the dialog then waits for its result, and
// closing it stops the work. When the tab is gone, only closes the dialog.
void optimize_send_request(OptimizeDialog *dialog, const char *output);
// The choices the next dialog starts from.
const int32_t *optimize_remembered_choices(void);

// Dispatcher side: the alert with the outcome of an OPTIMIZE, whether or not
// its tab is still open; work the user stopped by closing the dialog says
// nothing, work stopped while the dialog waited (its tab closed) says so.
void optimize_result_show(App *app, const WorkerResult *result);
// The alert's message and detail, newly allocated.
void optimize_outcome_texts(const WorkerResult *result, char **message, char **detail);

// The suggested name of an optimised copy of the file named `base`.
char *optimize_copy_name(const char *base);
// How much smaller, in whole percent (0 when it grew or nothing was there).
int optimize_saving_percent(int64_t old_size, int64_t new_size);
