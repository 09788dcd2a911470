#include "worker/open_guards.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <mupdf/pdf.h>

#include "worker/doc_kind.h"
#include "worker/worker_internal.h"

// Real name trees are a handful of levels deep; a lookup descends one path.
enum { NAME_TREE_MAX_DEPTH = 32, NAME_TREE_MAX_NODES = 1000000 };
// Elements an SVG may draw once its references are expanded.
#define DRAWING_MAX_ELEMENTS 1000000u

/* ---- name trees ---- */

// FALSE when the object was met before: a tree reaches each node once, and
// a node reached twice (a cycle, or kids shared between parents) lets a
// lookup multiply its work at every level.
static gboolean first_visit(fz_context *ctx, GHashTable *seen, pdf_obj *obj)
{
  if (!pdf_is_indirect(ctx, obj))
    return TRUE;
  int num = pdf_to_num(ctx, obj);
  if (g_hash_table_contains(seen, GINT_TO_POINTER(num)))
    return FALSE;
  g_hash_table_add(seen, GINT_TO_POINTER(num));
  return TRUE;
}

typedef struct {
  pdf_obj *node;
  int depth;
} TreeStep;

static gboolean tree_bounded(fz_context *ctx, pdf_obj *root)
{
  GHashTable *seen = g_hash_table_new(g_direct_hash, g_direct_equal);
  GArray *todo = g_array_new(FALSE, FALSE, sizeof(TreeStep));
  TreeStep first = { root, 0 };
  g_array_append_val(todo, first);
  gboolean bounded = TRUE;
  int nodes = 0;
  while (bounded && todo->len > 0) {
    TreeStep step = g_array_index(todo, TreeStep, todo->len - 1);
    g_array_set_size(todo, todo->len - 1);
    if (!first_visit(ctx, seen, step.node) || step.depth > NAME_TREE_MAX_DEPTH ||
        ++nodes > NAME_TREE_MAX_NODES) {
      bounded = FALSE;
      break;
    }
    pdf_obj *kids = pdf_dict_get(ctx, step.node, PDF_NAME(Kids));
    if (!kids)
      continue;
    if (!first_visit(ctx, seen, kids)) {
      bounded = FALSE;
      break;
    }
    int n = pdf_array_len(ctx, kids);
    for (int i = 0; i < n; i++) {
      TreeStep kid = { pdf_array_get(ctx, kids, i), step.depth + 1 };
      if (pdf_is_dict(ctx, kid.node))
        g_array_append_val(todo, kid);
    }
  }
  g_array_free(todo, TRUE);
  g_hash_table_destroy(seen);
  return bounded;
}

int worker_name_tree_bounded(fz_document *doc, const char *which)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf)
    return TRUE;
  gboolean bounded = FALSE;
  fz_try(ctx) {
    pdf_obj *names = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Names");
    pdf_obj *tree = pdf_dict_gets(ctx, names, which);
    bounded = !pdf_is_dict(ctx, tree) || tree_bounded(ctx, tree);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    bounded = FALSE;
  }
  return bounded;
}

int worker_dests_unsafe(fz_document *doc)
{
  WorkerDoc *record = worker_record_of(doc);
  if (!record)
    return !worker_name_tree_bounded(doc, "Dests");
  if (record->dests_safety == 0)
    record->dests_safety = worker_name_tree_bounded(doc, "Dests") ? 1 : -1;
  return record->dests_safety < 0;
}

/* ---- drawings ---- */

static const char *use_target(fz_xml *element)
{
  if (!fz_xml_is_tag(element, "use"))
    return NULL;
  const char *href = fz_xml_att_alt(element, "xlink:href", "href");
  return href && href[0] == '#' ? href + 1 : NULL;
}

