#include "worker/optimize/optimize_cleanup.h"

#include <glib.h>
#include <string.h>

#include "worker/optimize/optimize.h"
#include "worker/optimize/optimize_objects.h"

// Deleting from what is not a dictionary throws; here it means nothing to
// delete. The library copies an object at its first change, even a deletion
// of a key it lacks: only an object holding the key is changed.
static void dict_del(fz_context *ctx, pdf_obj *dict, pdf_obj *key)
{
  if (pdf_is_dict(ctx, dict) && pdf_dict_get(ctx, dict, key))
    pdf_dict_del(ctx, dict, key);
}

/* ---- JavaScript ---- */

static gboolean name_is(fz_context *ctx, pdf_obj *dict, pdf_obj *key, const char *name)
{
  pdf_obj *value = pdf_dict_get(ctx, dict, key);
  return pdf_is_name(ctx, value) && strcmp(pdf_to_name(ctx, value), name) == 0;
}

static gboolean is_javascript_action(fz_context *ctx, pdf_obj *obj)
{
  return pdf_is_dict(ctx, obj) && name_is(ctx, obj, PDF_NAME(S), "JavaScript");
}

// An entry whose key says it must go once it is empty: a trigger dictionary
// or a chain of further actions.
static gboolean drop_when_empty(fz_context *ctx, pdf_obj *key)
{
  return pdf_name_eq(ctx, key, PDF_NAME(AA)) || pdf_name_eq(ctx, key, PDF_NAME(Next));
}

static int container_length(fz_context *ctx, pdf_obj *obj)
{
  return pdf_is_dict(ctx, obj) ? pdf_dict_len(ctx, obj) : pdf_array_len(ctx, obj);
}

// Removes from one object, and from the direct objects inside it, every entry
// and element that is (or refers to) a JavaScript action. Objects that other
// objects refer to are handled in their own turn.
static void strip_object(fz_context *ctx, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj)) {
    // A rendition action may carry a script of its own.
    if (name_is(ctx, obj, PDF_NAME(S), "Rendition"))
      dict_del(ctx, obj, PDF_NAME(JS));
    for (int i = pdf_dict_len(ctx, obj) - 1; i >= 0; i--) {
      pdf_obj *key = pdf_dict_get_key(ctx, obj, i);
      pdf_obj *value = pdf_dict_get_val(ctx, obj, i);
      if (is_javascript_action(ctx, pdf_resolve_indirect(ctx, value))) {
        pdf_dict_del(ctx, obj, key);
      } else if (!pdf_is_indirect(ctx, value) && (pdf_is_dict(ctx, value) || pdf_is_array(ctx, value))) {
        strip_object(ctx, value, depth + 1);
        if (drop_when_empty(ctx, key) && container_length(ctx, value) == 0)
          pdf_dict_del(ctx, obj, key);
      }
    }
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = pdf_array_len(ctx, obj) - 1; i >= 0; i--) {
      pdf_obj *value = pdf_array_get(ctx, obj, i);
      if (is_javascript_action(ctx, pdf_resolve_indirect(ctx, value)))
        pdf_array_delete(ctx, obj, i);
      else if (!pdf_is_indirect(ctx, value))
        strip_object(ctx, value, depth + 1);
    }
  }
}

// Calls `visit` for every object of the file that can be loaded; one that
// cannot is left as it is.
static void for_each_object(fz_context *ctx, pdf_document *pdf,
                            void (*visit)(fz_context *, pdf_document *, int, pdf_obj *))
{
  int n = pdf_xref_len(ctx, pdf);
  for (int num = 1; num < n; num++) {
    pdf_obj *obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, pdf, num);
      visit(ctx, pdf, num, obj);
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) fz_report_error(ctx);
  }
}

static void strip_visit(fz_context *ctx, pdf_document *, int, pdf_obj *obj)
{
  strip_object(ctx, obj, 0);
}

static void delete_visit(fz_context *ctx, pdf_document *pdf, int num, pdf_obj *obj)
{
  if (is_javascript_action(ctx, obj))
    pdf_delete_object(ctx, pdf, num);
}

void remove_javascript(fz_context *ctx, pdf_document *pdf)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
  dict_del(ctx, pdf_dict_get(ctx, root, PDF_NAME(Names)), PDF_NAME(JavaScript));
  // Every object of the file, not only those reachable from the catalog: the
  // references go first, while they can still be told apart, then the actions
  // themselves, so that nothing is left even when unused objects are kept.
  for_each_object(ctx, pdf, strip_visit);
  for_each_object(ctx, pdf, delete_visit);
}

