/*
 * Holds a tab's annotation edits: strokes, markups and notes as pointer arrays of heap items,
 * along with form overrides, undo stacks and the record of deleted file annotations. Accessors
 * check bounds and return NULL outside a list, and the copy helpers give callers flat arrays that
 * own their buffers. File annotations arrive through edit_lists_take_open_result, which moves
 * items out of a worker result and marks their pages in annots_known, so that a later result does
 * not add them twice. Changed and deleted file items are tracked by object number and listed by
 * tab_hidden_annotation_ids. Edits go through annot_set_dirty, which updates the tab's title and
 * save button.
 */
#include "annot/annot_model.h"

#include <math.h>

#include "annot/annot_gestures.h"
#include "annot/annot_saving.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/context_menu.h"
#include "annot/note_popup.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/doc_kind.h"

// The fixed widths a stroke can be given, indexed by width_index.
const double line_widths[LINE_WIDTH_COUNT] = { 0.5, 1.0, 1.5, 2.5, 4.0 };

double line_width_at(int index)
{
  // An out-of-range index falls back to entry 1, which is 1.0 and also the default width_index set
  // in annot_edit_state_init.
  return index >= 0 && index < LINE_WIDTH_COUNT ? line_widths[index] : line_widths[1];
}

/* ---- the lists ---- */

InkStroke *tab_stroke(TabAnnotEdits *annots, int index)
{
  // Bounds checks make every accessor return NULL outside the list, and the counts below are 0 for
  // a list not yet created.
  return index >= 0 && index < tab_stroke_count(annots) ? (InkStroke *)g_ptr_array_index(annots->strokes, index) : NULL;
}

MarkupItem *tab_markup(TabAnnotEdits *annots, int index)
{
  return index >= 0 && index < tab_markup_count(annots) ? (MarkupItem *)g_ptr_array_index(annots->markups, index)
                                                        : NULL;
}

NoteItem *tab_note(TabAnnotEdits *annots, int index)
{
  return index >= 0 && index < tab_note_count(annots) ? (NoteItem *)g_ptr_array_index(annots->notes, index) : NULL;
}

int tab_stroke_count(TabAnnotEdits *annots)
{
  return annots->strokes ? (int)annots->strokes->len : 0;
}

int tab_markup_count(TabAnnotEdits *annots)
{
  return annots->markups ? (int)annots->markups->len : 0;
}

int tab_note_count(TabAnnotEdits *annots)
{
  return annots->notes ? (int)annots->notes->len : 0;
}

// The copy owns a buffer just large enough; one that grows reallocates it.
static void stroke_deepen(InkStroke *s)
{
  int n = s->point_count;
  s->points = n > 0 && s->points ? (double *)g_memdup2(s->points, sizeof(double) * 2 * n) : NULL;
  // Without a point buffer, the copy is left with a count of 0.
  if (!s->points)
    s->point_count = 0;
  if (s->point_capacity > 0)
    s->point_capacity = s->point_count;
  s->caption = g_strdup(s->caption);
}

static void markup_deepen(MarkupItem *m)
{
  m->rects = m->rect_count > 0 && m->rects ? (double *)g_memdup2(m->rects, sizeof(double) * 4 * m->rect_count)
                                           : NULL;
  if (!m->rects)
    m->rect_count = 0;
}

static void note_deepen(NoteItem *n)
{
  // The copy's contents is never NULL; missing text becomes an empty string.
  n->contents = g_strdup(n->contents ? n->contents : "");
  n->rich_contents = g_strdup(n->rich_contents);
  n->image = image_buffer_ref(n->image);
}

static void field_deepen(FieldOverride *f)
{
  f->value = g_strdup(f->value);
}

InkStroke *ink_stroke_dup(const InkStroke *s)
{
  // A byte copy followed by deepening, so the caller owns a stroke whose buffers are independent
  // of s.
  InkStroke *copy = (InkStroke *)g_memdup2(s, sizeof *s);
  stroke_deepen(copy);
  return copy;
}

