/*
 * Runs a page through draw devices that hear only fill_image calls, either to record the box each
 * drawn image covers or to keep a reference to one chosen image. The boxes go back as four doubles
 * per image. A chosen image becomes PNG bytes, or name and value rows of its size, resolution, bit
 * depth and any EXIF data. Each public entry makes its WorkerResult first and posts it on every
 * path, an unknown document id included. Page and device are dropped in fz_always, so the result
 * holds only data copied out of library buffers.
 */
#include "worker/page_images.h"

#include <glib/gi18n.h>
#include <mupdf/pdf.h>

#include "worker/exif_reader.h"
#include "worker/number_text.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

// Devices that listen only to images filled on the page; masks, shadings and
// everything else fall on the device's empty defaults.
typedef struct {
  // base must stay the first member: the library calls the device through fz_device pointers, and
  // the callbacks cast them back to the derived struct.
  fz_device base;
  GArray *rects;         // x0, y0, x1, y1 floats per image
} RectCollector;

typedef struct {
  // wanted is the 0-based index asked for and counter the number of fill_image calls so far. kept
  // holds a reference to the match until pick_page_image takes it or picker_drop drops it.
  fz_device base;
  int wanted;
  int counter;
  fz_image *kept;
} ImagePicker;

static void collector_fill_image(fz_context *, fz_device *dev, fz_image *, fz_matrix ctm, float,
                                 fz_color_params)
{
  // The image occupies the unit square mapped through its matrix.
  fz_rect r = fz_transform_rect(fz_unit_rect, ctm);
  float box[4] = { r.x0, r.y0, r.x1, r.y1 };
  // Flat storage puts image k's box at indices 4k to 4k+3, so a page of two images gives eight
  // floats.
  g_array_append_vals(((RectCollector *)dev)->rects, box, 4);
}

static void collector_drop(fz_context *, fz_device *dev)
{
  // Runs inside fz_drop_device, so the floats must be copied out before the device is dropped, as
  // worker_image_rects does.
  g_array_free(((RectCollector *)dev)->rects, TRUE);
}

static void picker_fill_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix, float,
                              fz_color_params)
{
  ImagePicker *picker = (ImagePicker *)dev;
  // With wanted 2, the third call keeps its image; the !kept test stops any later call from
  // replacing it, while counter still counts every call.
  if (!picker->kept && picker->counter == picker->wanted)
    picker->kept = fz_keep_image(ctx, image);
  picker->counter++;
}

static void picker_drop(fz_context *ctx, fz_device *dev)
{
  fz_drop_image(ctx, ((ImagePicker *)dev)->kept);
}

// The image_index-th image of the page with a new reference, or NULL when
// the page draws fewer images. Library failures propagate.
static fz_image *pick_page_image(int doc_id, fz_document *doc, int page_index, int image_index)
{
  fz_context *ctx = worker_context();
  fz_page *page = NULL;
  ImagePicker *picker = NULL;
  fz_image *image = NULL;
  fz_var(page);
  fz_var(picker);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    picker = fz_new_derived_device(ctx, ImagePicker);
    picker->base.fill_image = picker_fill_image;
    picker->base.drop_device = picker_drop;
    picker->wanted = image_index;
    worker_run_page_job(doc_id, page_index, page, &picker->base, fz_identity);
    // kept is taken after the device is closed and then set to NULL, so picker_drop in fz_always
    // leaves the caller's reference alone.
    fz_close_device(ctx, &picker->base);
    image = picker->kept;
    picker->kept = NULL;
  }
  fz_always(ctx) {
    fz_drop_device(ctx, (fz_device *)picker);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx)
    fz_rethrow(ctx);
  return image;
}

void worker_image_rects(int doc_id, int page_index)
{
  WorkerResult *result = worker_result_new(RESULT_IMAGE_RECTS_DONE, doc_id);
  result->page = page_index;
  fz_document *doc = worker_find_document(doc_id);
  // An unknown document still gets an empty result posted, with no rectangles.
  if (!doc) {
    post_result(result);
    return;
  }
  fz_context *ctx = worker_context();
  fz_page *page = NULL;
  RectCollector *collector = NULL;
  fz_var(page);
  fz_var(collector);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, page_index);
    collector = fz_new_derived_device(ctx, RectCollector);
    collector->rects = g_array_new(FALSE, FALSE, sizeof(float));
    collector->base.fill_image = collector_fill_image;
    collector->base.drop_device = collector_drop;
    worker_run_page_job(doc_id, page_index, page, &collector->base, fz_identity);
    fz_close_device(ctx, &collector->base);
    GArray *rects = collector->rects;
    // Four floats per rectangle: 12 floats give 3 rectangles.
    result->image_rect_count = (int32_t)(rects->len / 4);
    // Each float is widened to a double in the same order, x0, y0, x1, y1 per image.
    result->image_rects = g_new(double, rects->len);
    for (guint i = 0; i < rects->len; i++)
      result->image_rects[i] = g_array_index(rects, float, i);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, (fz_device *)collector);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    // The canvas then simply has no image rectangles on this page.
    fz_ignore_error(ctx);
    g_clear_pointer(&result->image_rects, g_free);
    result->image_rect_count = 0;
  }
  post_result(result);
}

