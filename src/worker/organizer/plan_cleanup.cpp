#include "worker/organizer/plan_cleanup.h"

#include <stdlib.h>
#include <string.h>

#include "worker/write_normalize.h"

enum { FIELD_DEPTH_LIMIT = 64, STRUCT_DEPTH_LIMIT = 64, OUTLINE_DEPTH_LIMIT = 64, NAME_TREE_DEPTH_LIMIT = 64 };

/* ---- named destinations through the library's rearranging ---- */

typedef struct {
  pdf_obj *page;
  pdf_obj *annots;   // its /Annots, out of the page while the pages move
} HiddenAnnots;

// A named destination: its name (kept) and that name's text, its value.
typedef struct {
  pdf_obj *key, *value;
  const char *text;
  int order;   // where it was met: the first of a name is the one readers use
} NamedDest;

// The object numbers of the pages in the page tree, sorted: whether an
// object is still one of its pages is a binary search, where the library
// would walk the tree once for every destination asking.
typedef struct {
  int *numbers;
  int count;
} PageSet;

static int compare_ints(const void *a, const void *b);

static void page_set_load(fz_context *ctx, pdf_document *doc, PageSet *set)
{
  int pages = pdf_count_pages(ctx, doc);
  set->numbers = (int *)fz_malloc(ctx, sizeof(int) * (pages + 1));
  for (int i = 0; i < pages; i++)
    set->numbers[set->count++] = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, doc, i));
  qsort(set->numbers, set->count, sizeof(int), compare_ints);
}

static int page_set_has(fz_context *ctx, const PageSet *set, pdf_obj *page)
{
  int num = pdf_to_num(ctx, page);
  return num > 0 && bsearch(&num, set->numbers, set->count, sizeof(int), compare_ints) != NULL;
}

struct HiddenDests {
  HiddenAnnots *pages;
  int count, capacity;
  pdf_obj *outline;   // the outline's root, out of the catalog meanwhile
  // Every named destination, from the catalog's /Dests and from the name
  // tree, sorted by name (for one name, /Dests first, as readers look): a
  // book holds tens of thousands, and the library would look each link's
  // name up by reading them all.
  NamedDest *dests;
  int dest_count, dest_capacity;
  PageSet kept;   // the pages after rearranging
};

static int is_named(fz_context *ctx, pdf_obj *dest)
{
  return pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest);
}

// Whether the library would judge a destination otherwise than a reader
// does, or only at a cost that grows with links times names: it never
// looks up PDF names, and strings by reading every name in turn.
static int misjudged(fz_context *ctx, const HiddenDests *h, pdf_obj *dest)
{
  return pdf_is_name(ctx, dest) || (h->dest_count > 0 && pdf_is_string(ctx, dest));
}

static const char *name_text(fz_context *ctx, pdf_obj *name)
{
  return pdf_is_name(ctx, name) ? pdf_to_name(ctx, name) : pdf_to_str_buf(ctx, name);
}

static int compare_named_dests(const void *a, const void *b)
{
  const NamedDest *x = (const NamedDest *)a, *y = (const NamedDest *)b;
  int order = strcmp(x->text, y->text);
  return order ? order : x->order - y->order;
}

static void add_named_dest(fz_context *ctx, HiddenDests *h, pdf_obj *key, pdf_obj *value)
{
  if (h->dest_count == h->dest_capacity) {
    int capacity = h->dest_capacity ? 2 * h->dest_capacity : 256;
    h->dests = (NamedDest *)fz_realloc(ctx, h->dests, sizeof(NamedDest) * capacity);
    h->dest_capacity = capacity;
  }
  NamedDest *d = &h->dests[h->dest_count];
  d->key = pdf_keep_obj(ctx, pdf_resolve_indirect(ctx, key));
  d->value = pdf_keep_obj(ctx, value);
  d->text = name_text(ctx, d->key);
  d->order = h->dest_count++;
}

static void collect_name_tree(fz_context *ctx, HiddenDests *h, pdf_mark_bits *seen, pdf_obj *node, int depth)
{
  if (depth > NAME_TREE_DEPTH_LIMIT || !pdf_is_dict(ctx, node) || pdf_mark_bits_set(ctx, seen, node))
    return;
  pdf_obj *kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  for (int i = 0, n = pdf_array_len(ctx, kids); i < n; i++)
    collect_name_tree(ctx, h, seen, pdf_array_get(ctx, kids, i), depth + 1);
  pdf_obj *names = pdf_dict_get(ctx, node, PDF_NAME(Names));
  for (int i = 0, n = pdf_array_len(ctx, names); i + 1 < n; i += 2) {
    pdf_obj *key = pdf_array_get(ctx, names, i);
    if (pdf_is_string(ctx, key))
      add_named_dest(ctx, h, key, pdf_array_get(ctx, names, i + 1));
  }
}

