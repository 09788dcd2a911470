#include "worker/optimize/optimize_objects.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

// The writer drops references to an object it cannot read, and here it is
// neither followed nor merged.
pdf_obj *optimize_load_object(fz_context *ctx, pdf_document *pdf, int num)
{
  pdf_obj *obj = NULL;
  fz_var(obj);
  fz_try(ctx) obj = pdf_load_object(ctx, pdf, num);
  fz_catch(ctx) fz_report_error(ctx);
  return obj;
}

pdf_obj **optimize_page_objects(fz_context *ctx, pdf_document *pdf, int *count)
{
  int n = pdf_count_pages(ctx, pdf);
  pdf_obj **pages = (pdf_obj **)fz_calloc(ctx, MAX(n, 1), sizeof(pdf_obj *));
  fz_try(ctx) {
    for (int i = 0; i < n; i++)
      pages[i] = pdf_keep_obj(ctx, pdf_lookup_page_obj(ctx, pdf, i));
  }
  fz_catch(ctx) {
    optimize_page_objects_drop(ctx, pages, n);
    fz_rethrow(ctx);
  }
  *count = n;
  return pages;
}

void optimize_page_objects_drop(fz_context *ctx, pdf_obj **pages, int count)
{
  for (int i = 0; pages && i < count; i++)
    pdf_drop_obj(ctx, pages[i]);
  fz_free(ctx, pages);
}

/* ---- the step's budget ---- */

gboolean optimize_spend(fz_context *ctx, OptimizeBudget *budget, int units)
{
  if (budget->cookie && budget->cookie->abort)
    fz_throw(ctx, FZ_ERROR_ABORT, "%s", _("Cancelled"));
  budget->units -= units;
  return budget->units <= 0 || g_get_monotonic_time() >= budget->until;
}

/* ---- what the trailer reaches ---- */

static void reach_references(fz_context *ctx, ReachedObjects *reach, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_indirect(ctx, obj)) {
    int num = pdf_to_num(ctx, obj);
    if (num > 0 && num < reach->len && !reach->reached[num]) {
      reach->reached[num] = 1;
      reach->pending[reach->count++] = num;
    }
  } else if (pdf_is_dict(ctx, obj)) {
    int n = pdf_dict_len(ctx, obj);
    for (int i = 0; i < n; i++)
      reach_references(ctx, reach, pdf_dict_get_val(ctx, obj, i), depth + 1);
  } else if (pdf_is_array(ctx, obj)) {
    int n = pdf_array_len(ctx, obj);
    for (int i = 0; i < n; i++)
      reach_references(ctx, reach, pdf_array_get(ctx, obj, i), depth + 1);
  }
}

void reached_objects_begin(fz_context *ctx, pdf_document *pdf, ReachedObjects *objects)
{
  *objects = {};
  int len = pdf_xref_len(ctx, pdf);
  objects->reached = (unsigned char *)fz_calloc(ctx, MAX(len, 1), 1);
  objects->pending = (int *)fz_calloc(ctx, MAX(len, 1), sizeof(int));
  objects->len = len;
  reach_references(ctx, objects, pdf_trailer(ctx, pdf), 0);
}

gboolean reached_objects_step(fz_context *ctx, pdf_document *pdf, ReachedObjects *objects, OptimizeBudget *budget)
{
  while (objects->count > 0) {
    pdf_obj *obj = optimize_load_object(ctx, pdf, objects->pending[--objects->count]);
    reach_references(ctx, objects, obj, 0);
    pdf_drop_obj(ctx, obj);
    if (optimize_spend(ctx, budget, 1) && objects->count > 0)
      return FALSE;
  }
  fz_free(ctx, objects->pending);
  objects->pending = NULL;
  return TRUE;
}

void reached_objects_free(fz_context *ctx, ReachedObjects *objects)
{
  fz_free(ctx, objects->reached);
  fz_free(ctx, objects->pending);
  *objects = {};
}

void drop_objects_no_longer_reached(fz_context *ctx, pdf_document *pdf, const ReachedObjects *before,
                                    const ReachedObjects *after)
{
  int n = MIN(before->len, after->len);
  for (int num = 1; num < n; num++)
    if (before->reached[num] && !after->reached[num] && pdf_object_exists(ctx, pdf, num))
      pdf_delete_object(ctx, pdf, num);
}

