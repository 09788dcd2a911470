// The document outline. A PDF's outline is read from its objects with an
// explicit stack, so that a tree nested tens of thousands of levels deep
// (which the library's own loader follows by recursion until the stack runs
// out) costs no more than its first 64 levels and 20,000 entries.
#include <glib.h>
#include <glib/gi18n.h>
#include <math.h>
#include <mupdf/pdf.h>
#include <string.h>

#include "worker/link_memo.h"
#include "worker/link_readers.h"
#include "worker/worker_internal.h"

enum { OUTLINE_MAX_ENTRIES = 20000, OUTLINE_MAX_DEPTH = 64 };

static OutlineEntry *entry_new(const char *title, int open)
{
  OutlineEntry *entry = g_new0(OutlineEntry, 1);
  entry->title = g_strdup(title && *title ? title : _("(untitled)"));
  entry->page = -1;
  entry->open = open;
  return entry;
}

// Where an internal URI leads, through the library's resolution.
static void entry_follow_uri(fz_document *doc, OutlineEntry *entry, const char *uri)
{
  if (!uri || !*uri)
    return;
  if (fz_is_external_link(worker_context(), uri)) {
    entry->is_external = 1;
    entry->uri = g_strdup(uri);
    return;
  }
  worker_link_target(doc, link_memo_of(doc), uri, &entry->page, &entry->y);
}

/* ---- a PDF's own outline objects ---- */

// An explicit destination: [page /XYZ left top zoom], [page /FitH top], ...
static void entry_follow_explicit(fz_context *ctx, pdf_document *pdf, pdf_obj *dest,
                                  OutlineEntry *entry)
{
  pdf_obj *target = pdf_array_get(ctx, dest, 0);
  int page = pdf_is_int(ctx, target) ? pdf_to_int(ctx, target) : pdf_lookup_page_number(ctx, pdf, target);
  if (page < 0 || page >= pdf_count_pages(ctx, pdf))
    return;
  entry->page = page;
  // The top edge the view asks for, in the PDF's bottom-up space.
  pdf_obj *view = pdf_array_get(ctx, dest, 1);
  int top_index = -1;
  if (pdf_name_eq(ctx, view, PDF_NAME(XYZ)))
    top_index = 3;
  else if (pdf_name_eq(ctx, view, PDF_NAME(FitH)) || pdf_name_eq(ctx, view, PDF_NAME(FitBH)))
    top_index = 2;
  else if (pdf_name_eq(ctx, view, PDF_NAME(FitR)))
    top_index = 5;
  pdf_obj *top = top_index > 0 ? pdf_array_get(ctx, dest, top_index) : NULL;
  if (!pdf_is_number(ctx, top))
    return;
  fz_rect box;
  fz_matrix ctm;
  pdf_page_obj_transform(ctx, pdf_lookup_page_obj(ctx, pdf, page), &box, &ctm);
  double y = fz_transform_point_xy(0, pdf_to_real(ctx, top), ctm).y;
  entry->y = y < 0 ? 0 : y;
}

static void entry_follow_dest(fz_context *ctx, fz_document *doc, pdf_document *pdf, pdf_obj *dest,
                              OutlineEntry *entry)
{
  if (pdf_is_array(ctx, dest)) {
    entry_follow_explicit(ctx, pdf, dest, entry);
    return;
  }
  const char *name = pdf_is_name(ctx, dest) ? pdf_to_name(ctx, dest) : pdf_to_text_string(ctx, dest);
  if (!name || !*name)
    return;
  char *escaped = g_uri_escape_string(name, NULL, FALSE);
  char *uri = g_strconcat("#nameddest=", escaped, NULL);
  g_free(escaped);
  entry_follow_uri(doc, entry, uri);
  g_free(uri);
}

// Title, open state and target of one outline item.
static OutlineEntry *pdf_entry(fz_context *ctx, fz_document *doc, pdf_document *pdf, pdf_obj *item)
{
  OutlineEntry *entry = entry_new(pdf_dict_get_text_string(ctx, item, PDF_NAME(Title)),
                                  pdf_dict_get_int(ctx, item, PDF_NAME(Count)) > 0);
  fz_try(ctx) {
    pdf_obj *dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
    pdf_obj *action = pdf_dict_get(ctx, item, PDF_NAME(A));
    pdf_obj *type = pdf_dict_get(ctx, action, PDF_NAME(S));
    if (dest) {
      entry_follow_dest(ctx, doc, pdf, dest, entry);
    } else if (pdf_name_eq(ctx, type, PDF_NAME(GoTo))) {
      entry_follow_dest(ctx, doc, pdf, pdf_dict_get(ctx, action, PDF_NAME(D)), entry);
    } else if (pdf_name_eq(ctx, type, PDF_NAME(URI))) {
      entry_follow_uri(doc, entry, pdf_dict_get_text_string(ctx, action, PDF_NAME(URI)));
    } else if (pdf_name_eq(ctx, type, PDF_NAME(GoToR)) || pdf_name_eq(ctx, type, PDF_NAME(Launch))) {
      char *file = link_dict_string(pdf_dict_get(ctx, action, PDF_NAME(F)));
      entry->is_external = file != NULL;
      entry->uri = file;
    }
  }
  fz_catch(ctx) {
    // An entry whose target cannot be read still shows its title.
    fz_report_error(ctx);
    entry->page = -1;
  }
  return entry;
}

