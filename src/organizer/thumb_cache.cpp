/*
 * Thumbnails live in a hash table keyed by a string made of the source id, page, quarter turns,
 * four side values and bucket size, so each distinct rendering has one entry.
 * organizer_request_thumbs first withdraws queued THUMB requests and bumps a generation. It then
 * inserts a pending entry for each cell in a band of three screens and queues its request.
 * organizer_on_thumb fills the entry with the worker's pixels, adds their bytes to thumb_bytes,
 * and evicts the least recently drawn images once the total passes the high mark. Lookups fall
 * back to an image of another size while the wanted one is missing.
 */
#include "organizer/thumb_cache.h"

#include <string.h>

#include "app/tabs/doc_tab.h"
#include "organizer/page_plan.h"

static char *thumb_key(int source, int page, int turns, const float sides[4], int bucket)
{
  // Source 3, page 7, one turn, zero sides and bucket 256 give "3:7:1:0,0,0,0:256". The leading
  // "source:" is what thumb_cache_drop_document matches.
  return g_strdup_printf("%d:%d:%d:%g,%g,%g,%g:%d", source, page, turns, (double)sides[0], (double)sides[1],
                         (double)sides[2], (double)sides[3], bucket);
}

static char *entry_key(const PlanEntry *e, int bucket)
{
  // Top, right, bottom, left: the same order as thumb_sides in requests and results, so the keys
  // built on both sides agree.
  const float sides[4] = { e->top, e->right, e->bottom, e->left };
  return thumb_key(e->source_doc_id, e->page_index, e->quarter_turns, sides, bucket);
}

static void thumb_entry_free(gpointer data)
{
  ThumbEntry *t = (ThumbEntry *)data;
  if (t->surface)
    cairo_surface_destroy(t->surface);
  g_free(t);
}

void thumb_cache_init(OrganizerView *v)
{
  // The table owns keys and entries, so removing an entry also destroys its surface.
  v->thumbs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, thumb_entry_free);
}

void thumb_cache_destroy(OrganizerView *v)
{
  g_clear_pointer(&v->thumbs, g_hash_table_destroy);
  // The byte total restarts at zero with the table gone.
  v->thumb_bytes = 0;
}

static void remove_entry(OrganizerView *v, const char *key)
{
  ThumbEntry *t = (ThumbEntry *)g_hash_table_lookup(v->thumbs, key);
  if (!t)
    return;
  // Subtracted before the removal, which frees t.
  v->thumb_bytes -= t->bytes;
  g_hash_table_remove(v->thumbs, key);
}

static OrganizerView *view_of(DocTab *tab)
{
  return tab && tab->organizer ? tab->organizer->view : NULL;
}

int organizer_grid_bucket(const OrganizerView *v)
{
  // Without a drawing area the scale is taken as 1.
  int scale = v->area ? gtk_widget_get_scale_factor(v->area) : 1;
  return thumb_bucket(v->cell, scale);
}

/* ---- requests ---- */

void thumb_cancel_queued(App *app, int doc_id, OrganizerView *v)
{
  if (!app || !app->request_queue)
    return;
  GPtrArray *taken = take_thumb_requests(app->request_queue, doc_id);
  // Without a view or table nothing is forgotten, but the taken requests are still released.
  for (guint i = 0; v && v->thumbs && i < taken->len; i++) {
    const WorkerRequest *req = (const WorkerRequest *)g_ptr_array_index(taken, i);
    g_autofree char *key = thumb_key(req->source_doc_id, req->page, req->quarter_turns, req->thumb_sides,
                                     req->thumb_size);
    ThumbEntry *t = (ThumbEntry *)g_hash_table_lookup(v->thumbs, key);
    // Asked for again when it comes into view.
    if (t && t->pending && !t->surface)
      remove_entry(v, key);
  }
  g_ptr_array_unref(taken);
}

static void request_cell(TabDocument *doc, OrganizerView *v, const PlanEntry *e, int bucket)
{
  char *key = entry_key(e, bucket);
  // Any existing entry (pending, filled or failed) stops a new request, so a failed thumbnail is
  // not asked for again until its entry is removed.
  if (g_hash_table_contains(v->thumbs, key)) {
    g_free(key);
    return;
  }
  ThumbEntry *t = g_new0(ThumbEntry, 1);
  t->pending = 1;
  // The table takes ownership of the key.
  g_hash_table_insert(v->thumbs, key, t);
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_THUMB;
  req->doc_id = doc->doc_id;
  req->source_doc_id = e->source_doc_id;
  req->page = e->page_index;
  req->quarter_turns = e->quarter_turns;
  req->thumb_sides[0] = e->top;
  req->thumb_sides[1] = e->right;
  req->thumb_sides[2] = e->bottom;
  req->thumb_sides[3] = e->left;
  req->thumb_size = bucket;
  // Each request carries the generation of the pass that queued it.
  req->generation = v->request_generation;
  queue_request(doc->app->request_queue, req);
}