/* ---- dictionaries and arrays held in two places ---- */

// The writer renumbers the references inside an object in place, once for
// every place that holds it: a dictionary or array held in two places would
// have its references renumbered twice, to objects that are not there. The
// library's own rewriting may leave such sharing behind; each place gets a
// copy of its own.

static void unshare_value(fz_context *ctx, GHashTable *seen, pdf_obj *container, int index, pdf_obj *value, int depth);

static void unshare_inside(fz_context *ctx, GHashTable *seen, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj)) {
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
      unshare_value(ctx, seen, obj, i, pdf_dict_get_val(ctx, obj, i), depth);
  } else if (pdf_is_array(ctx, obj)) {
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      unshare_value(ctx, seen, obj, i, pdf_array_get(ctx, obj, i), depth);
  }
}

static void unshare_value(fz_context *ctx, GHashTable *seen, pdf_obj *container, int index, pdf_obj *value, int depth)
{
  if (pdf_is_indirect(ctx, value) || !(pdf_is_dict(ctx, value) || pdf_is_array(ctx, value)))
    return;
  if (g_hash_table_contains(seen, value)) {
    value = pdf_deep_copy_obj(ctx, value);
    if (pdf_is_dict(ctx, container))
      pdf_dict_put_drop(ctx, container, pdf_dict_get_key(ctx, container, index), value);
    else
      pdf_array_put_drop(ctx, container, index, value);
  }
  g_hash_table_add(seen, value);
  unshare_inside(ctx, seen, value, depth + 1);
}

void complete_decode_parms(fz_context *ctx, pdf_obj *stream)
{
  pdf_obj *filters = pdf_dict_get(ctx, stream, PDF_NAME(Filter));
  pdf_obj *parms = pdf_dict_get(ctx, stream, PDF_NAME(DecodeParms));
  if (!pdf_is_array(ctx, parms))
    return;
  int wanted = pdf_is_array(ctx, filters) ? pdf_array_len(ctx, filters) : 1;
  while (pdf_array_len(ctx, parms) < wanted)
    pdf_array_push_drop(ctx, parms, pdf_new_dict(ctx, pdf_get_bound_document(ctx, stream), 0));
}

static void unshare_object(fz_context *ctx, pdf_document *pdf, GHashTable *seen, int num)
{
  pdf_obj *obj = optimize_load_object(ctx, pdf, num);
  fz_try(ctx) {
    if (obj && !pdf_is_indirect(ctx, obj)) {
      g_hash_table_add(seen, obj);
      unshare_inside(ctx, seen, obj, 0);
      if (pdf_obj_num_is_stream(ctx, pdf, num))
        complete_decode_parms(ctx, obj);
    }
  }
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_rethrow(ctx);
}

struct DirectUnsharing {
  GHashTable *seen;
  int next;   // the next object number; 0 for the trailer
};

DirectUnsharing *direct_unsharing_new(fz_context *)
{
  DirectUnsharing *unsharing = g_new0(DirectUnsharing, 1);
  unsharing->seen = g_hash_table_new(g_direct_hash, g_direct_equal);
  return unsharing;
}

gboolean direct_unsharing_step(fz_context *ctx, pdf_document *pdf, DirectUnsharing *unsharing,
                               OptimizeBudget *budget)
{
  if (unsharing->next == 0) {
    g_hash_table_add(unsharing->seen, pdf_trailer(ctx, pdf));
    unshare_inside(ctx, unsharing->seen, pdf_trailer(ctx, pdf), 0);
    unsharing->next = 1;
  }
  int len = pdf_xref_len(ctx, pdf);
  while (unsharing->next < len) {
    int num = unsharing->next++;
    if (pdf_object_exists(ctx, pdf, num))
      unshare_object(ctx, pdf, unsharing->seen, num);
    if (optimize_spend(ctx, budget, 1) && unsharing->next < len)
      return FALSE;
  }
  return TRUE;
}

