#include "worker/optimize/optimize_contents.h"

#include <glib.h>
#include <string.h>

#include <initializer_list>

#include "worker/optimize/optimize_objects.h"

// Every content stream is written again operator by operator, in the
// library's own form, each stream once: pages, annotation appearances, and
// the forms, pattern cells and soft-mask groups they lead to. The library's
// own cleaning does this again for every page that uses a shared form, each
// time dropping what its store holds of it; and it hands a form without
// resources the very dictionary of whoever draws it, shared, which the
// writer then renumbers twice. A rewrite renames nothing; once every stream
// is read, the resources lose the entries none of them names, and what only
// those led to is then unused. A stream the library would not write back as
// it read it stays as it is.

// The resource names some contents use; `unknown` when they could not all be
// read, and nothing may then be taken out of what they use.
typedef struct {
  GHashTable *names;   // of strings
  gboolean unknown;
} NameUse;

typedef struct {
  pdf_document *pdf;
  unsigned char *cleaned;   // per object number
  int len;
  GHashTable *stream_use;     // object number of a cleaned stream -> its NameUse
  GHashTable *resource_use;   // resource dictionary (a reference held) -> what its users name
} Cleaning;

struct ContentCleaning {
  Cleaning c;
  pdf_obj **pages;   // found before the first is changed
  int page_count;
  int next_page;
};

static void clean_resources(fz_context *ctx, Cleaning *c, pdf_obj *resources);

static NameUse *name_use_new(void)
{
  NameUse *use = g_new0(NameUse, 1);
  use->names = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  return use;
}

static void name_use_free(gpointer data)
{
  NameUse *use = (NameUse *)data;
  g_hash_table_destroy(use->names);
  g_free(use);
}

static void name_use_add(NameUse *use, const char *name)
{
  if (name && *name && !g_hash_table_contains(use->names, name))
    g_hash_table_add(use->names, g_strdup(name));
}

static void name_use_merge(NameUse *into, const NameUse *from)
{
  into->unknown |= from->unknown;
  GHashTableIter iter;
  gpointer name;
  g_hash_table_iter_init(&iter, from->names);
  while (g_hash_table_iter_next(&iter, &name, NULL))
    name_use_add(into, (const char *)name);
}

// The use recorded for `obj` in `table` (keyed by the object, a reference
// held), made empty the first time.
static NameUse *use_of(fz_context *ctx, GHashTable *table, pdf_obj *obj)
{
  NameUse *use = (NameUse *)g_hash_table_lookup(table, obj);
  if (!use) {
    use = name_use_new();
    g_hash_table_insert(table, pdf_keep_obj(ctx, obj), use);
  }
  return use;
}

// What contents drawn with `resources` name, for the pruning at the end.
static void resources_used(fz_context *ctx, Cleaning *c, pdf_obj *resources, const NameUse *use)
{
  if (pdf_is_dict(ctx, resources))
    name_use_merge(use_of(ctx, c->resource_use, resources), use);
}

// Claims an indirect stream for cleaning: NULL when it was cleaned already,
// its names then added to `resources` (a stream without resources of its
// own, drawn from another place, uses those of that place).
static NameUse *claim(fz_context *ctx, Cleaning *c, pdf_obj *stream, pdf_obj *resources)
{
  int num = pdf_to_num(ctx, stream);
  if (num <= 0 || num >= c->len)
    return NULL;
  if (c->cleaned[num]) {
    NameUse *use = (NameUse *)g_hash_table_lookup(c->stream_use, GINT_TO_POINTER(num));
    if (use)
      resources_used(ctx, c, resources, use);
    return NULL;
  }
  c->cleaned[num] = 1;
  NameUse *use = name_use_new();
  g_hash_table_insert(c->stream_use, GINT_TO_POINTER(num), use);
  return use;
}

