#include "annot/annot_saving.h"

#include <string.h>

#include <utility>

#include "annot/annot_model.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

struct SaveInFlight {
  uint32_t generation;
  EditSnapshot *sent;
  WorkerResult *reopened;  // the file's items as the save's reopen read them
  gboolean again;
  gboolean again_flatten;  // what goes again is a flatten, whatever else was asked
};

void annot_save_sent(DocTab *tab, WorkerRequest *req)
{
  annot_save_forget(&tab->saving);
  SaveInFlight *s = g_new0(SaveInFlight, 1);
  s->generation = tab->annots.edit_generation;
  s->sent = edit_snapshot_take(tab);
  req->edit_generation = s->generation;
  tab->saving.save_in_flight = s;
}

gboolean annot_save_in_flight(const TabSaving *saving)
{
  return saving->save_in_flight != NULL;
}

void annot_save_ask_again(TabSaving *saving)
{
  if (saving->save_in_flight)
    saving->save_in_flight->again = TRUE;
}

void annot_flatten_ask_again(TabSaving *saving)
{
  if (saving->save_in_flight)
    saving->save_in_flight->again = saving->save_in_flight->again_flatten = TRUE;
}

void annot_save_keep_reopen(TabSaving *saving, WorkerResult *result)
{
  SaveInFlight *s = saving->save_in_flight;
  if (!s)
    return;
  worker_result_free(s->reopened);
  s->reopened = worker_result_new(RESULT_OPEN_DONE, result->doc_id);
  WorkerResult *keep = s->reopened;
  keep->page_count = result->page_count;
  keep->details_pending = result->details_pending;
  std::swap(keep->described, result->described);
  std::swap(keep->strokes, result->strokes);
  std::swap(keep->stroke_counts, result->stroke_counts);
  std::swap(keep->markups, result->markups);
  std::swap(keep->markup_counts, result->markup_counts);
  std::swap(keep->notes, result->notes);
  std::swap(keep->note_counts, result->note_counts);
}

void annot_save_forget(TabSaving *saving)
{
  SaveInFlight *s = saving->save_in_flight;
  if (!s)
    return;
  edit_snapshot_free(s->sent);
  worker_result_free(s->reopened);
  g_free(s);
  saving->save_in_flight = NULL;
}

/* ---- items as they were sent ---- */

static gboolean same_doubles(const double *a, const double *b, int n)
{
  return n == 0 || (a && b && memcmp(a, b, sizeof(double) * n) == 0);
}

static gboolean same_origin(int32_t fa, int32_t ma, int32_t oa, int32_t fb, int32_t mb, int32_t ob)
{
  return fa == fb && ma == mb && oa == ob;
}

static gboolean same_line_style(const InkStroke *a, const InkStroke *b)
{
  return a->line_ends[0] == b->line_ends[0] && a->line_ends[1] == b->line_ends[1] &&
         a->dash_count == b->dash_count && memcmp(a->dash, b->dash, sizeof(float) * a->dash_count) == 0 &&
         a->has_interior == b->has_interior && same_doubles(a->interior, b->interior, 3) &&
         g_strcmp0(a->caption, b->caption) == 0 && a->caption_top == b->caption_top &&
         same_doubles(a->caption_offset, b->caption_offset, 2);
}

static gboolean same_stroke(const InkStroke *a, const InkStroke *b)
{
  return a->page == b->page && a->highlighter == b->highlighter && same_doubles(a->color, b->color, 3) &&
         a->width == b->width && a->shape == b->shape && a->angle == b->angle && a->point_count == b->point_count &&
         same_doubles(a->points, b->points, 2 * a->point_count) && same_line_style(a, b) &&
         same_origin(a->from_document, a->modified, a->object_number, b->from_document, b->modified,
                     b->object_number);
}

static gboolean same_markup(const MarkupItem *a, const MarkupItem *b)
{
  return a->page == b->page && a->kind == b->kind && same_doubles(a->color, b->color, 3) && a->width == b->width &&
         a->rect_count == b->rect_count && same_doubles(a->rects, b->rects, 4 * a->rect_count) &&
         same_origin(a->from_document, a->modified, a->object_number, b->from_document, b->modified,
                     b->object_number);
}