void direct_unsharing_free(fz_context *, DirectUnsharing *unsharing)
{
  if (!unsharing)
    return;
  g_hash_table_destroy(unsharing->seen);
  g_free(unsharing);
}

/* ---- duplicates ---- */

// One walk over the objects, each closed after the objects it refers to, so
// that an object is compared with the references it holds already pointed
// at the copies kept: a chain of copies is merged in one pass. Objects are
// put together by a hash of what makes them equal, and only objects with
// the same hash are compared in full. An object inside a cycle refers to
// objects still open; those count by their own numbers, so such objects are
// merged only when they refer to the very same objects.

enum { STREAM_UNREAD = 0, STREAM_HASHED, STREAM_UNREADABLE };
enum { UNSEEN = 0, OPEN, CLOSED };

typedef struct {
  int len;
  const unsigned char *reached;
  unsigned char *keep;          // identity matters: never merged
  unsigned char *state;
  int *target;                  // a merged object: the one kept in its place; 0 otherwise
  unsigned char *stream_state;
  guint64 *stream_hash;         // of a stream's bytes, read once
  guint64 *hash;                // of a kept object, the key of `kept`
  int *next_kept;               // the next kept object of the same hash
  GHashTable *kept;             // hash -> first kept object with it
} Dedup;

static guint64 mix(guint64 x)
{
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

static guint64 combine(guint64 h, guint64 v)
{
  return mix(h ^ mix(v + 0x9e3779b97f4a7c15ull));
}

static guint64 hash_bytes(const unsigned char *data, size_t n)
{
  guint64 h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; i++)
    h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

enum { KIND_NULL = 1, KIND_BOOL, KIND_INT, KIND_REAL, KIND_NAME, KIND_STRING, KIND_REF, KIND_ARRAY, KIND_DICT,
       KIND_STREAM, KIND_TOO_DEEP };

static int final_target(const Dedup *d, int num)
{
  while (num > 0 && num < d->len && d->target[num])
    num = d->target[num];
  return num;
}

// Equal objects hash the same: references by the object kept in their
// place, dictionaries whatever the order of their keys, numbers by value.
static guint64 hash_object(fz_context *ctx, const Dedup *d, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return KIND_TOO_DEEP;
  if (pdf_is_indirect(ctx, obj))
    return combine(KIND_REF, (guint64)final_target(d, pdf_to_num(ctx, obj)));
  if (pdf_is_int(ctx, obj))
    return combine(KIND_INT, (guint64)pdf_to_int64(ctx, obj));
  if (pdf_is_real(ctx, obj)) {
    float value = pdf_to_real(ctx, obj);
    guint32 bits = 0;
    if (value != 0)   // 0 and -0 are equal
      memcpy(&bits, &value, sizeof bits);
    return combine(KIND_REAL, bits);
  }
  if (pdf_is_name(ctx, obj)) {
    const char *name = pdf_to_name(ctx, obj);
    return combine(KIND_NAME, hash_bytes((const unsigned char *)name, strlen(name)));
  }
  if (pdf_is_string(ctx, obj))
    return combine(KIND_STRING, hash_bytes((const unsigned char *)pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj)));
  if (pdf_is_bool(ctx, obj))
    return combine(KIND_BOOL, (guint64)pdf_to_bool(ctx, obj));
  if (pdf_is_array(ctx, obj)) {
    int n = pdf_array_len(ctx, obj);
    guint64 h = combine(KIND_ARRAY, (guint64)n);
    for (int i = 0; i < n; i++)
      h = combine(h, hash_object(ctx, d, pdf_array_get(ctx, obj, i), depth + 1));
    return h;
  }
  if (pdf_is_dict(ctx, obj)) {
    int n = pdf_dict_len(ctx, obj);
    guint64 sum = 0;
    for (int i = 0; i < n; i++)
      sum += combine(hash_object(ctx, d, pdf_dict_get_key(ctx, obj, i), depth + 1),
                     hash_object(ctx, d, pdf_dict_get_val(ctx, obj, i), depth + 1));
    return combine(combine(KIND_DICT, (guint64)n), sum);
  }
  return KIND_NULL;
}