// The library writes an inline colour space that is not a name as an empty
// name (the image then fails to draw) and leaves out a colour-key mask. Its
// writer's BI is wrapped to tell, and the operators that name a resource to
// record the name, in the one pass that rewrites the stream. Worker thread
// only, one stream at a time.
typedef struct {
  pdf_processor writer;   // the library's, as it was made
  gboolean mishandled;
  NameUse *use;
} Rewriting;

static Rewriting *rewriting;

static void check_inline_image(fz_context *ctx, pdf_processor *proc, fz_image *image, const char *colorspace_name)
{
  fz_colorspace *cs = image->colorspace;
  gboolean device = cs == fz_device_gray(ctx) || cs == fz_device_rgb(ctx) || cs == fz_device_cmyk(ctx);
  if ((!image->imagemask && !device && !colorspace_name) || image->use_colorkey)
    rewriting->mishandled = TRUE;
  name_use_add(rewriting->use, colorspace_name);
  rewriting->writer.op_BI(ctx, proc, image, colorspace_name);
}

static void named_gs(fz_context *ctx, pdf_processor *proc, const char *name, pdf_obj *state)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_gs_begin(ctx, proc, name, state);
}

static void named_Tf(fz_context *ctx, pdf_processor *proc, const char *name, pdf_font_desc *font, float size)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_Tf(ctx, proc, name, font, size);
}

static void named_CS(fz_context *ctx, pdf_processor *proc, const char *name, fz_colorspace *cs)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_CS(ctx, proc, name, cs);
}

static void named_cs(fz_context *ctx, pdf_processor *proc, const char *name, fz_colorspace *cs)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_cs(ctx, proc, name, cs);
}

static void named_SC_pattern(fz_context *ctx, pdf_processor *proc, const char *name, pdf_pattern *pat, int n,
                             float *color)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_SC_pattern(ctx, proc, name, pat, n, color);
}

static void named_sc_pattern(fz_context *ctx, pdf_processor *proc, const char *name, pdf_pattern *pat, int n,
                             float *color)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_sc_pattern(ctx, proc, name, pat, n, color);
}

static void named_SC_shade(fz_context *ctx, pdf_processor *proc, const char *name, fz_shade *shade)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_SC_shade(ctx, proc, name, shade);
}

static void named_sc_shade(fz_context *ctx, pdf_processor *proc, const char *name, fz_shade *shade)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_sc_shade(ctx, proc, name, shade);
}

static void named_sh(fz_context *ctx, pdf_processor *proc, const char *name, fz_shade *shade)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_sh(ctx, proc, name, shade);
}

static void named_Do_image(fz_context *ctx, pdf_processor *proc, const char *name, fz_image *image)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_Do_image(ctx, proc, name, image);
}

static void named_Do_form(fz_context *ctx, pdf_processor *proc, const char *name, pdf_obj *form)
{
  name_use_add(rewriting->use, name);
  rewriting->writer.op_Do_form(ctx, proc, name, form);
}

// Marked content names its properties by a name or holds them inline.
static void named_DP(fz_context *ctx, pdf_processor *proc, const char *tag, pdf_obj *raw, pdf_obj *cooked)
{
  if (pdf_is_name(ctx, raw))
    name_use_add(rewriting->use, pdf_to_name(ctx, raw));
  rewriting->writer.op_DP(ctx, proc, tag, raw, cooked);
}

static void named_BDC(fz_context *ctx, pdf_processor *proc, const char *tag, pdf_obj *raw, pdf_obj *cooked)
{
  if (pdf_is_name(ctx, raw))
    name_use_add(rewriting->use, pdf_to_name(ctx, raw));
  rewriting->writer.op_BDC(ctx, proc, tag, raw, cooked);
}