MarkupItem *markup_item_dup(const MarkupItem *m)
{
  MarkupItem *copy = (MarkupItem *)g_memdup2(m, sizeof *m);
  markup_deepen(copy);
  return copy;
}

NoteItem *note_item_dup(const NoteItem *n)
{
  NoteItem *copy = (NoteItem *)g_memdup2(n, sizeof *n);
  note_deepen(copy);
  return copy;
}

// Builds one flat array of structs rather than of pointers, with each element deepened so it owns
// its buffers. An empty or missing list gives NULL with a count of 0.
template <typename T>
static T *copy_list(GPtrArray *list, int32_t *count, void (*deepen)(T *))
{
  *count = list ? (int32_t)list->len : 0;
  if (*count == 0)
    return NULL;
  T *out = g_new0(T, *count);
  for (int i = 0; i < *count; i++) {
    out[i] = *(T *)g_ptr_array_index(list, i);
    deepen(&out[i]);
  }
  return out;
}

InkStroke *tab_copy_ink_list(TabAnnotEdits *annots, int32_t *count)
{
  return copy_list(annots->strokes, count, stroke_deepen);
}

MarkupItem *tab_copy_markup_list(TabAnnotEdits *annots, int32_t *count)
{
  return copy_list(annots->markups, count, markup_deepen);
}

NoteItem *tab_copy_note_list(TabAnnotEdits *annots, int32_t *count)
{
  return copy_list(annots->notes, count, note_deepen);
}

FieldOverride *tab_copy_field_overrides(TabForms *forms, int32_t *count)
{
  return copy_list(forms->field_overrides, count, field_deepen);
}

/* ---- state of a tab ---- */

void annot_edit_state_init(DocTab *tab)
{
  // Index and page fields use -1 for none, so they are set here rather than left at 0.
  tab->annots.tool = ANNOT_TOOL_NONE;
  tab->annots.width_index = 1;
  tab->annots.pen_color[0] = 1.0;
  tab->annots.pen_color[1] = 0.92;
  tab->annots.pen_color[2] = 0.2;
  tab->annot_selection.primary_kind = SEL_NONE;
  tab->annot_selection.primary_index = -1;
  tab->annot_selection.pressed_item_index = -1;
  tab->annot_drag.drag_mode = DRAG_NONE;
  tab->annot_drawing.erase_page = -1;
  tab->annot_selection.band_page = -1;
  tab->annot_menus.note_popup_index = -1;
  tab->annot_menus.context_image_page = tab->annot_menus.context_image_index = -1;
  tab->annot_menus.context_markup_page = -1;
  tab->annot_menus.paste_page = -1;
  annot_lists_ensure(tab);
}

// Only the missing arrays are created, so repeated calls are harmless. The pointer arrays have no
// element free function, so their items are freed by the delete and clear paths.
void annot_lists_ensure(DocTab *tab)
{
  if (!tab->annots.strokes)
    tab->annots.strokes = g_ptr_array_new();
  if (!tab->annots.markups)
    tab->annots.markups = g_ptr_array_new();
  if (!tab->annots.notes)
    tab->annots.notes = g_ptr_array_new();
  if (!tab->forms.field_overrides)
    tab->forms.field_overrides = g_ptr_array_new();
  if (!tab->annots.undo_stack)
    tab->annots.undo_stack = g_ptr_array_new();
  if (!tab->annots.redo_stack)
    tab->annots.redo_stack = g_ptr_array_new();
  if (!tab->annots.deleted_objs)
    tab->annots.deleted_objs = g_array_new(FALSE, FALSE, sizeof(gint32));
}

// g_ptr_array_new sets no element free function, so each snapshot is freed by hand before the
// array is emptied.
static void free_snapshots(GPtrArray *stack)
{
  for (guint i = 0; stack && i < stack->len; i++)
    edit_snapshot_free((EditSnapshot *)g_ptr_array_index(stack, i));
  if (stack)
    g_ptr_array_set_size(stack, 0);
}

