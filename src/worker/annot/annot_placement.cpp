/*
 * Changes where file annotations live when a save applies edits: deleting annotations by object
 * number, page by page, and moving an annotation with its popup from the page whose /Annots lists
 * it to another page's /Annots. Moves change the arrays directly and give the source and target
 * pages direct arrays of their own first. A moved sticky note's popup is then placed beside the
 * note by sticky_popup_rect.
 */
#include "worker/annot/annot_placement.h"

#include <glib.h>
#include <math.h>

#include "worker/annot/annot_file.h"

static gboolean listed(const int32_t *numbers, int count, int number)
{
  for (int i = 0; i < count; i++)
    if (numbers[i] == number)
      return TRUE;
  return FALSE;
}

// Deletes the page's listed annotations; returns how many.
static int delete_on_page(fz_context *ctx, pdf_document *pdf, int index, const int32_t *numbers, int count)
{
  pdf_page *page = NULL;
  GPtrArray *doomed = g_ptr_array_new();
  int deleted = 0;
  fz_var(page);
  fz_var(deleted);
  // Matches are collected first and deleted after the walk, since deleting during it would break
  // the next-annotation step; on failure the error is reported and the count deleted so far is
  // returned.
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, index);
    for (pdf_annot *a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a))
      if (listed(numbers, count, annot_number(ctx, a)))
        g_ptr_array_add(doomed, a);
    for (guint i = 0; i < doomed->len; i++) {
      pdf_delete_annot(ctx, page, (pdf_annot *)g_ptr_array_index(doomed, i));
      deleted++;
    }
  }
  fz_always(ctx) {
    g_ptr_array_free(doomed, TRUE);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_report_error(ctx);
  return deleted;
}

