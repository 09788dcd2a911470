/*
 * Turns a page plan into PDF pages with MuPDF, where each entry names a source document id, a page
 * index, crop sides, a delete-outside flag and quarter turns. organizer_build_pdf_from_plan grafts
 * every entry's page into a new document. organizer_apply_plan_in_place changes the open document:
 * each own page stays where it is first used, repeats are duplicated, pages of other sources are
 * grafted, and the page tree is then rearranged, after which the catalogue, structure parent tree,
 * form fields and references to deleted pages are repaired. organizer_save_plan runs that inside a
 * journal operation, writes the result, and abandons the operation on failure. Sources come from a
 * lookup callback, with one graft map per source for each call, freed when the call ends.
 */
#include "organizer/plan_engine.h"

#include <glib/gi18n.h>
#include <stdlib.h>
#include <string.h>

#include "organizer/page_boxes.h"

// Recursion limits for the form field tree and the structure tree; past them a node counts as
// kept, which also stops cycles.
enum { FIELD_DEPTH_LIMIT = 64, STRUCT_DEPTH_LIMIT = 64 };

/* ---- sources ---- */

// One source document met during one engine call, with the graft map that
// copies its objects into the destination.
typedef struct SourceGraft {
  int32_t source_id;
  pdf_document *source;
  // One map per source for the whole call, so an object shared by several grafted pages of that
  // source is copied once.
  pdf_graft_map *map;
} SourceGraft;

// The grafts met so far, grown by doubling from 4.
typedef struct {
  SourceGraft *items;
  int count, capacity;
} SourceGrafts;

// Drops the graft maps but not the source documents, which came from the lookup. The table is left
// empty and can be used again.
static void source_grafts_clear(fz_context *ctx, SourceGrafts *table)
{
  for (int i = 0; i < table->count; i++)
    pdf_drop_graft_map(ctx, table->items[i].map);
  fz_free(ctx, table->items);
  *table = SourceGrafts{};
}

// Reuses the graft of a source already met; otherwise it looks the source up and throws when it is
// not open or not a PDF. A returned pointer stays valid only until a later call grows the table,
// because growth reallocates it.
static SourceGraft *organizer_source_graft(fz_context *ctx, SourceGrafts *table, pdf_document *dst,
                                           int source_id, PlanDocLookup lookup, void *data)
{
  for (int i = 0; i < table->count; i++)
    if (table->items[i].source_id == source_id)
      return &table->items[i];
  fz_document *doc = lookup(source_id, data);
  if (!doc)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("source document %d is not open"), source_id);
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("source document %d is not a PDF"), source_id);
  if (table->count == table->capacity) {
    int capacity = table->capacity ? table->capacity * 2 : 4;
    table->items = (SourceGraft *)fz_realloc(ctx, table->items, sizeof(SourceGraft) * capacity);
    table->capacity = capacity;
  }
  SourceGraft *g = &table->items[table->count];
  g->source_id = source_id;
  g->source = pdf;
  g->map = pdf_new_graft_map(ctx, dst);
  table->count++;
  return g;
}

// Checks only what needs no document: at least one entry and no negative page index. The upper
// bound is checked against each source as it is used.
void organizer_validate_plan(fz_context *ctx, const PlanEntry *entries, int count)
{
  if (count <= 0 || !entries)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, _("a PDF needs at least one page"));
  for (int i = 0; i < count; i++)
    if (entries[i].page_index < 0)
      fz_throw(ctx, FZ_ERROR_ARGUMENT, _("invalid page %d in plan entry %d"), entries[i].page_index, i);
}

/* ---- pages and their annotations ---- */

static int find_number(const int *numbers, int count, int number)
{
  // Number 0, which pdf_to_num gives for a direct object, never matches, so annotations written
  // inline are never taken for repeats or targets.
  for (int i = 0; number > 0 && i < count; i++)
    if (numbers[i] == number)
      return i;
  return -1;
}

// Whether a link leads somewhere inside its own document, or chains actions:
// such links are not carried into another document.
static int link_stays_home(fz_context *ctx, pdf_obj *annot)
{
  // A URI or other single action without /Next lets the link travel.
  if (pdf_dict_get(ctx, annot, PDF_NAME(Dest)))
    return 1;
  pdf_obj *action = pdf_dict_get(ctx, annot, PDF_NAME(A));
  return action && (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)) ||
                    pdf_dict_get(ctx, action, PDF_NAME(Next)));
}

