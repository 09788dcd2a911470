// Pages of a plan written as numbered image files.
#include <glib.h>
#include <glib/gi18n.h>
#include <stdio.h>
#include <string.h>

#include "worker/organizer/export_names.h"
#include "worker/organizer/plan_engine.h"
#include "worker/organizer/whole_file.h"
#include "worker/worker_internal.h"

// Renders one plan entry's page to a white RGB pixmap and writes it as a numbered PNG, JPEG or PPM
// file in a chosen folder. organizer_export_image clamps the settings and looks up the source
// document. It builds the name with export_image_file_name and draws with draw_entry. It then
// hands an ImageWrite to write_whole_file, whose callback write_image encodes the pixmap. Any
// failure is thrown through the library after the page, pixmap and path are released.
enum { MAX_IMAGE_SIDE = 30000 };

typedef struct {
  fz_pixmap *pixmap;
  int format, quality;
} ImageWrite;

static void write_image(fz_context *ctx, fz_output *out, void *data)
{
  const ImageWrite *w = (const ImageWrite *)data;
  // Any format other than JPEG or PPM is written as PNG.
  if (w->format == EXPORT_JPEG)
    fz_write_pixmap_as_jpeg(ctx, out, w->pixmap, w->quality, 0);
  else if (w->format == EXPORT_PPM)
    fz_write_pixmap_as_pnm(ctx, out, w->pixmap);
  else
    fz_write_pixmap_as_png(ctx, out, w->pixmap);
}

// The page as displayed, widened or narrowed by the entry's sides, turned
// and scaled to the resolution, on white.
static fz_pixmap *draw_entry(fz_context *ctx, fz_page *page, const PlanEntry *e, int number, int dpi)
{
  // Scale is dpi/72 pixels per point: 150 dpi gives about 2.08.
  fz_matrix ctm = fz_pre_rotate(fz_scale(dpi / 72.0f, dpi / 72.0f), 90.0f * ((e->quarter_turns % 4 + 4) % 4));
  fz_rect area = fz_bound_page(ctx, page);
  area.x0 -= e->left;
  // fz_bound_page's y grows downward, so top moves y0. A negative side narrows the area, as in
  // left = -36 raising x0 by 36.
  area.y0 -= e->top;
  area.x1 += e->right;
  area.y1 += e->bottom;
  if (area.x1 - area.x0 < 1 || area.y1 - area.y0 < 1)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d: crop leaves nothing"), number);
  fz_rect shown = fz_transform_rect(area, ctm);
  // Example: a 595-point-wide page at 1200 dpi is about 9917 pixels and passes, while a 2000-point
  // side at 600 dpi (about 16667) also passes.
  if (shown.x1 - shown.x0 > MAX_IMAGE_SIDE || shown.y1 - shown.y0 > MAX_IMAGE_SIDE)
    fz_throw(ctx, FZ_ERROR_LIMIT, _("page %d too large at %d dpi"), number, dpi);
  fz_pixmap *pixmap = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_round_rect(shown), NULL, 0);
  fz_device *device = NULL;
  fz_var(device);
  fz_try(ctx) {
    // The pixmap has no alpha, so it is filled white before drawing.
    fz_clear_pixmap_with_value(ctx, pixmap, 255);
    device = fz_new_draw_device(ctx, ctm, pixmap);
    fz_run_page(ctx, page, device, fz_identity, NULL);
    fz_close_device(ctx, device);
  }
  fz_always(ctx) worker_drop_device(ctx, device);
  fz_catch(ctx) {
    // The pixmap is released only on failure; on success the caller owns it.
    fz_drop_pixmap(ctx, pixmap);
    fz_rethrow(ctx);
  }
  return pixmap;
}

static int digits(int n)
{
  // Counts decimal digits: 0 and 9 give 1, 1000 gives 4.
  int d = 1;
  while (n >= 10) {
    n /= 10;
    d++;
  }
  return d;
}

const char *export_format_extension(int format)
{
  return format == EXPORT_JPEG ? "jpg" : format == EXPORT_PPM ? "ppm" : "png";
}

char *export_image_file_name(const char *base, int number, int count, int format)
{
  // Example: count 12, number 7 gives "page-007.png", and count 12345 pads to 5 digits.
  int width = count < 1000 ? 3 : MIN(digits(count), 10);
  return g_strdup_printf("%s-%0*u.%s", base && *base ? base : "page", width, (unsigned)number,
                         export_format_extension(format));
}

void organizer_export_image(fz_context *ctx, const PlanEntry *entries, int count, int index, PlanDocLookup lookup,
                           void *data, const char *folder, const char *base_name, int format, int quality, int dpi)
{
  dpi = CLAMP(dpi, 10, 1200);
  quality = CLAMP(quality, 1, 100);
  const char *base = base_name && *base_name ? base_name : "page";
  // The files go into the folder chosen, never elsewhere.
  if (strchr(base, G_DIR_SEPARATOR))
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("invalid file name %s"), base);

  const PlanEntry *e = &entries[index];
  fz_document *doc = lookup(e->source_doc_id, data);
  if (!doc)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("source document %d is not open"), e->source_doc_id);
  // Files are numbered by position in the plan (index + 1), not by source page.
  char *name = export_image_file_name(base, index + 1, count, format);
  char *path = g_build_filename(folder, name, NULL);
  g_free(name);
  fz_page *page = NULL;
  fz_pixmap *pixmap = NULL;
  fz_var(page);
  fz_var(pixmap);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, e->page_index);
    pixmap = draw_entry(ctx, page, e, index + 1, dpi);
    ImageWrite w = { pixmap, format, quality };
    write_whole_file(ctx, path, write_image, &w);
  }
  fz_always(ctx) {
    fz_drop_pixmap(ctx, pixmap);
    fz_drop_page(ctx, page);
    g_free(path);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}