static void collect_ids(fz_xml *root, GHashTable *ids)
{
  GPtrArray *todo = g_ptr_array_new();
  g_ptr_array_add(todo, root);
  while (todo->len > 0) {
    fz_xml *element = (fz_xml *)g_ptr_array_steal_index(todo, todo->len - 1);
    const char *id = fz_xml_att(element, "id");
    if (id && !g_hash_table_contains(ids, id))
      g_hash_table_insert(ids, (gpointer)id, element);
    for (fz_xml *child = fz_xml_down(element); child; child = fz_xml_next(child))
      if (fz_xml_tag(child))
        g_ptr_array_add(todo, child);
  }
  g_ptr_array_free(todo, TRUE);
}

static guint64 saturating_add(guint64 a, guint64 b)
{
  return MIN(a + b, (guint64)DRAWING_MAX_ELEMENTS + 1);
}

// How many elements drawing `root` visits, each <use> standing for what it
// points at, counted once per element with the counts kept, so the work is
// linear in the file even when the expansion is not. A reference back into
// an element being counted adds nothing (the library refuses such loops).
static guint64 expanded_elements(fz_xml *root, GHashTable *ids)
{
  GHashTable *counts = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
  GPtrArray *todo = g_ptr_array_new();
  g_ptr_array_add(todo, root);
  const guint64 counting = G_MAXUINT64;   // marks an element whose parts are being counted
  while (todo->len > 0) {
    fz_xml *element = (fz_xml *)g_ptr_array_index(todo, todo->len - 1);
    guint64 *known = (guint64 *)g_hash_table_lookup(counts, element);
    const char *ref = use_target(element);
    fz_xml *target = ref ? (fz_xml *)g_hash_table_lookup(ids, ref) : NULL;
    if (!known) {
      g_hash_table_insert(counts, element, g_memdup2(&counting, sizeof counting));
      for (fz_xml *child = fz_xml_down(element); child; child = fz_xml_next(child))
        if (fz_xml_tag(child) && !g_hash_table_contains(counts, child))
          g_ptr_array_add(todo, child);
      if (target && !g_hash_table_contains(counts, target))
        g_ptr_array_add(todo, target);
      continue;
    }
    g_ptr_array_set_size(todo, todo->len - 1);
    if (*known != counting)
      continue;   // reached again through another reference: already counted
    guint64 total = 1;
    for (fz_xml *child = fz_xml_down(element); child; child = fz_xml_next(child)) {
      guint64 *part = fz_xml_tag(child) ? (guint64 *)g_hash_table_lookup(counts, child) : NULL;
      if (part && *part != counting)
        total = saturating_add(total, *part);
    }
    guint64 *pointed = target ? (guint64 *)g_hash_table_lookup(counts, target) : NULL;
    if (pointed && *pointed != counting)
      total = saturating_add(total, *pointed);
    *known = MAX(total, 1);
  }
  guint64 *total = (guint64 *)g_hash_table_lookup(counts, root);
  guint64 result = total ? *total : 0;
  g_ptr_array_free(todo, TRUE);
  g_hash_table_destroy(counts);
  return result;
}

char *worker_drawing_refusal(const char *path, int doc_kind)
{
  if (doc_kind != DOC_KIND_SVG || !path)
    return NULL;
  fz_context *ctx = worker_context();
  fz_buffer *buf = NULL;
  fz_xml *xml = NULL;
  char *refusal = NULL;
  fz_var(buf);
  fz_var(xml);
  fz_try(ctx) {
    buf = fz_read_file(ctx, path);
    xml = fz_parse_xml(ctx, buf, 0);
    fz_xml *root = fz_xml_root(xml);
    if (root) {
      GHashTable *ids = g_hash_table_new(g_str_hash, g_str_equal);
      collect_ids(root, ids);
      if (expanded_elements(root, ids) > DRAWING_MAX_ELEMENTS)
        refusal = g_strdup(_("This drawing is too complex to show"));
      g_hash_table_destroy(ids);
    }
  }
  fz_always(ctx) {
    fz_drop_xml(ctx, xml);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    // The library reports its own failure when it reads the drawing.
    fz_report_error(ctx);
  }
  return refusal;
}