void annot_edit_state_free(DocTab *tab)
{
  canvas_context_menu_free(&tab->annot_menus);
  // Items are freed before their arrays are released, since releasing the arrays does not free
  // them.
  edit_lists_clear(tab);
  g_clear_pointer(&tab->annots.strokes, g_ptr_array_unref);
  g_clear_pointer(&tab->annots.markups, g_ptr_array_unref);
  g_clear_pointer(&tab->annots.notes, g_ptr_array_unref);
  free_snapshots(tab->annots.undo_stack);
  free_snapshots(tab->annots.redo_stack);
  g_clear_pointer(&tab->annots.undo_stack, g_ptr_array_unref);
  g_clear_pointer(&tab->annots.redo_stack, g_ptr_array_unref);
  g_clear_pointer(&tab->annot_selection.selection, g_free);
  tab->annot_selection.selection_count = tab->annot_selection.selection_capacity = 0;
  annot_drag_copies_free(&tab->annot_drag);
  annot_save_forget(&tab->saving);
  g_clear_pointer(&tab->annots.annots_known, g_byte_array_unref);
}

gboolean tab_can_annotate(DocTab *tab)
{
  return tab && tab->doc.loaded && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_PDF_EDITING);
}

gboolean tab_annotations_all_known(DocTab *tab)
{
  // File annotations are all known only once the document's details are no longer pending.
  return tab_can_annotate(tab) && !tab->doc.details_pending;
}

gboolean tab_page_annotations_known(const TabAnnotEdits *annots, int page)
{
  const GByteArray *known = annots->annots_known;
  // A missing array, a negative page and an out-of-range page all read as not known.
  return known && page >= 0 && (guint)page < known->len && known->data[page];
}

void tab_set_annot_tool(DocTab *tab, int tool)
{
  // Leaving the select tool clears the selection. An active polygon is finished and kept whatever
  // tool comes next, even the same one.
  if (tab->annots.tool == ANNOT_TOOL_SELECT && tool != ANNOT_TOOL_SELECT)
    annot_selection_clear(tab);
  polygon_finish_if_active(tab, TRUE);
  tab->annots.tool = tool;
}

void annot_tool_modes_refresh(DocTab *tab)
{
  if (tab->doc.app && tab->doc.app->window.main_window)
    tool_mode_request_refresh(tab->doc.app);
}

/* ---- file annotations ---- */

static int32_t *item_origin(TabAnnotEdits *annots, int kind, int index, int32_t **modified, int32_t *page)
{
  // Points modified and page at the item's fields and returns its from_document flag; an unknown
  // kind or bad index returns NULL and leaves both outputs untouched.
  switch (kind) {
  case SEL_STROKE:
    if (InkStroke *s = tab_stroke(annots, index)) {
      *modified = &s->modified;
      *page = s->page;
      return &s->from_document;
    }
    break;
  case SEL_MARKUP:
    if (MarkupItem *m = tab_markup(annots, index)) {
      *modified = &m->modified;
      *page = m->page;
      return &m->from_document;
    }
    break;
  case SEL_NOTE:
    if (NoteItem *n = tab_note(annots, index)) {
      *modified = &n->modified;
      *page = n->page;
      return &n->from_document;
    }
    break;
  }
  return NULL;
}

void annot_mark_changed(DocTab *tab, int kind, int index)
{
  int32_t *modified = NULL, page = -1;
  int32_t *from_document = item_origin(&tab->annots, kind, index, &modified, &page);
  // Only file items count, and only their first change: it sets modified and rerenders the page at
  // once, and from then on tab_hidden_annotation_ids lists the item's object number.
  if (!from_document || !*from_document || *modified)
    return;
  *modified = 1;
  tab_rerender_page_urgent(tab, page);
}

void tab_mark_annotation_deleted(TabAnnotEdits *annots, int object_number)
{
  // Object numbers below 1 are ignored, and a number already listed is not added twice; the scan
  // is linear.
  if (object_number < 1)
    return;
  if (!annots->deleted_objs)
    annots->deleted_objs = g_array_new(FALSE, FALSE, sizeof(gint32));
  for (guint i = 0; i < annots->deleted_objs->len; i++)
    if (g_array_index(annots->deleted_objs, gint32, i) == object_number)
      return;
  gint32 number = object_number;
  g_array_append_val(annots->deleted_objs, number);
}