// The value of a name as readers find it, NULL when there is none.
static pdf_obj *lookup_named_dest(fz_context *ctx, const HiddenDests *h, pdf_obj *name)
{
  const char *text = name_text(ctx, name);
  int lo = 0, hi = h->dest_count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (strcmp(h->dests[mid].text, text) < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < h->dest_count && strcmp(h->dests[lo].text, text) == 0 ? h->dests[lo].value : NULL;
}

static int uses_misjudged_name(fz_context *ctx, const HiddenDests *h, pdf_obj *item)
{
  pdf_obj *action = pdf_dict_get(ctx, item, PDF_NAME(A));
  return misjudged(ctx, h, pdf_dict_get(ctx, item, PDF_NAME(Dest))) ||
         (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)) &&
          misjudged(ctx, h, pdf_dict_get(ctx, action, PDF_NAME(D))));
}

// Also an outline that loops: the library refuses to rearrange its pages
// (and loses memory doing so).
static int outline_uses_misjudged_name(fz_context *ctx, const HiddenDests *h, pdf_mark_bits *seen, pdf_obj *item,
                                       int depth)
{
  for (; depth <= OUTLINE_DEPTH_LIMIT && pdf_is_dict(ctx, item); item = pdf_dict_get(ctx, item, PDF_NAME(Next)))
    if (pdf_mark_bits_set(ctx, seen, item) || uses_misjudged_name(ctx, h, item) ||
        outline_uses_misjudged_name(ctx, h, seen, pdf_dict_get(ctx, item, PDF_NAME(First)), depth + 1))
      return 1;
  return 0;
}

static int is_link_or_widget(fz_context *ctx, pdf_obj *annot)
{
  pdf_obj *subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
  return pdf_name_eq(ctx, subtype, PDF_NAME(Link)) || pdf_name_eq(ctx, subtype, PDF_NAME(Widget));
}

HiddenDests *organizer_hide_named_dests(fz_context *ctx, pdf_document *doc)
{
  HiddenDests *h = fz_malloc_struct(ctx, HiddenDests);
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *dests = pdf_dict_get(ctx, root, PDF_NAME(Dests));
  int named = dests || pdf_dict_getp(ctx, root, "Names/Dests");
  pdf_mark_bits *seen = NULL;
  fz_var(seen);
  fz_try(ctx) {
    if (pdf_is_dict(ctx, dests)) {
      for (int i = 0, n = pdf_dict_len(ctx, dests); i < n; i++)
        add_named_dest(ctx, h, pdf_dict_get_key(ctx, dests, i), pdf_dict_get_val(ctx, dests, i));
    }
    if (pdf_dict_getp(ctx, root, "Names/Dests")) {
      seen = pdf_new_mark_bits(ctx, doc);
      collect_name_tree(ctx, h, seen, pdf_dict_getp(ctx, root, "Names/Dests"), 0);
      pdf_drop_mark_bits(ctx, seen);
      seen = NULL;
    }
    if (h->dest_count > 1)
      qsort(h->dests, h->dest_count, sizeof(NamedDest), compare_named_dests);
    for (int i = 0, pages = named ? pdf_count_pages(ctx, doc) : 0; i < pages; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, doc, i);
      pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
      int named = 0;
      for (int k = 0, n = pdf_array_len(ctx, annots); k < n && !named; k++) {
        pdf_obj *annot = pdf_array_get(ctx, annots, k);
        named = is_link_or_widget(ctx, annot) && uses_misjudged_name(ctx, h, annot);
      }
      if (!named)
        continue;
      if (h->count == h->capacity) {
        int capacity = h->capacity ? 2 * h->capacity : 64;
        h->pages = (HiddenAnnots *)fz_realloc(ctx, h->pages, sizeof(HiddenAnnots) * capacity);
        h->capacity = capacity;
      }
      h->pages[h->count++] = HiddenAnnots{ pdf_keep_obj(ctx, page), pdf_keep_obj(ctx, annots) };
    }
    // Taken away only once every page was looked up: a page changed makes
    // the library walk the page tree again for the next lookup.
    for (int i = 0; i < h->count; i++)
      pdf_dict_del(ctx, h->pages[i].page, PDF_NAME(Annots));
    pdf_obj *outline = pdf_dict_get(ctx, root, PDF_NAME(Outlines));
    seen = pdf_new_mark_bits(ctx, doc);
    if (outline_uses_misjudged_name(ctx, h, seen, pdf_dict_get(ctx, outline, PDF_NAME(First)), 0)) {
      h->outline = pdf_keep_obj(ctx, outline);
      pdf_dict_del(ctx, root, PDF_NAME(Outlines));
    }
  }
  fz_always(ctx) pdf_drop_mark_bits(ctx, seen);
  fz_catch(ctx) {
    organizer_drop_hidden_dests(ctx, h);
    fz_rethrow(ctx);
  }
  return h;
}

