#include "worker/optimize/optimize_contents.h"

#include <glib.h>

#include "worker/optimize/optimize_objects.h"

// Every content stream is written again operator by operator, in the
// library's own form, each stream once: pages, annotation appearances, and
// the forms, pattern cells and soft-mask groups they lead to. The library's
// own cleaning does this again for every page that uses a shared form, each
// time dropping what its store holds of it; and it hands a form without
// resources the very dictionary of whoever draws it, shared, which the
// writer then renumbers twice. Resources are left as they are here: a
// rewrite renames nothing. A stream the library would not write back as it
// read it stays as it is.

typedef struct {
  pdf_document *pdf;
  unsigned char *cleaned;   // per object number
  int len;
} Cleaning;

struct ContentCleaning {
  Cleaning c;
  pdf_obj **pages;   // found before the first is changed
  int page_count;
  int next_page;
};

static void clean_resources(fz_context *ctx, Cleaning *c, pdf_obj *resources);

// Claims an indirect stream for cleaning; false when it was cleaned already.
static gboolean claim(fz_context *ctx, Cleaning *c, pdf_obj *stream)
{
  int num = pdf_to_num(ctx, stream);
  if (num <= 0 || num >= c->len || c->cleaned[num])
    return FALSE;
  c->cleaned[num] = 1;
  return TRUE;
}

// The library writes an inline colour space that is not a name as an empty
// name (the image then fails to draw) and leaves out a colour-key mask. Its
// writer's BI is wrapped to tell, in the one pass that rewrites the stream.
// Worker thread only, one stream at a time.
typedef struct {
  void (*write_BI)(fz_context *ctx, pdf_processor *proc, fz_image *image, const char *colorspace_name);
  gboolean mishandled;
} InlineImages;

static InlineImages *inline_images;

static void check_inline_image(fz_context *ctx, pdf_processor *proc, fz_image *image, const char *colorspace_name)
{
  fz_colorspace *cs = image->colorspace;
  gboolean device = cs == fz_device_gray(ctx) || cs == fz_device_rgb(ctx) || cs == fz_device_cmyk(ctx);
  if ((!image->imagemask && !device && !colorspace_name) || image->use_colorkey)
    inline_images->mishandled = TRUE;
  inline_images->write_BI(ctx, proc, image, colorspace_name);
}

// The contents (a stream, or an array of streams) written again; NULL when
// they stay as they are: what the library cannot write back, or an operator
// it could not read (which it would leave out).
static fz_buffer *rewrite_contents(fz_context *ctx, Cleaning *c, pdf_obj *contents, pdf_obj *resources)
{
  fz_buffer *out = fz_new_buffer(ctx, 1024);
  pdf_processor *writer = NULL;
  pdf_obj *used = NULL;
  fz_cookie cookie = {};
  InlineImages images = {};
  fz_var(writer);
  fz_var(used);
  fz_try(ctx) {
    writer = pdf_new_buffer_processor(ctx, out, 0, 0);
    images.write_BI = writer->op_BI;
    writer->op_BI = check_inline_image;
    inline_images = &images;
    pdf_process_contents(ctx, writer, c->pdf, resources, contents, &cookie, &used);
    pdf_close_processor(ctx, writer);
  }
  fz_always(ctx) {
    inline_images = NULL;
    pdf_drop_obj(ctx, used);
    pdf_drop_processor(ctx, writer);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, out);
    fz_rethrow(ctx);
  }
  if (cookie.errors || images.mishandled) {
    fz_drop_buffer(ctx, out);
    return NULL;
  }
  return out;
}

// A form, a pattern's cell, a soft mask's group or an appearance; without
// resources of its own it uses those of whoever draws it.
static void clean_form(fz_context *ctx, Cleaning *c, pdf_obj *stream, pdf_obj *inherited)
{
  if (!pdf_is_stream(ctx, stream) || !claim(ctx, c, stream))
    return;
  pdf_obj *resources = pdf_dict_get(ctx, stream, PDF_NAME(Resources));
  if (!resources)
    resources = inherited;
  fz_buffer *contents = rewrite_contents(ctx, c, stream, resources);
  fz_try(ctx) {
    if (contents)
      pdf_update_stream(ctx, c->pdf, stream, contents, 0);
    clean_resources(ctx, c, resources);
  }
  fz_always(ctx) fz_drop_buffer(ctx, contents);
  fz_catch(ctx) fz_rethrow(ctx);
}

