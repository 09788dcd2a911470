#include "worker/organizer/plan_engine.h"

#include <glib/gi18n.h>
#include <string.h>

#include "worker/organizer/page_boxes.h"
#include "worker/organizer/plan_cleanup.h"
#include "worker/organizer/plan_layers.h"
#include "worker/open_guards.h"
#include "worker/write_normalize.h"

/* ---- sources ---- */

// One source document met during one engine call, with the graft map that
// copies its objects into the destination.
typedef struct SourceGraft {
  int32_t source_id;
  pdf_document *source;
  pdf_graft_map *map;
} SourceGraft;

typedef struct {
  SourceGraft *items;
  int count, capacity;
} SourceGrafts;

static void source_grafts_clear(fz_context *ctx, SourceGrafts *table)
{
  for (int i = 0; i < table->count; i++) {
    pdf_drop_graft_map(ctx, table->items[i].map);
    pdf_drop_document(ctx, table->items[i].source);
  }
  fz_free(ctx, table->items);
  *table = SourceGrafts{};
}

// Once every page is in: the layers the pages brought along.
static void source_grafts_carry_layers(fz_context *ctx, const SourceGrafts *table, pdf_document *dst)
{
  for (int i = 0; i < table->count; i++)
    organizer_carry_layers(ctx, dst, table->items[i].source, table->items[i].map);
}

static SourceGraft *organizer_source_graft(fz_context *ctx, SourceGrafts *table, pdf_document *dst,
                                           int source_id, PlanDocLookup lookup, void *data)
{
  fz_document *doc = lookup(source_id, data);
  for (int i = 0; i < table->count; i++)
    if (table->items[i].source_id == source_id) {
      // A build in steps meets its sources again after they may have
      // closed or been read again.
      if (!doc || pdf_specifics(ctx, doc) != table->items[i].source)
        fz_throw(ctx, FZ_ERROR_ARGUMENT, _("source document %d is not open"), source_id);
      return &table->items[i];
    }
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
  g->map = pdf_new_graft_map(ctx, dst);
  g->source = pdf_keep_document(ctx, pdf);
  table->count++;
  return g;
}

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
  for (int i = 0; number > 0 && i < count; i++)
    if (numbers[i] == number)
      return i;
  return -1;
}

// Whether a link leads somewhere inside its own document, or chains actions:
// such links are not carried into another document.
static int link_stays_home(fz_context *ctx, pdf_obj *annot)
{
  if (pdf_dict_get(ctx, annot, PDF_NAME(Dest)))
    return 1;
  pdf_obj *action = pdf_dict_get(ctx, annot, PDF_NAME(A));
  return action && (pdf_name_eq(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)), PDF_NAME(GoTo)) ||
                    pdf_dict_get(ctx, action, PDF_NAME(Next)));
}

// The keys of a field, and the triggers of its additional actions, as
// against those of its widget.
static const char *const FIELD_KEYS[] = { "FT", "T", "TU", "TM", "Ff", "V", "DV", "Opt", "TI", "I",
                                          "MaxLen", "RV", "DS", "Lock", "SV" };
static const char *const FIELD_TRIGGERS[] = { "K", "F", "V", "C" };

// Where `old` is in the array, `now` takes its place; it is added when `old`
// is not there.
static void array_replace(fz_context *ctx, pdf_obj *array, pdf_obj *old, pdf_obj *now)
{
  int at = pdf_array_find(ctx, array, old);
  if (at >= 0)
    pdf_array_put(ctx, array, at, now);
  else
    pdf_array_push(ctx, array, now);
}