// Whether a destination (explicit, or a name as readers look it up) leads
// to a page that is still there.
static int leads_to_kept_page(fz_context *ctx, const HiddenDests *h, pdf_obj *dest)
{
  if (is_named(ctx, dest))
    dest = lookup_named_dest(ctx, h, dest);
  if (pdf_is_dict(ctx, dest))
    dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  pdf_obj *page = pdf_array_get(ctx, dest, 0);
  return pdf_is_indirect(ctx, page) && page_set_has(ctx, &h->kept, page);
}

// A link, widget or outline item whose destination, if it has one, is
// still there.
static int item_leads_somewhere(fz_context *ctx, const HiddenDests *h, pdf_obj *item)
{
  pdf_obj *action = pdf_dict_get(ctx, item, PDF_NAME(A));
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)) &&
      pdf_dict_get(ctx, action, PDF_NAME(D)) &&
      !leads_to_kept_page(ctx, h, pdf_dict_get(ctx, action, PDF_NAME(D))))
    return 0;
  pdf_obj *dest = pdf_dict_get(ctx, item, PDF_NAME(Dest));
  return !dest || leads_to_kept_page(ctx, h, dest);
}

// The items under `parent` without those leading to a page that is gone
// (an item that still has children only loses its destination); the chain
// is written again only where an item went. Returns the items left.
static int keep_outline_level(fz_context *ctx, const HiddenDests *h, pdf_mark_bits *seen, pdf_obj *parent,
                              int depth)
{
  pdf_obj *item = pdf_dict_get(ctx, parent, PDF_NAME(First));
  if (depth > OUTLINE_DEPTH_LIMIT || !pdf_is_dict(ctx, item))
    return pdf_is_dict(ctx, item);
  pdf_obj **kept = NULL;
  int count = 0, capacity = 0, dropped = 0;
  fz_var(kept);
  fz_try(ctx) {
    for (; pdf_is_dict(ctx, item) && !pdf_mark_bits_set(ctx, seen, item);
         item = pdf_dict_get(ctx, item, PDF_NAME(Next))) {
      int children = keep_outline_level(ctx, h, seen, item, depth + 1);
      if (!item_leads_somewhere(ctx, h, item)) {
        if (children == 0) {
          dropped = 1;
          continue;
        }
        pdf_dict_del(ctx, item, PDF_NAME(Dest));
        pdf_dict_del(ctx, item, PDF_NAME(A));
      }
      if (count == capacity) {
        capacity = capacity ? 2 * capacity : 16;
        kept = (pdf_obj **)fz_realloc(ctx, kept, sizeof(pdf_obj *) * capacity);
      }
      kept[count++] = item;
    }
    if (dropped && count == 0) {
      pdf_dict_del(ctx, parent, PDF_NAME(First));
      pdf_dict_del(ctx, parent, PDF_NAME(Last));
      pdf_dict_del(ctx, parent, PDF_NAME(Count));
    } else if (dropped) {
      for (int i = 0; i < count; i++) {
        if (i > 0)
          pdf_dict_put(ctx, kept[i], PDF_NAME(Prev), kept[i - 1]);
        else
          pdf_dict_del(ctx, kept[i], PDF_NAME(Prev));
        if (i + 1 < count)
          pdf_dict_put(ctx, kept[i], PDF_NAME(Next), kept[i + 1]);
        else
          pdf_dict_del(ctx, kept[i], PDF_NAME(Next));
      }
      pdf_dict_put(ctx, parent, PDF_NAME(First), kept[0]);
      pdf_dict_put(ctx, parent, PDF_NAME(Last), kept[count - 1]);
      if (pdf_dict_get(ctx, parent, PDF_NAME(Count)))
        pdf_dict_put_int(ctx, parent, PDF_NAME(Count),
                         pdf_dict_get_int(ctx, parent, PDF_NAME(Count)) < 0 ? -count : count);
    }
  }
  fz_always(ctx) fz_free(ctx, kept);
  fz_catch(ctx) fz_rethrow(ctx);
  return count;
}