// Re-creates the annotations of src_page on dst_page: through `map` from
// another document (grafting), or sharing their values within one document
// (map NULL, duplicating; a widget then becomes one more widget of its field).
static void organizer_copy_page_annots(fz_context *ctx, pdf_graft_map *map, pdf_document *dst, pdf_obj *src_page,
                                       pdf_obj *dst_page)
{
  pdf_obj *annots = pdf_dict_get(ctx, src_page, PDF_NAME(Annots));
  int n = pdf_array_len(ctx, annots);
  if (n <= 0)
    return;
  // Three passes. The first makes an empty copy for each annotation that goes along, the second
  // does the same for popups whose parent goes along, and the third fills the copies. Making every
  // copy first lets /Popup, /IRT and /Parent references point at copies whatever order the array
  // has.
  int *numbers = NULL;
  pdf_obj **copies = NULL;
  pdf_obj *list = NULL;
  fz_var(numbers);
  fz_var(copies);
  fz_var(list);
  fz_try(ctx) {
    numbers = (int *)fz_calloc(ctx, n, sizeof(int));
    copies = (pdf_obj **)fz_calloc(ctx, n, sizeof(pdf_obj *));
    for (int i = 0; i < n; i++)
      numbers[i] = pdf_to_num(ctx, pdf_array_get(ctx, annots, i));

    for (int i = 0; i < n; i++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, i);
      // Non-dictionaries and repeats of an object listed earlier in the array are skipped. When
      // grafting, every widget and every link that stays home is left out; when duplicating, only
      // widgets that belong to a parent field go along.
      if (!pdf_is_dict(ctx, annot) || find_number(numbers, i, numbers[i]) >= 0)
        continue;
      pdf_obj *subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup)))
        continue;   // with its parent, below
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Widget)) && (map || !pdf_dict_get(ctx, annot, PDF_NAME(Parent))))
        continue;
      if (map && pdf_name_eq(ctx, subtype, PDF_NAME(Link)) && link_stays_home(ctx, annot))
        continue;
      copies[i] = pdf_add_new_dict(ctx, dst, pdf_dict_len(ctx, annot));
    }
    // A popup goes only with its parent annotation, so one whose parent was left out, or is not in
    // this array, is left out too.
    for (int i = 0; i < n; i++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, i);
      if (copies[i] || !pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Popup)))
        continue;
      int parent = find_number(numbers, n, pdf_to_num(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Parent))));
      if (parent >= 0 && copies[parent])
        copies[i] = pdf_add_new_dict(ctx, dst, pdf_dict_len(ctx, annot));
    }

    int kept = 0;
    for (int i = 0; i < n; i++) {
      if (!copies[i])
        continue;
      kept++;
      pdf_obj *annot = pdf_array_get(ctx, annots, i);
      int widget = pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget));
      for (int k = 0, len = pdf_dict_len(ctx, annot); k < len; k++) {
        pdf_obj *key = pdf_dict_get_key(ctx, annot, k);
        pdf_obj *val = pdf_dict_get_val(ctx, annot, k);
        // /P names the new page. /StructParent is dropped, since no parent tree entry is made for
        // the copy. A /Popup, /IRT or non-widget /Parent points at the copy of the annotation it
        // names, or is dropped when that one was left out. Any other value is grafted through the
        // map, or shared as it is when duplicating.
        if (pdf_name_eq(ctx, key, PDF_NAME(P))) {
          pdf_dict_put(ctx, copies[i], key, dst_page);
        } else if (pdf_name_eq(ctx, key, PDF_NAME(StructParent))) {
          continue;
        } else if (pdf_name_eq(ctx, key, PDF_NAME(Popup)) || pdf_name_eq(ctx, key, PDF_NAME(IRT)) ||
                   (!widget && pdf_name_eq(ctx, key, PDF_NAME(Parent)))) {
          int j = find_number(numbers, n, pdf_to_num(ctx, val));
          if (j >= 0 && copies[j])
            pdf_dict_put(ctx, copies[i], key, copies[j]);
        } else if (map) {
          // pdf_graft_mapped_object returns a new reference, which put_drop hands over to the
          // dictionary.
          pdf_dict_put_drop(ctx, copies[i], key, pdf_graft_mapped_object(ctx, map, val));
        } else {
          pdf_dict_put(ctx, copies[i], key, val);
        }
      }
    }
    // When nothing was kept, the new page's /Annots is not touched.
    if (kept > 0) {
      list = pdf_new_array(ctx, dst, kept);
      for (int i = 0; i < n; i++)
        if (copies[i])
          pdf_array_push(ctx, list, copies[i]);
      // The duplicate of a widget is one more widget of the field it shares.
      for (int i = 0; !map && i < n; i++) {
        pdf_obj *annot = pdf_array_get(ctx, annots, i);
        if (!copies[i] || !pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
          continue;
        pdf_obj *field = pdf_dict_get(ctx, annot, PDF_NAME(Parent));
        pdf_obj *kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
        if (!pdf_is_array(ctx, kids))
          kids = pdf_dict_put_array(ctx, field, PDF_NAME(Kids), 1);
        pdf_array_push(ctx, kids, copies[i]);
      }
      pdf_dict_put(ctx, dst_page, PDF_NAME(Annots), list);
    }
  }
  fz_always(ctx) {
    // The copies are dropped here because the list and the fields' /Kids hold their own
    // references; on an error this also frees partial copies.
    for (int i = 0; copies && i < n; i++)
      pdf_drop_obj(ctx, copies[i]);
    fz_free(ctx, copies);
    fz_free(ctx, numbers);
    pdf_drop_obj(ctx, list);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Appends the source's page to `dst`; returns the new page's index.
static int organizer_graft_page(fz_context *ctx, pdf_document *dst, SourceGraft *g, int page_index)
{
  // Index -1 appends, so the new page is the last one.
  pdf_graft_mapped_page(ctx, g->map, -1, g->source, page_index);
  int last = pdf_count_pages(ctx, dst) - 1;
  organizer_copy_page_annots(ctx, g->map, dst, pdf_lookup_page_obj(ctx, g->source, page_index),
                             pdf_lookup_page_obj(ctx, dst, last));
  return last;
}

// Appends a second page showing the same content (shared, not copied);
// returns its index.
static int organizer_duplicate_page(fz_context *ctx, pdf_document *doc, int page_index)
{
  pdf_obj *src = pdf_lookup_page_obj(ctx, doc, page_index);
  // Inherited items such as /Resources or /MediaBox are written into the page first, so that the
  // copy, which leaves the page tree's /Parent behind, still carries them.
  pdf_flatten_inheritable_page_items(ctx, src);
  pdf_obj *copy = pdf_add_new_dict(ctx, doc, pdf_dict_len(ctx, src));
  fz_try(ctx) {
    for (int k = 0, n = pdf_dict_len(ctx, src); k < n; k++) {
      pdf_obj *key = pdf_dict_get_key(ctx, src, k);
      // /Parent is set by the insertion, /Annots is rebuilt below, and /StructParents and the bead
      // list /B belong to the original. Every other value, content streams included, is shared
      // rather than copied.
      if (pdf_name_eq(ctx, key, PDF_NAME(Parent)) || pdf_name_eq(ctx, key, PDF_NAME(Annots)) ||
          pdf_name_eq(ctx, key, PDF_NAME(StructParents)) || pdf_name_eq(ctx, key, PDF_NAME(B)))
        continue;
      pdf_dict_put(ctx, copy, key, pdf_dict_get_val(ctx, src, k));
    }
    organizer_copy_page_annots(ctx, NULL, doc, src, copy);
    pdf_insert_page(ctx, doc, -1, copy);
  }
  // After the insertion the page tree holds its own reference, so the copy is dropped either way.
  fz_always(ctx) pdf_drop_obj(ctx, copy);
  fz_catch(ctx) fz_rethrow(ctx);
  return pdf_count_pages(ctx, doc) - 1;
}

static void crop_and_turn(fz_context *ctx, pdf_document *doc, int page_index, const PlanEntry *e)
{
  // Sides are passed in the order top, right, bottom, left, and the crop is applied before the
  // turn.
  const float sides[4] = { e->top, e->right, e->bottom, e->left };
  organizer_apply_crop(ctx, doc, page_index, sides, e->delete_outside);
  organizer_apply_rotation(ctx, doc, page_index, e->quarter_turns);
}

pdf_document *organizer_build_pdf_from_plan(fz_context *ctx, const PlanEntry *entries, int count,
                                            PlanDocLookup lookup, void *data)
{
  // Every entry is grafted in plan order, so page k of the new document is entry k. On any error
  // the new document is dropped and the error rethrown; on success the caller owns it.
  organizer_validate_plan(ctx, entries, count);
  pdf_document *doc = pdf_create_document(ctx);
  SourceGrafts grafts = {};
  fz_try(ctx) {
    for (int k = 0; k < count; k++) {
      const PlanEntry *e = &entries[k];
      SourceGraft *g = organizer_source_graft(ctx, &grafts, doc, e->source_doc_id, lookup, data);
      if (e->page_index >= pdf_count_pages(ctx, g->source))
        fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range in document %d"), e->page_index,
                 e->source_doc_id);
      int at = organizer_graft_page(ctx, doc, g, e->page_index);
      crop_and_turn(ctx, doc, at, e);
    }
  }
  fz_always(ctx) source_grafts_clear(ctx, &grafts);
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    fz_rethrow(ctx);
  }
  return doc;
}