static void add_unique(GArray *ids, int32_t number)
{
  for (guint i = 0; i < ids->len; i++)
    if (g_array_index(ids, int32_t, i) == number)
      return;
  g_array_append_val(ids, number);
}

// Collects, without duplicates, the object numbers of changed file items and of deleted ones.
// g_array_free keeps the buffer only when it is non-empty, so an empty result is NULL with a count
// of 0; otherwise the caller frees it with g_free.
int32_t *tab_hidden_annotation_ids(TabAnnotEdits *annots, int32_t *count)
{
  GArray *ids = g_array_new(FALSE, FALSE, sizeof(int32_t));
  for (int i = 0; i < tab_stroke_count(annots); i++) {
    InkStroke *s = tab_stroke(annots, i);
    if (s->from_document && s->modified && s->object_number >= 1)
      add_unique(ids, s->object_number);
  }
  for (int i = 0; i < tab_markup_count(annots); i++) {
    MarkupItem *m = tab_markup(annots, i);
    if (m->from_document && m->modified && m->object_number >= 1)
      add_unique(ids, m->object_number);
  }
  for (int i = 0; i < tab_note_count(annots); i++) {
    NoteItem *n = tab_note(annots, i);
    if (n->from_document && n->modified && n->object_number >= 1)
      add_unique(ids, n->object_number);
  }
  for (guint i = 0; annots->deleted_objs && i < annots->deleted_objs->len; i++)
    add_unique(ids, g_array_index(annots->deleted_objs, gint32, i));
  *count = (int32_t)ids->len;
  return (int32_t *)g_array_free(ids, ids->len == 0);
}

/* ---- dirty state and style ---- */

void annot_set_dirty(DocTab *tab)
{
  tab->annots.edit_generation++;
  tab->annots.annots_dirty = 1;
  tab_refresh_dirty_state(tab);
}

void tab_refresh_dirty_state(DocTab *tab)
{
  App *app = tab->doc.app;
  // Nothing is refreshed without an app or while it is quitting.
  if (!app || app->closing.quitting)
    return;
  gboolean dirty = doc_tab_has_unsaved_changes(tab);
  if (tab->doc.path) {
    char *base = g_path_get_basename(tab->doc.path);
    // A dirty tab's title gets a marker before the file's base name.
    char *title = dirty ? g_strdup_printf("● %s", base) : g_strdup(base);
    tab_set_title(tab, title);
    g_free(title);
    g_free(base);
  }
  // The save button only follows the current tab.
  if (tab == app_current_tab(app))
    save_button_update(app, dirty);
}

int line_width_index_nearest(double width)
{
  // The strict comparison keeps the lower index on a tie: 2.0 is 0.5 from both 1.5 and 2.5, so it
  // maps to index 2.
  int best = 0;
  for (int i = 1; i < LINE_WIDTH_COUNT; i++)
    if (fabs(line_widths[i] - width) < fabs(line_widths[best] - width))
      best = i;
  return best;
}

void tab_sync_style_from_selection(DocTab *tab)
{
  // Outside the select tool, the pen keeps its own style.
  if (tab->annots.tool != ANNOT_TOOL_SELECT)
    return;
  const double *color = NULL;
  double width = -1;
  if (InkStroke *s = tab->annot_selection.primary_kind == SEL_STROKE ? tab_stroke(&tab->annots, tab->annot_selection.primary_index) : NULL) {
    color = s->color;
    // Highlighter strokes, highlight markups and notes pass their colour only, so width_index is
    // left alone for them.
    if (!s->highlighter)
      width = s->width;
  } else if (MarkupItem *m = tab->annot_selection.primary_kind == SEL_MARKUP ? tab_markup(&tab->annots, tab->annot_selection.primary_index) : NULL) {
    color = m->color;
    if (m->kind != MARKUP_HIGHLIGHT)
      width = m->width;
  } else if (NoteItem *n = tab->annot_selection.primary_kind == SEL_NOTE ? tab_note(&tab->annots, tab->annot_selection.primary_index) : NULL) {
    color = n->color;
  }
  if (!color)
    return;
  for (int i = 0; i < 3; i++)
    tab->annots.pen_color[i] = color[i];
  if (width >= 0)
    tab->annots.width_index = line_width_index_nearest(width);
  annot_tool_modes_refresh(tab);
}