void organizer_restore_hidden_dests(fz_context *ctx, pdf_document *doc, HiddenDests *h)
{
  if (!h || (!h->count && !h->outline))
    return;
  pdf_mark_bits *seen = NULL;
  fz_var(seen);
  fz_try(ctx) {
    page_set_load(ctx, doc, &h->kept);

    for (int i = 0; i < h->count; i++) {
      const HiddenAnnots *p = &h->pages[i];
      if (!page_set_has(ctx, &h->kept, p->page))
        continue;
      for (int k = pdf_array_len(ctx, p->annots) - 1; k >= 0; k--) {
        pdf_obj *annot = pdf_array_get(ctx, p->annots, k);
        if (!is_link_or_widget(ctx, annot) || item_leads_somewhere(ctx, h, annot))
          continue;
        // A link to nowhere goes; a button keeps its place without the action.
        if (pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Link)))
          pdf_array_delete(ctx, p->annots, k);
        else
          pdf_dict_del(ctx, annot, PDF_NAME(A));
      }
      pdf_dict_put(ctx, p->page, PDF_NAME(Annots), p->annots);
    }

    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    if (h->outline) {
      seen = pdf_new_mark_bits(ctx, doc);
      if (pdf_dict_get(ctx, root, PDF_NAME(Outlines)) &&
          keep_outline_level(ctx, h, seen, h->outline, 0) == 0)
        pdf_dict_del(ctx, root, PDF_NAME(Outlines));
    }
  }
  fz_always(ctx) pdf_drop_mark_bits(ctx, seen);
  fz_catch(ctx) fz_rethrow(ctx);
}

void organizer_drop_hidden_dests(fz_context *ctx, HiddenDests *h)
{
  if (!h)
    return;
  for (int i = 0; i < h->count; i++) {
    pdf_drop_obj(ctx, h->pages[i].page);
    pdf_drop_obj(ctx, h->pages[i].annots);
  }
  fz_free(ctx, h->pages);
  pdf_drop_obj(ctx, h->outline);
  for (int i = 0; i < h->dest_count; i++) {
    pdf_drop_obj(ctx, h->dests[i].key);
    pdf_drop_obj(ctx, h->dests[i].value);
  }
  fz_free(ctx, h->dests);
  fz_free(ctx, h->kept.numbers);
  fz_free(ctx, h);
}

/* ---- the catalogue after rearranging ---- */

// A page object that the page tree (`kept`) no longer holds.
static int is_removed_page(fz_context *ctx, const PageSet *kept, pdf_obj *obj)
{
  return pdf_is_dict(ctx, obj) && pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)) &&
         !page_set_has(ctx, kept, obj);
}

// An explicit destination, a dictionary holding one under /D, or a GoTo
// action: whether it leads to a page that is gone.
static int dest_on_removed_page(fz_context *ctx, const PageSet *kept, pdf_obj *dest)
{
  if (pdf_is_dict(ctx, dest))
    dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
  return pdf_is_array(ctx, dest) && is_removed_page(ctx, kept, pdf_array_get(ctx, dest, 0));
}

// Where the document opens: an explicit destination, or an action whose
// named destination is looked up as it was before rearranging.
static pdf_obj *opening_dest(fz_context *ctx, const HiddenDests *h, pdf_obj *open)
{
  pdf_obj *dest = pdf_is_dict(ctx, open) ? pdf_dict_get(ctx, open, PDF_NAME(D)) : NULL;
  return is_named(ctx, dest) ? (h ? lookup_named_dest(ctx, h, dest) : NULL) : open;
}

// The old-style table of named destinations, without the gone pages: the
// table itself when no name led to one. It stays an object of its own, as
// the catalogue is never in an object stream: tens of thousands of names
// written there would be neither compressed nor shared.
static void restore_dests_table(fz_context *ctx, pdf_document *doc, pdf_obj *root, pdf_obj *table,
                                const PageSet *kept)
{
  int len = pdf_dict_len(ctx, table), first_gone = 0;
  while (first_gone < len && !dest_on_removed_page(ctx, kept, pdf_dict_get_val(ctx, table, first_gone)))
    first_gone++;
  if (first_gone == len && pdf_is_indirect(ctx, table)) {
    pdf_dict_put(ctx, root, PDF_NAME(Dests), table);
    return;
  }
  pdf_obj *dests = pdf_new_dict(ctx, doc, len);
  fz_try(ctx) {
    for (int k = 0; k < len; k++)
      if (k < first_gone || !dest_on_removed_page(ctx, kept, pdf_dict_get_val(ctx, table, k)))
        pdf_dict_put(ctx, dests, pdf_dict_get_key(ctx, table, k), pdf_dict_get_val(ctx, table, k));
    pdf_dict_put_drop(ctx, root, PDF_NAME(Dests), pdf_add_object(ctx, doc, dests));
  }
  fz_always(ctx) pdf_drop_obj(ctx, dests);
  fz_catch(ctx) fz_rethrow(ctx);
}