void organizer_request_thumbs(DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active || !v->scrolled || !tab->doc.app || !tab->doc.app->request_queue)
    return;
  const OrganizerState *s = tab->organizer;
  // Old requests are withdrawn first so they do not wait ahead of the cells now in view.
  thumb_cancel_queued(tab->doc.app, tab->doc.doc_id, v);
  v->request_generation++;
  GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled));
  double value = gtk_adjustment_get_value(adj);
  double page = gtk_adjustment_get_page_size(adj);
  // Before the adjustment has a page size, the widget's height stands in.
  if (page <= 0)
    page = gtk_widget_get_height(v->scrolled);
  int first_visible, last_visible, first, last;
  grid_rows_between(v, value, value + page, &first_visible, &last_visible);
  // One screen above and below: with value 1000 and page 500, rows from 500 to 2000 are requested
  // and rows from 1000 to 1500 count as visible.
  grid_rows_between(v, value - page, value + 2 * page, &first, &last);
  int n = MIN(v->n, s->count);
  // With 4 columns and rows 2 to 5, indices 8 to 23 are requested, capped at n - 1.
  int lo = first * v->columns, hi = MIN(n, (last + 1) * v->columns) - 1;
  int vis_lo = first_visible * v->columns, vis_hi = MIN(n, (last_visible + 1) * v->columns) - 1;
  int bucket = organizer_grid_bucket(v);
  // What is on the screen first, then what is a scroll away.
  for (int pass = 0; pass < 2; pass++)
    for (int i = MAX(lo, 0); i <= hi; i++) {
      gboolean visible = i >= vis_lo && i <= vis_hi;
      // Pass 0 takes the visible cells and pass 1 the rest, so each index is requested in exactly
      // one pass.
      if (visible == (pass == 0))
        request_cell(&tab->doc, v, &s->entries[i], bucket);
    }
}

static gboolean on_request_idle(gpointer data)
{
  DocTab *tab = (DocTab *)data;
  OrganizerView *v = view_of(tab);
  // Cleared before the pass so that it can schedule another.
  if (v)
    v->request_idle = 0;
  organizer_request_thumbs(tab);
  return G_SOURCE_REMOVE;
}

void organizer_schedule_thumbs(DocTab *tab)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->active || v->request_idle)
    return;
  // The source id in request_idle keeps at most one pass pending per view.
  v->request_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_request_idle, tab, NULL);
}

/* ---- results ---- */

typedef struct {
  const char *key;
  const ThumbEntry *entry;
} Evictable;

static gint evictable_older(gconstpointer a, gconstpointer b)
{
  uint64_t x = ((const Evictable *)a)->entry->last_use, y = ((const Evictable *)b)->entry->last_use;
  // Compares rather than subtracts, so large 64-bit values cannot overflow the int result.
  return x < y ? -1 : x > y;
}

// Oldest first, never what the current frame drew.
static void evict(OrganizerView *v)
{
  GArray *candidates = g_array_new(FALSE, FALSE, sizeof(Evictable));
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, v->thumbs);
  while (g_hash_table_iter_next(&iter, &key, &value)) {
    const ThumbEntry *t = (const ThumbEntry *)value;
    // Only entries holding an image that was not drawn in the current paint generation. Pending
    // and failed entries hold zero bytes.
    if (t->surface && t->last_use < v->paint_generation) {
      Evictable e = { (const char *)key, t };
      g_array_append_val(candidates, e);
    }
  }
  g_array_sort(candidates, evictable_older);
  // Stops at or below the low mark. Images drawn this frame can keep the total above it.
  for (guint i = 0; i < candidates->len && v->thumb_bytes > THUMB_CACHE_LOW; i++)
    remove_entry(v, g_array_index(candidates, Evictable, i).key);
  g_array_free(candidates, TRUE);
}