// The same equality, in full.
static gboolean equal_objects(fz_context *ctx, const Dedup *d, pdf_obj *a, pdf_obj *b, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return FALSE;
  if (pdf_is_indirect(ctx, a) || pdf_is_indirect(ctx, b))
    return pdf_is_indirect(ctx, a) && pdf_is_indirect(ctx, b) &&
           final_target(d, pdf_to_num(ctx, a)) == final_target(d, pdf_to_num(ctx, b));
  if (pdf_is_array(ctx, a)) {
    int n = pdf_array_len(ctx, a);
    if (!pdf_is_array(ctx, b) || pdf_array_len(ctx, b) != n)
      return FALSE;
    for (int i = 0; i < n; i++)
      if (!equal_objects(ctx, d, pdf_array_get(ctx, a, i), pdf_array_get(ctx, b, i), depth + 1))
        return FALSE;
    return TRUE;
  }
  if (pdf_is_dict(ctx, a)) {
    int n = pdf_dict_len(ctx, a);
    if (!pdf_is_dict(ctx, b) || pdf_dict_len(ctx, b) != n)
      return FALSE;
    for (int i = 0; i < n; i++) {
      pdf_obj *other = pdf_dict_get(ctx, b, pdf_dict_get_key(ctx, a, i));
      if (!other || !equal_objects(ctx, d, pdf_dict_get_val(ctx, a, i), other, depth + 1))
        return FALSE;
    }
    return TRUE;
  }
  if (pdf_is_dict(ctx, b) || pdf_is_array(ctx, b))
    return FALSE;
  // Plain values: the library's comparison (numbers by value).
  return !pdf_objcmp(ctx, a, b) && pdf_is_int(ctx, a) == pdf_is_int(ctx, b);
}

static void hash_stream_bytes(fz_context *ctx, pdf_document *pdf, Dedup *d, int num)
{
  fz_buffer *buf = NULL;
  fz_var(buf);
  fz_try(ctx) {
    buf = pdf_load_raw_stream_number(ctx, pdf, num);
    unsigned char *data;
    size_t n = fz_buffer_storage(ctx, buf, &data);
    d->stream_hash[num] = hash_bytes(data, n);
    d->stream_state[num] = STREAM_HASHED;
  }
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) {
    // Such a stream is never merged.
    fz_report_error(ctx);
    d->stream_state[num] = STREAM_UNREADABLE;
  }
}

// The bytes of streams whose dictionaries are equal (their lengths among
// them), read and hashed only then: most streams have a length of their own
// and are never read. Equal hashes are compared in full.
static gboolean equal_stream_bytes(fz_context *ctx, pdf_document *pdf, Dedup *d, int a, int b)
{
  for (int num : { a, b })
    if (d->stream_state[num] == STREAM_UNREAD)
      hash_stream_bytes(ctx, pdf, d, num);
  if (d->stream_state[a] != STREAM_HASHED || d->stream_state[b] != STREAM_HASHED ||
      d->stream_hash[a] != d->stream_hash[b])
    return FALSE;
  fz_buffer *x = NULL, *y = NULL;
  gboolean equal = FALSE;
  fz_var(x);
  fz_var(y);
  fz_var(equal);
  fz_try(ctx) {
    x = pdf_load_raw_stream_number(ctx, pdf, a);
    y = pdf_load_raw_stream_number(ctx, pdf, b);
    unsigned char *xd, *yd;
    size_t xn = fz_buffer_storage(ctx, x, &xd), yn = fz_buffer_storage(ctx, y, &yd);
    equal = xn == yn && (xn == 0 || memcmp(xd, yd, xn) == 0);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, x);
    fz_drop_buffer(ctx, y);
  }
  fz_catch(ctx) fz_report_error(ctx);
  return equal;
}

static gboolean is_type(fz_context *ctx, pdf_obj *obj, const char *const *types)
{
  pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
  if (!pdf_is_name(ctx, type))
    return FALSE;
  for (; *types; types++)
    if (strcmp(pdf_to_name(ctx, type), *types) == 0)
      return TRUE;
  return FALSE;
}