typedef struct {
  pdf_obj *next;           // the next item of this level to read
  GPtrArray *level;        // entries read so far
  OutlineEntry *owner;     // the entry whose children these are, NULL at the top
  int depth;
} OutlineLevel;

static void level_close(OutlineLevel *l, OutlineEntry ***top, int *top_count)
{
  int count = (int)l->level->len;
  OutlineEntry **entries = (OutlineEntry **)g_ptr_array_free(l->level, count == 0);
  if (l->owner) {
    l->owner->children = entries;
    l->owner->child_count = count;
  } else {
    *top = entries;
    *top_count = count;
  }
}

static OutlineEntry **pdf_outline(fz_document *doc, pdf_document *pdf, int *out_count)
{
  fz_context *ctx = worker_context();
  OutlineEntry **top = NULL;
  int top_count = 0;
  GHashTable *seen = g_hash_table_new(g_direct_hash, g_direct_equal);
  GArray *levels = g_array_new(FALSE, FALSE, sizeof(OutlineLevel));
  fz_try(ctx) {
    pdf_obj *first = pdf_dict_getp(ctx, pdf_trailer(ctx, pdf), "Root/Outlines/First");
    OutlineLevel start = { first, g_ptr_array_new(), NULL, 0 };
    g_array_append_val(levels, start);
    int budget = OUTLINE_MAX_ENTRIES;
    while (levels->len > 0) {
      OutlineLevel *l = &g_array_index(levels, OutlineLevel, levels->len - 1);
      pdf_obj *item = l->next;
      // An item met before closes its level: outlines that loop end there.
      gboolean again = pdf_is_indirect(ctx, item) &&
                       !g_hash_table_add(seen, GINT_TO_POINTER(pdf_to_num(ctx, item)));
      if (!pdf_is_dict(ctx, item) || again || budget <= 0) {
        level_close(l, &top, &top_count);
        g_array_set_size(levels, levels->len - 1);
        continue;
      }
      budget--;
      OutlineEntry *entry = pdf_entry(ctx, doc, pdf, item);
      g_ptr_array_add(l->level, entry);
      l->next = pdf_dict_get(ctx, item, PDF_NAME(Next));
      pdf_obj *child = pdf_dict_get(ctx, item, PDF_NAME(First));
      if (child && l->depth < OUTLINE_MAX_DEPTH) {
        OutlineLevel down = { child, g_ptr_array_new(), entry, l->depth + 1 };
        g_array_append_val(levels, down);   // may move the array: `l` is not used again
      }
    }
  }
  fz_catch(ctx) {
    // What was read so far stays.
    fz_report_error(ctx);
    while (levels->len > 0) {
      level_close(&g_array_index(levels, OutlineLevel, levels->len - 1), &top, &top_count);
      g_array_set_size(levels, levels->len - 1);
    }
  }
  g_array_free(levels, TRUE);
  g_hash_table_destroy(seen);
  *out_count = top_count;
  return top;
}

/* ---- the library's outline, for other documents ---- */

static OutlineEntry **outline_build_entries(fz_document *doc, fz_outline *node, int depth,
                                            int *budget, int32_t *out_count)
{
  GPtrArray *level = g_ptr_array_new();
  for (; node && *budget > 0; node = node->next) {
    (*budget)--;
    OutlineEntry *entry = entry_new(node->title, node->is_open);
    g_ptr_array_add(level, entry);
    if (node->uri && *node->uri) {
      if (fz_is_external_link(worker_context(), node->uri)) {
        entry->is_external = 1;
        entry->uri = g_strdup(node->uri);
      } else if (node->page.page >= 0) {
        entry->page = worker_location_page(doc, node->page);
        entry->y = isnan(node->y) ? 0 : node->y;
      }
    }
    if (node->down && depth < OUTLINE_MAX_DEPTH)
      entry->children = outline_build_entries(doc, node->down, depth + 1, budget, &entry->child_count);
  }
  *out_count = (int32_t)level->len;
  return (OutlineEntry **)g_ptr_array_free(level, level->len == 0);
}

OutlineEntry **worker_load_outline(fz_document *doc, int *out_count)
{
  fz_context *ctx = worker_context();
  *out_count = 0;
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (pdf)
    return pdf_outline(doc, pdf, out_count);
  fz_outline *outline = NULL;
  fz_var(outline);
  fz_try(ctx) outline = fz_load_outline(ctx, doc);
  fz_catch(ctx) {
    fz_report_error(ctx);
    return NULL;
  }
  int budget = OUTLINE_MAX_ENTRIES;
  int32_t count = 0;
  OutlineEntry **entries = outline_build_entries(doc, outline, 0, &budget, &count);
  fz_drop_outline(ctx, outline);
  *out_count = count;
  return entries;
}