static gboolean same_note(const NoteItem *a, const NoteItem *b)
{
  return a->page == b->page && a->kind == b->kind && same_doubles(a->box, b->box, 4) &&
         same_doubles(a->color, b->color, 3) && g_strcmp0(a->contents ? a->contents : "", b->contents ? b->contents : "") == 0 &&
         g_strcmp0(a->rich_contents, b->rich_contents) == 0 && a->image == b->image && a->angle == b->angle &&
         same_origin(a->from_document, a->modified, a->object_number, b->from_document, b->modified,
                     b->object_number);
}

// The origin fields of an item, whatever its kind.
typedef struct {
  int32_t *from_document, *modified, *object_number;
} Origin;

static gboolean same_item(int kind, const void *a, const void *b)
{
  switch (kind) {
  case SEL_STROKE: return same_stroke((const InkStroke *)a, (const InkStroke *)b);
  case SEL_MARKUP: return same_markup((const MarkupItem *)a, (const MarkupItem *)b);
  default: return same_note((const NoteItem *)a, (const NoteItem *)b);
  }
}

static gboolean number_in(const int32_t *numbers, int count, int32_t number)
{
  for (int i = 0; i < count; i++)
    if (numbers[i] == number)
      return TRUE;
  return FALSE;
}

static void forget_deleted(TabAnnotEdits *annots, int32_t number)
{
  for (guint i = annots->deleted_objs ? annots->deleted_objs->len : 0; i-- > 0;)
    if (g_array_index(annots->deleted_objs, gint32, i) == number)
      g_array_remove_index(annots->deleted_objs, i);
}

static void free_item(int kind, void *item)
{
  switch (kind) {
  case SEL_STROKE: ink_strokes_free((InkStroke *)item, 1); break;
  case SEL_MARKUP: markup_items_free((MarkupItem *)item, 1); break;
  default: note_items_free((NoteItem *)item, 1); break;
  }
}

static Origin origin_of_item(int kind, void *item)
{
  switch (kind) {
  case SEL_STROKE: {
    InkStroke *s = (InkStroke *)item;
    return { &s->from_document, &s->modified, &s->object_number };
  }
  case SEL_MARKUP: {
    MarkupItem *m = (MarkupItem *)item;
    return { &m->from_document, &m->modified, &m->object_number };
  }
  default: {
    NoteItem *n = (NoteItem *)item;
    return { &n->from_document, &n->modified, &n->object_number };
  }
  }
}

// One kind's list brought in line with a file that took `sent` (count items,
// item i written as annotation objects[i], 0 when it was not).
// - Saved: an item still as it was sent now stands for its annotation; a new
//   item changed since is written anew by the next save, which first deletes
//   the annotation made of it. Items of annotations the save deleted (back
//   through undo since) are new again.
// - Flattened: every annotation of the file is page content now. Items as
//   they were sent and unchanged file items go; changed file items are new.
static void rebase_list(TabAnnotEdits *annots, int kind, GPtrArray *list, const void *sent, size_t size, int count,
                        const int32_t *objects, const EditSnapshot *g, gboolean flattened)
{
  gboolean *claimed = g_new0(gboolean, list->len + 1);
  for (int i = 0; i < count; i++) {
    if (objects[i] <= 0)
      continue;
    void *was = (char *)sent + size * i;
    guint k = 0;
    while (k < list->len && (claimed[k] || !same_item(kind, g_ptr_array_index(list, k), was)))
      k++;
    if (k < list->len) {
      claimed[k] = TRUE;
      if (!flattened) {
        Origin o = origin_of_item(kind, g_ptr_array_index(list, k));
        *o.from_document = 1;
        *o.modified = 0;
        *o.object_number = objects[i];
      }
    } else if (!flattened && !*origin_of_item(kind, was).from_document) {
      tab_mark_annotation_deleted(annots, objects[i]);
    }
  }
  for (guint k = list->len; k-- > 0;) {
    void *item = g_ptr_array_index(list, k);
    Origin o = origin_of_item(kind, item);
    if (flattened && (claimed[k] || (*o.from_document && !*o.modified))) {
      free_item(kind, item);
      g_ptr_array_remove_index(list, k);
    } else if (!claimed[k] && *o.from_document &&
               (flattened || number_in(g->deleted_objects, g->deleted_count, *o.object_number))) {
      *o.from_document = 0;
      *o.modified = 0;
      *o.object_number = 0;
    }
  }
  g_free(claimed);
}