// Objects that are what they are by who they are: pages, layers,
// annotations, form fields, signatures and structure elements.
static gboolean has_identity(fz_context *ctx, pdf_obj *obj)
{
  static const char *const types[] = { "Page", "Pages", "Catalog", "OCG", "OCMD", "Annot", "Sig", "DocTimeStamp",
                                       "StructElem", "StructTreeRoot", "OBJR", "MCR", NULL };
  return is_type(ctx, obj, types) || pdf_dict_get(ctx, obj, PDF_NAME(FT)) ||
         (pdf_dict_get(ctx, obj, PDF_NAME(Subtype)) && pdf_dict_get(ctx, obj, PDF_NAME(Rect)));
}

// Closes object `num`: merged into a kept object equal to it, or kept.
static void close_object(fz_context *ctx, pdf_document *pdf, Dedup *d, int num, pdf_obj *obj)
{
  d->state[num] = CLOSED;
  if (d->keep[num] || !obj || has_identity(ctx, obj))
    return;
  gboolean stream = pdf_obj_num_is_stream(ctx, pdf, num);
  guint64 hash = hash_object(ctx, d, obj, 0);
  d->hash[num] = stream ? combine(KIND_STREAM, hash) : hash;
  int first = GPOINTER_TO_INT(g_hash_table_lookup(d->kept, &d->hash[num]));
  for (int other = first; other; other = d->next_kept[other]) {
    pdf_obj *kept = optimize_load_object(ctx, pdf, other);
    gboolean equal = kept && pdf_obj_num_is_stream(ctx, pdf, other) == stream &&
                     equal_objects(ctx, d, obj, kept, 0) && (!stream || equal_stream_bytes(ctx, pdf, d, num, other));
    pdf_drop_obj(ctx, kept);
    if (equal) {
      d->target[num] = other;
      return;
    }
  }
  if (first) {
    d->next_kept[num] = d->next_kept[first];
    d->next_kept[first] = num;
  } else {
    g_hash_table_insert(d->kept, &d->hash[num], GINT_TO_POINTER(num));
  }
}

// The objects `obj` refers to, onto `out`.
static void collect_references(fz_context *ctx, pdf_obj *obj, GArray *out, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_indirect(ctx, obj)) {
    int num = pdf_to_num(ctx, obj);
    g_array_append_val(out, num);
  } else if (pdf_is_dict(ctx, obj)) {
    int n = pdf_dict_len(ctx, obj);
    for (int i = 0; i < n; i++)
      collect_references(ctx, pdf_dict_get_val(ctx, obj, i), out, depth + 1);
  } else if (pdf_is_array(ctx, obj)) {
    int n = pdf_array_len(ctx, obj);
    for (int i = 0; i < n; i++)
      collect_references(ctx, pdf_array_get(ctx, obj, i), out, depth + 1);
  }
}

typedef struct {
  int num;
  guint start, next, end;   // its references in the walk's list
} OpenObject;

static gboolean unseen(const Dedup *d, int num)
{
  return num > 0 && num < d->len && d->reached[num] && d->state[num] == UNSEEN;
}

static void open_object(fz_context *ctx, pdf_document *pdf, Dedup *d, int num, GArray *stack, GArray *refs)
{
  d->state[num] = OPEN;
  OpenObject open = { num, refs->len, refs->len, 0 };
  pdf_obj *obj = optimize_load_object(ctx, pdf, num);
  fz_try(ctx) collect_references(ctx, obj, refs, 0);
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_rethrow(ctx);
  open.end = refs->len;
  g_array_append_val(stack, open);
}

