/*
 * Writes the new or changed notes of a save request. note_write_items sends image notes to
 * write_image_stamp and all others to write_text_note, which makes Text annotations for sticky
 * notes and FreeText annotations for the rest. Both find a file annotation by object number or
 * create one, and both let the library generate the appearance before adjusting it. Free text is
 * turned about its centre through the appearance stream's /Matrix, and stamps are mapped from the
 * unit square onto their turned box. In each case /Rect becomes the box of the drawn result. Raw
 * images in new stamps are compressed with Flate.
 */
#include "worker/annot/note_writer.h"

#include <math.h>
#include <stdio.h>

#include "worker/annot/annot_file.h"
#include "worker/annot/annot_placement.h"
#include "worker/rich_text_format.h"
#include "worker/worker_internal.h"

// Matches the Helvetica 10pt of note_rich_defaults.
#define FREETEXT_FONT "Helv"
#define FREETEXT_SIZE 10.0f

void note_rich_defaults(const double color[3], char out[64])
{
  // The fixed text plus six hex digits is about 50 characters, inside the 64-byte buffer; snprintf
  // truncates anything longer.
  snprintf(out, 64, "font-family:Helvetica;font-size:10pt;color:#%06x", rgb_to_hex(color[0], color[1], color[2]));
}

static fz_rect box_rect(const NoteItem *n)
{
  // Sorts the corners, so the box comes out the same whichever way it was dragged.
  return fz_make_rect((float)MIN(n->box[0], n->box[2]), (float)MIN(n->box[1], n->box[3]),
                      (float)MAX(n->box[0], n->box[2]), (float)MAX(n->box[1], n->box[3]));
}

// The normal appearance stream, or a throw with `message`.
static pdf_obj *appearance_stream(fz_context *ctx, pdf_annot *annot, const char *message)
{
  pdf_obj *ap = pdf_dict_getp(ctx, pdf_annot_obj(ctx, annot), "AP/N");
  if (!pdf_is_stream(ctx, ap))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s", message);
  return ap;
}

// Turns the generated appearance of a free-text box about its centre on the
// page; /Rect becomes the box of the turned appearance, so viewers draw it
// turned and unscaled.
static void turn_free_text(fz_context *ctx, pdf_page *page, pdf_annot *annot, float angle)
{
  pdf_obj *ap = appearance_stream(ctx, annot, "free text without appearance stream");
  fz_rect bbox = pdf_dict_get_rect(ctx, ap, PDF_NAME(BBox));
  // The negated tests also reject NaN coordinates.
  if (!(bbox.x0 < bbox.x1) || !(bbox.y1 > bbox.y0))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "free text with an empty appearance box");
  fz_matrix t = annot_page_transform(ctx, page);
  // The centre is taken in page space, so the turn follows the page as shown.
  fz_point p = fz_transform_point_xy((bbox.x0 + bbox.x1) / 2, (bbox.y0 + bbox.y1) / 2, t);
  float c = (float)cos(angle), s = (float)sin(angle);
  // Rotation about p, built as translate(-p), rotate, translate(p); an angle of 0 gives the
  // identity.
  fz_matrix r = fz_make_matrix(c, s, -s, c, p.x - c * p.x + s * p.y, p.y - s * p.x - c * p.y);
  // Applied in order: PDF to page, turn on the page, page back to PDF, so the result works on the
  // appearance's own coordinates.
  fz_matrix m = fz_concat(fz_concat(t, r), fz_invert_matrix(t));
  pdf_dict_put_matrix(ctx, ap, PDF_NAME(Matrix), m);
  // Viewers map BBox through Matrix onto Rect; making Rect that exact box leaves no scaling.
  pdf_dict_put_rect(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect), fz_transform_rect(bbox, m));
}