/* ---- other removals ---- */

static void for_each_page(fz_context *ctx, pdf_document *pdf, void (*visit)(fz_context *, pdf_obj *))
{
  int n = 0;
  pdf_obj **pages = optimize_page_objects(ctx, pdf, &n);
  fz_try(ctx) {
    for (int i = 0; i < n; i++)
      visit(ctx, pages[i]);
  }
  fz_always(ctx) optimize_page_objects_drop(ctx, pages, n);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void drop_thumbnail(fz_context *ctx, pdf_obj *page)
{
  dict_del(ctx, page, PDF_NAME(Thumb));
}

static void drop_structure_links(fz_context *ctx, pdf_obj *page)
{
  dict_del(ctx, page, PDF_NAME(StructParents));
  pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
  for (int i = 0; i < pdf_array_len(ctx, annots); i++)
    dict_del(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(StructParent));
}

// A font embedded whole: its name lacks the tag ("ABCDEF+") that writers put
// on the fonts they subset.
static gboolean whole_font(fz_context *ctx, pdf_obj *descriptor)
{
  if (!pdf_is_dict(ctx, descriptor) ||
      !pdf_name_eq(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(Type)), PDF_NAME(FontDescriptor)) ||
      !(pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile)) || pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile2)) ||
        pdf_dict_get(ctx, descriptor, PDF_NAME(FontFile3))))
    return FALSE;
  const char *name = pdf_to_name(ctx, pdf_dict_get(ctx, descriptor, PDF_NAME(FontName)));
  for (int i = 0; i < 6; i++)
    if (name[i] < 'A' || name[i] > 'Z')
      return TRUE;
  return name[6] != '+';
}

static gboolean object_is_whole_font(fz_context *ctx, pdf_document *pdf, int num)
{
  if (!pdf_object_exists(ctx, pdf, num) || pdf_obj_num_is_stream(ctx, pdf, num))
    return FALSE;
  pdf_obj *obj = NULL;
  gboolean whole = FALSE;
  fz_var(obj);
  fz_var(whole);
  fz_try(ctx) {
    obj = pdf_load_object(ctx, pdf, num);
    whole = whole_font(ctx, obj);
  }
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_report_error(ctx);
  return whole;
}

static gboolean has_whole_fonts(fz_context *ctx, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  for (int num = 1; num < len; num++)
    if (object_is_whole_font(ctx, pdf, num))
      return TRUE;
  return FALSE;
}

// Subsetting reads every glyph of every page: it is spent only on documents
// whose fonts are not all subsets already, as those of typesetters are.
void subset_fonts(fz_context *ctx, pdf_document *pdf)
{
  int n = pdf_count_pages(ctx, pdf);
  if (n <= 0 || !has_whole_fonts(ctx, pdf))
    return;
  int *pages = (int *)fz_malloc(ctx, sizeof(int) * (size_t)n);
  for (int i = 0; i < n; i++)
    pages[i] = i;
  fz_try(ctx) pdf_subset_fonts(ctx, pdf, n, pages);
  fz_always(ctx) fz_free(ctx, pages);
  fz_catch(ctx) fz_rethrow(ctx);
}

void optimize_removals(fz_context *ctx, pdf_document *pdf, const int32_t *options)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
  if (options[OPTIMIZE_REMOVE_JAVASCRIPT])
    remove_javascript(ctx, pdf);
  if (options[OPTIMIZE_REMOVE_XMP])
    dict_del(ctx, root, PDF_NAME(Metadata));
  if (options[OPTIMIZE_REMOVE_THUMBNAILS])
    for_each_page(ctx, pdf, drop_thumbnail);
  if (options[OPTIMIZE_REMOVE_STRUCTURE]) {
    dict_del(ctx, root, PDF_NAME(StructTreeRoot));
    if (pdf_is_dict(ctx, root))
      pdf_dict_dels(ctx, root, "MarkInfo");
    for_each_page(ctx, pdf, drop_structure_links);
  }
  if (options[OPTIMIZE_REMOVE_ATTACHMENTS]) {
    dict_del(ctx, pdf_dict_get(ctx, root, PDF_NAME(Names)), PDF_NAME(EmbeddedFiles));
    dict_del(ctx, root, PDF_NAME(AF));
  }
}