int annot_delete_numbers(fz_context *ctx, pdf_document *pdf, const int32_t *numbers, int count)
{
  if (!numbers || count <= 0)
    return 0;
  int pages = 0;
  fz_var(pages);
  fz_try(ctx) pages = pdf_count_pages(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  int deleted = 0;
  // Stops once as many were deleted as numbers were given: numbers 12 and 40 found on pages 0 and
  // 3 end the walk at page 3. A page count that fails gives 0 pages.
  for (int i = 0; i < pages && deleted < count; i++)
    deleted += delete_on_page(ctx, pdf, i, numbers, count);
  return deleted;
}

static int array_find_number(fz_context *ctx, pdf_obj *array, int number)
{
  int n = pdf_array_len(ctx, array);
  for (int i = 0; i < n; i++)
    if (pdf_to_num(ctx, pdf_array_get(ctx, array, i)) == number)
      return i;
  return -1;
}

// The page's /Annots as a direct array of its own, made when missing.
static pdf_obj *direct_annots(fz_context *ctx, pdf_document *pdf, pdf_obj *page)
{
  // An indirect /Annots may be shared with other pages, so the page gets a direct copy before any
  // entry changes; the page owns it and the pointer returned is borrowed.
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  if (annots && !pdf_is_indirect(ctx, annots))
    return annots;
  pdf_obj *copy = annots ? pdf_copy_array(ctx, annots) : pdf_new_array(ctx, pdf, 4);
  pdf_dict_put_drop(ctx, page, PDF_NAME(Annots), copy);
  return copy;
}

// Moves entry `at` of the /Annots array `from`, with its popup, to the
// target page's annotations.
static void move_annots_entry(fz_context *ctx, pdf_document *pdf, pdf_obj *from, int at, pdf_obj *target_page)
{
  // Kept before the deletion, since the array drops its reference when the entry goes.
  pdf_obj *annot = pdf_keep_obj(ctx, pdf_array_get(ctx, from, at));
  fz_try(ctx) {
    pdf_array_delete(ctx, from, at);
    pdf_obj *popup = pdf_dict_get(ctx, annot, PDF_NAME(Popup));
    // The popup leaves the source page too, and joins the target only when it is not already
    // listed there.
    int popup_at = popup ? array_find_number(ctx, from, pdf_to_num(ctx, popup)) : -1;
    if (popup_at >= 0)
      pdf_array_delete(ctx, from, popup_at);

    pdf_obj *to = direct_annots(ctx, pdf, target_page);
    pdf_array_push(ctx, to, annot);
    if (popup && array_find_number(ctx, to, pdf_to_num(ctx, popup)) < 0)
      pdf_array_push(ctx, to, popup);
    // /P then names the new page; a popup's /P is rewritten only when it had one.
    pdf_dict_put(ctx, annot, PDF_NAME(P), target_page);
    if (popup && pdf_dict_get(ctx, popup, PDF_NAME(P)))
      pdf_dict_put(ctx, popup, PDF_NAME(P), target_page);
  }
  fz_always(ctx) pdf_drop_obj(ctx, annot);
  fz_catch(ctx) fz_rethrow(ctx);
}

int annot_move_to_page(fz_context *ctx, pdf_document *pdf, int number, int target)
{
  int moved = -1;
  fz_var(moved);
  fz_try(ctx) {
    int pages = pdf_count_pages(ctx, pdf);
    // A break leaves the try block with moved still -1: for a number of 0 or less, a target out of
    // range, or, below, no other page listing the number.
    if (number <= 0 || target < 0 || target >= pages)
      break;
    pdf_obj *target_page = pdf_lookup_page_obj(ctx, pdf, target);
    if (array_find_number(ctx, pdf_dict_get(ctx, target_page, PDF_NAME(Annots)), number) >= 0) {
      moved = 0;
      break;
    }
    pdf_obj *source_page = NULL;
    // The first page other than the target that lists the number is the source.
    for (int i = 0; i < pages && !source_page; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
      if (i != target && array_find_number(ctx, pdf_dict_get(ctx, page, PDF_NAME(Annots)), number) >= 0)
        source_page = page;
    }
    if (!source_page)
      break;

    pdf_obj *from = direct_annots(ctx, pdf, source_page);
    move_annots_entry(ctx, pdf, from, array_find_number(ctx, from, number), target_page);
    moved = 1;
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    moved = -1;
  }
  return moved;
}

// For a note box (100, 500, 120, 520) on a 612 by 792 page the popup is (124, 500, 324, 600). With
// the box's right edge at 500 it would reach 704, so it goes left to (276, 500, 476, 600). The
// shifts then pull it inside, left and top edges last, so these win on a page smaller than the
// popup.
fz_rect sticky_popup_rect(const double box[4], const fz_rect *page)
{
  enum { W = 200, H = 100, GAP = 4 };
  float left = (float)fmin(box[0], box[2]), right = (float)fmax(box[0], box[2]);
  float top = (float)fmin(box[1], box[3]);
  fz_rect r = fz_make_rect(right + GAP, top, right + GAP + W, top + H);
  if (!page)
    return r;
  // No room on the right: on the left, as the note's own popup opens.
  if (r.x1 > page->x1 && left - GAP - W >= page->x0)
    r = fz_make_rect(left - GAP - W, top, left - GAP, top + H);
  float dx = r.x1 > page->x1 ? page->x1 - r.x1 : 0, dy = r.y1 > page->y1 ? page->y1 - r.y1 : 0;
  r = fz_translate_rect(r, dx, dy);
  return fz_translate_rect(r, r.x0 < page->x0 ? page->x0 - r.x0 : 0, r.y0 < page->y0 ? page->y0 - r.y0 : 0);
}

void sticky_popup_reposition(fz_context *ctx, pdf_document *pdf, const NoteItem *note)
{
  pdf_page *page = NULL;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, note->page);
    pdf_annot *annot = annot_find_by_number(ctx, page, note->object_number);
    // Only a note that already has a popup gets it placed; no page bounds are passed, so the
    // rectangle is neither flipped nor pulled inside.
    if (annot && pdf_annot_has_popup(ctx, annot))
      pdf_set_annot_popup(ctx, annot, sticky_popup_rect(note->box, NULL));
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_rethrow(ctx);
}

void annot_move_changed_items(fz_context *ctx, pdf_document *pdf, const InkStroke *strokes, int stroke_count,
                              const NoteItem *notes, int note_count)
{
  for (int i = 0; i < stroke_count; i++) {
    const InkStroke *s = &strokes[i];
    if (s->from_document && s->modified && s->point_count >= 2)
      annot_move_to_page(ctx, pdf, s->object_number, s->page);
  }
  for (int i = 0; i < note_count; i++) {
    const NoteItem *n = &notes[i];
    if (!n->from_document || !n->modified)
      continue;
    // The popup is placed again only after a real move, not when the note already was on its page;
    // a failure there is reported without stopping the other items.
    if (annot_move_to_page(ctx, pdf, n->object_number, n->page) == 1 && n->kind == NOTE_STICKY) {
      fz_try(ctx) sticky_popup_reposition(ctx, pdf, n);
      fz_catch(ctx) fz_report_error(ctx);
    }
  }
}
