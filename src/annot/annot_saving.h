// A tab's side of saving its edits: what the save in flight carried, and how
// its result settles the edit lists and the dirty state. A save is the file's
// answer to the edits of one moment; edits made meanwhile stay unsaved and
// are never written twice. Main thread only.
#pragma once

#include "worker/worker.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabSaving TabSaving;

// A save request is about to be queued for the tab: it carries the tab's
// edit generation, and the tab remembers what it sent.
void annot_save_sent(DocTab *tab, WorkerRequest *req);
gboolean annot_save_in_flight(const TabSaving *saving);
// Another save was asked for while one is in flight: it goes when that one's
// result is in, built from the edits as they are then.
void annot_save_ask_again(TabSaving *saving);
// The same for flattening, which then takes the place of any save asked for.
void annot_flatten_ask_again(TabSaving *saving);
// The reopen a save caused (keep_edits): its items wait for the save's result.
void annot_save_keep_reopen(TabSaving *saving, WorkerResult *result);
enum { SAVE_AGAIN_NONE = 0, SAVE_AGAIN_SAVE = 1, SAVE_AGAIN_FLATTEN = 2 };
// Applies a RESULT_SAVE_DONE to the lists and the dirty flags. Returns
// what was asked for meanwhile (SAVE_AGAIN_...).
int annot_save_settle(DocTab *tab, const WorkerResult *result);
void annot_save_forget(TabSaving *saving);
