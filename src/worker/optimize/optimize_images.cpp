#include "worker/optimize/optimize_images.h"

#include <glib.h>
#include <math.h>
#include <string.h>

#include "worker/optimize/optimize_objects.h"

// Each image is rewritten where it is stored, under its own object number:
// the page contents that draw it are left exactly as they are. (Rewriting
// them through the library's colour filter loses the colour a form takes from
// whoever draws it, and the patterns such forms use.)

typedef struct {
  int threshold, target, quality;
} ImagePreset;

static ImagePreset image_preset(int quality_index)
{
  switch (quality_index) {
  case 0:
    return { 450, 300, 85 };
  case 2:
    return { 144, 96, 60 };
  default:
    return { 225, 150, 75 };
  }
}

/* ---- the resolution each image is drawn at ---- */

typedef struct {
  int len;
  float *dpi;   // per object number: the least resolution it is drawn at; 0 when never drawn
} ImageUses;

static float dpi_from_ctm(fz_matrix ctm, int w, int h)
{
  float x = sqrtf(ctm.a * ctm.a + ctm.b * ctm.b), y = sqrtf(ctm.c * ctm.c + ctm.d * ctm.d);
  return MIN((float)w * 72.0f / (x == 0 ? 1 : x), (float)h * 72.0f / (y == 0 ? 1 : y));
}

// The image an XObject drawn now comes from; the device hears of it with
// the matrix it is drawn at. Worker thread only, one page at a time.
typedef struct {
  fz_device super;
  ImageUses *uses;
  fz_image *image;   // drawn by the current Do, and its object number
  int num;
  void (*run_Do_image)(fz_context *ctx, pdf_processor *proc, const char *name, fz_image *image);
} GatherDevice;

static GatherDevice *gathering;

static void note_image(fz_context *ctx, fz_device *dev, fz_image *image, fz_matrix ctm, float alpha,
                       fz_color_params params)
{
  (void)ctx, (void)alpha, (void)params;
  GatherDevice *gather = (GatherDevice *)dev;
  // The soft mask of an image is drawn under the image's Do too: only the
  // image itself counts.
  if (image != gather->image)
    return;
  ImageUses *uses = gather->uses;
  float dpi = dpi_from_ctm(ctm, image->w, image->h);
  if (uses->dpi[gather->num] == 0 || dpi < uses->dpi[gather->num])
    uses->dpi[gather->num] = dpi;
}