/* ---- the catalogue after rearranging ---- */

// A page object that the page tree no longer holds.
static int is_removed_page(fz_context *ctx, pdf_document *doc, pdf_obj *obj)
{
  // Meant for use after rearranging: a dictionary of /Type /Page that the page tree can no longer
  // find.
  return pdf_is_dict(ctx, obj) && pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)) &&
         pdf_lookup_page_number(ctx, doc, obj) < 0;
}

// An explicit destination, a dictionary holding one under /D, or a GoTo
// action: whether it leads to a page that is gone.
static int dest_on_removed_page(fz_context *ctx, pdf_document *doc, pdf_obj *dest)
{
  // Named destinations given as a name or a string are not resolved, so they count as still there.
  if (pdf_is_dict(ctx, dest))
    dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  return pdf_is_array(ctx, dest) && is_removed_page(ctx, doc, pdf_array_get(ctx, dest, 0));
}

// Keys of the old catalogue that the library's new one lacks are put back:
// names merged, and destinations only where their page is still there.
static void restore_catalog(fz_context *ctx, pdf_document *doc, pdf_obj *old_root)
{
  // For each key of the old catalogue: /Names is merged subtree by subtree, leaving the new /Dests
  // name tree alone. A key the new catalogue already has stays as it is. /Dests is rebuilt without
  // the gone pages, /OpenAction comes back only when its page is still there, and any other key
  // comes back unchanged.
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  for (int i = 0, n = pdf_dict_len(ctx, old_root); i < n; i++) {
    pdf_obj *key = pdf_dict_get_key(ctx, old_root, i);
    pdf_obj *val = pdf_dict_get_val(ctx, old_root, i);
    if (pdf_name_eq(ctx, key, PDF_NAME(Names))) {
      pdf_obj *names = pdf_dict_get(ctx, root, PDF_NAME(Names));
      if (!names)
        names = pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 4);
      for (int k = 0, len = pdf_dict_len(ctx, val); k < len; k++) {
        pdf_obj *name = pdf_dict_get_key(ctx, val, k);
        if (!pdf_name_eq(ctx, name, PDF_NAME(Dests)) && !pdf_dict_get(ctx, names, name))
          pdf_dict_put(ctx, names, name, pdf_dict_get_val(ctx, val, k));
      }
      // An old /Names that held only /Dests leaves an empty dictionary, which is removed again.
      if (pdf_dict_len(ctx, names) == 0)
        pdf_dict_del(ctx, root, PDF_NAME(Names));
    } else if (pdf_dict_get(ctx, root, key)) {
      continue;
    } else if (pdf_name_eq(ctx, key, PDF_NAME(Dests))) {
      // The old-style table of named destinations, without the gone pages.
      pdf_obj *dests = pdf_dict_put_dict(ctx, root, PDF_NAME(Dests), pdf_dict_len(ctx, val));
      for (int k = 0, len = pdf_dict_len(ctx, val); k < len; k++)
        if (!dest_on_removed_page(ctx, doc, pdf_dict_get_val(ctx, val, k)))
          pdf_dict_put(ctx, dests, pdf_dict_get_key(ctx, val, k), pdf_dict_get_val(ctx, val, k));
    } else if (strcmp(pdf_to_name(ctx, key), "OpenAction") != 0 || !dest_on_removed_page(ctx, doc, val)) {
      pdf_dict_put(ctx, root, key, val);
    }
  }
}