static void restore_catalog_keys(fz_context *ctx, pdf_document *doc, pdf_obj *old_root, const PageSet *kept,
                                 const HiddenDests *hidden)
{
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
      // The library writes the names it kept into the catalogue itself,
      // which is never in an object stream: an object of their own is
      // compressed with the others.
      pdf_obj *dests = pdf_dict_get(ctx, names, PDF_NAME(Dests));
      if (pdf_is_dict(ctx, dests) && !pdf_is_indirect(ctx, dests))
        pdf_dict_put_drop(ctx, names, PDF_NAME(Dests), pdf_add_object(ctx, doc, dests));
      if (pdf_dict_len(ctx, names) == 0)
        pdf_dict_del(ctx, root, PDF_NAME(Names));
    } else if (pdf_dict_get(ctx, root, key)) {
      continue;
    } else if (pdf_name_eq(ctx, key, PDF_NAME(Dests))) {
      restore_dests_table(ctx, doc, root, val, kept);
    } else if (strcmp(pdf_to_name(ctx, key), "OpenAction") != 0 ||
               !dest_on_removed_page(ctx, kept, opening_dest(ctx, hidden, val))) {
      pdf_dict_put(ctx, root, key, val);
    }
  }
}

void organizer_restore_catalog(fz_context *ctx, pdf_document *doc, pdf_obj *old_root, const HiddenDests *hidden)
{
  PageSet kept = {};
  fz_try(ctx) {
    page_set_load(ctx, doc, &kept);
    restore_catalog_keys(ctx, doc, old_root, &kept, hidden);
  }
  fz_always(ctx) fz_free(ctx, kept.numbers);
  fz_catch(ctx) fz_rethrow(ctx);
}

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

void organizer_rebuild_struct_tree(fz_context *ctx, pdf_document *doc)
{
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
      if (len >= 2 && pdf_array_get_int(ctx, sorted, len - 2) == list[i].key) {
        // A later pair only fills a value that is missing.
        if (pdf_is_null(ctx, pdf_array_get(ctx, sorted, len - 1)) && !pdf_is_null(ctx, list[i].value))
          pdf_array_put(ctx, sorted, len - 1, list[i].value);
        continue;
      }
      pdf_array_push_int(ctx, sorted, list[i].key);
      pdf_array_push(ctx, sorted, list[i].value);
    }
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

/* ---- form fields through the library's rearranging ---- */

typedef struct {
  pdf_obj *widget;
  pdf_obj *page;   // its own /P, NULL when it had none
} WidgetPage;

struct FieldGuard {
  int *on_pages;   // sorted object numbers of the widgets on a page before rearranging
  int on_pages_count;
  WidgetPage *pointed;   // widgets whose /P was made their page's
  int pointed_count, pointed_capacity;
};

template <typename T> static void grow(fz_context *ctx, T **items, int count, int *capacity)
{
  if (count < *capacity)
    return;
  *capacity = *capacity ? 2 * *capacity : 16;
  *items = (T *)fz_realloc(ctx, *items, sizeof(T) * *capacity);
}

static int same_node(fz_context *ctx, pdf_obj *a, pdf_obj *b)
{
  return pdf_is_indirect(ctx, a) && pdf_is_indirect(ctx, b) ? pdf_to_num(ctx, a) == pdf_to_num(ctx, b) : a == b;
}

static pdf_obj *field_parent(fz_context *ctx, pdf_obj *node)
{
  pdf_obj *parent = pdf_dict_get(ctx, node, PDF_NAME(Parent));
  return pdf_is_dict(ctx, parent) ? parent : NULL;
}

// A field's /Parent chain that comes back to itself loses the link that
// closes the loop. `seen` holds the chains walked already; `chain` is
// scratch space.
static void cut_parent_loop(fz_context *ctx, pdf_obj *node, pdf_mark_bits *seen, pdf_obj ***chain, int *capacity)
{
  int len = 0;
  for (; node; node = field_parent(ctx, node)) {
    if (pdf_mark_bits_set(ctx, seen, node)) {
      for (int i = 0; i < len; i++)
        if (same_node(ctx, (*chain)[i], node)) {
          pdf_dict_del(ctx, (*chain)[len - 1], PDF_NAME(Parent));
          break;
        }
      return;
    }
    grow(ctx, chain, len, capacity);
    (*chain)[len++] = node;
  }
}

typedef struct {
  pdf_obj *kids;
  int next;
} KidsLevel;

