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

/* ---- the pages that draw an image worth a look ---- */

// Whether the image, by its dictionary alone, may be rewritten: stencil
// masks are not, nor images stored in JPEG 2000, whose decoder is kept away
// from the optimisation (it has crashed the process on images it misreads).
static gboolean worth_a_look(fz_context *ctx, pdf_obj *image)
{
  pdf_obj *filter = pdf_dict_get(ctx, image, PDF_NAME(Filter));
  if (pdf_is_array(ctx, filter))
    filter = pdf_array_get(ctx, filter, pdf_array_len(ctx, filter) - 1);
  return !pdf_dict_get_bool(ctx, image, PDF_NAME(ImageMask)) && !pdf_name_eq(ctx, filter, PDF_NAME(JPXDecode));
}

// Per object number, what the walk found: 0 not met yet, 1 met (or being
// walked) and leading to no such image, 2 leading to one. Each resource
// dictionary, form, pattern, Type 3 font and soft mask is walked once,
// however many pages share it.
typedef struct {
  int len;
  unsigned char *state;
} ImageReach;

static gboolean resources_reach(fz_context *ctx, ImageReach *reach, pdf_obj *resources, int depth);

// Claims `obj` for the walk: -1 when it is to be walked now, else what an
// earlier walk of it found (a direct object is walked each time it is met).
// Nothing deeper than the bound is walked: its images stay as they are.
static int reach_claim(fz_context *ctx, ImageReach *reach, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return 0;
  int num = pdf_to_num(ctx, obj);
  if (num > 0 && num < reach->len) {
    if (reach->state[num])
      return reach->state[num] == 2;
    reach->state[num] = 1;
    return -1;
  }
  return -1;
}

static gboolean reach_settle(fz_context *ctx, ImageReach *reach, pdf_obj *obj, gboolean found)
{
  int num = pdf_to_num(ctx, obj);
  if (found && num > 0 && num < reach->len)
    reach->state[num] = 2;
  return found;
}

// An image, or what draws with resources of its own: a form, a tiling
// pattern's cell, a soft mask's group, a Type 3 font.
static gboolean object_reaches(fz_context *ctx, ImageReach *reach, pdf_obj *obj, int depth)
{
  if (!pdf_is_dict(ctx, obj))
    return FALSE;
  int known = reach_claim(ctx, reach, obj, depth);
  if (known >= 0)
    return known;
  gboolean found = pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image))
                       ? worth_a_look(ctx, obj)
                       : resources_reach(ctx, reach, pdf_dict_get(ctx, obj, PDF_NAME(Resources)), depth + 1);
  return reach_settle(ctx, reach, obj, found);
}

static gboolean resources_reach(fz_context *ctx, ImageReach *reach, pdf_obj *resources, int depth)
{
  if (!pdf_is_dict(ctx, resources))
    return FALSE;
  int known = reach_claim(ctx, reach, resources, depth);
  if (known >= 0)
    return known;
  gboolean found = FALSE;
  pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0; !found && i < pdf_dict_len(ctx, xobjects); i++)
    found = object_reaches(ctx, reach, pdf_dict_get_val(ctx, xobjects, i), depth + 1);
  pdf_obj *patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
  for (int i = 0; !found && i < pdf_dict_len(ctx, patterns); i++)
    found = object_reaches(ctx, reach, pdf_dict_get_val(ctx, patterns, i), depth + 1);
  pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
  for (int i = 0; !found && i < pdf_dict_len(ctx, states); i++)
    found = object_reaches(ctx, reach, pdf_dict_getp(ctx, pdf_dict_get_val(ctx, states, i), "SMask/G"), depth + 1);
  pdf_obj *fonts = pdf_dict_get(ctx, resources, PDF_NAME(Font));
  for (int i = 0; !found && i < pdf_dict_len(ctx, fonts); i++) {
    pdf_obj *font = pdf_dict_get_val(ctx, fonts, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)))
      found = object_reaches(ctx, reach, font, depth + 1);
  }
  return reach_settle(ctx, reach, resources, found);
}