/* ---- deleting ---- */

void annot_delete_markup(DocTab *tab, int index)
{
  // The item is taken out of the array before it is freed. A file markup is recorded as deleted
  // and its page rerendered.
  MarkupItem *m = tab_markup(&tab->annots, index);
  if (!m)
    return;
  g_ptr_array_remove_index(tab->annots.markups, index);
  if (m->from_document) {
    tab_mark_annotation_deleted(&tab->annots, m->object_number);
    tab_rerender_page_urgent(tab, m->page);
  }
  markup_items_free(m, 1);
  selection_remove_shift(tab, SEL_MARKUP, index);
  annot_set_dirty(tab);
}

// Expects a valid index; both callers have already checked it or taken it from the list.
static void remove_stroke(DocTab *tab, int index)
{
  InkStroke *s = tab_stroke(&tab->annots, index);
  g_ptr_array_remove_index(tab->annots.strokes, index);
  if (s->from_document)
    tab_rerender_page_urgent(tab, s->page);
  ink_strokes_free(s, 1);
  selection_remove_shift(tab, SEL_STROKE, index);
}

void annot_delete_stroke(DocTab *tab, int index)
{
  InkStroke *s = tab_stroke(&tab->annots, index);
  if (!s)
    return;
  // These fields are read before the removal frees s.
  int from_document = s->from_document, number = s->object_number;
  remove_stroke(tab, index);
  if (from_document) {
    tab_mark_annotation_deleted(&tab->annots, number);
    // The other strokes of the same ink annotation, on any page.
    for (int i = tab_stroke_count(&tab->annots) - 1; i >= 0; i--) {
      InkStroke *other = tab_stroke(&tab->annots, i);
      if (other->from_document && other->object_number == number)
        remove_stroke(tab, i);
    }
  }
  annot_set_dirty(tab);
}

void annot_delete_note(DocTab *tab, int index)
{
  NoteItem *n = tab_note(&tab->annots, index);
  if (!n)
    return;
  // A popup on this very note is committed with FALSE before the note goes, while a popup on a
  // later note has its index shifted so it still points at that note.
  if (tab->annot_menus.note_popup && tab->annot_menus.note_popup_index == index)
    freetext_editor_commit(tab, FALSE);
  else if (tab->annot_menus.note_popup_index > index)
    tab->annot_menus.note_popup_index--;
  g_ptr_array_remove_index(tab->annots.notes, index);
  if (n->from_document) {
    tab_mark_annotation_deleted(&tab->annots, n->object_number);
    tab_rerender_page_urgent(tab, n->page);
  }
  note_items_free(n, 1);
  selection_remove_shift(tab, SEL_NOTE, index);
  annot_set_dirty(tab);
}

/* ---- the lists' lifecycle ---- */

// Drops the items on the marked pages of `page_count` (every item when
// `pages` is NULL).
static void clear_items(DocTab *tab, const guint8 *pages, int page_count)
{
  // Any open popup is committed first, since its note may be among those dropped.
  freetext_editor_commit(tab, FALSE);
  // Pages outside the range of pages are never marked.
  auto marked = [&](int page) { return !pages || (page >= 0 && page < page_count && pages[page]); };
  // Each list is walked backwards so that removals do not skip entries.
  for (int i = tab_stroke_count(&tab->annots); i-- > 0;)
    if (marked(tab_stroke(&tab->annots, i)->page)) {
      ink_strokes_free(tab_stroke(&tab->annots, i), 1);
      g_ptr_array_remove_index(tab->annots.strokes, i);
    }
  for (int i = tab_markup_count(&tab->annots); i-- > 0;)
    if (marked(tab_markup(&tab->annots, i)->page)) {
      markup_items_free(tab_markup(&tab->annots, i), 1);
      g_ptr_array_remove_index(tab->annots.markups, i);
    }
  for (int i = tab_note_count(&tab->annots); i-- > 0;)
    if (marked(tab_note(&tab->annots, i)->page)) {
      note_items_free(tab_note(&tab->annots, i), 1);
      g_ptr_array_remove_index(tab->annots.notes, i);
    }
  // The stroke in progress may be gone, so the drawing flags are reset.
  tab->annot_drawing.polygon_active = 0;
  tab->annot_drawing.drawing = 0;
}

