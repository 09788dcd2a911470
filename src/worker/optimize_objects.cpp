#include "worker/optimize_objects.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>

// The object `num`, or NULL when it cannot be read: the writer drops
// references to it, and here it is neither followed nor merged.
static pdf_obj *load_or_null(fz_context *ctx, pdf_document *pdf, int num)
{
  pdf_obj *obj = NULL;
  fz_var(obj);
  fz_try(ctx) obj = pdf_load_object(ctx, pdf, num);
  fz_catch(ctx) fz_report_error(ctx);
  return obj;
}

/* ---- what the trailer reaches ---- */

typedef struct {
  unsigned char *reached;
  int len;
  int *pending;   // reached objects whose own references are still to follow
  int count;
} Reach;

static void reach_references(fz_context *ctx, Reach *reach, pdf_obj *obj, int depth)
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

static void reach_all(fz_context *ctx, pdf_document *pdf, Reach *reach)
{
  reach_references(ctx, reach, pdf_trailer(ctx, pdf), 0);
  while (reach->count > 0) {
    pdf_obj *obj = load_or_null(ctx, pdf, reach->pending[--reach->count]);
    reach_references(ctx, reach, obj, 0);
    pdf_drop_obj(ctx, obj);
  }
}

ReachedObjects reached_objects(fz_context *ctx, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  unsigned char *reached = (unsigned char *)fz_calloc(ctx, len, 1);
  int *pending = NULL;
  fz_var(pending);
  fz_try(ctx) {
    pending = (int *)fz_calloc(ctx, len, sizeof(int));
    Reach reach = { reached, len, pending, 0 };
    reach_all(ctx, pdf, &reach);
  }
  fz_always(ctx) fz_free(ctx, pending);
  fz_catch(ctx) {
    fz_free(ctx, reached);
    fz_rethrow(ctx);
  }
  return { len, reached };
}

void reached_objects_free(fz_context *ctx, ReachedObjects *objects)
{
  fz_free(ctx, objects->reached);
  objects->reached = NULL;
  objects->len = 0;
}

void drop_objects_no_longer_reached(fz_context *ctx, pdf_document *pdf, const ReachedObjects *before)
{
  ReachedObjects after = reached_objects(ctx, pdf);
  fz_var(after);
  fz_try(ctx) {
    int n = MIN(before->len, after.len);
    for (int num = 1; num < n; num++)
      if (before->reached[num] && !after.reached[num] && pdf_object_exists(ctx, pdf, num))
        pdf_delete_object(ctx, pdf, num);
  }
  fz_always(ctx) reached_objects_free(ctx, &after);
  fz_catch(ctx) fz_rethrow(ctx);
}

/* ---- duplicates ---- */

// Objects are put together by a hash of what makes them equal, and only
// objects with the same hash are compared in full, by the library's own
// comparison (for streams: the dictionaries, then the bytes as stored).

typedef struct {
  guint64 hash;
  int num;
} HashedObject;

enum { STREAM_UNREAD = 0, STREAM_HASHED, STREAM_UNREADABLE };

typedef struct {
  int len;
  const unsigned char *reached;
  int *target;                  // a merged object: the one kept in its place; 0 otherwise
  unsigned char *page;          // pages keep their identity
  unsigned char *stream_state;
  guint64 *stream_hash;         // of a stream's bytes, read once
  HashedObject *list;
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

// Equal objects hash the same: references by number, dictionaries whatever
// the order of their keys, numbers by value.
static guint64 hash_object(fz_context *ctx, pdf_obj *obj, int depth)
{
  if (depth > MAX_DIRECT_DEPTH)
    return KIND_TOO_DEEP;
  if (pdf_is_indirect(ctx, obj))
    return combine(KIND_REF, (guint64)pdf_to_num(ctx, obj));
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
      h = combine(h, hash_object(ctx, pdf_array_get(ctx, obj, i), depth + 1));
    return h;
  }
  if (pdf_is_dict(ctx, obj)) {
    int n = pdf_dict_len(ctx, obj);
    guint64 sum = 0;
    for (int i = 0; i < n; i++)
      sum += combine(hash_object(ctx, pdf_dict_get_key(ctx, obj, i), depth + 1),
                     hash_object(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1));
    return combine(combine(KIND_DICT, (guint64)n), sum);
  }
  return KIND_NULL;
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

// The hash of object `num` when it may be merged.
static gboolean hash_candidate(fz_context *ctx, pdf_document *pdf, Dedup *d, int num, guint64 *hash)
{
  if (!d->reached[num] || d->target[num] || d->page[num])
    return FALSE;
  pdf_obj *obj = load_or_null(ctx, pdf, num);
  if (!obj)
    return FALSE;
  gboolean candidate = TRUE;
  if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Page))) {
    d->page[num] = 1;
    candidate = FALSE;
  } else {
    *hash = hash_object(ctx, obj, 0);
    if (pdf_obj_num_is_stream(ctx, pdf, num)) {
      if (d->stream_state[num] == STREAM_UNREAD)
        hash_stream_bytes(ctx, pdf, d, num);
      candidate = d->stream_state[num] == STREAM_HASHED;
      *hash = combine(combine(KIND_STREAM, *hash), d->stream_hash[num]);
    }
  }
  pdf_drop_obj(ctx, obj);
  return candidate;
}