// Depth first, without recursion (chains may be as long as the file), from
// each object not walked yet in the order of their numbers. The walk stops
// and resumes between any two objects it opens or closes.
static gboolean walk_step(fz_context *ctx, pdf_document *pdf, Dedup *d, int *next_root, GArray *stack, GArray *refs,
                          OptimizeBudget *budget)
{
  for (;;) {
    if (stack->len == 0) {
      while (*next_root < d->len && !unseen(d, *next_root))
        (*next_root)++;
      if (*next_root >= d->len)
        return TRUE;
      open_object(ctx, pdf, d, (*next_root)++, stack, refs);
    } else {
      OpenObject *top = &g_array_index(stack, OpenObject, stack->len - 1);
      if (top->next < top->end) {
        int next = g_array_index(refs, int, top->next++);
        if (!unseen(d, next))
          continue;
        open_object(ctx, pdf, d, next, stack, refs);
      } else {
        int num = top->num;
        g_array_set_size(refs, top->start);
        g_array_set_size(stack, stack->len - 1);
        pdf_obj *obj = optimize_load_object(ctx, pdf, num);
        fz_try(ctx) close_object(ctx, pdf, d, num, obj);
        fz_always(ctx) pdf_drop_obj(ctx, obj);
        fz_catch(ctx) fz_rethrow(ctx);
      }
    }
    if (optimize_spend(ctx, budget, 1))
      return FALSE;
  }
}

// The reference to put in place of `ref`, or NULL to keep it. References are
// written with generation 0, as the writer renumbers them.
static pdf_obj *redirected(fz_context *ctx, pdf_document *pdf, const Dedup *d, pdf_obj *ref)
{
  int num = pdf_to_num(ctx, ref);
  int target = final_target(d, num);
  if (target == num && pdf_to_gen(ctx, ref) == 0)
    return NULL;
  return pdf_new_indirect(ctx, pdf, target, 0);
}

static void redirect_references(fz_context *ctx, pdf_document *pdf, const Dedup *d, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj)) {
    int n = pdf_dict_len(ctx, obj);
    for (int i = 0; i < n; i++) {
      pdf_obj *value = pdf_dict_get_val(ctx, obj, i);
      if (!pdf_is_indirect(ctx, value))
        redirect_references(ctx, pdf, d, value, depth + 1);
      else if (pdf_obj *ref = redirected(ctx, pdf, d, value))
        pdf_dict_put_drop(ctx, obj, pdf_dict_get_key(ctx, obj, i), ref);
    }
  } else if (pdf_is_array(ctx, obj)) {
    int n = pdf_array_len(ctx, obj);
    for (int i = 0; i < n; i++) {
      pdf_obj *value = pdf_array_get(ctx, obj, i);
      if (!pdf_is_indirect(ctx, value))
        redirect_references(ctx, pdf, d, value, depth + 1);
      else if (pdf_obj *ref = redirected(ctx, pdf, d, value))
        pdf_array_put_drop(ctx, obj, i, ref);
    }
  }
}

static void redirect_object(fz_context *ctx, pdf_document *pdf, const Dedup *d, int num)
{
  pdf_obj *obj = optimize_load_object(ctx, pdf, num);
  pdf_obj *ref = NULL;
  fz_var(ref);
  fz_try(ctx) {
    // An object that is itself only a reference.
    if (pdf_is_indirect(ctx, obj) && (ref = redirected(ctx, pdf, d, obj)))
      pdf_update_object(ctx, pdf, num, ref);
    else
      redirect_references(ctx, pdf, d, obj, 0);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, ref);
    pdf_drop_obj(ctx, obj);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static void bake_stream_length(fz_context *ctx, pdf_document *pdf, int num)
{
  pdf_obj *obj = pdf_object_exists(ctx, pdf, num) ? optimize_load_object(ctx, pdf, num) : NULL;
  fz_try(ctx) {
    pdf_obj *length = pdf_dict_get(ctx, obj, PDF_NAME(Length));
    if (pdf_is_indirect(ctx, length) && pdf_obj_num_is_stream(ctx, pdf, num))
      pdf_dict_put_int(ctx, obj, PDF_NAME(Length), pdf_to_int(ctx, length));
  }
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- objects whose identity matters ---- */

// Marks the objects `obj` leads to, through dictionaries and arrays: the
// layers, fields, widgets, signatures and structure elements under the
// catalog's entries for them. Streams are where their contents begin, and a
// page is a world of its own: neither is followed.
static void keep_reached(fz_context *ctx, pdf_document *pdf, Dedup *d, int num, GArray *pending)
{
  if (num <= 0 || num >= d->len || d->keep[num] || pdf_obj_num_is_stream(ctx, pdf, num))
    return;
  d->keep[num] = 1;
  g_array_append_val(pending, num);
}

static void keep_all_under(fz_context *ctx, pdf_document *pdf, Dedup *d, pdf_obj *start)
{
  GArray *pending = g_array_new(FALSE, FALSE, sizeof(int));
  GArray *refs = g_array_new(FALSE, FALSE, sizeof(int));
  fz_try(ctx) {
    if (pdf_is_indirect(ctx, start))
      keep_reached(ctx, pdf, d, pdf_to_num(ctx, start), pending);
    else
      collect_references(ctx, start, refs, 0);
    for (;;) {
      for (guint i = 0; i < refs->len; i++)
        keep_reached(ctx, pdf, d, g_array_index(refs, int, i), pending);
      g_array_set_size(refs, 0);
      if (pending->len == 0)
        break;
      int num = g_array_index(pending, int, pending->len - 1);
      g_array_set_size(pending, pending->len - 1);
      pdf_obj *obj = optimize_load_object(ctx, pdf, num);
      if (!pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page)))
        collect_references(ctx, obj, refs, 0);
      pdf_drop_obj(ctx, obj);
    }
  }
  fz_always(ctx) {
    g_array_free(refs, TRUE);
    g_array_free(pending, TRUE);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static void keep_page(fz_context *ctx, pdf_document *pdf, Dedup *d, int number)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, number);
  int num = pdf_to_num(ctx, page);
  if (num > 0 && num < d->len)
    d->keep[num] = 1;
  // Annotations and widgets, with their popups and what they point at.
  keep_all_under(ctx, pdf, d, pdf_dict_get(ctx, page, PDF_NAME(Annots)));
}

