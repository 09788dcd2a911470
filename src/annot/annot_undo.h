// Undo and redo of a tab's edits by whole snapshots: before every change the
// complete editable state (edit lists, form values, dirty flags, watermark,
// deleted file annotations) goes onto the undo stack.
#pragma once

#include "annot/annot_model.h"

#define UNDO_LIMIT 50

typedef struct EditSnapshot {
  InkStroke *strokes;
  int32_t stroke_count;
  MarkupItem *markups;
  int32_t markup_count;
  NoteItem *notes;
  int32_t note_count;
  FieldOverride *overrides;
  int32_t override_count;
  int32_t annotations_dirty;
  int32_t form_dirty;
  WatermarkSpec *watermark;
  int32_t *deleted_objects;
  int32_t deleted_count;
} EditSnapshot;

EditSnapshot *edit_snapshot_take(DocTab *tab);
void edit_snapshot_free(EditSnapshot *snapshot);
// Makes the tab's state equal to the snapshot, which stays intact.
void edit_snapshot_restore(DocTab *tab, const EditSnapshot *snapshot);

// Records an undo step; every edit calls it before it changes anything.
void undo_push(DocTab *tab);
void undo_clear(DocTab *tab);
// The file's annotations of pages described after steps were recorded are
// in every one of those steps too.
void undo_add_file_items(TabAnnotEdits *annots, const WorkerResult *result);
int undo_depth(TabAnnotEdits *annots);
int redo_depth(TabAnnotEdits *annots);
// The step recorded last, to be named to undo_withdraw; NULL when none.
const EditSnapshot *undo_last_step(TabAnnotEdits *annots);
// Takes `step` and every step recorded after it off the undo stack, and the
// state `step` holds returns: as if the changes since had never been made,
// with nothing to redo. False when `step` is no longer on the stack.
gboolean undo_withdraw(DocTab *tab, const EditSnapshot *step);
// Takes `step` and every step recorded after it off the undo stack and
// leaves the state as it is: for steps that turned out to change nothing.
void undo_take_back(DocTab *tab, const EditSnapshot *step);
// False when there was nothing to undo or redo.
gboolean annot_undo(DocTab *tab);
gboolean annot_redo(DocTab *tab);