static gboolean objects_equal(fz_context *ctx, pdf_document *pdf, int a, int b)
{
  pdf_obj *x = NULL, *y = NULL;
  int differ = 1;
  fz_var(x);
  fz_var(y);
  fz_var(differ);
  fz_try(ctx) {
    x = pdf_load_object(ctx, pdf, a);
    y = pdf_load_object(ctx, pdf, b);
    differ = pdf_objcmp_deep(ctx, x, y);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, x);
    pdf_drop_obj(ctx, y);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    differ = 1;
  }
  return !differ;
}

static int by_hash_then_number(const void *a, const void *b)
{
  const HashedObject *x = (const HashedObject *)a, *y = (const HashedObject *)b;
  if (x->hash != y->hash)
    return x->hash < y->hash ? -1 : 1;
  return x->num - y->num;
}

// Merges each object into the first earlier object equal to it; the count
// of objects merged.
static int merge_pass(fz_context *ctx, pdf_document *pdf, Dedup *d)
{
  int count = 0;
  for (int num = 1; num < d->len; num++) {
    guint64 hash;
    if (hash_candidate(ctx, pdf, d, num, &hash))
      d->list[count++] = { hash, num };
  }
  qsort(d->list, (size_t)count, sizeof *d->list, by_hash_then_number);
  int merged = 0;
  for (int start = 0, end; start < count; start = end) {
    end = start + 1;
    while (end < count && d->list[end].hash == d->list[start].hash)
      end++;
    // The objects kept for this hash gather at the front of its run, in
    // ascending numbers; almost always there is one.
    int kept = 0;
    for (int i = start; i < end; i++) {
      int num = d->list[i].num, k = 0;
      while (k < kept && !objects_equal(ctx, pdf, d->list[start + k].num, num))
        k++;
      if (k < kept) {
        d->target[num] = d->list[start + k].num;
        merged++;
      } else {
        d->list[start + kept++] = d->list[i];
      }
    }
  }
  return merged;
}

static int final_target(const Dedup *d, int num)
{
  while (num > 0 && num < d->len && d->target[num])
    num = d->target[num];
  return num;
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
  pdf_obj *obj = load_or_null(ctx, pdf, num);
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

// Every reference to a merged object, in the trailer and in the objects
// kept, now names the object kept in its place.
static void redirect_all(fz_context *ctx, pdf_document *pdf, const Dedup *d)
{
  redirect_references(ctx, pdf, d, pdf_trailer(ctx, pdf), 0);
  for (int num = 1; num < d->len; num++)
    if (d->reached[num] && !d->target[num])
      redirect_object(ctx, pdf, d, num);
}

static void bake_stream_length(fz_context *ctx, pdf_document *pdf, int num)
{
  pdf_obj *obj = pdf_object_exists(ctx, pdf, num) ? load_or_null(ctx, pdf, num) : NULL;
  fz_try(ctx) {
    pdf_obj *length = pdf_dict_get(ctx, obj, PDF_NAME(Length));
    if (pdf_is_indirect(ctx, length) && pdf_obj_num_is_stream(ctx, pdf, num))
      pdf_dict_put_int(ctx, obj, PDF_NAME(Length), pdf_to_int(ctx, length));
  }
  fz_always(ctx) pdf_drop_obj(ctx, obj);
  fz_catch(ctx) fz_rethrow(ctx);
}

// As the writer does before it compares: a stream's length written out in
// its dictionary rather than in an object of its own.
static void bake_stream_lengths(fz_context *ctx, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  for (int num = 1; num < len; num++)
    bake_stream_length(ctx, pdf, num);
}

// The pages of the page tree, with or without a type; a broken tree leaves
// the type to tell pages apart.
static void mark_pages(fz_context *ctx, pdf_document *pdf, Dedup *d)
{
  int n = pdf_count_pages(ctx, pdf);
  for (int i = 0; i < n; i++) {
    int num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, pdf, i));
    if (num > 0 && num < d->len)
      d->page[num] = 1;
  }
}

static void merge_until_none_left(fz_context *ctx, pdf_document *pdf, Dedup *d)
{
  fz_try(ctx) mark_pages(ctx, pdf, d);
  fz_catch(ctx) fz_report_error(ctx);
  while (merge_pass(ctx, pdf, d) > 0)
    redirect_all(ctx, pdf, d);
}

void merge_duplicate_objects(fz_context *ctx, pdf_document *pdf)
{
  bake_stream_lengths(ctx, pdf);
  ReachedObjects reached = reached_objects(ctx, pdf);
  fz_var(reached);
  Dedup d = {};
  d.len = reached.len;
  d.reached = reached.reached;
  fz_var(d);
  fz_try(ctx) {
    d.target = (int *)fz_calloc(ctx, d.len, sizeof(int));
    d.page = (unsigned char *)fz_calloc(ctx, d.len, 1);
    d.stream_state = (unsigned char *)fz_calloc(ctx, d.len, 1);
    d.stream_hash = (guint64 *)fz_calloc(ctx, d.len, sizeof(guint64));
    d.list = (HashedObject *)fz_calloc(ctx, d.len, sizeof(HashedObject));
    merge_until_none_left(ctx, pdf, &d);
  }
  fz_always(ctx) {
    fz_free(ctx, d.list);
    fz_free(ctx, d.stream_hash);
    fz_free(ctx, d.stream_state);
    fz_free(ctx, d.page);
    fz_free(ctx, d.target);
    reached_objects_free(ctx, &reached);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}
