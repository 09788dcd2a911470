/*
 * Keeps a tab's undo and redo stacks of snapshots, each a deep copy of the three item lists, the
 * form field overrides, both dirty flags, the watermark and the deleted object numbers. undo_push
 * records the state before an edit, empties redo and caps the undo stack at UNDO_LIMIT by dropping
 * the oldest step; annot_undo and annot_redo push the current state onto the other stack and
 * restore the top one. Restoring replaces the lists with fresh copies, redraws pages when the set
 * of hidden file annotations changed, and raises edit_generation, as pushing does, so a save's
 * result can tell whether edits came after it. undo_add_file_items puts items newly read from the
 * file into every stored step.
 */
#include "annot/annot_undo.h"

#include <string.h>

#include "annot/annot_gestures.h"
#include "annot/annot_selection.h"
#include "app/tabs/doc_tab.h"
#include "view/form_fields.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

EditSnapshot *edit_snapshot_take(DocTab *tab)
{
  EditSnapshot *s = g_new0(EditSnapshot, 1);
  s->strokes = tab_copy_ink_list(&tab->annots, &s->stroke_count);
  s->markups = tab_copy_markup_list(&tab->annots, &s->markup_count);
  s->notes = tab_copy_note_list(&tab->annots, &s->note_count);
  s->overrides = tab_copy_field_overrides(&tab->forms, &s->override_count);
  s->annotations_dirty = tab->annots.annots_dirty ? 1 : 0;
  s->form_dirty = tab->forms.forms_dirty ? 1 : 0;
  s->watermark = watermark_spec_copy(tab->annots.watermark);
  // With no deleted objects the pointer stays NULL and the count 0.
  if (tab->annots.deleted_objs && tab->annots.deleted_objs->len > 0) {
    s->deleted_count = (int32_t)tab->annots.deleted_objs->len;
    s->deleted_objects = (int32_t *)g_memdup2(tab->annots.deleted_objs->data, sizeof(gint32) * s->deleted_count);
  }
  return s;
}

void edit_snapshot_free(EditSnapshot *s)
{
  if (!s)
    return;
  ink_strokes_free(s->strokes, s->stroke_count);
  markup_items_free(s->markups, s->markup_count);
  note_items_free(s->notes, s->note_count);
  field_overrides_free(s->overrides, s->override_count);
  watermark_spec_free(s->watermark);
  g_free(s->deleted_objects);
  g_free(s);
}

static gboolean same_ids(const int32_t *a, int a_count, const int32_t *b, int b_count)
{
  return a_count == b_count && (a_count == 0 || memcmp(a, b, sizeof(int32_t) * a_count) == 0);
}

void edit_snapshot_restore(DocTab *tab, const EditSnapshot *s)
{
  annot_lists_ensure(tab);
  int32_t before_count;
  // Hidden ids are read before the lists change so they can be compared after the restore.
  int32_t *before = tab_hidden_annotation_ids(&tab->annots, &before_count);
  annot_selection_clear(tab);

  edit_lists_clear(tab);
  for (int i = 0; i < s->stroke_count; i++)
    g_ptr_array_add(tab->annots.strokes, ink_stroke_dup(&s->strokes[i]));
  for (int i = 0; i < s->markup_count; i++)
    g_ptr_array_add(tab->annots.markups, markup_item_dup(&s->markups[i]));
  for (int i = 0; i < s->note_count; i++)
    g_ptr_array_add(tab->annots.notes, note_item_dup(&s->notes[i]));
  // Overrides are replaced only when the tab already has a list; otherwise the snapshot's
  // overrides are not applied.
  if (tab->forms.field_overrides) {
    for (guint i = 0; i < tab->forms.field_overrides->len; i++)
      field_overrides_free((FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i), 1);
    g_ptr_array_set_size(tab->forms.field_overrides, 0);
    for (int i = 0; i < s->override_count; i++) {
      // The record is copied as it stands, then its value string is duplicated so the tab's record
      // does not share the snapshot's string.
      FieldOverride *f = (FieldOverride *)g_memdup2(&s->overrides[i], sizeof(FieldOverride));
      f->value = g_strdup(f->value);
      g_ptr_array_add(tab->forms.field_overrides, f);
    }
  }
  watermark_spec_free(tab->annots.watermark);
  tab->annots.watermark = watermark_spec_copy(s->watermark);
  g_array_set_size(tab->annots.deleted_objs, 0);
  if (s->deleted_count > 0)
    g_array_append_vals(tab->annots.deleted_objs, s->deleted_objects, s->deleted_count);

  // Pages rendered without some file annotations must be drawn again when
  // that set changed.
  int32_t after_count;
  int32_t *after = tab_hidden_annotation_ids(&tab->annots, &after_count);
  if (!same_ids(before, before_count, after, after_count))
    tab_invalidate_renders(tab);
  g_free(before);
  g_free(after);

  // The dirty flags return with the state, so going back to a state recorded as clean shows the
  // tab clean again.
  tab->annots.annots_dirty = s->annotations_dirty;
  tab->forms.forms_dirty = s->form_dirty;
  form_overrides_restored(tab);
  // A restore counts as an edit for saving: annot_save_settle compares this generation with the
  // one its save carried.
  tab->annots.edit_generation++;
  tab_refresh_dirty_state(tab);
  tab_canvas_redraw(&tab->widgets);
}

// Frees the steps of `stack` from `from` on.
static void drop_steps(GPtrArray *stack, guint from)
{
  // Frees every step from `from` to the end, then truncates; a NULL stack is ignored and a `from`
  // past the end frees nothing.
  for (guint i = from; stack && i < stack->len; i++)
    edit_snapshot_free((EditSnapshot *)g_ptr_array_index(stack, i));
  if (stack)
    g_ptr_array_set_size(stack, MIN(from, stack->len));
}