// Whether page `number` is to be drawn to find the resolution of its images:
// it, or an appearance of one of its annotations, leads to an image worth a
// look. A page object listed for many pages is drawn once.
static gboolean page_reaches(fz_context *ctx, pdf_document *pdf, ImageReach *reach, int number)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, number);
  int num = pdf_to_num(ctx, page);
  if (num > 0 && num < reach->len) {
    if (reach->state[num])
      return FALSE;
    reach->state[num] = 1;
  }
  if (resources_reach(ctx, reach, pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)), 0))
    return TRUE;
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  for (int i = 0; i < pdf_array_len(ctx, annots); i++) {
    pdf_obj *appearances = pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP));
    for (int k = 0; k < pdf_dict_len(ctx, appearances); k++) {
      pdf_obj *entry = pdf_dict_get_val(ctx, appearances, k);
      if (pdf_is_stream(ctx, entry) && object_reaches(ctx, reach, entry, 1))
        return TRUE;
      for (int j = 0; !pdf_is_stream(ctx, entry) && j < pdf_dict_len(ctx, entry); j++)
        if (object_reaches(ctx, reach, pdf_dict_get_val(ctx, entry, j), 1))
          return TRUE;
    }
  }
  return FALSE;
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

// The picture's samples, packed and deflated.
static fz_buffer *deflated_samples(fz_context *ctx, fz_pixmap *pix)
{
  int n = fz_pixmap_components(ctx, pix), w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
  size_t row = (size_t)w * (size_t)n;
  fz_buffer *samples = fz_new_buffer(ctx, row * (size_t)h);
  fz_buffer *deflated = NULL;
  fz_var(deflated);
  fz_try(ctx) {
    const unsigned char *s = fz_pixmap_samples(ctx, pix);
    for (int y = 0; y < h; y++, s += fz_pixmap_stride(ctx, pix))
      fz_append_data(ctx, samples, s, row);
    size_t length = 0;
    unsigned char *data = fz_new_deflated_data_from_buffer(ctx, &length, samples, FZ_DEFLATE_DEFAULT);
    deflated = fz_new_buffer_from_data(ctx, data, length);
  }
  fz_always(ctx) fz_drop_buffer(ctx, samples);
  fz_catch(ctx) fz_rethrow(ctx);
  return deflated;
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
// as colours of the base; a device space for an image naming none.
static pdf_obj *picture_colorspace(fz_context *ctx, pdf_obj *image, fz_pixmap *pix)
{
  pdf_obj *cs = pdf_dict_get(ctx, image, PDF_NAME(ColorSpace));
  pdf_obj *family = pdf_array_get(ctx, cs, 0);
  if (pdf_name_eq(ctx, family, PDF_NAME(Indexed)) || pdf_name_eq(ctx, family, PDF_NAME(I)))
    cs = pdf_array_get(ctx, cs, 1);
  if (cs)
    return pdf_keep_obj(ctx, cs);
  return fz_pixmap_components(ctx, pix) == 1 ? PDF_NAME(DeviceGray) : PDF_NAME(DeviceRGB);
}

// The picture goes into object `num` as `encoded` (in `filter`); how the
// image is used (its soft mask, stencil mask, interpolation, layer) stays,
// and so does the colour space its samples are in.
static void take_picture(fz_context *ctx, pdf_document *pdf, int num, fz_pixmap *pix, fz_buffer *encoded,
                         pdf_obj *filter)
{
  pdf_obj *ref = pdf_new_indirect(ctx, pdf, num, 0);
  fz_try(ctx) {
    pdf_obj *dict = pdf_resolve_indirect(ctx, ref);
    // Taken first: an indexed space's base is held by the entry it replaces.
    pdf_dict_put_drop(ctx, dict, PDF_NAME(ColorSpace), picture_colorspace(ctx, dict, pix));
    pdf_dict_put_int(ctx, dict, PDF_NAME(Width), fz_pixmap_width(ctx, pix));
    pdf_dict_put_int(ctx, dict, PDF_NAME(Height), fz_pixmap_height(ctx, pix));
    pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
    pdf_dict_put(ctx, dict, PDF_NAME(Filter), filter);
    pdf_dict_del(ctx, dict, PDF_NAME(DecodeParms));
    pdf_dict_del(ctx, dict, PDF_NAME(Decode));
    pdf_update_stream(ctx, pdf, ref, encoded, 1);
  }
  fz_always(ctx) pdf_drop_obj(ctx, ref);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Subsampled to the preset's target when drawn above its threshold; a lossy
// image recompressed as JPEG of its quality, a lossless one kept lossless.
// Only a smaller result replaces the image.
static void rewrite_image(fz_context *ctx, pdf_document *pdf, int num, float dpi, const ImagePreset *preset)
{
  pdf_obj *ref = pdf_new_indirect(ctx, pdf, num, 0);
  if (!worth_a_look(ctx, ref)) {
    pdf_drop_obj(ctx, ref);
    return;
  }
  fz_image *image = NULL;
  fz_pixmap *pix = NULL, *scaled = NULL;
  fz_buffer *encoded = NULL;
  fz_var(image);
  fz_var(pix);
  fz_var(scaled);
  fz_var(encoded);
  fz_try(ctx) {
    image = pdf_load_image(ctx, pdf, ref);
    int type = fz_compressed_image_type(ctx, image);
    gboolean lossy = lossy_kind(type);
    gboolean shrink = dpi > (float)preset->threshold;
    pdf_obj *filter = NULL;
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
        if (lossy) {
          encoded = fz_new_buffer_from_pixmap_as_jpeg(ctx, picture, fz_default_color_params, preset->quality, 0);
          filter = PDF_NAME(DCTDecode);
        } else if (scaled) {
          encoded = deflated_samples(ctx, picture);
          filter = PDF_NAME(FlateDecode);
        }
        if (encoded && fz_buffer_storage(ctx, encoded, NULL) < raw_length(ctx, pdf, num))
          take_picture(ctx, pdf, num, picture, encoded, filter);
      }
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, encoded);
    fz_drop_pixmap(ctx, scaled);
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    pdf_drop_obj(ctx, ref);
  }
  fz_catch(ctx) {
    // An image the library cannot read or write back stays as it is stored.
    fz_rethrow_if(ctx, FZ_ERROR_SYSTEM);
    fz_rethrow_if(ctx, FZ_ERROR_ABORT);
    fz_report_error(ctx);
  }
}