static void rebase(DocTab *tab, const SaveInFlight *s, const WorkerResult *r)
{
  const EditSnapshot *g = s->sent;
  int total = g->stroke_count + g->markup_count + g->note_count;
  int32_t *objects = g_new0(int32_t, total + 1);
  if (r->item_objects && r->item_object_count == total)
    memcpy(objects, r->item_objects, sizeof(int32_t) * total);
  annot_lists_ensure(tab);
  rebase_list(&tab->annots, SEL_STROKE, tab->annots.strokes, g->strokes, sizeof(InkStroke), g->stroke_count, objects, g,
              r->flattened);
  rebase_list(&tab->annots, SEL_MARKUP, tab->annots.markups, g->markups, sizeof(MarkupItem), g->markup_count,
              objects + g->stroke_count, g, r->flattened);
  rebase_list(&tab->annots, SEL_NOTE, tab->annots.notes, g->notes, sizeof(NoteItem), g->note_count,
              objects + g->stroke_count + g->markup_count, g, r->flattened);
  g_free(objects);
  for (int i = 0; i < g->deleted_count; i++)
    forget_deleted(&tab->annots, g->deleted_objects[i]);
  if (r->flattened)
    annot_selection_clear(tab);
  // Earlier steps hold items as they were before the file took them.
  undo_clear(tab);
}

static gboolean same_watermark(const WatermarkSpec *a, const WatermarkSpec *b)
{
  return a && b && g_strcmp0(a->text, b->text) == 0 && strcmp(a->font, b->font) == 0 && a->size == b->size &&
         a->r == b->r && a->g == b->g && a->b == b->b && a->opacity == b->opacity && a->rotation == b->rotation &&
         a->scope == b->scope && g_strcmp0(a->ranges, b->ranges) == 0 && a->tiled == b->tiled &&
         a->density == b->density;
}

static gboolean same_ids(const int32_t *a, int a_count, const int32_t *b, int b_count)
{
  return a_count == b_count && (a_count == 0 || memcmp(a, b, sizeof(int32_t) * a_count) == 0);
}

int annot_save_settle(DocTab *tab, const WorkerResult *r)
{
  SaveInFlight *s = tab->saving.save_in_flight;
  tab->saving.save_in_flight = NULL;
  int again = !s || !s->again ? SAVE_AGAIN_NONE : s->again_flatten ? SAVE_AGAIN_FLATTEN : SAVE_AGAIN_SAVE;
  // Edits made while the save was on its way are not in the file.
  gboolean current = tab->annots.edit_generation == r->edit_generation;
  gboolean complete = !r->error;
  int32_t before_count, after_count;
  int32_t *before = tab_hidden_annotation_ids(&tab->annots, &before_count);

  if (r->file_written && s) {
    if (current && complete && r->flattened) {
      edit_lists_after_save(tab);
    } else if (current && complete && s->reopened) {
      if (s->reopened->described)
        edit_lists_reload_pages(tab, s->reopened->described, s->reopened->page_count);
      else
        edit_lists_reload(tab);
      edit_lists_take_open_result(tab, s->reopened);
    } else {
      rebase(tab, s, r);
      // The items stand; the pages the tab did not know yet take what the
      // file read again holds of them.
      if (s->reopened)
        edit_lists_take_open_result(tab, s->reopened);
    }
  }
  // The pages hold the watermark the save carried, even when other edits
  // came meanwhile: kept, it would be written a second time. A Save As
  // leaves the tab on the copy it wrote: saved like any save.
  gboolean watermark_written = r->file_written && r->watermark_pages > 0 && s &&
                               same_watermark(s->sent->watermark, tab->annots.watermark);
  gboolean saved = complete && current;
  if (tab->annots.watermark && (saved || watermark_written)) {
    // Written into the pages: it can no longer be undone as an edit.
    g_clear_pointer(&tab->annots.watermark, watermark_spec_free);
    undo_clear(tab);
    tab_invalidate_renders(tab);
  }
  if (saved) {
    tab->annots.annots_dirty = 0;
    tab->forms.forms_dirty = 0;
  }

  int32_t *after = tab_hidden_annotation_ids(&tab->annots, &after_count);
  if (!same_ids(before, before_count, after, after_count))
    tab_invalidate_renders(tab);
  g_free(before);
  g_free(after);
  if (s) {
    tab->saving.save_in_flight = s;
    annot_save_forget(&tab->saving);
  }
  tab_refresh_dirty_state(tab);
  tab_canvas_redraw(&tab->widgets);
  return again;
}