// Only the operators the library's writer has are wrapped: the
// interpreter passes over the others.
static void wrap_writer(pdf_processor *writer, Rewriting *r)
{
  r->writer = *writer;
#define WRAP(op, wrapper) \
  if (writer->op)         \
    writer->op = wrapper;
  WRAP(op_BI, check_inline_image)
  WRAP(op_gs_begin, named_gs)
  WRAP(op_Tf, named_Tf)
  WRAP(op_CS, named_CS)
  WRAP(op_cs, named_cs)
  WRAP(op_SC_pattern, named_SC_pattern)
  WRAP(op_sc_pattern, named_sc_pattern)
  WRAP(op_SC_shade, named_SC_shade)
  WRAP(op_sc_shade, named_sc_shade)
  WRAP(op_sh, named_sh)
  WRAP(op_Do_image, named_Do_image)
  WRAP(op_Do_form, named_Do_form)
  WRAP(op_DP, named_DP)
  WRAP(op_BDC, named_BDC)
#undef WRAP
}

// The contents (a stream, or an array of streams) written again; NULL when
// they stay as they are: what the library cannot write back, or an operator
// it could not read (which it would leave out). `use` gets the resource names
// the contents use, unknown when they stay as they are.
static fz_buffer *rewrite_contents(fz_context *ctx, Cleaning *c, pdf_obj *contents, pdf_obj *resources,
                                   NameUse *use)
{
  fz_buffer *out = fz_new_buffer(ctx, 1024);
  pdf_processor *writer = NULL;
  pdf_obj *used = NULL;
  fz_cookie cookie = {};
  Rewriting r = {};
  r.use = use;
  fz_var(writer);
  fz_var(used);
  fz_try(ctx) {
    writer = pdf_new_buffer_processor(ctx, out, 0, 0);
    wrap_writer(writer, &r);
    rewriting = &r;
    pdf_process_contents(ctx, writer, c->pdf, resources, contents, &cookie, &used);
    pdf_close_processor(ctx, writer);
  }
  fz_always(ctx) {
    rewriting = NULL;
    pdf_drop_obj(ctx, used);
    pdf_drop_processor(ctx, writer);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, out);
    fz_rethrow(ctx);
  }
  if (cookie.errors || r.mishandled) {
    use->unknown = TRUE;
    fz_drop_buffer(ctx, out);
    return NULL;
  }
  return out;
}

// A form, a pattern's cell, a soft mask's group or an appearance; without
// resources of its own it uses those of whoever draws it.
static void clean_form(fz_context *ctx, Cleaning *c, pdf_obj *stream, pdf_obj *inherited)
{
  if (!pdf_is_stream(ctx, stream))
    return;
  pdf_obj *resources = pdf_dict_get(ctx, stream, PDF_NAME(Resources));
  if (!resources)
    resources = inherited;
  NameUse *use = claim(ctx, c, stream, resources);
  if (!use)
    return;
  fz_buffer *contents = rewrite_contents(ctx, c, stream, resources, use);
  resources_used(ctx, c, resources, use);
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
  gboolean own_use = !pdf_is_stream(ctx, old);
  NameUse *use = own_use ? name_use_new() : claim(ctx, c, old, resources);
  if (use) {
    fz_buffer *contents = NULL;
    fz_var(contents);
    fz_try(ctx) {
      contents = rewrite_contents(ctx, c, old, resources, use);
      resources_used(ctx, c, resources, use);
      if (contents && !own_use)
        pdf_update_stream(ctx, c->pdf, old, contents, 0);
      else if (contents)
        pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), pdf_add_stream(ctx, c->pdf, contents, NULL, 0));
    }
    fz_always(ctx) {
      fz_drop_buffer(ctx, contents);
      if (own_use)
        name_use_free(use);
    }
    fz_catch(ctx) fz_rethrow(ctx);
  }
  clean_resources(ctx, c, resources);
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  for (int i = 0; i < pdf_array_len(ctx, annots); i++)
    clean_appearances(ctx, c, pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)), 0);
}

// The kinds of resources named only by content operators. Graphics states
// stay, named or not: whether a page blends or overprints anywhere decides
// how a reader draws all of it, and it is told from every state listed.
static const char *const NAMED_KINDS[] = { "Font", "XObject", "ColorSpace", "Pattern", "Shading", "Properties" };