// A field merged with its only widget becomes a field of its own with that
// widget as its kid, so that a second widget can join it. 0 when the widget
// is no field at all.
static int split_merged_field(fz_context *ctx, pdf_document *doc, pdf_obj *widget)
{
  if (!pdf_dict_gets(ctx, widget, "FT") && !pdf_dict_gets(ctx, widget, "T"))
    return 0;
  pdf_obj *field = pdf_add_new_dict(ctx, doc, 8);
  fz_try(ctx) {
    for (const char *key : FIELD_KEYS) {
      pdf_obj *val = pdf_dict_gets(ctx, widget, key);
      if (!val)
        continue;
      pdf_dict_puts(ctx, field, key, val);
      pdf_dict_dels(ctx, widget, key);
    }
    pdf_obj *actions = pdf_dict_get(ctx, widget, PDF_NAME(AA));
    for (const char *key : FIELD_TRIGGERS) {
      pdf_obj *val = pdf_dict_gets(ctx, actions, key);
      if (!val)
        continue;
      pdf_obj *own = pdf_dict_get(ctx, field, PDF_NAME(AA));
      if (!own)
        own = pdf_dict_put_dict(ctx, field, PDF_NAME(AA), 4);
      pdf_dict_puts(ctx, own, key, val);
      pdf_dict_dels(ctx, actions, key);
    }
    pdf_obj *kids = pdf_dict_put_array(ctx, field, PDF_NAME(Kids), 2);
    pdf_array_push(ctx, kids, widget);
    pdf_dict_put(ctx, widget, PDF_NAME(Parent), field);
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj *form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
    if (!form)
      form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 2);
    pdf_obj *fields = pdf_dict_get(ctx, form, PDF_NAME(Fields));
    if (!pdf_is_array(ctx, fields))
      fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 1);
    array_replace(ctx, fields, widget, field);
    pdf_obj *order = pdf_dict_get(ctx, form, PDF_NAME(CO));
    int at = pdf_array_find(ctx, order, widget);
    if (at >= 0)
      pdf_array_put(ctx, order, at, field);
  }
  fz_always(ctx) pdf_drop_obj(ctx, field);
  fz_catch(ctx) fz_rethrow(ctx);
  return 1;
}

// The duplicate of a widget is one more widget of the field it shares,
// reached from the form as the widget is: listed itself where the form
// lists the widget.
static void join_field(fz_context *ctx, pdf_document *doc, pdf_obj *widget, pdf_obj *copy)
{
  pdf_obj *field = pdf_dict_get(ctx, widget, PDF_NAME(Parent));
  pdf_obj *kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
  if (!pdf_is_array(ctx, kids))
    kids = pdf_dict_put_array(ctx, field, PDF_NAME(Kids), 1);
  pdf_array_push(ctx, kids, copy);
  pdf_obj *fields = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/AcroForm/Fields");
  if (pdf_array_find(ctx, fields, widget) >= 0)
    pdf_array_push(ctx, fields, copy);
}

// A link grafted from its document that led to a page of that document:
// once every page is in, it leads to the first copy of that page, or goes
// when the plan left the page out.
typedef struct {
  pdf_obj *link;    // the copy
  pdf_obj *page;    // the page holding the copy
  int32_t source_id;
  int target;       // the page it led to, in its document
  pdf_obj *view;    // the explicit destination it had there
} HomeLink;

typedef struct HomeLinks {
  HomeLink *items;
  int count, capacity;
} HomeLinks;

static void home_links_clear(fz_context *ctx, HomeLinks *links)
{
  for (int i = 0; i < links->count; i++) {
    pdf_drop_obj(ctx, links->items[i].link);
    pdf_drop_obj(ctx, links->items[i].page);
    pdf_drop_obj(ctx, links->items[i].view);
  }
  fz_free(ctx, links->items);
  *links = HomeLinks{};
}

enum { DEST_HOPS_MAX = 8 };

