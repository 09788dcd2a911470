/*
 * Keeps copies of annotation items in the App's clipboard array and pastes them back into any
 * tab's annotation lists, shifted to a new place. Copying duplicates each selected stroke, markup
 * or note, detached from the file, into an array owned by app->clipboard; clearing frees each copy
 * and then the array. Pasting measures the items' combined box with clip_items_bounds, pushes an
 * undo step, clears the selection, and appends shifted copies, which become the new selection.
 * annot_paste_center and annot_duplicate_selection only choose the target top-left corner and hand
 * off to annot_paste_at; duplicate passes live items, which annot_paste_at copies before changing
 * them.
 */
#include "annot/annot_clipboard.h"

#include <vector>

#include "annot/annot_geometry.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "app/tabs/doc_tab.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"

// Points a duplicate moves right and down, or left and up on an axis where the forward move would
// pass the page edge.
#define DUPLICATE_OFFSET 12.0

// Frees only the object the set pointer owns; the AnnotClipItem struct itself lives in the array
// that annot_clipboard_clear frees afterwards.
static void clip_item_free(AnnotClipItem *item)
{
  if (item->stroke)
    ink_strokes_free(item->stroke, 1);
  if (item->markup)
    markup_items_free(item->markup, 1);
  if (item->note)
    note_items_free(item->note, 1);
}

void annot_clipboard_clear(App *app)
{
  for (int i = 0; i < app->clipboard.annot_clip_count; i++)
    clip_item_free(&app->clipboard.annot_clip[i]);
  // g_clear_pointer also sets the array to NULL, so a second clear or a later copy never frees it
  // twice.
  g_clear_pointer(&app->clipboard.annot_clip, g_free);
  app->clipboard.annot_clip_count = 0;
}

// Copies keep their page and place but belong to no annotation of the file:
// saving one creates a new annotation.
template <typename T>
static T *detached(T *item)
{
  // With from_document cleared, shown_by_file in the drawing code is false, so the copy is drawn
  // by the app's own pass and is not skipped.
  item->from_document = 0;
  item->modified = 0;
  item->object_number = 0;
  return item;
}

// Widens the box (x0,y0)-(x1,y1) to take in (x, y); the first point seeds all four edges, so the
// zero start values never count. Points (5,8) then (2,10) give x0 2, x1 5, y0 8, y1 10.
static void grow(double *x0, double *y0, double *x1, double *y1, gboolean *any, double x, double y)
{
  if (!*any) {
    *x0 = *x1 = x;
    *y0 = *y1 = y;
    *any = TRUE;
    return;
  }
  *x0 = MIN(*x0, x);
  *x1 = MAX(*x1, x);
  *y0 = MIN(*y0, y);
  *y1 = MAX(*y1, y);
}

// Angles are ignored: strokes add every point, markups every corner pair, and notes their two box
// corners. With nothing to add, every output is 0 and the result is FALSE.
gboolean clip_items_bounds(const AnnotClipItem *items, int count, double *x, double *y, double *w, double *h)
{
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  gboolean any = FALSE;
  for (int i = 0; i < count; i++) {
    const AnnotClipItem *item = &items[i];
    if (item->kind == SEL_STROKE && item->stroke) {
      for (int p = 0; p < item->stroke->point_count; p++)
        grow(&x0, &y0, &x1, &y1, &any, item->stroke->points[2 * p], item->stroke->points[2 * p + 1]);
    } else if (item->kind == SEL_MARKUP && item->markup) {
      // Each rect holds four doubles, two corner points, so 2 * rect_count points are read.
      for (int r = 0; r < 2 * item->markup->rect_count; r++)
        grow(&x0, &y0, &x1, &y1, &any, item->markup->rects[2 * r], item->markup->rects[2 * r + 1]);
    } else if (item->kind == SEL_NOTE && item->note) {
      grow(&x0, &y0, &x1, &y1, &any, item->note->box[0], item->note->box[1]);
      grow(&x0, &y0, &x1, &y1, &any, item->note->box[2], item->note->box[3]);
    }
  }
  *x = x0;
  *y = y0;
  *w = x1 - x0;
  *h = y1 - y0;
  // FALSE when nothing grew the box: zero items, null pointers, or strokes and markups with no
  // points.
  return any;
}