// Below a field at the top of its tree: a kid that is one of its own
// ancestors leaves the /Kids array that holds it. Walked without recursion,
// as a hostile file nests fields without end.
static void cut_kids_loops(fz_context *ctx, pdf_obj *top, pdf_mark_bits *seen, pdf_obj ***path, int *path_capacity)
{
  if (pdf_mark_bits_set(ctx, seen, top))
    return;
  KidsLevel *levels = NULL;
  int depth = 0, capacity = 0;
  fz_var(levels);
  fz_try(ctx) {
    grow(ctx, &levels, depth, &capacity);
    grow(ctx, path, depth, path_capacity);
    (*path)[depth] = top;
    levels[depth++] = KidsLevel{ pdf_dict_get(ctx, top, PDF_NAME(Kids)), 0 };
    while (depth > 0) {
      KidsLevel *level = &levels[depth - 1];
      if (level->next >= pdf_array_len(ctx, level->kids)) {
        depth--;
        continue;
      }
      pdf_obj *kid = pdf_array_get(ctx, level->kids, level->next);
      if (pdf_mark_bits_set(ctx, seen, kid)) {
        int loop = 0;
        for (int i = 0; i < depth && !loop; i++)
          loop = same_node(ctx, (*path)[i], kid);
        if (loop)
          pdf_array_delete(ctx, level->kids, level->next);
        else
          level->next++;
        continue;
      }
      level->next++;
      pdf_obj *kids = pdf_dict_get(ctx, kid, PDF_NAME(Kids));
      if (!pdf_is_array(ctx, kids))
        continue;
      grow(ctx, &levels, depth, &capacity);
      grow(ctx, path, depth, path_capacity);
      (*path)[depth] = kid;
      levels[depth++] = KidsLevel{ kids, 0 };
    }
  }
  fz_always(ctx) fz_free(ctx, levels);
  fz_catch(ctx) fz_rethrow(ctx);
}

FieldGuard *organizer_guard_fields(fz_context *ctx, pdf_document *doc)
{
  FieldGuard *g = fz_malloc_struct(ctx, FieldGuard);
  pdf_mark_bits *up = NULL, *down = NULL;
  pdf_obj **chain = NULL;
  int chain_capacity = 0, on_pages_capacity = 0;
  fz_var(up);
  fz_var(down);
  fz_var(chain);
  fz_try(ctx) {
    up = pdf_new_mark_bits(ctx, doc);
    down = pdf_new_mark_bits(ctx, doc);
    for (int i = 0, pages = pdf_count_pages(ctx, doc); i < pages; i++) {
      pdf_obj *page = pdf_lookup_page_obj(ctx, doc, i);
      pdf_obj *annots = pdf_dict_get(ctx, page, PDF_NAME(Annots));
      for (int k = 0, n = pdf_array_len(ctx, annots); k < n; k++) {
        pdf_obj *widget = pdf_array_get(ctx, annots, k);
        if (!pdf_name_eq(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Subtype)), PDF_NAME(Widget)))
          continue;
        grow(ctx, &g->on_pages, g->on_pages_count, &on_pages_capacity);
        g->on_pages[g->on_pages_count++] = pdf_to_num(ctx, widget);
        cut_parent_loop(ctx, widget, up, &chain, &chain_capacity);
        pdf_obj *top = widget;
        for (pdf_obj *parent; (parent = field_parent(ctx, top));)
          top = parent;
        cut_kids_loops(ctx, top, down, &chain, &chain_capacity);
        pdf_obj *own = pdf_dict_get(ctx, widget, PDF_NAME(P));
        if (same_node(ctx, own, page))
          continue;
        grow(ctx, &g->pointed, g->pointed_count, &g->pointed_capacity);
        g->pointed[g->pointed_count++] = WidgetPage{ pdf_keep_obj(ctx, widget), pdf_keep_obj(ctx, own) };
        pdf_dict_put(ctx, widget, PDF_NAME(P), page);
      }
    }
    if (g->on_pages_count > 1)
      qsort(g->on_pages, g->on_pages_count, sizeof(int), compare_ints);
  }
  fz_always(ctx) {
    fz_free(ctx, chain);
    pdf_drop_mark_bits(ctx, up);
    pdf_drop_mark_bits(ctx, down);
  }
  fz_catch(ctx) {
    organizer_drop_field_guard(ctx, g);
    fz_rethrow(ctx);
  }
  return g;
}

void organizer_drop_field_guard(fz_context *ctx, FieldGuard *g)
{
  if (!g)
    return;
  for (int i = 0; i < g->pointed_count; i++) {
    pdf_drop_obj(ctx, g->pointed[i].widget);
    pdf_drop_obj(ctx, g->pointed[i].page);
  }
  fz_free(ctx, g->pointed);
  fz_free(ctx, g->on_pages);
  fz_free(ctx, g);
}

