#include "worker/changed_pages.h"

// Kids of changed fields looked at, at most.
enum { FIELD_KID_BUDGET = 100000 };

// The object number of a reference, or of the object a loaded dictionary is.
static gboolean changed_num(fz_context *ctx, GHashTable *changed, pdf_obj *obj)
{
  int num = pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : pdf_obj_parent_num(ctx, obj);
  return num > 0 && g_hash_table_contains(changed, GINT_TO_POINTER(num));
}

// A changed form field changes what its widgets show, wherever they are:
// they count as changed too, down its tree of kids.
static void add_field_kids(fz_context *ctx, pdf_document *pdf, GHashTable *changed)
{
  GArray *todo = g_array_new(FALSE, FALSE, sizeof(int));
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, changed);
  while (g_hash_table_iter_next(&iter, &key, NULL)) {
    int num = GPOINTER_TO_INT(key);
    g_array_append_val(todo, num);
  }
  int budget = FIELD_KID_BUDGET;
  pdf_obj *obj = NULL;
  fz_var(budget);
  fz_var(obj);
  fz_try(ctx) {
    for (guint i = 0; i < todo->len && budget > 0; i++) {
      obj = pdf_load_object(ctx, pdf, g_array_index(todo, int, i));
      pdf_obj *kids = pdf_dict_get(ctx, obj, PDF_NAME(Kids));
      int n = pdf_array_len(ctx, kids);
      for (int k = 0; k < n && budget-- > 0; k++) {
        int kid = pdf_to_num(ctx, pdf_array_get(ctx, kids, k));
        if (kid > 0 && g_hash_table_add(changed, GINT_TO_POINTER(kid)))
          g_array_append_val(todo, kid);
      }
      pdf_drop_obj(ctx, obj);
      obj = NULL;
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, obj);
    g_array_free(todo, TRUE);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

guint8 *pdf_changed_pages(fz_context *ctx, pdf_document *pdf, int page_count)
{
  guint8 *pages = g_new0(guint8, MAX(page_count, 1));
  GHashTable *changed = g_hash_table_new(g_direct_hash, g_direct_equal);
  fz_var(pages);
  fz_try(ctx) {
    // The changes in memory are one section of the document's objects, the
    // one an update in place writes. A repaired document, or one with more
    // than one such section, is read again whole.
    int sections = pdf_count_unsaved_versions(ctx, pdf);
    if (pdf_was_repaired(ctx, pdf) || sections > 1)
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "the changed pages cannot be told apart");
    if (sections == 1) {
      int len = pdf_xref_len(ctx, pdf);
      for (int num = 1; num < len; num++)
        if (pdf_xref_is_incremental(ctx, pdf, num))
          g_hash_table_add(changed, GINT_TO_POINTER(num));
    }
    if (g_hash_table_size(changed) > 0) {
      add_field_kids(ctx, pdf, changed);
      for (int i = 0; i < page_count; i++) {
        pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
        pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
        gboolean hit = changed_num(ctx, changed, page) || changed_num(ctx, changed, annots);
        int n = pdf_array_len(ctx, annots);
        for (int k = 0; !hit && k < n; k++)
          hit = changed_num(ctx, changed, pdf_array_get(ctx, annots, k));
        pages[i] = hit;
      }
    }
  }
  fz_always(ctx) g_hash_table_destroy(changed);
  fz_catch(ctx) {
    fz_report_error(ctx);
    g_clear_pointer(&pages, g_free);
  }
  return pages;
}