void worker_extract_image(int doc_id, int page_index, int image_index, int to_clipboard)
{
  WorkerResult *result = worker_result_new(RESULT_IMAGE_DONE, doc_id);
  result->to_clipboard = to_clipboard;
  fz_document *doc = worker_find_document(doc_id);
  if (!doc) {
    post_result(result);
    return;
  }
  fz_context *ctx = worker_context();
  fz_image *image = NULL;
  fz_buffer *png = NULL;
  fz_var(image);
  fz_var(png);
  fz_try(ctx) {
    image = pick_page_image(doc_id, doc, page_index, image_index);
    // NULL means the page drew fewer images than image_index + 1, which is reported as not found
    // rather than as a failure.
    if (image) {
      png = fz_new_buffer_from_image_as_png(ctx, image, fz_default_color_params);
      unsigned char *data;
      size_t length = fz_buffer_storage(ctx, png, &data);
      // Copied because the PNG buffer is dropped in fz_always before the result is posted.
      result->png = (guint8 *)g_memdup2(data, length);
      result->png_length = length;
    } else {
      result->error = g_strdup(_("Image not found"));
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, png);
    fz_drop_image(ctx, image);
  }
  fz_catch(ctx) {
    // A failure after the copy must not leave PNG bytes next to an error.
    g_clear_pointer(&result->png, g_free);
    result->png_length = 0;
    result->error = worker_caught_message();
    fz_report_error(ctx);
  }
  post_result(result);
}

static void add_row(GPtrArray *names, GPtrArray *values, const char *name, char *value)
{
  // The name is copied and the value taken over, so callers pass freshly allocated values.
  g_ptr_array_add(names, g_strdup(name));
  g_ptr_array_add(values, value);
}

// The resolution the image itself declares, or NULL. A JPEG's is read from
// its own data: the library gives a default where a file says nothing, and
// an image of a PDF never says anything (the page places it).
static char *declared_resolution(fz_image *image, gboolean in_pdf, const unsigned char *jpeg, size_t length)
{
  if (jpeg) {
    JpegResolution r;
    if (!jpeg_declared_resolution(jpeg, length, &r))
      return NULL;
    g_autofree char *x = number_text_short(r.x);
    g_autofree char *y = number_text_short(r.y);
    // per_cm picks the unit the JPEG states; the numbers are shown as the file gives them, not
    // converted.
    return r.per_cm ? g_strdup_printf(_("%s x %s dots per cm"), x, y) : g_strdup_printf(_("%s x %s dpi"), x, y);
  }
  if (in_pdf)
    return NULL;
  int xres = 0, yres = 0;
  fz_image_resolution(image, &xres, &yres);
  // Both axes must be positive, or no resolution row is added.
  return xres > 0 && yres > 0 ? g_strdup_printf(_("%d x %d dpi"), xres, yres) : NULL;
}

// Size, resolution and depth of the image, then its EXIF rows when it is a JPEG.
static void describe_image(fz_context *ctx, fz_image *image, gboolean in_pdf, GPtrArray *names,
                           GPtrArray *values)
{
  fz_compressed_buffer *compressed = fz_compressed_image_buffer(ctx, image);
  // Only a JPEG's compressed data is read further; for any other type length stays 0 and data
  // NULL.
  gboolean jpeg = compressed && compressed->params.type == FZ_IMAGE_JPEG;
  unsigned char *data = NULL;
  // data points into the image's own buffer and is valid only while image is held, which lasts
  // until fz_always in worker_extract_exif.
  size_t length = jpeg && compressed->buffer ? fz_buffer_storage(ctx, compressed->buffer, &data) : 0;

  add_row(names, values, _("Width"), g_strdup_printf(_("%d px"), image->w));
  add_row(names, values, _("Height"), g_strdup_printf(_("%d px"), image->h));
  char *resolution = declared_resolution(image, in_pdf, jpeg ? data : NULL, length);
  if (resolution)
    add_row(names, values, _("Resolution"), resolution);
  add_row(names, values, _("Bits per component"), g_strdup_printf("%u", (unsigned)image->bpc));

  if (!jpeg) {
    add_row(names, values, _("Exif data"),
            g_strdup(_("No Exif data available (the image is not in JPEG format)")));
    return;
  }
  // A JPEG whose bytes cannot be reached, or in which exif_read_jpeg finds nothing, gets this row
  // instead.
  if (!data || !exif_read_jpeg(data, length, names, values))
    add_row(names, values, _("Exif data"), g_strdup(_("No Exif data embedded in this image")));
}

void worker_extract_exif(int doc_id, int page_index, int image_index)
{
  WorkerResult *result = worker_result_new(RESULT_EXIF_DONE, doc_id);
  fz_document *doc = worker_find_document(doc_id);
  if (!doc) {
    post_result(result);
    return;
  }
  fz_context *ctx = worker_context();
  GPtrArray *names = g_ptr_array_new();
  GPtrArray *values = g_ptr_array_new();
  fz_image *image = NULL;
  fz_var(image);
  fz_try(ctx) {
    image = pick_page_image(doc_id, doc, page_index, image_index);
    // in_pdf makes declared_resolution skip the library's default for images of a PDF.
    if (image)
      describe_image(ctx, image, pdf_specifics(ctx, doc) != NULL, names, values);
    else
      result->error = g_strdup(_("Image not found"));
  }
  fz_always(ctx)
    fz_drop_image(ctx, image);
  fz_catch(ctx) {
    result->error = worker_caught_message();
    fz_report_error(ctx);
  }
  // Rows found before a failure go along with the error.
  result->exif_count = (int32_t)names->len;
  // add_row always adds to both arrays together, so names and values share exif_count and are
  // handed over without copying.
  result->exif_names = (char **)g_ptr_array_free(names, FALSE);
  result->exif_values = (char **)g_ptr_array_free(values, FALSE);
  post_result(result);
}