// The default colour spaces apply without being named.
static gboolean implied_name(const char *name)
{
  return !strcmp(name, "DefaultGray") || !strcmp(name, "DefaultRGB") || !strcmp(name, "DefaultCMYK");
}

static gboolean state_blends_or_overprints(fz_context *ctx, pdf_obj *state)
{
  const char *mode = pdf_dict_get_name(ctx, state, PDF_NAME(BM));
  pdf_obj *mask = pdf_dict_get(ctx, state, PDF_NAME(SMask));
  return (*mode && strcmp(mode, "Normal") && strcmp(mode, "Compatible")) ||
         (mask && !pdf_name_eq(ctx, mask, PDF_NAME(None))) || pdf_dict_get_bool(ctx, state, PDF_NAME(OP)) ||
         pdf_dict_get_bool(ctx, state, PDF_NAME(op));
}

// Whether a form, image, pattern or Type 3 font, listed though unnamed,
// makes its page blend or overprint (as its states do, above): it then stays
// listed. Each object is looked at once (`seen`: number -> answer + 1; one
// still being looked at counts as no); too deep counts as yes.
static gboolean leads_to_blending(fz_context *ctx, pdf_obj *obj, GHashTable *seen, int depth)
{
  int num = pdf_to_num(ctx, obj);
  if (num > 0) {
    gpointer answer = g_hash_table_lookup(seen, GINT_TO_POINTER(num));
    if (answer)
      return GPOINTER_TO_INT(answer) - 1;
    g_hash_table_insert(seen, GINT_TO_POINTER(num), GINT_TO_POINTER(1));
  }
  gboolean blends = depth > MAX_DIRECT_DEPTH / 16 ||
                    pdf_name_eq(ctx, pdf_dict_getp(ctx, obj, "Group/S"), PDF_NAME(Transparency)) ||
                    (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Image)) &&
                     pdf_dict_get(ctx, obj, PDF_NAME(SMask)));
  pdf_obj *resources = pdf_dict_get(ctx, obj, PDF_NAME(Resources));
  pdf_obj *states = pdf_dict_get(ctx, resources, PDF_NAME(ExtGState));
  for (int i = 0; !blends && i < pdf_dict_len(ctx, states); i++)
    blends = state_blends_or_overprints(ctx, pdf_dict_get_val(ctx, states, i));
  for (pdf_obj *kind : { PDF_NAME(XObject), PDF_NAME(Pattern), PDF_NAME(Font) }) {
    pdf_obj *dict = pdf_dict_get(ctx, resources, kind);
    for (int i = 0; !blends && i < pdf_dict_len(ctx, dict); i++)
      blends = leads_to_blending(ctx, pdf_dict_get_val(ctx, dict, i), seen, depth + 1);
  }
  if (num > 0)
    g_hash_table_insert(seen, GINT_TO_POINTER(num), GINT_TO_POINTER(blends + 1));
  return blends;
}

// Each kind's dictionary of `resources` gets what `use` names; one held by
// several resource dictionaries gets what all of their users name.
static void kinds_used(fz_context *ctx, GHashTable *kind_use, pdf_obj *resources, const NameUse *use)
{
  for (const char *kind : NAMED_KINDS) {
    pdf_obj *dict = pdf_dict_gets(ctx, resources, kind);
    if (pdf_is_dict(ctx, dict))
      name_use_merge(use_of(ctx, kind_use, dict), use);
  }
}