typedef struct {
  const FieldGuard *guard;
  int *numbers;      // sorted object numbers of every page's annotations
  int count;
  int *pruned;       // object numbers of the fields removed
  int pruned_count, pruned_capacity;
  pdf_mark_bits *seen;
} FieldPrune;

static int has_number(const int *numbers, int count, int number)
{
  return count > 0 && bsearch(&number, numbers, count, sizeof(int), compare_ints) != NULL;
}

// A widget goes with its page; one that was on no page before (an
// invisible signature's) stays.
static int field_prunes_away(fz_context *ctx, FieldPrune *p, pdf_obj *node, int depth)
{
  if (!pdf_is_dict(ctx, node) || depth > FIELD_DEPTH_LIMIT || pdf_mark_bits_set(ctx, p->seen, node))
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
    gone = has_number(p->guard->on_pages, p->guard->on_pages_count, number) &&
           !has_number(p->numbers, p->count, number);
  }
  if (gone && pdf_to_num(ctx, node) > 0) {
    grow(ctx, &p->pruned, p->pruned_count, &p->pruned_capacity);
    p->pruned[p->pruned_count++] = pdf_to_num(ctx, node);
  }
  return gone;
}

void organizer_prune_fields(fz_context *ctx, pdf_document *doc, const FieldGuard *guard)
{
  for (int i = 0; i < guard->pointed_count; i++) {
    const WidgetPage *w = &guard->pointed[i];
    if (w->page)
      pdf_dict_put(ctx, w->widget, PDF_NAME(P), w->page);
    else
      pdf_dict_del(ctx, w->widget, PDF_NAME(P));
  }
  pdf_obj *form = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm");
  pdf_obj *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
  int len = pdf_array_len(ctx, fields);
  if (len <= 0)
    return;
  FieldPrune p = {};
  p.guard = guard;
  fz_try(ctx) {
    int pages = pdf_count_pages(ctx, doc);
    int capacity = 0;
    for (int i = 0; i < pages; i++) {
      pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots));
      for (int k = 0, n = pdf_array_len(ctx, annots); k < n; k++) {
        grow(ctx, &p.numbers, p.count, &capacity);
        p.numbers[p.count++] = pdf_to_num(ctx, pdf_array_get(ctx, annots, k));
      }
    }
    if (p.count > 1)
      qsort(p.numbers, p.count, sizeof(int), compare_ints);
    p.seen = pdf_new_mark_bits(ctx, doc);
    for (int i = len - 1; i >= 0; i--)
      if (field_prunes_away(ctx, &p, pdf_array_get(ctx, fields, i), 0))
        pdf_array_delete(ctx, fields, i);
    if (p.pruned_count > 0) {
      qsort(p.pruned, p.pruned_count, sizeof(int), compare_ints);
      pdf_obj *order = pdf_dict_get(ctx, form, PDF_NAME(CO));
      for (int i = pdf_array_len(ctx, order) - 1; i >= 0; i--)
        if (has_number(p.pruned, p.pruned_count, pdf_to_num(ctx, pdf_array_get(ctx, order, i))))
          pdf_array_delete(ctx, order, i);
    }
  }
  fz_always(ctx) {
    pdf_drop_mark_bits(ctx, p.seen);
    fz_free(ctx, p.numbers);
    fz_free(ctx, p.pruned);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static int struct_elem_prunes_away(fz_context *ctx, const PageSet *kept, pdf_obj *elem, pdf_obj *page, int depth);

// A kid of a structure element: marked content (an MCID or a reference) on
// `page` unless it names its own, or an element of its own.
static int struct_kid_gone(fz_context *ctx, const PageSet *kept, pdf_obj *kid, pdf_obj *page, int depth)
{
  if (pdf_is_int(ctx, kid))
    return is_removed_page(ctx, kept, page);
  if (!pdf_is_dict(ctx, kid))
    return 0;
  pdf_obj *type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  if (pdf_name_eq(ctx, type, PDF_NAME(MCR)) || pdf_name_eq(ctx, type, PDF_NAME(OBJR))) {
    pdf_obj *own = pdf_dict_gets(ctx, kid, "Pg");
    return is_removed_page(ctx, kept, own ? own : page);
  }
  return struct_elem_prunes_away(ctx, kept, kid, page, depth + 1);
}

// Drops the content of an element that lay on deleted pages; 1 when none of
// its content is left.
static int struct_elem_prunes_away(fz_context *ctx, const PageSet *kept, pdf_obj *elem, pdf_obj *page, int depth)
{
  if (depth > STRUCT_DEPTH_LIMIT)
    return 0;
  pdf_obj *own = pdf_dict_gets(ctx, elem, "Pg");
  if (own)
    page = own;
  int gone = 0;
  pdf_obj *kids = pdf_dict_get(ctx, elem, PDF_NAME(K));
  if (pdf_is_array(ctx, kids)) {
    int len = pdf_array_len(ctx, kids);
    for (int i = len - 1; i >= 0; i--)
      if (struct_kid_gone(ctx, kept, pdf_array_get(ctx, kids, i), page, depth))
        pdf_array_delete(ctx, kids, i);
    gone = len > 0 && pdf_array_len(ctx, kids) == 0;
  } else if (kids && struct_kid_gone(ctx, kept, kids, page, depth)) {
    pdf_dict_del(ctx, elem, PDF_NAME(K));
    gone = 1;
  }
  if (own && is_removed_page(ctx, kept, own))
    pdf_dict_dels(ctx, elem, "Pg");
  return gone;
}

// After pages were deleted: the structure tree and the annotations of the
// remaining pages let go of them (the links, outline items
// and named destinations that led there are gone already).
static void forget_pages_not_kept(fz_context *ctx, pdf_document *doc, const PageSet *kept)
{
  pdf_obj *tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/StructTreeRoot");
  if (tree)
    struct_elem_prunes_away(ctx, kept, tree, NULL, 0);
  for (int i = 0, pages = pdf_count_pages(ctx, doc); i < pages; i++) {
    pdf_obj *annots = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, i), PDF_NAME(Annots));
    for (int k = 0, n = pdf_array_len(ctx, annots); k < n; k++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, k);
      pdf_obj *const refs[] = { PDF_NAME(IRT), PDF_NAME(Popup) };
      for (pdf_obj *key : refs)
        if (is_removed_page(ctx, kept, pdf_dict_get(ctx, pdf_dict_get(ctx, annot, key), PDF_NAME(P))))
          pdf_dict_del(ctx, annot, key);
    }
  }
}