// One number-tree pair, with its position in /Nums so that pairs with equal keys keep their order.
typedef struct {
  int key, order;
  pdf_obj *value;
} NumPair;

// By key, and pairs of one key in the order they were found.
static int compare_pairs(const void *a, const void *b)
{
  const NumPair *x = (const NumPair *)a, *y = (const NumPair *)b;
  if (x->key != y->key)
    return (x->key > y->key) - (x->key < y->key);
  return x->order - y->order;
}

// The structure parent tree's number pairs, sorted by key, one pair per key.
static void organizer_rebuild_struct_tree(fz_context *ctx, pdf_document *doc)
{
  // Only the top node's /Nums is handled. A tree split into /Kids has no /Nums there and is left
  // as it is, and fewer than two pairs are already in order.
  pdf_obj *tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/StructTreeRoot/ParentTree");
  pdf_obj *nums = pdf_dict_get(ctx, tree, PDF_NAME(Nums));
  int pairs = pdf_array_len(ctx, nums) / 2;
  if (pairs < 2)
    return;
  NumPair *list = (NumPair *)fz_malloc(ctx, sizeof(NumPair) * pairs);
  pdf_obj *sorted = NULL;
  fz_var(sorted);
  fz_try(ctx) {
    for (int i = 0; i < pairs; i++) {
      list[i].key = pdf_array_get_int(ctx, nums, 2 * i);
      list[i].order = i;
      list[i].value = pdf_array_get(ctx, nums, 2 * i + 1);
    }
    qsort(list, pairs, sizeof(NumPair), compare_pairs);
    sorted = pdf_new_array(ctx, doc, 2 * pairs);
    for (int i = 0; i < pairs; i++) {
      int len = pdf_array_len(ctx, sorted);
      // For a duplicate key the first pair in /Nums order wins. With (3, null), (1, a), (3, b) the
      // result is 1 a 3 b, because the later 3 fills the missing value.
      if (len >= 2 && pdf_array_get_int(ctx, sorted, len - 2) == list[i].key) {
        // A later pair only fills a value that is missing.
        if (pdf_is_null(ctx, pdf_array_get(ctx, sorted, len - 1)) && !pdf_is_null(ctx, list[i].value))
          pdf_array_put(ctx, sorted, len - 1, list[i].value);
        continue;
      }
      pdf_array_push_int(ctx, sorted, list[i].key);
      pdf_array_push(ctx, sorted, list[i].value);
    }
    // /Nums holds its own reference, so `sorted` is dropped below; /Limits, when present, gets the
    // new first and last keys.
    pdf_dict_put(ctx, tree, PDF_NAME(Nums), sorted);
    pdf_obj *limits = pdf_dict_get(ctx, tree, PDF_NAME(Limits));
    if (pdf_is_array(ctx, limits)) {
      pdf_array_put_int(ctx, limits, 0, pdf_array_get_int(ctx, sorted, 0));
      pdf_array_put_int(ctx, limits, 1, pdf_array_get_int(ctx, sorted, pdf_array_len(ctx, sorted) - 2));
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, sorted);
    fz_free(ctx, list);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- what pointed at deleted pages ---- */

static int compare_ints(const void *a, const void *b)
{
  int x = *(const int *)a, y = *(const int *)b;
  return (x > y) - (x < y);
}

// The state of one prune: the annotation numbers of the remaining pages, used for lookups, and the
// numbers of the removed fields, used for the calculation order.
typedef struct {
  int *numbers;      // sorted object numbers of every page's annotations
  int count;
  int *pruned;       // object numbers of the fields removed
  int pruned_count, pruned_capacity;
} FieldPrune;

// Returns 1 when the node should go. That is either a field whose kids all went, each deleted from
// /Kids working from the end so indices stay valid, or a terminal widget that is not among the
// remaining pages' annotations. A non-widget node without kids stays. A node that goes and has an
// object number is recorded in pruned.
static int field_prunes_away(fz_context *ctx, FieldPrune *p, pdf_obj *node, int depth)
{
  if (!pdf_is_dict(ctx, node) || depth > FIELD_DEPTH_LIMIT)
    return 0;
  int gone = 0;
  pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  int len = pdf_array_len(ctx, kids);
  if (len > 0) {
    for (int i = len - 1; i >= 0; i--)
      if (field_prunes_away(ctx, p, pdf_array_get(ctx, kids, i), depth + 1))
        pdf_array_delete(ctx, kids, i);
    gone = pdf_array_len(ctx, kids) == 0;
  } else if (pdf_name_eq(ctx, pdf_dict_get(ctx, node, PDF_NAME(Subtype)), PDF_NAME(Widget))) {
    int number = pdf_to_num(ctx, node);
    gone = !bsearch(&number, p->numbers, p->count, sizeof(int), compare_ints);
  }
  if (gone && pdf_to_num(ctx, node) > 0) {
    if (p->pruned_count == p->pruned_capacity) {
      p->pruned_capacity = p->pruned_capacity ? 2 * p->pruned_capacity : 16;
      p->pruned = (int *)fz_realloc(ctx, p->pruned, sizeof(int) * p->pruned_capacity);
    }
    p->pruned[p->pruned_count++] = pdf_to_num(ctx, node);
  }
  return gone;
}

// Removes the form fields whose widgets all went with their pages, and
// takes them out of the calculation order too.
static void organizer_prune_fields(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
  pdf_obj *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
  int len = pdf_array_len(ctx, fields);
  // Without fields there is nothing to do.
  if (len <= 0)
    return;
  FieldPrune p = {};
  fz_try(ctx) {
    int pages = pdf_count_pages(ctx, doc);
    int capacity = 64;
    p.numbers = (int *)fz_malloc(ctx, sizeof(int) * capacity);
    // Collects the object number of every annotation on every page, growing by doubling from 64,
    // and sorts them for bsearch.
    for (int i = 0; i < pages; i++) {
      pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots));
      for (int k = 0, n = pdf_array_len(ctx, annots); k < n; k++) {
        if (p.count == capacity) {
          capacity *= 2;
          p.numbers = (int *)fz_realloc(ctx, p.numbers, sizeof(int) * capacity);
        }
        p.numbers[p.count++] = pdf_to_num(ctx, pdf_array_get(ctx, annots, k));
      }
    }
    qsort(p.numbers, p.count, sizeof(int), compare_ints);
    // Top-level fields are walked from the end so that a deletion does not shift those still to
    // visit.
    for (int i = len - 1; i >= 0; i--)
      if (field_prunes_away(ctx, &p, pdf_array_get(ctx, fields, i), 0))
        pdf_array_delete(ctx, fields, i);
    // The removed numbers are sorted so that each /CO entry can be looked up by bsearch and
    // deleted when it names a removed field.
    qsort(p.pruned, p.pruned_count, sizeof(int), compare_ints);
    pdf_obj *order = pdf_dict_get(ctx, form, PDF_NAME(CO));
    for (int i = pdf_array_len(ctx, order) - 1; p.pruned_count > 0 && i >= 0; i--) {
      int number = pdf_to_num(ctx, pdf_array_get(ctx, order, i));
      if (bsearch(&number, p.pruned, p.pruned_count, sizeof(int), compare_ints))
        pdf_array_delete(ctx, order, i);
    }
  }
  fz_always(ctx) {
    fz_free(ctx, p.numbers);
    fz_free(ctx, p.pruned);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Declared ahead because elements and their kids recurse into each other.
static int struct_elem_prunes_away(fz_context *ctx, pdf_document *doc, pdf_obj *elem, pdf_obj *page, int depth);

// A kid of a structure element: marked content (an MCID or a reference) on
// `page` unless it names its own, or an element of its own.
static int struct_kid_gone(fz_context *ctx, pdf_document *doc, pdf_obj *kid, pdf_obj *page, int depth)
{
  // A bare integer is an MCID on the inherited page; with no page, as at the tree root, it stays.
  if (pdf_is_int(ctx, kid))
    return is_removed_page(ctx, doc, page);
  if (!pdf_is_dict(ctx, kid))
    return 0;
  pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  // A marked-content or object reference goes with its own /Pg, or else with the inherited page.
  if (pdf_name_eq(ctx, type, PDF_NAME(MCR)) || pdf_name_eq(ctx, type, PDF_NAME(OBJR))) {
    pdf_obj *own = pdf_dict_gets(ctx, kid, "Pg");
    return is_removed_page(ctx, doc, own ? own : page);
  }
  return struct_elem_prunes_away(ctx, doc, kid, page, depth + 1);
}

// Drops the content of an element that lay on deleted pages; 1 when none of
// its content is left.
static int struct_elem_prunes_away(fz_context *ctx, pdf_document *doc, pdf_obj *elem, pdf_obj *page, int depth)
{
  if (depth > STRUCT_DEPTH_LIMIT)
    return 0;
  // The element's own /Pg becomes the inherited page for its kids.
  pdf_obj *own = pdf_dict_gets(ctx, elem, "Pg");
  if (own)
    page = own;
  int gone = 0;
  pdf_obj *kids = pdf_dict_get(ctx, elem, PDF_NAME(K));
  if (pdf_is_array(ctx, kids)) {
    int len = pdf_array_len(ctx, kids);
    for (int i = len - 1; i >= 0; i--)
      if (struct_kid_gone(ctx, doc, pdf_array_get(ctx, kids, i), page, depth))
        pdf_array_delete(ctx, kids, i);
    // An element goes only when it had kids and all of them went; an empty /K array, or no /K at
    // all, keeps it.
    gone = len > 0 && pdf_array_len(ctx, kids) == 0;
  } else if (kids && struct_kid_gone(ctx, doc, kids, page, depth)) {
    pdf_dict_del(ctx, elem, PDF_NAME(K));
    gone = 1;
  }
  // A /Pg that names a gone page is removed even when the element stays.
  if (own && is_removed_page(ctx, doc, own))
    pdf_dict_dels(ctx, elem, "Pg");
  return gone;
}

// After pages were deleted: the structure tree and the annotations of the
// remaining pages let go of them (the library drops the links, outline items
// and named destinations that led there).
static void forget_removed_pages(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/StructTreeRoot");
  // The walk starts at the tree root with no inherited page, and elements found gone are deleted
  // from their parents' /K.
  if (tree)
    struct_elem_prunes_away(ctx, doc, tree, NULL, 0);
  for (int i = 0, pages = pdf_count_pages(ctx, doc); i < pages; i++) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots));
    for (int k = 0, n = pdf_array_len(ctx, annots); k < n; k++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, k);
      // /IRT and /Popup are dropped when the annotation they point at lies, by its /P, on a gone
      // page.
      pdf_obj *const refs[] = { PDF_NAME(IRT), PDF_NAME(Popup) };
      for (pdf_obj *key : refs)
        if (is_removed_page(ctx, doc, pdf_dict_get(ctx, pdf_dict_get(ctx, annot, key), PDF_NAME(P))))
          pdf_dict_del(ctx, annot, key);
    }
  }
}