void undo_push(DocTab *tab)
{
  tab->annots.edit_generation++;
  annot_lists_ensure(tab);
  // A new edit makes the redo steps unreachable, so they are freed.
  drop_steps(tab->annots.redo_stack, 0);
  // At the limit the oldest step, at index 0, is freed to make room for the new one.
  if (tab->annots.undo_stack->len >= UNDO_LIMIT) {
    edit_snapshot_free((EditSnapshot *)g_ptr_array_index(tab->annots.undo_stack, 0));
    g_ptr_array_remove_index(tab->annots.undo_stack, 0);
  }
  g_ptr_array_add(tab->annots.undo_stack, edit_snapshot_take(tab));
  annot_tool_modes_refresh(tab);
}

template <typename Item>
static void append_copies(Item **items, int32_t *count, Item *const *pages, const int32_t *page_counts, int n,
                          Item *(*dup)(const Item *))
{
  for (int p = 0; pages && p < n; p++)
    for (int i = 0; i < page_counts[p]; i++) {
      // dup yields a heap record; its fields move into the array by struct copy and only the
      // record itself is freed, the array growing by one each time.
      Item *copy = dup(&pages[p][i]);
      *items = g_renew(Item, *items, *count + 1);
      (*items)[(*count)++] = *copy;
      g_free(copy);
    }
}

void undo_add_file_items(TabAnnotEdits *annots, const WorkerResult *result)
{
  // Restoring a step replaces the lists wholesale, so without these copies an undo or redo would
  // drop items read from the file after the step was taken.
  for (GPtrArray *stack : { annots->undo_stack, annots->redo_stack })
    for (guint k = 0; stack && k < stack->len; k++) {
      EditSnapshot *s = (EditSnapshot *)g_ptr_array_index(stack, k);
      append_copies(&s->strokes, &s->stroke_count, result->strokes, result->stroke_counts, result->page_count,
                    ink_stroke_dup);
      append_copies(&s->markups, &s->markup_count, result->markups, result->markup_counts, result->page_count,
                    markup_item_dup);
      append_copies(&s->notes, &s->note_count, result->notes, result->note_counts, result->page_count,
                    note_item_dup);
    }
}

void undo_clear(DocTab *tab)
{
  for (GPtrArray *stack : { tab->annots.undo_stack, tab->annots.redo_stack })
    drop_steps(stack, 0);
  annot_tool_modes_refresh(tab);
}

int undo_depth(TabAnnotEdits *annots)
{
  return annots->undo_stack ? (int)annots->undo_stack->len : 0;
}

int redo_depth(TabAnnotEdits *annots)
{
  return annots->redo_stack ? (int)annots->redo_stack->len : 0;
}

const EditSnapshot *undo_last_step(TabAnnotEdits *annots)
{
  int depth = undo_depth(annots);
  return depth > 0 ? (const EditSnapshot *)g_ptr_array_index(annots->undo_stack, depth - 1) : NULL;
}

gboolean undo_withdraw(DocTab *tab, const EditSnapshot *step)
{
  guint at;
  // The step must still be on the undo stack; it is restored, then it, every later step and all
  // redo steps are dropped.
  if (!step || !tab->annots.undo_stack || !g_ptr_array_find(tab->annots.undo_stack, step, &at))
    return FALSE;
  edit_snapshot_restore(tab, step);
  drop_steps(tab->annots.undo_stack, at);
  drop_steps(tab->annots.redo_stack, 0);
  annot_tool_modes_refresh(tab);
  return TRUE;
}

void undo_take_back(DocTab *tab, const EditSnapshot *step)
{
  guint at;
  if (!step || !tab->annots.undo_stack || !g_ptr_array_find(tab->annots.undo_stack, step, &at))
    return;
  // Drops the step and every later one without touching the current state.
  drop_steps(tab->annots.undo_stack, at);
  annot_tool_modes_refresh(tab);
}

// Takes the last snapshot of `from`, restores it and frees it, after the
// current state went onto `to`.
static void step(DocTab *tab, GPtrArray *from, GPtrArray *to)
{
  // The current state goes onto `to` first so the opposite command can return to it.
  g_ptr_array_add(to, edit_snapshot_take(tab));
  // Stolen rather than removed so it stays alive for the restore, which copies from it, and is
  // freed afterwards.
  EditSnapshot *s = (EditSnapshot *)g_ptr_array_steal_index(from, from->len - 1);
  edit_snapshot_restore(tab, s);
  edit_snapshot_free(s);
  annot_tool_modes_refresh(tab);
}

gboolean annot_undo(DocTab *tab)
{
  // A figure still being drawn is dropped, and that is the undo.
  if (tab->annot_drawing.polygon_active) {
    // Dropping the figure in progress is the whole undo; no snapshot is restored.
    polygon_finish(tab, FALSE);
    return TRUE;
  }
  if (undo_depth(&tab->annots) == 0)
    return FALSE;
  step(tab, tab->annots.undo_stack, tab->annots.redo_stack);
  return TRUE;
}

gboolean annot_redo(DocTab *tab)
{
  // A figure still being drawn is finished first, then the redo runs on the state that follows.
  polygon_finish_if_active(tab, TRUE);
  if (redo_depth(&tab->annots) == 0)
    return FALSE;
  step(tab, tab->annots.redo_stack, tab->annots.undo_stack);
  return TRUE;
}