// What a destination name stands for, as readers look it up: in the
// catalog's /Dests first, then in the name tree (where it is safe to
// search). NULL when neither has it.
static pdf_obj *lookup_dest_name(fz_context *ctx, fz_document *doc, pdf_document *pdf, pdf_obj *name)
{
  if (worker_dests_unsafe(doc))
    return NULL;
  // The library looks in the tree only without /Dests, and for strings.
  pdf_obj *dest = pdf_lookup_dest(ctx, pdf, name);
  if (dest)
    return dest;
  if (pdf_is_string(ctx, name))
    return pdf_lookup_name(ctx, pdf, PDF_NAME(Dests), name);
  pdf_obj *text = pdf_new_string(ctx, pdf_to_name(ctx, name), strlen(pdf_to_name(ctx, name)));
  fz_var(dest);
  fz_try(ctx) dest = pdf_lookup_name(ctx, pdf, PDF_NAME(Dests), text);
  fz_always(ctx) pdf_drop_obj(ctx, text);
  fz_catch(ctx) fz_rethrow(ctx);
  return dest;
}

// The explicit destination of a link within its own document, NULL when it
// has none.
static pdf_obj *home_link_view(fz_context *ctx, fz_document *doc, pdf_document *pdf, pdf_obj *link)
{
  pdf_obj *dest = pdf_dict_get(ctx, link, PDF_NAME(Dest));
  if (!dest)
    dest = pdf_dict_get(ctx, pdf_dict_get(ctx, link, PDF_NAME(A)), PDF_NAME(D));
  for (int hops = 0; dest && !pdf_is_array(ctx, dest); hops++) {
    if (hops > DEST_HOPS_MAX)
      return NULL;
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest))
      dest = lookup_dest_name(ctx, doc, pdf, dest);
    else if (pdf_is_dict(ctx, dest))
      dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    else
      return NULL;
  }
  return dest;
}

// Notes a link copied without its destination; -1 when it leads nowhere
// in its document, and is not copied.
static int home_link_target(fz_context *ctx, const SourceGraft *g, pdf_obj *link, pdf_obj **view)
{
  fz_document *doc = (fz_document *)g->source;
  *view = home_link_view(ctx, doc, g->source, link);
  pdf_obj *page = pdf_array_get(ctx, *view, 0);
  if (pdf_is_int(ctx, page))
    return pdf_to_int(ctx, page) < pdf_count_pages(ctx, g->source) ? pdf_to_int(ctx, page) : -1;
  return pdf_is_indirect(ctx, page) ? pdf_lookup_page_number(ctx, g->source, page) : -1;
}

static void home_links_add(fz_context *ctx, HomeLinks *links, pdf_obj *link, pdf_obj *page, int32_t source_id,
                           int target, pdf_obj *view)
{
  if (links->count == links->capacity) {
    int capacity = links->capacity ? links->capacity * 2 : 16;
    links->items = (HomeLink *)fz_realloc(ctx, links->items, sizeof(HomeLink) * capacity);
    links->capacity = capacity;
  }
  links->items[links->count++] =
      HomeLink{ pdf_keep_obj(ctx, link), pdf_keep_obj(ctx, page), source_id, target, pdf_keep_obj(ctx, view) };
}

// Every page of the plan in place, page k of `doc` being entry k: each
// link leads to its page's first copy, by an explicit destination, or is
// taken off its page.
static void home_links_resolve(fz_context *ctx, pdf_document *doc, const HomeLinks *links, const PlanEntry *entries,
                               int count)
{
  for (int i = 0; i < links->count; i++) {
    const HomeLink *h = &links->items[i];
    int at = 0;
    while (at < count && (entries[at].source_doc_id != h->source_id || entries[at].page_index != h->target))
      at++;
    if (at == count) {
      pdf_obj *annots = pdf_dict_get(ctx, h->page, PDF_NAME(Annots));
      int k = pdf_array_find(ctx, annots, h->link);
      if (k >= 0)
        pdf_array_delete(ctx, annots, k);
      continue;
    }
    pdf_obj *dest = pdf_dict_put_array(ctx, h->link, PDF_NAME(Dest), pdf_array_len(ctx, h->view));
    pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, at));
    // The view after the page: a kind of fit and its numbers.
    for (int k = 1, n = pdf_array_len(ctx, h->view); k < n; k++) {
      pdf_obj *v = pdf_array_get(ctx, h->view, k);
      if (pdf_is_number(ctx, v))
        pdf_array_push_real(ctx, dest, pdf_to_real(ctx, v));
      else if (pdf_is_name(ctx, v))
        pdf_array_push_name(ctx, dest, pdf_to_name(ctx, v));
      else
        pdf_array_push(ctx, dest, PDF_NULL);
    }
  }
}