void edit_lists_clear(DocTab *tab)
{
  clear_items(tab, NULL, 0);
}

void tab_clear_all_annotations(DocTab *tab)
{
  // Popup text is stored first; then one undo step covers the whole clear.
  freetext_editor_commit(tab, TRUE);
  undo_push(tab);
  int marked = 0;
  auto mark = [&](int32_t from_document, int32_t object_number) {
    if (from_document && object_number >= 1) {
      tab_mark_annotation_deleted(&tab->annots, object_number);
      marked++;
    }
  };
  // Every file item's object number is recorded as deleted before the lists are emptied.
  for (int i = 0; i < tab_stroke_count(&tab->annots); i++)
    mark(tab_stroke(&tab->annots, i)->from_document, tab_stroke(&tab->annots, i)->object_number);
  for (int i = 0; i < tab_markup_count(&tab->annots); i++)
    mark(tab_markup(&tab->annots, i)->from_document, tab_markup(&tab->annots, i)->object_number);
  for (int i = 0; i < tab_note_count(&tab->annots); i++)
    mark(tab_note(&tab->annots, i)->from_document, tab_note(&tab->annots, i)->object_number);
  edit_lists_clear(tab);
  annot_selection_clear(tab);
  tab->annots.edit_generation++;
  // Deletions of file annotations made earlier, and a pending watermark,
  // are still to be saved.
  tab->annots.annots_dirty = (tab->annots.deleted_objs && tab->annots.deleted_objs->len > 0) || tab->annots.watermark;
  tab_refresh_dirty_state(tab);
  // Renders are invalidated only when a file annotation was marked deleted.
  if (marked)
    tab_invalidate_renders(tab);
  tab_canvas_redraw(&tab->widgets);
}

// Besides the items, this forgets recorded deletions, the selection and the undo history. Reload
// and after-save use it, when the file again holds everything.
static void empty_lists(DocTab *tab, const guint8 *pages, int page_count)
{
  clear_items(tab, pages, page_count);
  if (tab->annots.deleted_objs)
    g_array_set_size(tab->annots.deleted_objs, 0);
  annot_selection_clear(tab);
  undo_clear(tab);
}

// The pages whose items the lists no longer hold.
static void forget_known(TabAnnotEdits *annots, const guint8 *pages, int page_count)
{
  // Clearing a page's flag lets the next open result bring that page's file items in again.
  GByteArray *known = annots->annots_known;
  for (guint i = 0; known && i < known->len; i++)
    if (!pages || ((int)i < page_count && pages[i]))
      known->data[i] = 0;
}

void edit_lists_fit_pages(DocTab *tab)
{
  // A negative page count counts as 0.
  guint count = (guint)MAX(tab->doc.page_count, 0);
  if (!tab->annots.annots_known)
    tab->annots.annots_known = g_byte_array_new();
  // Any change in size resets every flag; going from 10 to 12 pages leaves all 12 unknown.
  if (tab->annots.annots_known->len == count)
    return;
  g_byte_array_set_size(tab->annots.annots_known, count);
  forget_known(&tab->annots, NULL, 0);
}

void edit_lists_reload(DocTab *tab)
{
  empty_lists(tab, NULL, 0);
  forget_known(&tab->annots, NULL, 0);
  tab_canvas_redraw(&tab->widgets);
}

void edit_lists_reload_pages(DocTab *tab, const guint8 *pages, int page_count)
{
  empty_lists(tab, pages, page_count);
  forget_known(&tab->annots, pages, page_count);
  tab_canvas_redraw(&tab->widgets);
}