static void note_Do_image(fz_context *ctx, pdf_processor *proc, const char *name, fz_image *image)
{
  GatherDevice *gather = gathering;
  pdf_obj *xobj = pdf_lookup_resource(ctx, proc->rstack, PDF_NAME(XObject), name);
  int num = pdf_to_num(ctx, xobj);
  // A soft mask drawn first may draw images of its own.
  fz_image *outer_image = gather->image;
  int outer_num = gather->num;
  gather->image = num > 0 && num < gather->uses->len ? image : NULL;
  gather->num = num;
  fz_try(ctx) gather->run_Do_image(ctx, proc, name, image);
  fz_always(ctx) {
    gather->image = outer_image;
    gather->num = outer_num;
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Draws the page's contents, or one annotation's appearance, on the device,
// as the window draws it: forms, patterns and soft masks where they are
// used, not every path through shared resources. Type 3 glyphs are not drawn here, so the images inside them are
// left as they are.
static void gather_run(fz_context *ctx, pdf_document *pdf, pdf_page *page, pdf_annot *annot, GatherDevice *dev)
{
  fz_rect mediabox;
  fz_matrix ctm;
  pdf_page_transform(ctx, page, &mediabox, &ctm);
  pdf_obj *resources = pdf_page_resources(ctx, page);
  resources = resources ? pdf_keep_obj(ctx, resources) : pdf_new_dict(ctx, pdf, 0);
  pdf_processor *proc = NULL;
  fz_var(proc);
  fz_try(ctx) {
    proc = pdf_new_run_processor(ctx, pdf, &dev->super, ctm, -1, "View", NULL, NULL, NULL, NULL, NULL);
    dev->run_Do_image = proc->op_Do_image;
    proc->op_Do_image = note_Do_image;
    gathering = dev;
    if (annot) {
      // An appearance is drawn as a form of the page's, which the library
      // expects to find resources under.
      pdf_processor_push_resources(ctx, proc, resources);
      fz_try(ctx) pdf_process_annot(ctx, proc, annot, NULL);
      fz_always(ctx) pdf_drop_obj(ctx, pdf_processor_pop_resources(ctx, proc));
      fz_catch(ctx) fz_rethrow(ctx);
    } else {
      pdf_process_contents(ctx, proc, pdf, resources, pdf_page_contents(ctx, page), NULL, NULL);
    }
    pdf_close_processor(ctx, proc);
  }
  fz_always(ctx) {
    gathering = NULL;
    pdf_drop_obj(ctx, resources);
    pdf_drop_processor(ctx, proc);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Hears of every image the page and its annotations draw, with the least
// resolution each is drawn at.
static void gather_page(fz_context *ctx, pdf_document *pdf, int number, ImageUses *uses)
{
  GatherDevice *dev = (GatherDevice *)fz_new_device_of_size(ctx, sizeof(GatherDevice));
  dev->super.fill_image = note_image;
  dev->uses = uses;
  pdf_page *page = NULL;
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, number);
    gather_run(ctx, pdf, page, NULL, dev);
    for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
      gather_run(ctx, pdf, page, annot, dev);
    for (pdf_annot *widget = pdf_first_widget(ctx, page); widget; widget = pdf_next_widget(ctx, widget))
      gather_run(ctx, pdf, page, widget, dev);
    fz_close_device(ctx, &dev->super);
  }
  fz_always(ctx) {
    fz_drop_page(ctx, (fz_page *)page);
    fz_drop_device(ctx, &dev->super);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- one image ---- */

static gboolean lossy_kind(int type)
{
  return type == FZ_IMAGE_JPEG || type == FZ_IMAGE_JPX || type == FZ_IMAGE_JBIG2 || type == FZ_IMAGE_JXR;
}

// Only black and white, in grey or in equal colour components.
static gboolean bitonal(fz_context *ctx, fz_pixmap *pix)
{
  int n = fz_pixmap_components(ctx, pix), w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
  if (n != 1 && n != 3)
    return FALSE;
  const unsigned char *samples = fz_pixmap_samples(ctx, pix);
  ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
  for (int y = 0; y < h; y++) {
    const unsigned char *s = samples + y * stride;
    for (int x = 0; x < w; x++, s += n)
      if ((s[0] != 0 && s[0] != 255) || (n == 3 && (s[1] != s[0] || s[2] != s[0])))
        return FALSE;
  }
  return TRUE;
}

// What the library cannot write back as it read it.
static gboolean rewritable(fz_context *ctx, fz_image *image)
{
  fz_colorspace *cs = image->colorspace;
  return !image->imagemask && !image->use_colorkey && !image->scalable && cs &&
         !fz_colorspace_is_device_n(ctx, cs) &&
         !(fz_colorspace_is_indexed(ctx, cs) && fz_colorspace_is_device_n(ctx, fz_base_colorspace(ctx, cs)));
}

static fz_image *jpeg_image(fz_context *ctx, fz_pixmap *pix, int quality)
{
  fz_compressed_buffer *jpeg = fz_new_compressed_buffer(ctx);
  fz_try(ctx) {
    jpeg->buffer = fz_new_buffer_from_pixmap_as_jpeg(ctx, pix, fz_default_color_params, quality, 0);
    jpeg->params.type = FZ_IMAGE_JPEG;
    jpeg->params.u.jpeg.color_transform = -1;
  }
  fz_catch(ctx) {
    fz_drop_compressed_buffer(ctx, jpeg);
    fz_rethrow(ctx);
  }
  // Takes the compressed buffer, even when it fails.
  return fz_new_image_from_compressed_buffer(ctx, fz_pixmap_width(ctx, pix), fz_pixmap_height(ctx, pix), 8,
                                             fz_pixmap_colorspace(ctx, pix), 0, 0, 0, 0, NULL, NULL, jpeg, NULL);
}

static size_t raw_length(fz_context *ctx, pdf_document *pdf, int num)
{
  fz_buffer *buf = pdf_load_raw_stream_number(ctx, pdf, num);
  size_t n = fz_buffer_storage(ctx, buf, NULL);
  fz_drop_buffer(ctx, buf);
  return n;
}

// The colour space of the decoded picture: the image's own (an ICC profile,
// a calibrated space), the base of an indexed one, whose samples come out
// as colours of the base.
static pdf_obj *picture_colorspace(fz_context *ctx, pdf_obj *image)
{
  pdf_obj *cs = pdf_dict_get(ctx, image, PDF_NAME(ColorSpace));
  pdf_obj *family = pdf_array_get(ctx, cs, 0);
  if (pdf_name_eq(ctx, family, PDF_NAME(Indexed)) || pdf_name_eq(ctx, family, PDF_NAME(I)))
    return pdf_array_get(ctx, cs, 1);
  return cs;
}

// The picture of `added` goes into object `num`; how the image is used
// (its soft mask, stencil mask, interpolation, layer) stays, and so does the
// colour space its samples are in, which the library's own would name only
// by its device family.
static void take_picture(fz_context *ctx, pdf_document *pdf, int num, pdf_obj *added)
{
  static pdf_obj *const picture_keys[] = { PDF_NAME(Width), PDF_NAME(Height), PDF_NAME(BitsPerComponent),
                                           PDF_NAME(Filter), PDF_NAME(DecodeParms), PDF_NAME(Decode) };
  pdf_obj *ref = pdf_new_indirect(ctx, pdf, num, 0);
  fz_buffer *raw = NULL;
  fz_var(raw);
  fz_try(ctx) {
    raw = pdf_load_raw_stream(ctx, added);
    pdf_obj *dict = pdf_resolve_indirect(ctx, ref);
    // Kept first: an indexed space's base is held by the entry it replaces.
    pdf_obj *cs = pdf_keep_obj(ctx, picture_colorspace(ctx, dict));
    pdf_dict_put_drop(ctx, dict, PDF_NAME(ColorSpace),
                      cs ? cs : pdf_keep_obj(ctx, pdf_dict_get(ctx, added, PDF_NAME(ColorSpace))));
    for (pdf_obj *key : picture_keys) {
      pdf_obj *value = pdf_dict_get(ctx, added, key);
      if (value)
        pdf_dict_put(ctx, dict, key, value);
      else
        pdf_dict_del(ctx, dict, key);
    }
    pdf_update_stream(ctx, pdf, ref, raw, 1);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, raw);
    pdf_drop_obj(ctx, ref);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Subsampled to the preset's target when drawn above its threshold; a lossy
// image recompressed as JPEG of its quality, a lossless one kept lossless.
// Only a smaller result replaces the image.
static void rewrite_image(fz_context *ctx, pdf_document *pdf, int num, float dpi, const ImagePreset *preset)
{
  pdf_obj *ref = pdf_new_indirect(ctx, pdf, num, 0);
  fz_image *image = NULL, *made = NULL;
  fz_pixmap *pix = NULL, *scaled = NULL;
  pdf_obj *added = NULL;
  fz_var(image);
  fz_var(made);
  fz_var(pix);
  fz_var(scaled);
  fz_var(added);
  fz_try(ctx) {
    image = pdf_load_image(ctx, pdf, ref);
    int type = fz_compressed_image_type(ctx, image);
    gboolean lossy = lossy_kind(type);
    gboolean shrink = dpi > (float)preset->threshold;
    if (rewritable(ctx, image) && (shrink || lossy)) {
      pix = fz_get_pixmap_from_image(ctx, image, NULL, NULL, NULL, NULL);
      fz_colorspace *cs = fz_pixmap_colorspace(ctx, pix);
      // JPEG holds grey and RGB as they are; CMYK and the rest are left alone.
      gboolean jpeg_ok = cs && (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs));
      if (!fz_pixmap_alpha(ctx, pix) && !bitonal(ctx, pix) && (!lossy || jpeg_ok)) {
        int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
        int to_w = MAX(1, (int)((float)w * (float)preset->target / dpi + 0.5f));
        int to_h = MAX(1, (int)((float)h * (float)preset->target / dpi + 0.5f));
        if (shrink && (to_w < w || to_h < h))
          scaled = fz_scale_pixmap(ctx, pix, 0, 0, (float)to_w, (float)to_h, NULL);
        fz_pixmap *picture = scaled ? scaled : pix;
        if (lossy)
          made = jpeg_image(ctx, picture, preset->quality);
        else if (scaled)
          made = fz_new_image_from_pixmap(ctx, picture, NULL);
      }
    }
    if (made) {
      added = pdf_add_image(ctx, pdf, made);
      if (raw_length(ctx, pdf, pdf_to_num(ctx, added)) < raw_length(ctx, pdf, num))
        take_picture(ctx, pdf, num, added);
      pdf_delete_object(ctx, pdf, pdf_to_num(ctx, added));
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, added);
    fz_drop_image(ctx, made);
    fz_drop_pixmap(ctx, scaled);
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    pdf_drop_obj(ctx, ref);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

struct ImageRewrite {
  ImagePreset preset;
  ImageUses uses;
  int next_page;   // the pages looked at so far
  int next_num;    // then the images rewritten so far
};

ImageRewrite *image_rewrite_new(fz_context *ctx, pdf_document *pdf, int quality_index)
{
  int len = pdf_xref_len(ctx, pdf);
  float *dpi = (float *)fz_calloc(ctx, MAX(len, 1), sizeof(float));
  ImageRewrite *rewrite = g_new0(ImageRewrite, 1);
  rewrite->preset = image_preset(quality_index);
  rewrite->uses = { len, dpi };
  rewrite->next_num = 1;
  return rewrite;
}

gboolean image_rewrite_step(fz_context *ctx, pdf_document *pdf, ImageRewrite *rewrite, OptimizeBudget *budget)
{
  int pages = pdf_count_pages(ctx, pdf);
  while (rewrite->next_page < pages) {
    gather_page(ctx, pdf, rewrite->next_page++, &rewrite->uses);
    if (optimize_spend(ctx, budget, OPTIMIZE_PAGE_UNITS))
      return FALSE;
  }
  ImageUses *uses = &rewrite->uses;
  while (rewrite->next_num < uses->len) {
    int num = rewrite->next_num++;
    if (uses->dpi[num] > 0) {
      rewrite_image(ctx, pdf, num, uses->dpi[num], &rewrite->preset);
      if (optimize_spend(ctx, budget, OPTIMIZE_PAGE_UNITS) && rewrite->next_num < uses->len)
        return FALSE;
    }
  }
  return TRUE;
}

void image_rewrite_free(fz_context *ctx, ImageRewrite *rewrite)
{
  if (!rewrite)
    return;
  fz_free(ctx, rewrite->uses.dpi);
  g_free(rewrite);
}