// Resources that something other than cleaned contents draws with: the
// form's defaults, and those of Type 3 glyphs (their own, or without them
// those listing the font), which are left as they are.
static void kinds_used_elsewhere(fz_context *ctx, Cleaning *c, GHashTable *kind_use)
{
  NameUse *unknown = name_use_new();
  unknown->unknown = TRUE;
  fz_try(ctx) {
    kinds_used(ctx, kind_use, pdf_dict_getp(ctx, pdf_trailer(ctx, c->pdf), "Root/AcroForm/DR"), unknown);
    GHashTableIter iter;
    gpointer resources;
    g_hash_table_iter_init(&iter, c->resource_use);
    while (g_hash_table_iter_next(&iter, &resources, NULL)) {
      pdf_obj *fonts = pdf_dict_get(ctx, (pdf_obj *)resources, PDF_NAME(Font));
      for (int i = 0; i < pdf_dict_len(ctx, fonts); i++) {
        pdf_obj *font = pdf_dict_get_val(ctx, fonts, i);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, font, PDF_NAME(Subtype)), PDF_NAME(Type3)))
          continue;
        // Glyphs without resources of their own draw with those listing the font.
        pdf_obj *own = pdf_dict_get(ctx, font, PDF_NAME(Resources));
        kinds_used(ctx, kind_use, own ? own : (pdf_obj *)resources, unknown);
      }
    }
  }
  fz_always(ctx) name_use_free(unknown);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Takes out of a kind's dictionary what no content drawn with it names.
static void prune_kind(fz_context *ctx, pdf_obj *dict, const NameUse *use, GPtrArray *unused, GHashTable *seen)
{
  if (use->unknown)
    return;
  g_ptr_array_set_size(unused, 0);
  for (int i = 0; i < pdf_dict_len(ctx, dict); i++) {
    const char *name = pdf_to_name(ctx, pdf_dict_get_key(ctx, dict, i));
    if (!g_hash_table_contains(use->names, name) && !implied_name(name) &&
        !leads_to_blending(ctx, pdf_dict_get_val(ctx, dict, i), seen, 0))
      g_ptr_array_add(unused, g_strdup(name));
  }
  for (guint i = 0; i < unused->len; i++)
    pdf_dict_dels(ctx, dict, (const char *)unused->pdata[i]);
}

static void use_table_free(fz_context *ctx, GHashTable *table)
{
  if (!table)
    return;
  GHashTableIter iter;
  gpointer obj;
  g_hash_table_iter_init(&iter, table);
  while (g_hash_table_iter_next(&iter, &obj, NULL))
    pdf_drop_obj(ctx, (pdf_obj *)obj);
  g_hash_table_destroy(table);
}

static GHashTable *use_table_new(void)
{
  return g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, name_use_free);
}

// Once every content is read: the resources lose what none of their users
// name, and the objects only those entries led to are left for the writer
// to drop.
static void prune_resources(fz_context *ctx, Cleaning *c)
{
  GHashTable *kind_use = use_table_new();
  GPtrArray *unused = g_ptr_array_new_with_free_func(g_free);
  GHashTable *seen = g_hash_table_new(g_direct_hash, g_direct_equal);
  fz_try(ctx) {
    GHashTableIter iter;
    gpointer key, value;
    g_hash_table_iter_init(&iter, c->resource_use);
    while (g_hash_table_iter_next(&iter, &key, &value))
      kinds_used(ctx, kind_use, (pdf_obj *)key, (const NameUse *)value);
    kinds_used_elsewhere(ctx, c, kind_use);
    g_hash_table_iter_init(&iter, kind_use);
    while (g_hash_table_iter_next(&iter, &key, &value))
      prune_kind(ctx, (pdf_obj *)key, (const NameUse *)value, unused, seen);
  }
  fz_always(ctx) {
    g_ptr_array_unref(unused);
    g_hash_table_destroy(seen);
    use_table_free(ctx, kind_use);
  }
  fz_catch(ctx) fz_rethrow(ctx);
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
  cleaning->c.stream_use = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, name_use_free);
  cleaning->c.resource_use = use_table_new();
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
  prune_resources(ctx, &cleaning->c);
  return TRUE;
}

void content_cleaning_free(fz_context *ctx, ContentCleaning *cleaning)
{
  if (!cleaning)
    return;
  optimize_page_objects_drop(ctx, cleaning->pages, cleaning->page_count);
  fz_free(ctx, cleaning->c.cleaned);
  g_hash_table_destroy(cleaning->c.stream_use);
  use_table_free(ctx, cleaning->c.resource_use);
  g_free(cleaning);
}