struct ImageRewrite {
  ImagePreset preset;
  ImageReach reach;
  ImageUses uses;
  int next_page;   // the pages looked at so far
  int next_num;    // then the images rewritten so far
};

ImageRewrite *image_rewrite_new(fz_context *ctx, pdf_document *pdf, int quality_index)
{
  int len = pdf_xref_len(ctx, pdf);
  float *dpi = (float *)fz_calloc(ctx, MAX(len, 1), sizeof(float));
  unsigned char *state = NULL;
  fz_try(ctx) state = (unsigned char *)fz_calloc(ctx, MAX(len, 1), 1);
  fz_catch(ctx) {
    fz_free(ctx, dpi);
    fz_rethrow(ctx);
  }
  ImageRewrite *rewrite = g_new0(ImageRewrite, 1);
  rewrite->reach = { len, state };
  rewrite->preset = image_preset(quality_index);
  rewrite->uses = { len, dpi };
  rewrite->next_num = 1;
  return rewrite;
}

gboolean image_rewrite_step(fz_context *ctx, pdf_document *pdf, ImageRewrite *rewrite, OptimizeBudget *budget)
{
  int pages = pdf_count_pages(ctx, pdf);
  while (rewrite->next_page < pages) {
    int number = rewrite->next_page++;
    gboolean draw = page_reaches(ctx, pdf, &rewrite->reach, number);
    if (draw)
      gather_page(ctx, pdf, number, &rewrite->uses);
    if (optimize_spend(ctx, budget, draw ? OPTIMIZE_PAGE_UNITS : 1))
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
  fz_free(ctx, rewrite->reach.state);
  g_free(rewrite);
}
