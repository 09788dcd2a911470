#include "worker/optimize_contents.h"

#include <glib.h>

#include "worker/optimize_objects.h"

// The library cleans the forms and patterns a page uses again for every page
// that uses them, each time dropping what its store holds of them; a long
// document whose pages share a running head or a picture spends most of its
// time there. Here the pages are cleaned one level deep by the library, and
// what their resources lead to is cleaned here, each stream once.
//
// Every stream goes through the sanitizing filter, which gives it resources
// of its own made of what it uses: a plain rewrite would hand a form without
// resources the very dictionary of whoever draws it, shared.

typedef struct {
  pdf_document *pdf;
  pdf_filter_options options;
  pdf_sanitize_filter_options sanitize;
  pdf_filter_factory filters[2];
  unsigned char *cleaned;   // per object number
  int len;
} Cleaning;

static void clean_resources(fz_context *ctx, Cleaning *c, pdf_obj *resources, pdf_obj *inherited);

// One content stream through the filter: its new bytes and the resources it uses.
static void filter_stream(fz_context *ctx, Cleaning *c, pdf_obj *stream, pdf_obj *resources, fz_buffer **out,
                          pdf_obj **out_resources)
{
  pdf_processor *writer = NULL, *filter = NULL;
  fz_var(writer);
  fz_var(filter);
  *out = fz_new_buffer(ctx, 1024);
  *out_resources = NULL;
  fz_try(ctx) {
    writer = pdf_new_buffer_processor(ctx, *out, 0, 0);
    int struct_parents = pdf_dict_get_int_default(ctx, stream, PDF_NAME(StructParents), -1);
    filter = pdf_new_sanitize_filter(ctx, c->pdf, writer, struct_parents, fz_identity, &c->options, &c->sanitize);
    pdf_process_contents(ctx, filter, c->pdf, resources, stream, NULL, out_resources);
    pdf_close_processor(ctx, filter);
  }
  fz_always(ctx) {
    pdf_drop_processor(ctx, filter);
    pdf_drop_processor(ctx, writer);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, *out);
    pdf_drop_obj(ctx, *out_resources);
    *out = NULL;
    *out_resources = NULL;
    fz_rethrow(ctx);
  }
}

// A form, a pattern's cell or a soft mask's group, cleaned once; without
// resources of its own it uses those of whoever draws it first.
static void clean_form(fz_context *ctx, Cleaning *c, pdf_obj *stream, pdf_obj *inherited)
{
  int num = pdf_to_num(ctx, stream);
  if (!pdf_is_stream(ctx, stream) || num <= 0 || num >= c->len || c->cleaned[num])
    return;
  c->cleaned[num] = 1;
  pdf_obj *resources = pdf_dict_get(ctx, stream, PDF_NAME(Resources));
  if (!resources)
    resources = inherited;
  pdf_obj *used = NULL;
  fz_buffer *contents = NULL;
  fz_var(used);
  fz_var(contents);
  pdf_keep_obj(ctx, resources);
  fz_try(ctx) {
    filter_stream(ctx, c, stream, resources, &contents, &used);
    pdf_update_stream(ctx, c->pdf, stream, contents, 0);
    if (used)
      pdf_dict_put(ctx, stream, PDF_NAME(Resources), used);
    clean_resources(ctx, c, used, resources);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, used);
    pdf_drop_obj(ctx, resources);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// What the resources lead to that has contents of its own. Type 3 glyphs are
// left as they are.
static void clean_resources(fz_context *ctx, Cleaning *c, pdf_obj *resources, pdf_obj *inherited)
{
  pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
  for (int i = 0; i < pdf_dict_len(ctx, states); i++)
    clean_form(ctx, c, pdf_dict_getp(ctx, pdf_dict_get_val(ctx, states, i), "SMask/G"), inherited);
  pdf_obj *patterns = pdf_dict_get(ctx, resources, PDF_NAME(Pattern));
  for (int i = 0; i < pdf_dict_len(ctx, patterns); i++) {
    pdf_obj *pattern = pdf_dict_get_val(ctx, patterns, i);
    if (pdf_dict_get_int(ctx, pattern, PDF_NAME(PatternType)) == 1)
      clean_form(ctx, c, pattern, inherited);
  }
  pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
  for (int i = 0; i < pdf_dict_len(ctx, xobjects); i++) {
    pdf_obj *xobject = pdf_dict_get_val(ctx, xobjects, i);
    if (pdf_name_eq(ctx, pdf_dict_get(ctx, xobject, PDF_NAME(Subtype)), PDF_NAME(Form)))
      clean_form(ctx, c, xobject, inherited);
  }
}

static void clean_appearances(fz_context *ctx, Cleaning *c, pdf_annot *annot)
{
  pdf_filter_annot_contents(ctx, c->pdf, annot, &c->options);
  pdf_obj *appearances = pdf_dict_get(ctx, pdf_annot_obj(ctx, annot), PDF_NAME(AP));
  for (int i = 0; i < pdf_dict_len(ctx, appearances); i++) {
    pdf_obj *stream = pdf_dict_get_val(ctx, appearances, i);
    if (!pdf_is_stream(ctx, stream))
      continue;
    // An appearance without resources comes out with resources of null,
    // which the library reads as none: none, as before.
    pdf_obj *resources = pdf_dict_get(ctx, stream, PDF_NAME(Resources));
    if (!resources)
      pdf_dict_del(ctx, stream, PDF_NAME(Resources));
    clean_resources(ctx, c, resources, NULL);
  }
}

static void clean_page(fz_context *ctx, Cleaning *c, int number)
{
  pdf_page *page = pdf_load_page(ctx, c->pdf, number);
  pdf_obj *inherited = NULL;
  fz_var(inherited);
  fz_try(ctx) {
    // Forms without resources drawn by the page use what the page had.
    inherited = pdf_keep_obj(ctx, pdf_page_resources(ctx, page));
    pdf_filter_page_contents(ctx, c->pdf, page, &c->options);
    clean_resources(ctx, c, pdf_dict_get(ctx, page->obj, PDF_NAME(Resources)), inherited);
    for (pdf_annot *annot = pdf_first_annot(ctx, page); annot; annot = pdf_next_annot(ctx, annot))
      clean_appearances(ctx, c, annot);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, inherited);
    fz_drop_page(ctx, &page->super);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

void clean_page_contents(fz_context *ctx, pdf_document *pdf, fz_cookie *cookie)
{
  Cleaning c = {};
  c.pdf = pdf;
  c.filters[0].filter = pdf_new_sanitize_filter;
  c.filters[0].options = &c.sanitize;
  c.options.filters = c.filters;
  c.len = pdf_xref_len(ctx, pdf);
  c.cleaned = (unsigned char *)fz_calloc(ctx, MAX(c.len, 1), 1);
  fz_try(ctx) {
    int n = pdf_count_pages(ctx, pdf);
    for (int i = 0; i < n; i++) {
      clean_page(ctx, &c, i);
      optimize_check(ctx, cookie);
    }
  }
  fz_always(ctx) fz_free(ctx, c.cleaned);
  fz_catch(ctx) fz_rethrow(ctx);
}