void organizer_forget_removed_pages(fz_context *ctx, pdf_document *doc)
{
  PageSet kept = {};
  fz_try(ctx) {
    page_set_load(ctx, doc, &kept);
    forget_pages_not_kept(ctx, doc, &kept);
  }
  fz_always(ctx) fz_free(ctx, kept.numbers);
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- objects nothing refers to ---- */

// A container met on the walk, and the number of the object it lies in.
typedef struct {
  pdf_obj *obj;
  int owner;
} Reached;

void organizer_tidy_for_write(fz_context *ctx, pdf_document *doc)
{
  int len = pdf_xref_len(ctx, doc);
  unsigned char *reached = NULL;
  Reached *stack = NULL;
  int depth = 0, capacity = 0;
  GlyphNaming *naming = glyph_naming_new(ctx);
  fz_var(reached);
  fz_var(stack);
  fz_try(ctx) {
    reached = (unsigned char *)fz_calloc(ctx, len > 0 ? len : 1, 1);
    grow(ctx, &stack, depth, &capacity);
    stack[depth++] = Reached{ pdf_trailer(ctx, doc), 0 };
    // Without recursion: a hostile file nests containers without end.
    while (depth > 0) {
      Reached at = stack[--depth];
      pdf_obj *obj = at.obj;
      if (pdf_is_indirect(ctx, obj)) {
        int num = pdf_to_num(ctx, obj);
        if (num <= 0 || num >= len || reached[num])
          continue;
        reached[num] = 1;
        at.owner = num;
        obj = pdf_resolve_indirect(ctx, obj);
        if (pdf_is_stream(ctx, at.obj))
          complete_decode_parms(ctx, obj);
      }
      int dict = pdf_is_dict(ctx, obj);
      int n = dict ? pdf_dict_len(ctx, obj) : pdf_array_len(ctx, obj);
      for (int i = 0; i < n; i++) {
        pdf_obj *kid = dict ? pdf_dict_get_val(ctx, obj, i) : pdf_array_get(ctx, obj, i);
        if (dict)
          glyph_naming_note_entry(ctx, naming, at.owner, pdf_dict_get_key(ctx, obj, i), kid);
        if (pdf_is_indirect(ctx, kid) || pdf_is_dict(ctx, kid) || pdf_is_array(ctx, kid)) {
          grow(ctx, &stack, depth, &capacity);
          stack[depth++] = Reached{ kid, at.owner };
        } else {
          glyph_naming_note_value(ctx, naming, kid);
        }
      }
    }
    for (int num = 1; num < len; num++)
      if (!reached[num] && pdf_object_exists(ctx, doc, num) && !pdf_obj_num_is_stream(ctx, doc, num))
        pdf_delete_object(ctx, doc, num);
    glyph_naming_finish(ctx, doc, naming);
  }
  fz_always(ctx) {
    fz_free(ctx, stack);
    fz_free(ctx, reached);
    glyph_naming_free(ctx, naming);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}