// The old clipboard is cleared first, so copying a selection with nothing copyable leaves the
// clipboard empty.
void annot_copy_selection(DocTab *tab)
{
  App *app = tab->doc.app;
  annot_clipboard_clear(app);
  std::vector<AnnotClipItem> copies;
  for (const SelectionRef &ref : selection_sorted(&tab->annot_selection)) {
    AnnotClipItem item = { ref.kind, NULL, NULL, NULL };
    // The kind is tested before the lookup, so each ref searches only its own list; an index whose
    // lookup gives NULL is skipped.
    if (InkStroke *s = ref.kind == SEL_STROKE ? tab_stroke(&tab->annots, ref.index) : NULL)
      item.stroke = detached(ink_stroke_dup(s));
    else if (MarkupItem *m = ref.kind == SEL_MARKUP ? tab_markup(&tab->annots, ref.index) : NULL)
      item.markup = detached(markup_item_dup(m));
    else if (NoteItem *n = ref.kind == SEL_NOTE ? tab_note(&tab->annots, ref.index) : NULL)
      item.note = detached(note_item_dup(n));
    else
      continue;
    copies.push_back(item);
  }
  if (copies.empty())
    return;
  // g_memdup2 copies only the AnnotClipItem structs; ownership of the duplicated items passes to
  // the App's array.
  app->clipboard.annot_clip = (AnnotClipItem *)g_memdup2(copies.data(), sizeof(AnnotClipItem) * copies.size());
  app->clipboard.annot_clip_count = (int32_t)copies.size();
}

void annot_paste_at(DocTab *tab, const AnnotClipItem *items, int count, int page, double x, double y)
{
  double left, top, w, h;
  // Checked before undo_push, so a paste with no items, a bad page or no box leaves no undo step.
  if (count <= 0 || !annot_page_valid(tab, page) || !clip_items_bounds(items, count, &left, &top, &w, &h))
    return;
  undo_push(tab);
  annot_selection_clear(tab);
  // The shift moves the box's top-left corner to (x, y): a box at left 100, top 50 pasted at (20,
  // 30) gives dx -80 and dy -20 for every coordinate.
  double dx = x - left, dy = y - top;
  gboolean pasted = FALSE;
  for (int i = 0; i < count; i++) {
    const AnnotClipItem *item = &items[i];
    if (item->kind == SEL_STROKE && item->stroke && item->stroke->point_count > 0) {
      // Copied again, so the source items stay untouched and can be pasted more than once.
      InkStroke *s = detached(ink_stroke_dup(item->stroke));
      // Every item moves to the target page, keeping its place relative to the others.
      s->page = page;
      for (int p = 0; p < s->point_count; p++) {
        s->points[2 * p] += dx;
        s->points[2 * p + 1] += dy;
      }
      g_ptr_array_add(tab->annots.strokes, s);
      // The new item is last in its list, so its index is count - 1.
      selection_add(tab, SEL_STROKE, tab_stroke_count(&tab->annots) - 1);
    } else if (item->kind == SEL_MARKUP && item->markup && item->markup->rect_count > 0) {
      MarkupItem *m = detached(markup_item_dup(item->markup));
      m->page = page;
      for (int r = 0; r < 2 * m->rect_count; r++) {
        m->rects[2 * r] += dx;
        m->rects[2 * r + 1] += dy;
      }
      g_ptr_array_add(tab->annots.markups, m);
      selection_add(tab, SEL_MARKUP, tab_markup_count(&tab->annots) - 1);
    } else if (item->kind == SEL_NOTE && item->note) {
      NoteItem *n = detached(note_item_dup(item->note));
      n->page = page;
      n->box[0] += dx;
      n->box[2] += dx;
      n->box[1] += dy;
      n->box[3] += dy;
      g_ptr_array_add(tab->annots.notes, n);
      selection_add(tab, SEL_NOTE, tab_note_count(&tab->annots) - 1);
    } else {
      continue;
    }
    pasted = TRUE;
  }
  // Without a pasted item, the tab is neither marked dirty nor redrawn.
  if (!pasted)
    return;
  // Any drag that was under way ends here, since the selection it acted on has been replaced.
  tab->annot_drag.drag_mode = DRAG_NONE;
  annot_set_dirty(tab);
  tab_canvas_redraw(&tab->widgets);
}