// What the resources lead to that has contents of its own. Type 3 glyphs are
// left as they are.
static void clean_resources(fz_context *ctx, Cleaning *c, pdf_obj *resources)
{
  pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
  for (int i = 0; i < pdf_dict_len(ctx, states); i++)
    clean_form(ctx, c, pdf_dict_getp(ctx, pdf_dict_get_val(ctx, states, i), "SMask/G"), resources);
  pdf_obj *patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
  for (int i = 0; i < pdf_dict_len(ctx, patterns); i++) {
    pdf_obj *pattern = pdf_dict_get_val(ctx, patterns, i);
    if (pdf_dict_get_int(ctx, pattern, PDF_NAME(PatternType)) == 1)
      clean_form(ctx, c, pattern, resources);
  }
  pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0; i < pdf_dict_len(ctx, xobjects); i++) {
    pdf_obj *xobject = pdf_dict_get_val(ctx, xobjects, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Form)))
      clean_form(ctx, c, xobject, resources);
  }
}

// The appearance streams of an annotation, those of its states included.
static void clean_appearances(fz_context *ctx, Cleaning *c, pdf_obj *appearances, int depth)
{
  for (int i = 0; i < pdf_dict_len(ctx, appearances); i++) {
    pdf_obj *entry = pdf_dict_get_val(ctx, appearances, i);
    if (pdf_is_stream(ctx, entry))
      clean_form(ctx, c, entry, NULL);
    else if (depth == 0)
      clean_appearances(ctx, c, entry, 1);
  }
}

// Read from the page object itself: loading the page would read its links
// and annotations too, which the cleaning has no use for.
static void clean_page(fz_context *ctx, Cleaning *c, pdf_obj *page)
{
  pdf_obj *old = pdf_dict_get(ctx, page, PDF_NAME(Contents));
  pdf_obj *resources = pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources));
  // A stream shared by twin pages is written once; an array of streams
  // becomes one stream.
  if (!pdf_is_stream(ctx, old) || claim(ctx, c, old)) {
    fz_buffer *contents = rewrite_contents(ctx, c, old, resources);
    fz_try(ctx) {
      if (contents && pdf_is_stream(ctx, old))
        pdf_update_stream(ctx, c->pdf, old, contents, 0);
      else if (contents)
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), pdf_add_stream(ctx, c->pdf, contents, NULL, 0));
    }
    fz_always(ctx) fz_drop_buffer(ctx, contents);
    fz_catch(ctx) fz_rethrow(ctx);
  }
  clean_resources(ctx, c, resources);
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  for (int i = 0; i < pdf_array_len(ctx, annots); i++)
    clean_appearances(ctx, c, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)), 0);
}

ContentCleaning *content_cleaning_new(fz_context *ctx, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  unsigned char *cleaned = (unsigned char *)fz_calloc(ctx, MAX(len, 1), 1);
  int count = 0;
  pdf_obj **pages = NULL;
  fz_var(pages);
  fz_try(ctx) pages = optimize_page_objects(ctx, pdf, &count);
  fz_catch(ctx) {
    fz_free(ctx, cleaned);
    fz_rethrow(ctx);
  }
  ContentCleaning *cleaning = g_new0(ContentCleaning, 1);
  cleaning->c.pdf = pdf;
  cleaning->c.len = len;
  cleaning->c.cleaned = cleaned;
  cleaning->pages = pages;
  cleaning->page_count = count;
  return cleaning;
}

gboolean content_cleaning_step(fz_context *ctx, ContentCleaning *cleaning, OptimizeBudget *budget)
{
  while (cleaning->next_page < cleaning->page_count) {
    clean_page(ctx, &cleaning->c, cleaning->pages[cleaning->next_page++]);
    if (optimize_spend(ctx, budget, OPTIMIZE_PAGE_UNITS) && cleaning->next_page < cleaning->page_count)
      return FALSE;
  }
  return TRUE;
}

void content_cleaning_free(fz_context *ctx, ContentCleaning *cleaning)
{
  if (!cleaning)
    return;
  optimize_page_objects_drop(ctx, cleaning->pages, cleaning->page_count);
  fz_free(ctx, cleaning->c.cleaned);
  g_free(cleaning);
}
