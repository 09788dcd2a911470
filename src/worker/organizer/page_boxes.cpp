/*
 * Turns a plan entry's sides and quarter turns into edits of one page's dictionary.
 * organizer_apply_crop maps the displayed sides onto the unrotated page and rewrites MediaBox and
 * CropBox. When content outside the box must go, it calls organizer_redact_outside_crop before
 * shrinking the media box to the box. organizer_apply_rotation adds turns to /Rotate. Both read
 * the page's current rotation through page_quarter_turns.
 */
#include "worker/organizer/page_boxes.h"

#include <glib/gi18n.h>

int quarter_turns_of(int rotate)
{
  // The remainder keeps the sign, so negatives are lifted into 0..359 (for example -90 gives 270,
  // which is 3 turns). Values between multiples of 90 round down (100 gives 1).
  rotate %= 360;
  if (rotate < 0)
    rotate += 360;
  return rotate / 90;
}

int page_quarter_turns(fz_context *ctx, pdf_obj *page)
{
  return quarter_turns_of(pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Rotate))));
}

void organizer_redact_outside_crop(fz_context *ctx, pdf_document *doc, int page_index, fz_rect m, fz_rect c)
{
  // Strips are in unrotated PDF space and lie between media m and crop c. The left and right
  // strips span the full height, and the bottom and top strips only span the crop's width, so no
  // two overlap.
  const fz_rect strips[4] = {
    { m.x0, m.y0, c.x0, m.y1 },   // left, full height
    { c.x1, m.y0, m.x1, m.y1 },   // right
    { c.x0, m.y0, c.x1, c.y0 },   // bottom
    { c.x0, c.y1, c.x1, m.y1 },   // top
  };
  pdf_page *page = NULL;
  pdf_annot *annot = NULL;
  fz_var(page);
  fz_var(annot);
  fz_try(ctx) {
    page = pdf_load_page(ctx, doc, page_index);
    fz_rect bounds;
    fz_matrix ctm;
    pdf_page_transform(ctx, page, &bounds, &ctm);
    int made = 0;
    for (const fz_rect &s : strips) {
      // A side that was not cut gives a strip of zero width, which is skipped.
      if (s.x1 - s.x0 <= 0 || s.y1 - s.y0 <= 0)
        continue;
      annot = pdf_create_annot(ctx, page, PDF_ANNOT_REDACT);
      // ctm maps PDF space onto the page space that the annotation rectangle is given in.
      pdf_set_annot_rect(ctx, annot, fz_transform_rect(s, ctm));
      pdf_drop_annot(ctx, annot);
      annot = NULL;
      made++;
    }
    // The library writes the new content, and any form it changes, into
    // objects of their own: a duplicate sharing the old ones keeps them.
    if (made > 0) {
      pdf_redact_options opts = {};
      // No boxes are painted, so the area just becomes empty.
      opts.black_boxes = 0;
      opts.image_method = PDF_REDACT_IMAGE_PIXELS;
      opts.line_art = PDF_REDACT_LINE_ART_REMOVE_IF_COVERED;
      opts.text = PDF_REDACT_TEXT_REMOVE;
      pdf_redact_page(ctx, doc, page, &opts);
    }
  }
  fz_always(ctx) {
    pdf_drop_annot(ctx, annot);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

void organizer_apply_crop(fz_context *ctx, pdf_document *doc, int page_index, const float sides[4],
                          int delete_outside)
{
  if (sides[0] == 0 && sides[1] == 0 && sides[2] == 0 && sides[3] == 0)
    return;
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, page_index);
  int turns = page_quarter_turns(ctx, page);
  // The sides as displayed, moved onto the sides of the unrotated page.
  float amount[4];
  // Example: with one turn, displayed top (k=0) lands at index (0-1+4)%4 = 3, the unrotated left.
  for (int k = 0; k < 4; k++)
    amount[((k - turns) % 4 + 4) % 4] = sides[k];

  fz_rect media = pdf_to_rect(ctx, pdf_dict_get_inheritable(ctx, page, PDF_NAME(MediaBox)));
  pdf_obj *crop_obj = pdf_dict_get_inheritable(ctx, page, PDF_NAME(CropBox));
  fz_rect start = crop_obj ? fz_intersect_rect(pdf_to_rect(ctx, crop_obj), media) : media;
  // PDF y grows upward, so bottom moves y0 and top moves y1. A side of -10 moves that edge 10
  // points inward.
  fz_rect box = fz_make_rect(start.x0 - amount[3], start.y0 - amount[2], start.x1 + amount[1],
                             start.y1 + amount[0]);
  if (box.x1 - box.x0 < 1 || box.y1 - box.y0 < 1)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d: crop leaves nothing"), page_index + 1);

  // A margin enlarges the media box; a crop leaves it.
  fz_rect new_media = fz_union_rect(media, box);
  pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox), new_media);
  pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox), box);
  if (delete_outside && (amount[0] < 0 || amount[1] < 0 || amount[2] < 0 || amount[3] < 0)) {
    organizer_redact_outside_crop(ctx, doc, page_index, new_media, box);
    // Redaction ran against the enlarged media, then the media shrinks to the crop.
    pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox), box);
  }
  pdf_obj *const others[] = { PDF_NAME(TrimBox), PDF_NAME(BleedBox), PDF_NAME(ArtBox) };
  for (pdf_obj *key : others) {
    // Only the page's own entries are clipped, not inherited ones.
    pdf_obj *own = pdf_dict_get(ctx, page, key);
    if (own)
      pdf_dict_put_rect(ctx, page, key, fz_intersect_rect(pdf_to_rect(ctx, own), box));
  }
}

void organizer_apply_rotation(fz_context *ctx, pdf_document *doc, int page_index, int quarter_turns)
{
  int turns = (quarter_turns % 4 + 4) % 4;
  if (turns == 0)
    return;
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, page_index);
  // Example: Rotate 270 (3 turns) plus 2 turns gives (5*90)%360 = 90.
  pdf_dict_put_int(ctx, page, PDF_NAME(Rotate), ((turns + page_quarter_turns(ctx, page)) * 90) % 360);
}