// Re-creates the annotations of src_page on dst_page: through `map` from
// another document (grafting, from `g`), or sharing their values within
// one document (g NULL, duplicating; a widget then becomes one more widget
// of its field). A grafted link into its own document is noted in `home`.
static void organizer_copy_page_annots(fz_context *ctx, const SourceGraft *g, HomeLinks *home, pdf_document *dst,
                                       pdf_obj *src_page, pdf_obj *dst_page)
{
  pdf_graft_map *map = g ? g->map : NULL;
  pdf_obj *annots = pdf_dict_get(ctx, src_page, PDF_NAME(Annots));
  int n = pdf_array_len(ctx, annots);
  if (n <= 0)
    return;
  int *numbers = NULL;
  int *targets = NULL;   // of links led home: their target page, else -1
  pdf_obj **views = NULL;   // and their destination there
  pdf_obj **copies = NULL;
  pdf_obj *list = NULL;
  fz_var(map);
  fz_var(numbers);
  fz_var(targets);
  fz_var(views);
  fz_var(copies);
  fz_var(list);
  fz_try(ctx) {
    numbers = (int *)fz_calloc(ctx, n, sizeof(int));
    targets = (int *)fz_calloc(ctx, n, sizeof(int));
    views = (pdf_obj **)fz_calloc(ctx, n, sizeof(pdf_obj *));
    copies = (pdf_obj **)fz_calloc(ctx, n, sizeof(pdf_obj *));
    for (int i = 0; i < n; i++) {
      numbers[i] = pdf_to_num(ctx, pdf_array_get(ctx, annots, i));
      targets[i] = -1;
    }

    for (int i = 0; i < n; i++) {
      pdf_obj *annot = pdf_array_get(ctx, annots, i);
      if (!pdf_is_dict(ctx, annot) || find_number(numbers, i, numbers[i]) >= 0)
        continue;
      pdf_obj *subtype = pdf_dict_get(ctx, annot, PDF_NAME(Subtype));
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Popup)))
        continue;   // with its parent, below
      if (pdf_name_eq(ctx, subtype, PDF_NAME(Widget)) &&
          (map || (!pdf_dict_get(ctx, annot, PDF_NAME(Parent)) && !split_merged_field(ctx, dst, annot))))
        continue;
      if (map && pdf_name_eq(ctx, subtype, PDF_NAME(Link)) && link_stays_home(ctx, annot)) {
        if (!home || pdf_dict_get(ctx, pdf_dict_get(ctx, annot, PDF_NAME(A)), PDF_NAME(Next)) ||
            (targets[i] = home_link_target(ctx, g, annot, &views[i])) < 0)
          continue;
      }
      copies[i] = pdf_add_new_dict(ctx, dst, pdf_dict_len(ctx, annot));
    }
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
        if (pdf_name_eq(ctx, key, PDF_NAME(P))) {
          pdf_dict_put(ctx, copies[i], key, dst_page);
        } else if (pdf_name_eq(ctx, key, PDF_NAME(StructParent)) ||
                   (targets[i] >= 0 && (pdf_name_eq(ctx, key, PDF_NAME(Dest)) || pdf_name_eq(ctx, key, PDF_NAME(A))))) {
          continue;
        } else if (pdf_name_eq(ctx, key, PDF_NAME(Popup)) || pdf_name_eq(ctx, key, PDF_NAME(IRT)) ||
                   (!widget && pdf_name_eq(ctx, key, PDF_NAME(Parent)))) {
          int j = find_number(numbers, n, pdf_to_num(ctx, val));
          if (j >= 0 && copies[j])
            pdf_dict_put(ctx, copies[i], key, copies[j]);
        } else if (map) {
          pdf_dict_put_drop(ctx, copies[i], key, pdf_graft_mapped_object(ctx, map, val));
        } else {
          pdf_dict_put(ctx, copies[i], key, val);
        }
      }
    }
    if (kept > 0) {
      list = pdf_new_array(ctx, dst, kept);
      for (int i = 0; i < n; i++)
        if (copies[i])
          pdf_array_push(ctx, list, copies[i]);
      for (int i = 0; !map && i < n; i++) {
        pdf_obj *annot = pdf_array_get(ctx, annots, i);
        if (copies[i] && pdf_name_eq(ctx, pdf_dict_get(ctx, annot, PDF_NAME(Subtype)), PDF_NAME(Widget)))
          join_field(ctx, dst, annot, copies[i]);
      }
      pdf_dict_put(ctx, dst_page, PDF_NAME(Annots), list);
      for (int i = 0; map && i < n; i++)
        if (copies[i] && targets[i] >= 0)
          home_links_add(ctx, home, copies[i], dst_page, g->source_id, targets[i], views[i]);
    }
  }
  fz_always(ctx) {
    for (int i = 0; copies && i < n; i++)
      pdf_drop_obj(ctx, copies[i]);
    fz_free(ctx, copies);
    fz_free(ctx, targets);
    fz_free(ctx, views);
    fz_free(ctx, numbers);
    pdf_drop_obj(ctx, list);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// A grafted page draws as in its source: what it lacks is not handed down
// from the destination's page tree (a turn, a crop, resources), and its
// transparency group, which the library leaves behind, comes along.
static void keep_source_look(fz_context *ctx, pdf_graft_map *map, pdf_obj *src_page, pdf_obj *dst_page)
{
  if (!pdf_dict_get(ctx, dst_page, PDF_NAME(Rotate)) && pdf_dict_get_inheritable(ctx, dst_page, PDF_NAME(Rotate)))
    pdf_dict_put_int(ctx, dst_page, PDF_NAME(Rotate), 0);
  pdf_obj *media = pdf_dict_get(ctx, dst_page, PDF_NAME(MediaBox));
  if (media && !pdf_dict_get(ctx, dst_page, PDF_NAME(CropBox)) &&
      pdf_dict_get_inheritable(ctx, dst_page, PDF_NAME(CropBox)))
    pdf_dict_put(ctx, dst_page, PDF_NAME(CropBox), media);
  if (!pdf_dict_get(ctx, dst_page, PDF_NAME(Resources)) &&
      pdf_dict_get_inheritable(ctx, dst_page, PDF_NAME(Resources)))
    pdf_dict_put_dict(ctx, dst_page, PDF_NAME(Resources), 0);
  pdf_obj *group = pdf_dict_get(ctx, src_page, PDF_NAME(Group));
  if (group && !pdf_dict_get(ctx, dst_page, PDF_NAME(Group)))
    pdf_dict_put_drop(ctx, dst_page, PDF_NAME(Group), pdf_graft_mapped_object(ctx, map, group));
}

// Appends the source's page to `dst`; returns the new page's index.
static int organizer_graft_page(fz_context *ctx, pdf_document *dst, SourceGraft *g, HomeLinks *home,
                                int page_index)
{
  pdf_graft_mapped_page(ctx, g->map, -1, g->source, page_index);
  int last = pdf_count_pages(ctx, dst) - 1;
  pdf_obj *src_page = pdf_lookup_page_obj(ctx, g->source, page_index);
  pdf_obj *dst_page = pdf_lookup_page_obj(ctx, dst, last);
  keep_source_look(ctx, g->map, src_page, dst_page);
  organizer_copy_page_annots(ctx, g, home, dst, src_page, dst_page);
  return last;
}

// Appends a second page showing the same content (shared, not copied);
// returns its index.
static int organizer_duplicate_page(fz_context *ctx, pdf_document *doc, int page_index)
{
  pdf_obj *src = pdf_lookup_page_obj(ctx, doc, page_index);
  pdf_flatten_inheritable_page_items(ctx, src);
  pdf_obj *copy = pdf_add_new_dict(ctx, doc, pdf_dict_len(ctx, src));
  fz_try(ctx) {
    for (int k = 0, n = pdf_dict_len(ctx, src); k < n; k++) {
      pdf_obj *key = pdf_dict_get_key(ctx, src, k);
      if (pdf_name_eq(ctx, key, PDF_NAME(Parent)) || pdf_name_eq(ctx, key, PDF_NAME(Annots)) ||
          pdf_name_eq(ctx, key, PDF_NAME(StructParents)) || pdf_name_eq(ctx, key, PDF_NAME(B)))
        continue;
      pdf_dict_put(ctx, copy, key, pdf_dict_get_val(ctx, src, k));
    }
    organizer_copy_page_annots(ctx, NULL, NULL, doc, src, copy);
    pdf_insert_page(ctx, doc, -1, copy);
  }
  fz_always(ctx) pdf_drop_obj(ctx, copy);
  fz_catch(ctx) fz_rethrow(ctx);
  return pdf_count_pages(ctx, doc) - 1;
}

static void crop_and_turn(fz_context *ctx, pdf_document *doc, int page_index, const PlanEntry *e)
{
  const float sides[4] = { e->top, e->right, e->bottom, e->left };
  organizer_apply_crop(ctx, doc, page_index, sides, e->delete_outside);
  organizer_apply_rotation(ctx, doc, page_index, e->quarter_turns);
}

// Every page of the plan cropped and turned. These changes leave every page
// where it is, which the library is told: it then keeps its reading of the
// page tree, where otherwise it reads the whole tree again after each page.
static void crop_and_turn_all(fz_context *ctx, pdf_document *doc, const PlanEntry *entries, int count)
{
  int was = doc->non_structural_change;
  doc->non_structural_change = 1;
  fz_try(ctx) {
    for (int k = 0; k < count; k++)
      crop_and_turn(ctx, doc, k, &entries[k]);
  }
  fz_always(ctx) doc->non_structural_change = was;
  fz_catch(ctx) fz_rethrow(ctx);
}

struct PlanBuild {
  pdf_document *doc;
  SourceGrafts grafts;
  HomeLinks home;
  int next;       // the next entry of the plan
  int complete;   // every page is in, with its layers
};

PlanBuild *organizer_plan_build_new(fz_context *ctx, const PlanEntry *entries, int count)
{
  organizer_validate_plan(ctx, entries, count);
  PlanBuild *build = fz_malloc_struct(ctx, PlanBuild);
  fz_try(ctx) build->doc = pdf_create_document(ctx);
  fz_catch(ctx) {
    fz_free(ctx, build);
    fz_rethrow(ctx);
  }
  return build;
}

int organizer_plan_build_step(fz_context *ctx, PlanBuild *build, const PlanEntry *entries, int count,
                              PlanDocLookup lookup, void *data, int pages)
{
  for (int done = 0; build->next < count && done < pages; done++) {
    const PlanEntry *e = &entries[build->next];
    SourceGraft *g = organizer_source_graft(ctx, &build->grafts, build->doc, e->source_doc_id, lookup, data);
    if (e->page_index >= pdf_count_pages(ctx, g->source))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range in document %d"), e->page_index,
               e->source_doc_id);
    int at = organizer_graft_page(ctx, build->doc, g, &build->home, e->page_index);
    crop_and_turn(ctx, build->doc, at, e);
    build->next++;
  }
  if (build->next >= count && !build->complete) {
    source_grafts_carry_layers(ctx, &build->grafts, build->doc);
    home_links_resolve(ctx, build->doc, &build->home, entries, count);
    build->complete = 1;
  }
  return build->complete;
}

