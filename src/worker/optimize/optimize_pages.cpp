#include "worker/optimize/optimize_pages.h"

#include <glib.h>

typedef struct {
  pdf_obj *node;   // a page tree node (a reference, held)
  int kid;         // its next kid to look at
} TreeFrame;

struct PageUnsharing {
  GArray *path;        // TreeFrame, from the root down to the node looked at
  GHashTable *seen;    // object numbers of the nodes and pages met
  GHashTable *shared;  // pages whose direct values are indirect already
};

static void push_node(fz_context *ctx, PageUnsharing *unsharing, pdf_obj *node)
{
  TreeFrame frame = { pdf_keep_obj(ctx, node), 0 };
  g_array_append_val(unsharing->path, frame);
}

static void pop_node(fz_context *ctx, PageUnsharing *unsharing)
{
  GArray *path = unsharing->path;
  pdf_drop_obj(ctx, g_array_index(path, TreeFrame, path->len - 1).node);
  g_array_set_size(path, path->len - 1);
}

PageUnsharing *page_unsharing_new(fz_context *ctx, pdf_document *pdf)
{
  PageUnsharing *unsharing = g_new0(PageUnsharing, 1);
  unsharing->path = g_array_new(FALSE, FALSE, sizeof(TreeFrame));
  unsharing->seen = g_hash_table_new(g_direct_hash, g_direct_equal);
  unsharing->shared = g_hash_table_new(g_direct_hash, g_direct_equal);
  pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Pages");
  int num = pdf_to_num(ctx, root);
  if (num > 0) {
    push_node(ctx, unsharing, root);
    g_hash_table_add(unsharing->seen, GINT_TO_POINTER(num));
  }
  return unsharing;
}

void page_unsharing_free(fz_context *ctx, PageUnsharing *unsharing)
{
  if (!unsharing)
    return;
  while (unsharing->path->len > 0)
    pop_node(ctx, unsharing);
  g_array_free(unsharing->path, TRUE);
  g_hash_table_destroy(unsharing->seen);
  g_hash_table_destroy(unsharing->shared);
  g_free(unsharing);
}

// The page's direct dictionaries and arrays become objects of their own,
// so that its copies refer to them instead of each holding its own.
static void make_values_indirect(fz_context *ctx, pdf_document *pdf, pdf_obj *page)
{
  for (int i = 0; i < pdf_dict_len(ctx, page); i++) {
    pdf_obj *value = pdf_dict_get_val(ctx, page, i);
    if (!pdf_is_indirect(ctx, value) && (pdf_is_dict(ctx, value) || pdf_is_array(ctx, value)))
      pdf_dict_put_drop(ctx, page, pdf_dict_get_key(ctx, page, i), pdf_add_object(ctx, pdf, value));
  }
}

// Kid `k` of `kids`, a page met before, becomes a copy of it under `node`.
static void copy_page_here(fz_context *ctx, pdf_document *pdf, PageUnsharing *unsharing, pdf_obj *node,
                           pdf_obj *kids, int k, pdf_obj *page)
{
  if (g_hash_table_add(unsharing->shared, GINT_TO_POINTER(pdf_to_num(ctx, page))))
    make_values_indirect(ctx, pdf, page);
  pdf_obj *copy = pdf_copy_dict(ctx, page);
  fz_try(ctx) {
    pdf_dict_put(ctx, copy, PDF_NAME(Parent), node);
    pdf_array_put_drop(ctx, kids, k, pdf_add_object(ctx, pdf, copy));
  }
  fz_always(ctx) pdf_drop_obj(ctx, copy);
  fz_catch(ctx) fz_rethrow(ctx);
}

gboolean page_unsharing_step(fz_context *ctx, pdf_document *pdf, PageUnsharing *unsharing, OptimizeBudget *budget)
{
  GArray *path = unsharing->path;
  while (path->len > 0) {
    TreeFrame *frame = &g_array_index(path, TreeFrame, path->len - 1);
    pdf_obj *node = frame->node;
    pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
    if (frame->kid >= pdf_array_len(ctx, kids)) {
      pop_node(ctx, unsharing);
      continue;
    }
    int k = frame->kid++;
    pdf_obj *kid = pdf_array_get(ctx, kids, k);
    int num = pdf_to_num(ctx, kid);
    if (num > 0 && pdf_is_dict(ctx, kid)) {
      gboolean met = !g_hash_table_add(unsharing->seen, GINT_TO_POINTER(num));
      // A node met again (a cycle, or a subtree listed twice) is not walked
      // again: readers do not count its pages twice either.
      if (pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && !met)
        push_node(ctx, unsharing, kid);
      else if (!pdf_dict_get(ctx, kid, PDF_NAME(Kids)) && met)
        copy_page_here(ctx, pdf, unsharing, node, kids, k, kid);
    }
    if (optimize_spend(ctx, budget, 1))
      return path->len == 0;
  }
  return TRUE;
}