gboolean annot_paste_center(DocTab *tab)
{
  App *app = tab->doc.app;
  double left, top, w, h;
  if (app->clipboard.annot_clip_count <= 0 || !tab->doc.loaded || !tab->render.pages || tab->doc.page_count <= 0 ||
      !clip_items_bounds(app->clipboard.annot_clip, app->clipboard.annot_clip_count, &left, &top, &w, &h))
    return FALSE;
  int page;
  double cx, cy;
  // Gives the target page and the visible centre, in that page's points.
  annot_visible_target(tab, &page, &cx, &cy);
  const PageInfo *p = &tab->render.pages[page];
  // The box is centred on the point, then clamped so its right edge stays on the page and its left
  // edge at 0 or more. On a 612-point page, with w 100 and cx 600: MIN(512, 550) gives 512. A box
  // wider than the page ends up at 0.
  double x = MAX(MIN(p->width_pt - w, cx - w / 2), 0.0);
  double y = MAX(MIN(p->height_pt - h, cy - h / 2), 0.0);
  annot_paste_at(tab, app->clipboard.annot_clip, app->clipboard.annot_clip_count, page, x, y);
  return TRUE;
}

gboolean annot_duplicate_selection(DocTab *tab)
{
  selection_count(&tab->annot_selection);
  // The page of the primary item; negative when nothing is selected.
  int page = item_page(&tab->annots, tab->annot_selection.primary_kind, tab->annot_selection.primary_index);
  if (page < 0 || !tab->render.pages || page >= tab->doc.page_count)
    return FALSE;
  // The live items themselves, not copies: pasting copies them.
  std::vector<AnnotClipItem> items;
  for (const SelectionRef &ref : selection_sorted(&tab->annot_selection)) {
    AnnotClipItem item = { ref.kind, NULL, NULL, NULL };
    if (ref.kind == SEL_STROKE)
      item.stroke = tab_stroke(&tab->annots, ref.index);
    else if (ref.kind == SEL_MARKUP)
      item.markup = tab_markup(&tab->annots, ref.index);
    else if (ref.kind == SEL_NOTE)
      item.note = tab_note(&tab->annots, ref.index);
    // Selected items on other pages, and lookups that gave NULL, are dropped.
    if ((item.stroke && item.stroke->page == page) || (item.markup && item.markup->page == page) ||
        (item.note && item.note->page == page))
      items.push_back(item);
  }
  double left, top, w, h;
  if (!clip_items_bounds(items.data(), (int)items.size(), &left, &top, &w, &h))
    return FALSE;
  const PageInfo *p = &tab->render.pages[page];
  // With left 580, w 30 and a 612-point page, 580 + 30 + 12 = 622 passes the edge, so x becomes
  // 568.
  double x = left + w + DUPLICATE_OFFSET <= p->width_pt ? left + DUPLICATE_OFFSET : left - DUPLICATE_OFFSET;
  double y = top + h + DUPLICATE_OFFSET <= p->height_pt ? top + DUPLICATE_OFFSET : top - DUPLICATE_OFFSET;
  // If the backward move would go below 0, that axis keeps its original place.
  if (x < 0)
    x = left;
  if (y < 0)
    y = top;
  annot_paste_at(tab, items.data(), (int)items.size(), page, x, y);
  return TRUE;
}
