// A tab's page plan: the pages the document will have once saved, in order,
// each naming a page of the tab's own document or of a page source, with its
// turn and side adjustments. The organizer edits the plan, never the PDF,
// with a selection and an undo history; saving carries a copy of a modified
// plan to the worker. Main thread only.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "worker/worker.h"

typedef struct DocTab DocTab;

typedef struct PlanSnapshot {
  PlanEntry *entries;
  int32_t count, capacity, next_entry_id;
} PlanSnapshot;

typedef struct OrganizerState {
  // The plan
  PlanEntry *entries;
  int32_t count, capacity, next_entry_id;
  // Selection: one byte per entry, 1 selected
  guint8 *selected;
  int32_t selected_length;
  int32_t anchor;          // start of Shift ranges, -1 none
  int32_t focus;           // keyboard and click focus, -1 none
  int32_t selected_capacity;
  // The plan at the last change notification, which the selection follows
  PlanEntry *previous;
  int32_t previous_count, previous_capacity, previous_next_entry_id;
  int32_t previous_valid;
  int32_t context_target;  // the entry a context-menu action applies to, -1 none
  GPtrArray *undo_stack;   // PlanSnapshot *, oldest first
  GPtrArray *redo_stack;
  int32_t cell_width;      // of the grid's thumbnails in pixels, 0 the default
  int32_t signed_notice_shown;
  struct OrganizerView *view;  // the grid, made when the mode is first entered
} OrganizerState;

// The tab's page plan; NULL without a tab or before its first use.
OrganizerState *tab_organizer_of(DocTab *tab);

enum { PLAN_HISTORY_LIMIT = 100 };

// The tab's state, made with the identity plan on first use; a plan that
// names a page the document no longer has is reset first.
OrganizerState *organizer_state_get(DocTab *tab);
void organizer_state_free(OrganizerState *state);
// The identity plan of the document as it is now; the history stays.
void organizer_plan_reset(DocTab *tab);
// Discard: the identity plan as one more undo step, so that undo brings the
// discarded plan back.
void organizer_plan_discard(DocTab *tab);
// Whether the plan differs from the document's pages as they are: another
// count, order, source, turn or side (entry ids and delete flags aside).
int organizer_plan_is_modified(const DocTab *tab);
// Puts a copy of a modified plan into a save request.
void organizer_plan_to_request(WorkerRequest *req, const OrganizerState *state, int doc_id, int page_count);

// What an action applies to: the context-menu target, else the selection,
// else the focused entry.
int plan_target_count(const OrganizerState *state);
// A zeroed mask of count + extra + 1 bytes marking the targets; *n their number.
guint8 *plan_target_mask(const OrganizerState *state, int extra, int *n);
// Copies of the targets in plan order (of all entries when there is none
// and all_if_none is set); NULL with *n = 0 when there is nothing.
PlanEntry *plan_target_entries(const OrganizerState *state, gboolean all_if_none, int *n);
// After the last selected entry, else after the focus, else the end.
int organizer_insert_index(const OrganizerState *state);

void organizer_select_all(DocTab *tab);
// By position in the plan, counted from 1: odd or even positions.
void organizer_select_parity(DocTab *tab, gboolean odd);
void organizer_select_none(DocTab *tab);

// Edits: each one undo step, nothing at all when it has no entries to change.
void organizer_rotate(DocTab *tab, int delta);
void organizer_reverse(DocTab *tab);
void organizer_duplicate(DocTab *tab);
void organizer_delete(DocTab *tab);
// Sides (top, right, bottom, left) as the grid shows the entries, turns
// included: crop negative, margin positive. Entries are found by id.
void organizer_crop_apply(DocTab *tab, const int32_t *entry_ids, int id_count, const float shown_sides[4],
                          int delete_outside);
// A block of entries naming pages 0..count - 1 of `source_doc_id`, inserted
// at `index` (clamped to the plan). FALSE when it could not be made.
gboolean organizer_insert_block(DocTab *tab, int source_doc_id, int count, int index);

void organizer_push_undo(OrganizerState *s);
gboolean organizer_undo(DocTab *tab);
gboolean organizer_redo(DocTab *tab);
// Run after every change of the plan or the selection.
void organizer_plan_changed(DocTab *tab);