// What the trailer names (the catalog, the document information, the
// encryption dictionary), and what the layers, the form and the structure
// tree lead to. The pages' own follow, a step at a time.
static void keep_named(fz_context *ctx, pdf_document *pdf, Dedup *d)
{
  pdf_obj *trailer = pdf_trailer(ctx, pdf);
  pdf_obj *root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
  for (int i = 0; i < pdf_dict_len(ctx, trailer); i++) {
    int num = pdf_to_num(ctx, pdf_dict_get_val(ctx, trailer, i));
    if (num > 0 && num < d->len)
      d->keep[num] = 1;
  }
  keep_all_under(ctx, pdf, d, pdf_dict_get(ctx, root, PDF_NAME(OCProperties)));
  keep_all_under(ctx, pdf, d, pdf_dict_get(ctx, root, PDF_NAME(AcroForm)));
  keep_all_under(ctx, pdf, d, pdf_dict_get(ctx, root, PDF_NAME(StructTreeRoot)));
}

/* ---- merging ---- */

// The merge's stages, in order, each resumed at its cursor.
enum { MERGE_BAKE, MERGE_REACH, MERGE_KEEP, MERGE_KEEP_PAGES, MERGE_WALK, MERGE_REDIRECT, MERGE_DONE };

struct DuplicateMerge {
  int stage;
  int next;   // the stage's cursor: an object or a page number
  ReachedObjects reached;
  Dedup d;
  GArray *stack;   // OpenObject
  GArray *refs;    // int
};

DuplicateMerge *duplicate_merge_new(fz_context *)
{
  DuplicateMerge *merge = g_new0(DuplicateMerge, 1);
  merge->next = 1;
  merge->stack = g_array_new(FALSE, FALSE, sizeof(OpenObject));
  merge->refs = g_array_new(FALSE, FALSE, sizeof(int));
  return merge;
}

void duplicate_merge_free(fz_context *ctx, DuplicateMerge *merge)
{
  if (!merge)
    return;
  Dedup *d = &merge->d;
  if (d->kept)
    g_hash_table_destroy(d->kept);
  fz_free(ctx, d->next_kept);
  fz_free(ctx, d->hash);
  fz_free(ctx, d->stream_hash);
  fz_free(ctx, d->stream_state);
  fz_free(ctx, d->target);
  fz_free(ctx, d->state);
  fz_free(ctx, d->keep);
  reached_objects_free(ctx, &merge->reached);
  g_array_free(merge->refs, TRUE);
  g_array_free(merge->stack, TRUE);
  g_free(merge);
}