static void write_text_note(fz_context *ctx, pdf_document *pdf, const NoteItem *n, int32_t *number)
{
  pdf_page *page = NULL;
  pdf_annot *created = NULL;
  fz_var(page);
  fz_var(created);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, n->page);
    pdf_annot *annot;
    if (n->from_document) {
      annot = annot_find_by_number(ctx, page, n->object_number);
      if (!annot)
        fz_throw(ctx, FZ_ERROR_ARGUMENT, "original note annotation not found (obj %d)", n->object_number);
    } else {
      // Sticky notes become Text annotations, all other text kinds FreeText.
      annot = created = pdf_create_annot(ctx, page, n->kind == NOTE_STICKY ? PDF_ANNOT_TEXT : PDF_ANNOT_FREE_TEXT);
      if (n->kind == NOTE_STICKY && pdf_annot_has_popup(ctx, annot)) {
        // The popup is placed from the note's box within the page's crop box.
        fz_rect bounds = pdf_bound_page(ctx, page, FZ_CROP_BOX);
        pdf_set_annot_popup(ctx, annot, sticky_popup_rect(n->box, &bounds));
      }
    }
    const char *plain = n->contents ? n->contents : "";
    pdf_set_annot_rect(ctx, annot, box_rect(n));
    pdf_set_annot_contents(ctx, annot, plain);
    float color[3] = { (float)n->color[0], (float)n->color[1], (float)n->color[2] };
    if (n->kind != NOTE_STICKY) {
      // Sets font, size and the three colour components for the generated free-text appearance.
      pdf_set_annot_default_appearance(ctx, annot, FREETEXT_FONT, FREETEXT_SIZE, 3, color);
      if (n->rich_contents) {
        char style[64];
        note_rich_defaults(n->color, style);
        // The plain text goes in with the rich text as its plain form.
        pdf_set_annot_rich_contents(ctx, annot, plain, n->rich_contents);
        pdf_set_annot_rich_defaults(ctx, annot, style);
      }
    } else {
      pdf_set_annot_icon_name(ctx, annot, "Comment");
      pdf_set_annot_color(ctx, annot, 3, color);
    }
    // Must come before turn_free_text, which reads the generated appearance box.
    pdf_update_annot(ctx, annot);
    if (n->kind == NOTE_FREETEXT && n->angle != 0)
      turn_free_text(ctx, page, annot, n->angle);
    // This program draws no callouts, but the library puts a callout line
    // on every box it places: without the callout intent, readers that
    // honour it would draw it across the page.
    pdf_obj *obj = pdf_annot_obj(ctx, annot);
    // A free text that the file marked as a callout keeps its /CL.
    if (n->kind != NOTE_STICKY && !pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(IT)), PDF_NAME(FreeTextCallout)))
      pdf_dict_del(ctx, obj, PDF_NAME(CL));
    *number = annot_number(ctx, annot);
  }
  fz_always(ctx) {
    pdf_drop_annot(ctx, created);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static fz_point turned_corner(double x, double y, double cx, double cy, float c, float s, fz_matrix to_pdf)
{
  // Turns the corner about the box centre on the page, then maps it into PDF space.
  fz_point p = { (float)(cx + (x - cx) * c - (y - cy) * s), (float)(cy + (x - cx) * s + (y - cy) * c) };
  return fz_transform_point(p, to_pdf);
}

// The appearance draws the image into the unit square; its /Matrix maps that
// square onto the turned box, upright in it.
static void place_stamp(fz_context *ctx, pdf_page *page, pdf_annot *annot, const NoteItem *n)
{
  pdf_obj *ap = appearance_stream(ctx, annot, "image stamp without appearance stream");
  fz_rect box = box_rect(n);
  double cx = (box.x0 + box.x1) / 2.0, cy = (box.y0 + box.y1) / 2.0;
  float c = cosf(n->angle), s = sinf(n->angle);
  fz_matrix to_pdf = fz_invert_matrix(annot_page_transform(ctx, page));
  fz_point tl = turned_corner(box.x0, box.y0, cx, cy, c, s, to_pdf);
  fz_point tr = turned_corner(box.x1, box.y0, cx, cy, c, s, to_pdf);
  fz_point bl = turned_corner(box.x0, box.y1, cx, cy, c, s, to_pdf);
  // Maps (0,0) to bl, (1,0) to bl plus the top edge tr-tl, and (0,1) to tl, so the image's top
  // edge follows the box's turned top.
  fz_matrix m = fz_make_matrix(tr.x - tl.x, tr.y - tl.y, tl.x - bl.x, tl.y - bl.y, bl.x, bl.y);
  fz_rect unit = fz_make_rect(0, 0, 1, 1);
  pdf_dict_put_rect(ctx, ap, PDF_NAME(BBox), unit);
  pdf_dict_put_matrix(ctx, ap, PDF_NAME(Matrix), m);
  // The box of the mapped unit square, so nothing is scaled.
  pdf_dict_put_rect(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(Rect), fz_transform_rect(unit, m));
}

// A stream stored as it stands (the library keeps the pixels of a decoded
// image raw) is compressed with Flate.
static void deflate_raw_stream(fz_context *ctx, pdf_document *pdf, pdf_obj *stream)
{
  // Already filtered streams, such as stored JPEG data, are left alone, and so is anything that is
  // not a stream, such as a missing /SMask.
  if (!pdf_is_stream(ctx, stream) || pdf_dict_get(ctx, stream, PDF_NAME(Filter)))
    return;
  fz_buffer *raw = NULL, *packed = NULL;
  unsigned char *data = NULL;
  fz_var(raw);
  fz_var(packed);
  fz_var(data);
  fz_try(ctx) {
    raw = pdf_load_raw_stream(ctx, stream);
    size_t length = 0;
    data = fz_new_deflated_data_from_buffer(ctx, &length, raw, FZ_DEFLATE_BEST);
    packed = fz_new_buffer_from_data(ctx, data, length);
    // The new buffer now owns the deflated bytes; clearing data keeps fz_always from freeing them
    // a second time.
    data = NULL;
    // The final argument marks the new data as already encoded.
    pdf_update_stream(ctx, pdf, stream, packed, 1);
    pdf_dict_put(ctx, stream, PDF_NAME(Filter), PDF_NAME(FlateDecode));
    // Parameters of the former stream do not apply to Flate, so they are removed.
    pdf_dict_del(ctx, stream, PDF_NAME(DecodeParms));
  }
  fz_always(ctx) {
    fz_free(ctx, data);
    fz_drop_buffer(ctx, packed);
    fz_drop_buffer(ctx, raw);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The images the stamp's appearance draws, and their soft masks.
static void deflate_stamp_images(fz_context *ctx, pdf_document *pdf, pdf_annot *annot)
{
  // Any missing key along the path gives a length of 0 and no loop.
  pdf_obj *xobjects = pdf_dict_getp(ctx, pdf_annot_obj(ctx, annot), "AP/N/Resources/XObject");
  int n = pdf_dict_len(ctx, xobjects);
  for (int i = 0; i < n; i++) {
    pdf_obj *image = pdf_dict_get_val(ctx, xobjects, i);
    if (!pdf_name_eq(ctx, pdf_dict_get(ctx, image, PDF_NAME(Subtype)), PDF_NAME(Image)))
      continue;
    deflate_raw_stream(ctx, pdf, image);
    deflate_raw_stream(ctx, pdf, pdf_dict_get(ctx, image, PDF_NAME(SMask)));
  }
}

static void write_image_stamp(fz_context *ctx, pdf_document *pdf, const NoteItem *n, int32_t *number)
{
  pdf_page *page = NULL;
  pdf_annot *created = NULL;
  fz_buffer *buffer = NULL;
  fz_image *image = NULL;
  fz_var(page);
  fz_var(created);
  fz_var(buffer);
  fz_var(image);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, n->page);
    pdf_annot *annot;
    if (n->from_document) {
      annot = annot_find_by_number(ctx, page, n->object_number);
      if (!annot)
        fz_throw(ctx, FZ_ERROR_ARGUMENT, "original image stamp not found (obj %d)", n->object_number);
    } else {
      gsize length = 0;
      // The image bytes are copied out of the GBytes into a buffer of the library's own.
      const void *data = n->image && n->image->bytes ? g_bytes_get_data(n->image->bytes, &length) : NULL;
      if (!data || length == 0)
        fz_throw(ctx, FZ_ERROR_ARGUMENT, "image annotation without image data");
      buffer = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)data, length);
      image = fz_new_image_from_buffer(ctx, buffer);
      annot = created = pdf_create_annot(ctx, page, PDF_ANNOT_STAMP);
      // The appearance is generated from the image before deflate_stamp_images compresses the
      // image streams it holds.
      pdf_set_annot_stamp_image(ctx, annot, image);
      pdf_update_annot(ctx, annot);
      deflate_stamp_images(ctx, pdf, annot);
    }
    // A stamp from the file keeps its image, and only its placement is redone.
    place_stamp(ctx, page, annot, n);
    *number = annot_number(ctx, annot);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buffer);
    pdf_drop_annot(ctx, created);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

int note_write_items(pdf_document *pdf, const NoteItem *notes, int count, int32_t *objects)
{
  fz_context *ctx = worker_context();
  int written = 0;
  for (int i = 0; i < count; i++) {
    const NoteItem *n = &notes[i];
    int32_t number = 0;
    // Only new notes and changed notes from the file are written; all others report 0.
    if (!n->from_document || n->modified) {
      fz_try(ctx) {
        if (n->kind == NOTE_IMAGE)
          write_image_stamp(ctx, pdf, n, &number);
        else
          write_text_note(ctx, pdf, n, &number);
        written++;
      }
      fz_catch(ctx) {
        // A failure may come after the number was set, so it is cleared here.
        number = 0;
        fz_report_error(ctx);
      }
    }
    // objects may be NULL here, unlike in the other writers.
    if (objects)
      objects[i] = number;
  }
  return written;
}