void organizer_on_thumb(DocTab *tab, WorkerResult *result)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->thumbs)
    return;
  char *key = thumb_key(result->source_doc_id, result->page, result->quarter_turns, result->thumb_sides,
                        result->thumb_size);
  ThumbEntry *t = (ThumbEntry *)g_hash_table_lookup(v->thumbs, key);
  if (!t) {
    // Its entry may have gone meanwhile (a save dropped the document's thumbnails).
    t = g_new0(ThumbEntry, 1);
    // The table takes the key. In the other branch the existing key is kept and this one is freed.
    g_hash_table_insert(v->thumbs, key, t);
  } else {
    g_free(key);
  }
  t->pending = 0;
  // Success needs pixels and a positive size. Any other answer marks the entry as failed.
  if (!result->error && result->pixels && result->width > 0 && result->height > 0) {
    // A replaced image gives its bytes back before its surface goes.
    if (t->surface) {
      v->thumb_bytes -= t->bytes;
      cairo_surface_destroy(t->surface);
    }
    t->surface = cairo_image_surface_create_for_data(result->pixels, CAIRO_FORMAT_ARGB32, result->width,
                                                     result->height, result->stride);
    static cairo_user_data_key_t pixels_key;
    // The surface now owns the pixel buffer and frees it with g_free when destroyed. Clearing
    // result->pixels moves that ownership away from the result.
    cairo_surface_set_user_data(t->surface, &pixels_key, result->pixels, g_free);
    result->pixels = NULL;
    t->failed = 0;
    // It is about to be drawn: evicting it for its own arrival would only
    // ask for it again.
    t->last_use = v->paint_generation;
    // A stride of 1024 and a height of 300 count 307200 bytes.
    t->bytes = (uint64_t)result->stride * (uint64_t)result->height;
    v->thumb_bytes += t->bytes;
    // Above 32 MiB, eviction brings the total down towards 24 MiB.
    if (v->thumb_bytes > THUMB_CACHE_HIGH)
      evict(v);
  } else {
    t->failed = 1;
  }
  if (v->active && v->area)
    gtk_widget_queue_draw(v->area);
}

/* ---- lookups ---- */

ThumbEntry *thumb_cache_lookup(OrganizerView *v, const PlanEntry *e, int bucket)
{
  // Largest first, so the fallback picks the largest image of another size.
  static const int buckets[] = { 2048, 1536, 1280, 1024, 768, 640, 512, 384, 320, 256, 192, 160, 128, 96, 64 };
  if (!v || !v->thumbs)
    return NULL;
  g_autofree char *key = entry_key(e, bucket);
  ThumbEntry *wanted = (ThumbEntry *)g_hash_table_lookup(v->thumbs, key);
  if (wanted && wanted->surface)
    return wanted;
  // After a zoom the cells show a scaled image until their own size arrives.
  for (int b : buckets) {
    if (b == bucket)
      continue;
    g_autofree char *other_key = entry_key(e, b);
    ThumbEntry *other = (ThumbEntry *)g_hash_table_lookup(v->thumbs, other_key);
    if (other && other->surface)
      return other;
  }
  // May be a pending or failed entry with no image, or NULL.
  return wanted;
}

cairo_surface_t *organizer_cell_surface(DocTab *tab, int index)
{
  OrganizerView *v = view_of(tab);
  // The index is checked against the plan's count before entries is read.
  if (!v || index < 0 || index >= tab->organizer->count)
    return NULL;
  ThumbEntry *t = thumb_cache_lookup(v, &tab->organizer->entries[index], organizer_grid_bucket(v));
  return t ? t->surface : NULL;
}

void thumb_cache_drop_document(DocTab *tab, int doc_id)
{
  OrganizerView *v = view_of(tab);
  if (!v || !v->thumbs)
    return;
  // The trailing colon keeps doc 1 from matching keys of doc 12.
  char prefix[24];
  g_snprintf(prefix, sizeof prefix, "%d:", doc_id);
  GHashTableIter iter;
  gpointer key, value;
  g_hash_table_iter_init(&iter, v->thumbs);
  while (g_hash_table_iter_next(&iter, &key, &value))
    if (g_str_has_prefix((const char *)key, prefix)) {
      v->thumb_bytes -= ((ThumbEntry *)value)->bytes;
      // Removing through the iterator frees the entry through the table, so its bytes are read
      // first.
      g_hash_table_iter_remove(&iter);
    }
  if (v->active && v->area)
    gtk_widget_queue_draw(v->area);
}