static void dedup_alloc(fz_context *ctx, Dedup *d, const ReachedObjects *reached)
{
  d->len = reached->len;
  d->reached = reached->reached;
  d->keep = (unsigned char *)fz_calloc(ctx, MAX(d->len, 1), 1);
  d->state = (unsigned char *)fz_calloc(ctx, MAX(d->len, 1), 1);
  d->target = (int *)fz_calloc(ctx, MAX(d->len, 1), sizeof(int));
  d->stream_state = (unsigned char *)fz_calloc(ctx, MAX(d->len, 1), 1);
  d->stream_hash = (guint64 *)fz_calloc(ctx, MAX(d->len, 1), sizeof(guint64));
  d->hash = (guint64 *)fz_calloc(ctx, MAX(d->len, 1), sizeof(guint64));
  d->next_kept = (int *)fz_calloc(ctx, MAX(d->len, 1), sizeof(int));
  d->kept = g_hash_table_new(g_int64_hash, g_int64_equal);
}

// Runs `visit` on the numbers from the cursor up to `end`, one unit each;
// false when the step ended first.
static gboolean each_number(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, int end,
                            void (*visit)(fz_context *, pdf_document *, DuplicateMerge *, int), OptimizeBudget *budget)
{
  while (merge->next < end) {
    visit(ctx, pdf, merge, merge->next++);
    if (optimize_spend(ctx, budget, 1) && merge->next < end)
      return FALSE;
  }
  merge->next = 0;
  return TRUE;
}

// As the writer does before it compares: a stream's length written out in
// its dictionary rather than in an object of its own.
static void bake_visit(fz_context *ctx, pdf_document *pdf, DuplicateMerge *, int num)
{
  bake_stream_length(ctx, pdf, num);
}

static void keep_page_visit(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, int number)
{
  fz_try(ctx) keep_page(ctx, pdf, &merge->d, number);
  fz_catch(ctx) fz_report_error(ctx);
}

// Every reference to a merged object, in the trailer and in the objects
// kept, now names the object kept in its place.
static void redirect_visit(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, int num)
{
  if (num == 0)
    redirect_references(ctx, pdf, &merge->d, pdf_trailer(ctx, pdf), 0);
  else if (merge->d.reached[num] && !merge->d.target[num])
    redirect_object(ctx, pdf, &merge->d, num);
}

// Each stage ends with its cursor where the next one starts.
static gboolean merge_stage(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, OptimizeBudget *budget)
{
  switch (merge->stage) {
  case MERGE_BAKE:
    if (each_number(ctx, pdf, merge, pdf_xref_len(ctx, pdf), bake_visit, budget))
      reached_objects_begin(ctx, pdf, &merge->reached);
    else
      return FALSE;
    break;
  case MERGE_REACH:
    if (!reached_objects_step(ctx, pdf, &merge->reached, budget))
      return FALSE;
    dedup_alloc(ctx, &merge->d, &merge->reached);
    break;
  case MERGE_KEEP:
    keep_named(ctx, pdf, &merge->d);
    break;
  case MERGE_KEEP_PAGES:
    if (!each_number(ctx, pdf, merge, pdf_count_pages(ctx, pdf), keep_page_visit, budget))
      return FALSE;
    merge->next = 1;
    break;
  case MERGE_WALK:
    if (!walk_step(ctx, pdf, &merge->d, &merge->next, merge->stack, merge->refs, budget))
      return FALSE;
    merge->next = 0;
    break;
  case MERGE_REDIRECT:
    if (!each_number(ctx, pdf, merge, merge->d.len, redirect_visit, budget))
      return FALSE;
    break;
  }
  merge->stage++;
  return TRUE;
}

gboolean duplicate_merge_step(fz_context *ctx, pdf_document *pdf, DuplicateMerge *merge, OptimizeBudget *budget)
{
  while (merge->stage < MERGE_DONE) {
    if (!merge_stage(ctx, pdf, merge, budget))
      return FALSE;
    if (merge->stage < MERGE_DONE && optimize_spend(ctx, budget, 0))
      return FALSE;
  }
  return TRUE;
}