void edit_lists_after_save(DocTab *tab)
{
  empty_lists(tab, NULL, 0);
  // After a save, the watermark is dropped and the tab counts as clean.
  g_clear_pointer(&tab->annots.watermark, watermark_spec_free);
  tab->annots.annots_dirty = 0;
  tab_refresh_dirty_state(tab);
  tab_canvas_redraw(&tab->widgets);
}

// The page entry `slot` of an open result stands for.
static int slot_page(const WorkerResult *result, int slot)
{
  // With page_details, a result covers pages from result->page on, so slot 2 of a result starting
  // at page 5 is page 7.
  return result->page_details ? result->page + slot : slot;
}

// Whether the result tells the annotations of that entry's page (none, maybe).
// An open result that leaves pages to describe later does not say which it
// described: those pages become known with the end of the description.
static gboolean slot_described(const WorkerResult *result, int slot)
{
  // Per-page details and the end of a description always count as described.
  if (result->page_details || result->details_end)
    return TRUE;
  // Otherwise a described array decides per slot; without one, every slot counts unless details
  // are still pending.
  return result->described ? result->described[slot] != 0 : !result->details_pending;
}

static void drop_items_of_known_pages(TabAnnotEdits *annots, WorkerResult *result)
{
  // Items of pages already known are freed and cleared in the result so that they do not arrive
  // twice.
  for (int slot = 0; slot < result->page_count; slot++) {
    if (!tab_page_annotations_known(annots, slot_page(result, slot)))
      continue;
    if (result->strokes) {
      ink_strokes_free(result->strokes[slot], result->stroke_counts[slot]);
      result->strokes[slot] = NULL;
      result->stroke_counts[slot] = 0;
    }
    if (result->markups) {
      markup_items_free(result->markups[slot], result->markup_counts[slot]);
      result->markups[slot] = NULL;
      result->markup_counts[slot] = 0;
    }
    if (result->notes) {
      note_items_free(result->notes[slot], result->note_counts[slot]);
      result->notes[slot] = NULL;
      result->note_counts[slot] = 0;
    }
  }
}

void edit_lists_take_open_result(DocTab *tab, WorkerResult *result)
{
  if (result->keep_edits) {
    // The save that read the file again settles the lists with its result.
    annot_save_keep_reopen(&tab->saving, result);
    return;
  }
  annot_lists_ensure(tab);
  drop_items_of_known_pages(&tab->annots, result);
  undo_add_file_items(&tab->annots, result);
  // Each item is moved: its struct is copied into a new heap item, and the result's pointers are
  // cleared so that freeing the result leaves the buffers the lists now own.
  for (int page = 0; page < result->page_count; page++) {
    for (int i = 0; result->strokes && i < result->stroke_counts[page]; i++) {
      InkStroke *s = &result->strokes[page][i];
      g_ptr_array_add(tab->annots.strokes, g_memdup2(s, sizeof *s));
      s->points = NULL;
      s->caption = NULL;
    }
    for (int i = 0; result->markups && i < result->markup_counts[page]; i++) {
      MarkupItem *m = &result->markups[page][i];
      g_ptr_array_add(tab->annots.markups, g_memdup2(m, sizeof *m));
      m->rects = NULL;
    }
    for (int i = 0; result->notes && i < result->note_counts[page]; i++) {
      NoteItem *n = &result->notes[page][i];
      NoteItem *copy = (NoteItem *)g_memdup2(n, sizeof *n);
      // Notes in the lists always have contents.
      if (!copy->contents)
        copy->contents = g_strdup("");
      g_ptr_array_add(tab->annots.notes, copy);
      n->contents = n->rich_contents = NULL;
      n->image = NULL;
    }
  }
  GByteArray *known = tab->annots.annots_known;
  // Pages are marked known only after their items are in the lists, and only the pages the result
  // described.
  for (int slot = 0; known && slot < result->page_count; slot++) {
    int page = slot_page(result, slot);
    if (page >= 0 && (guint)page < known->len && slot_described(result, slot))
      known->data[page] = 1;
  }
}