/* ---- applying a plan to the open document ---- */

void organizer_apply_plan_in_place(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries,
                                   int count, PlanDocLookup lookup, void *data)
{
  organizer_validate_plan(ctx, entries, count);
  int n = pdf_count_pages(ctx, doc);
  // order[k] is the current index of the page that plan position k will show; used marks the own
  // pages claimed so far.
  int *order = NULL;
  unsigned char *used = NULL;
  SourceGrafts grafts = {};
  pdf_obj *old_root = NULL;
  fz_var(order);
  fz_var(used);
  fz_var(old_root);
  fz_try(ctx) {
    order = (int *)fz_malloc(ctx, sizeof(int) * count);
    used = (unsigned char *)fz_calloc(ctx, n + 1, 1);
    // identity stays true only when the plan has as many entries as the document and each position
    // keeps its own page. In that case the page tree is left alone and only crops and turns apply.
    int identity = count == n;
    for (int k = 0; k < count; k++) {
      const PlanEntry *e = &entries[k];
      if (e->source_doc_id == own_id) {
        if (e->page_index >= n)
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range (document has %d)"), e->page_index, n);
        // The first use of an own page keeps the page itself, and later uses append a duplicate.
        // With three pages and own entries [2, 0, 0], order becomes [2, 0, 3] and page 1 is
        // removed.
        if (!used[e->page_index]) {
          used[e->page_index] = 1;
          order[k] = e->page_index;
        } else {
          order[k] = organizer_duplicate_page(ctx, doc, e->page_index);
        }
      } else {
        SourceGraft *g = organizer_source_graft(ctx, &grafts, doc, e->source_doc_id, lookup, data);
        // A lookup that gives this same document under another id is refused rather than grafted
        // into itself.
        if (g->source == doc)
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("document %d listed under two ids"), own_id);
        if (e->page_index >= pdf_count_pages(ctx, g->source))
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range in document %d"), e->page_index,
                   e->source_doc_id);
        order[k] = organizer_graft_page(ctx, doc, g, e->page_index);
      }
      identity = identity && order[k] == k;
    }

    if (!identity) {
      pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      // The catalogue is copied first because pdf_rearrange_pages builds a new one;
      // restore_catalog then puts back what the new one lacks.
      old_root = pdf_copy_dict(ctx, root);
      int structured = pdf_dict_get(ctx, root, PDF_NAME(StructTreeRoot)) != NULL;
      // Any own page that was never claimed is dropped by the rearranging, and
      // forget_removed_pages cleans up after it.
      int removed = memchr(used, 0, n) != NULL;
      pdf_rearrange_pages(ctx, doc, count, order, structured ? PDF_CLEAN_STRUCTURE_KEEP : PDF_CLEAN_STRUCTURE_DROP);
      // The catalogue is restored before the form is pruned, since /AcroForm may only come back
      // through it. Pruning and forgetting both need the new page tree.
      restore_catalog(ctx, doc, old_root);
      if (structured)
        organizer_rebuild_struct_tree(ctx, doc);
      organizer_prune_fields(ctx, doc);
      if (removed)
        forget_removed_pages(ctx, doc);
    }
    // Crops and turns come last, once page k is entry k, and they apply even when the plan kept
    // the identity.
    for (int k = 0; k < count; k++)
      crop_and_turn(ctx, doc, k, &entries[k]);
  }
  // Runs on success and failure alike. On failure, pages already grafted or duplicated stay in the
  // document until organizer_save_plan abandons the operation.
  fz_always(ctx) {
    source_grafts_clear(ctx, &grafts);
    pdf_drop_obj(ctx, old_root);
    fz_free(ctx, used);
    fz_free(ctx, order);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

void organizer_save_plan(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries, int count,
                         PlanDocLookup lookup, void *data, fz_output *out, const pdf_write_options *opts)
{
  // A journal is switched on when the document has none, so that the change can be abandoned, and
  // journal_enabled records that it must be removed again on failure. A failure here is rethrown
  // before the plan touches anything.
  int journal_enabled = 0;
  fz_var(journal_enabled);
  fz_try(ctx) {
    if (!doc->journal) {
      pdf_enable_journal(ctx, doc);
      journal_enabled = 1;
    }
    pdf_begin_operation(ctx, doc, "Organize pages");
  }
  fz_catch(ctx) fz_rethrow(ctx);
  fz_try(ctx) {
    organizer_apply_plan_in_place(ctx, doc, own_id, entries, count, lookup, data);
    pdf_write_document(ctx, doc, out, opts);
  }
  fz_catch(ctx) {
    // Code and message are saved first because the nested fz_try below replaces the caught error;
    // the message is cut to 255 bytes.
    int code = fz_caught(ctx);
    char message[256];
    fz_strlcpy(message, fz_caught_message(ctx), sizeof message);
    // The document goes back to how it was before the plan.
    fz_try(ctx) {
      // Errors while rolling back are only reported, so the error that is thrown is the original
      // one.
      pdf_abandon_operation(ctx, doc);
      pdf_sync_open_pages(ctx, doc);
    }
    fz_catch(ctx) fz_report_error(ctx);
    // Empties the context's resource store, so nothing cached from the changed pages stays.
    fz_empty_store(ctx);
    if (journal_enabled) {
      pdf_drop_journal(ctx, doc->journal);
      doc->journal = NULL;
    }
    fz_throw(ctx, code, "%s", message);
  }
}