pdf_document *organizer_plan_build_take(PlanBuild *build)
{
  pdf_document *doc = build->doc;
  build->doc = NULL;
  return doc;
}

void organizer_plan_build_free(fz_context *ctx, PlanBuild *build)
{
  if (!build)
    return;
  home_links_clear(ctx, &build->home);
  source_grafts_clear(ctx, &build->grafts);
  pdf_drop_document(ctx, build->doc);
  fz_free(ctx, build);
}

pdf_document *organizer_build_pdf_from_plan(fz_context *ctx, const PlanEntry *entries, int count,
                                            PlanDocLookup lookup, void *data)
{
  PlanBuild *build = organizer_plan_build_new(ctx, entries, count);
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    organizer_plan_build_step(ctx, build, entries, count, lookup, data, count);
    doc = organizer_plan_build_take(build);
  }
  fz_always(ctx) organizer_plan_build_free(ctx, build);
  fz_catch(ctx) fz_rethrow(ctx);
  return doc;
}

/* ---- applying a plan to the open document ---- */

// The pages of `order` (indices into the page tree as it is) straight under
// the tree's root, in that order, each with what it inherited written into
// it. Every page is looked up before anything changes: after a change the
// library reads the whole tree again for the next lookup.
static void arrange_page_tree(fz_context *ctx, pdf_document *doc, int count, const int *order)
{
  pdf_obj *root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
  pdf_obj **pages = (pdf_obj **)fz_calloc(ctx, count, sizeof(pdf_obj *));
  pdf_obj *kids = NULL;
  fz_var(kids);
  fz_try(ctx) {
    for (int k = 0; k < count; k++)
      pages[k] = pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, doc, order[k]));
    // Inherited through the old parents, so before any parent changes.
    for (int k = 0; k < count; k++)
      pdf_flatten_inheritable_page_items(ctx, pages[k]);
    kids = pdf_new_array(ctx, doc, count);
    for (int k = 0; k < count; k++) {
      pdf_dict_put(ctx, pages[k], PDF_NAME(Parent), root);
      pdf_array_push(ctx, kids, pages[k]);
    }
    pdf_dict_put(ctx, root, PDF_NAME(Kids), kids);
    pdf_dict_put_int(ctx, root, PDF_NAME(Count), count);
  }
  fz_always(ctx) {
    for (int k = 0; k < count; k++)
      pdf_drop_obj(ctx, pages[k]);
    fz_free(ctx, pages);
    pdf_drop_obj(ctx, kids);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The library's rearranging of a tree already in the plan's order: its
// lookups are then answered from one reading of the tree, where with a
// change of order it reads the tree again after every page it moves. The
// pages stay where they are throughout, which the library is told so that
// it keeps that reading.
static void rearrange_arranged_pages(fz_context *ctx, pdf_document *doc, int count,
                                     pdf_clean_options_structure structure)
{
  int *same = (int *)fz_malloc(ctx, sizeof(int) * count);
  for (int k = 0; k < count; k++)
    same[k] = k;
  int was = doc->non_structural_change;
  doc->non_structural_change = 1;
  fz_try(ctx) pdf_rearrange_pages(ctx, doc, count, same, structure);
  fz_always(ctx) {
    doc->non_structural_change = was;
    fz_free(ctx, same);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

void organizer_apply_plan_in_place(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries,
                                   int count, PlanDocLookup lookup, void *data)
{
  organizer_validate_plan(ctx, entries, count);
  int n = pdf_count_pages(ctx, doc);
  int *order = NULL;
  unsigned char *used = NULL;
  SourceGrafts grafts = {};
  HomeLinks home = {};
  pdf_obj *old_root = NULL;
  HiddenDests *hidden = NULL;
  FieldGuard *guard = NULL;
  fz_var(order);
  fz_var(used);
  fz_var(old_root);
  fz_var(hidden);
  fz_var(guard);
  fz_try(ctx) {
    order = (int *)fz_malloc(ctx, sizeof(int) * count);
    used = (unsigned char *)fz_calloc(ctx, n + 1, 1);
    int identity = count == n;
    for (int k = 0; k < count; k++) {
      const PlanEntry *e = &entries[k];
      if (e->source_doc_id == own_id) {
        if (e->page_index >= n)
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range (document has %d)"), e->page_index, n);
        if (!used[e->page_index]) {
          used[e->page_index] = 1;
          order[k] = e->page_index;
        } else {
          order[k] = organizer_duplicate_page(ctx, doc, e->page_index);
        }
      } else {
        SourceGraft *g = organizer_source_graft(ctx, &grafts, doc, e->source_doc_id, lookup, data);
        if (g->source == doc)
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("document %d listed under two ids"), own_id);
        if (e->page_index >= pdf_count_pages(ctx, g->source))
          fz_throw(ctx, FZ_ERROR_ARGUMENT, _("page %d out of range in document %d"), e->page_index,
                   e->source_doc_id);
        order[k] = organizer_graft_page(ctx, doc, g, &home, e->page_index);
      }
      identity = identity && order[k] == k;
    }
    source_grafts_carry_layers(ctx, &grafts, doc);

    // With every page of the document kept, nothing can lead to a page that
    // is gone: the order alone changes, and what is around the pages stays
    // as it is, where the library's clean-up would rewrite the catalog, the
    // names and the structure tree only for them to be put back.
    if (memchr(used, 0, n)) {
      pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      old_root = pdf_copy_dict(ctx, root);
      int structured = pdf_dict_get(ctx, root, PDF_NAME(StructTreeRoot)) != NULL;
      hidden = organizer_hide_named_dests(ctx, doc);
      guard = organizer_guard_fields(ctx, doc);
      arrange_page_tree(ctx, doc, count, order);
      rearrange_arranged_pages(ctx, doc, count, structured ? PDF_CLEAN_STRUCTURE_KEEP : PDF_CLEAN_STRUCTURE_DROP);
      organizer_restore_catalog(ctx, doc, old_root, hidden);
      organizer_restore_hidden_dests(ctx, doc, hidden);
      if (structured)
        organizer_rebuild_struct_tree(ctx, doc);
      organizer_prune_fields(ctx, doc, guard);
      organizer_forget_removed_pages(ctx, doc);
    } else if (!identity) {
      arrange_page_tree(ctx, doc, count, order);
    }
    crop_and_turn_all(ctx, doc, entries, count);
    home_links_resolve(ctx, doc, &home, entries, count);
  }
  fz_always(ctx) {
    home_links_clear(ctx, &home);
    source_grafts_clear(ctx, &grafts);
    organizer_drop_hidden_dests(ctx, hidden);
    organizer_drop_field_guard(ctx, guard);
    pdf_drop_obj(ctx, old_root);
    fz_free(ctx, used);
    fz_free(ctx, order);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

void organizer_save_plan(fz_context *ctx, pdf_document *doc, int own_id, const PlanEntry *entries, int count,
                         PlanDocLookup lookup, void *data, fz_output *out, const pdf_write_options *opts)
{
  organizer_apply_plan_in_place(ctx, doc, own_id, entries, count, lookup, data);
  organizer_tidy_for_write(ctx, doc);
  if (opts->do_garbage >= 2)
    unshare_trailer(ctx, doc);
  pdf_write_document(ctx, doc, out, opts);
}
