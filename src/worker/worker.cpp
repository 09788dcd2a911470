#include "worker/worker.h"

#include "organizer/organizer_worker.h"
#include "view/form_events.h"
#include "worker/doc_metadata.h"
#include "worker/link_readers.h"
#include "worker/open_document.h"
#include "worker/optimize.h"
#include "worker/page_images.h"
#include "worker/pdf_password.h"
#include "worker/pdf_source.h"
#include "worker/render_page.h"
#include "worker/save_annotations.h"
#include "worker/sig_validation/sig_validate.h"
#include "worker/text_search.h"
#include "worker/worker_internal.h"

static fz_context *worker_ctx;
static GHashTable *worker_documents;
static GSourceFunc result_dispatcher;

static const char *const request_names[REQ_TYPE_COUNT] = {
  "OPEN", "RENDER", "SEARCH", "SELECT", "TEXT_RECTS", "COPY", "IMAGE_RECTS",
  "EXTRACT_IMAGE", "EXTRACT_EXIF", "METADATA", "SAVE_ANNOTATIONS",
  "FLATTEN_ANNOTATIONS", "FORM_JS_EVENT", "SET_PASSWORD", "EXTRACT_SOURCE",
  "SAVE_SOURCE", "RESOLVE_DEST", "VERIFY_SIGNATURES", "OPTIMIZE", "PAGES_COPY",
  "OPEN_SOURCE", "BLANK_SOURCE", "RELEASE_SOURCE", "EXPORT_PAGES_PDF",
  "EXPORT_PAGES_IMAGES", "THUMB", "CLOSE", "QUIT",
};

const char *worker_request_name(int type)
{
  if (type < 0 || type >= REQ_TYPE_COUNT)
    return "?";
  return request_names[type];
}

/* ---- main thread side ---- */

GThread *worker_start(GAsyncQueue *queue)
{
  return g_thread_new("doc-worker", worker_main, queue);
}

void queue_request(GAsyncQueue *queue, WorkerRequest *req)
{
  g_async_queue_push(queue, req);
}

void queue_request_urgent(GAsyncQueue *queue, WorkerRequest *req)
{
  g_async_queue_push_front(queue, req);
}

typedef gboolean (*RequestMatch)(const WorkerRequest *req, gconstpointer data);

// Pops up to `limit` requests under the queue's lock (all of them when limit
// is negative), takes out those that match (into `taken` when given, else
// freed), and pushes the rest back at the tail in the order they came out,
// so the survivors keep their relative order.
static void purge_requests(GAsyncQueue *queue, RequestMatch match, gconstpointer data,
                           int limit, GArray *removed_pages, GPtrArray *taken = NULL)
{
  g_async_queue_lock(queue);
  if (limit < 0)
    limit = G_MAXINT;
  GPtrArray *kept = g_ptr_array_new();
  WorkerRequest *req;
  while (limit-- > 0 && (req = (WorkerRequest *)g_async_queue_try_pop_unlocked(queue))) {
    if (match(req, data)) {
      if (removed_pages)
        g_array_append_val(removed_pages, req->page);
      if (taken)
        g_ptr_array_add(taken, req);
      else
        worker_request_free(req);
    } else {
      g_ptr_array_add(kept, req);
    }
  }
  for (guint i = 0; i < kept->len; i++)
    g_async_queue_push_unlocked(queue, g_ptr_array_index(kept, i));
  g_ptr_array_free(kept, TRUE);
  g_async_queue_unlock(queue);
}

typedef struct {
  int doc_id, page, generation, first, last;
} RenderFilter;

static gboolean render_matches_exactly(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id && req->page == f->page &&
         req->generation == f->generation;
}

static gboolean render_outside_range(const WorkerRequest *req, gconstpointer data)
{
  const RenderFilter *f = (const RenderFilter *)data;
  return req->type == REQ_RENDER && req->doc_id == f->doc_id &&
         req->generation != PRINT_RENDER_GENERATION &&
         (req->page < f->first || req->page > f->last);
}

void purge_render_requests(GAsyncQueue *queue, int doc_id, int page, int generation)
{
  RenderFilter f = { doc_id, page, generation, 0, 0 };
  purge_requests(queue, render_matches_exactly, &f, -1, NULL);
}

GArray *cancel_render_requests_outside(GAsyncQueue *queue, int doc_id, int first, int last)
{
  RenderFilter f = { doc_id, 0, 0, first, last };
  GArray *pages = g_array_new(FALSE, FALSE, sizeof(gint32));
  // Only what was queued when the lock was taken is looked at.
  g_async_queue_lock(queue);
  int queued = MAX(g_async_queue_length_unlocked(queue), 0);
  g_async_queue_unlock(queue);
  purge_requests(queue, render_outside_range, &f, queued, pages);
  return pages;
}

static gboolean thumb_of_document(const WorkerRequest *req, gconstpointer data)
{
  return req->type == REQ_THUMB && req->doc_id == GPOINTER_TO_INT(data);
}

GPtrArray *take_thumb_requests(GAsyncQueue *queue, int doc_id)
{
  GPtrArray *taken = g_ptr_array_new_with_free_func((GDestroyNotify)worker_request_free);
  purge_requests(queue, thumb_of_document, GINT_TO_POINTER(doc_id), -1, NULL, taken);
  return taken;
}

void worker_set_result_dispatcher(GSourceFunc dispatcher)
{
  result_dispatcher = dispatcher;
}

/* ---- worker thread side ---- */

WorkerResult *worker_result_new(int kind, int doc_id)
{
  WorkerResult *result = g_new0(WorkerResult, 1);
  result->kind = kind;
  result->doc_id = doc_id;
  return result;
}

void post_result(WorkerResult *result)
{
  if (!result_dispatcher) {
    worker_result_free(result);
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, result_dispatcher, result, NULL);
}

fz_context *worker_context(void)
{
  return worker_ctx;
}

fz_document *worker_find_document(int doc_id)
{
  if (!worker_documents)
    return NULL;
  return (fz_document *)g_hash_table_lookup(worker_documents, GINT_TO_POINTER(doc_id));
}

void worker_documents_insert(int doc_id, fz_document *doc)
{
  fz_document *old = worker_documents_steal(doc_id);
  if (old)
    fz_drop_document(worker_ctx, old);
  g_hash_table_insert(worker_documents, GINT_TO_POINTER(doc_id), doc);
}

fz_document *worker_documents_steal(int doc_id)
{
  fz_document *doc = worker_find_document(doc_id);
  if (doc)
    g_hash_table_remove(worker_documents, GINT_TO_POINTER(doc_id));
  return doc;
}

char *worker_caught_message(void)
{
  return g_strdup(fz_caught_message(worker_ctx));
}

static void run_request(const WorkerRequest *req)
{
  switch (req->type) {
  case REQ_OPEN:
    worker_open_document(req->doc_id, req->path, req->password, 0, req->destination,
                         req->js_enabled);
    break;
  case REQ_RESOLVE_DEST:
    worker_resolve_dest(req->doc_id, req->destination);
    break;
  case REQ_FORM_JS_EVENT:
    worker_form_js_event(req->doc_id, req->form_event_id, req->event_page, req->event_widget,
                         req->fields, req->field_count);
    break;
  case REQ_RELEASE_SOURCE:
  case REQ_CLOSE:
    worker_close_document(req->doc_id);
    break;
  case REQ_RENDER:
    worker_render_page(req->doc_id, req->page, req->scale, req->quarter_turns, req->generation,
                       req->hidden_annots, req->hidden_annot_count);
    break;
  case REQ_SEARCH:
    worker_search(req->doc_id, req->pattern, req->search_id, req->case_sensitive, req->regex,
                  req->whole_word);
    break;
  case REQ_SELECT:
    worker_select(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y,
                  req->selection_id, req->snap_words);
    break;
  case REQ_COPY:
    worker_copy_text(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y);
    break;
  case REQ_TEXT_RECTS:
    worker_text_rects(req->doc_id, req->page);
    break;
  case REQ_IMAGE_RECTS:
    worker_image_rects(req->doc_id, req->page);
    break;
  case REQ_EXTRACT_IMAGE:
    worker_extract_image(req->doc_id, req->page, req->image_index, req->to_clipboard);
    break;
  case REQ_EXTRACT_EXIF:
    worker_extract_exif(req->doc_id, req->page, req->image_index);
    break;
  case REQ_METADATA:
    worker_metadata(req->doc_id);
    break;
  case REQ_EXTRACT_SOURCE:
    worker_extract_source(req->doc_id);
    break;
  case REQ_SAVE_SOURCE:
    worker_save_source(req->doc_id, req->path, req->edited_objects, req->edited_object_count,
                       req->safe_rewrite);
    break;
  case REQ_OPTIMIZE:
    worker_optimize(req->doc_id, req->path, req->optimize_options, req->optimize_output);
    break;
  case REQ_SET_PASSWORD:
    worker_set_password(req->doc_id, req->new_password, req->password_output);
    break;
  case REQ_VERIFY_SIGNATURES:
    worker_verify_signatures(req->doc_id, req->trusted_roots_dir);
    break;
  case REQ_SAVE_ANNOTATIONS:
  case REQ_FLATTEN_ANNOTATIONS:
    worker_save_annotations(req);
    break;
  case REQ_PAGES_COPY:
    worker_pages_copy(req);
    break;
  case REQ_OPEN_SOURCE:
    worker_open_source(req);
    break;
  case REQ_BLANK_SOURCE:
    worker_blank_source(req);
    break;
  case REQ_EXPORT_PAGES_PDF:
    worker_export_pages_pdf(req);
    break;
  case REQ_EXPORT_PAGES_IMAGES:
    worker_export_pages_images(req);
    break;
  case REQ_THUMB:
    worker_render_thumb(req->doc_id, req->source_doc_id, req->page, req->quarter_turns,
                        req->thumb_size, req->generation, req->thumb_sides);
    break;
  default:
    // Requests whose handler this build does not have are only freed.
    break;
  }
}

static void drop_all_documents(void)
{
  GHashTableIter iter;
  gpointer doc;
  g_hash_table_iter_init(&iter, worker_documents);
  while (g_hash_table_iter_next(&iter, NULL, &doc))
    fz_drop_document(worker_ctx, (fz_document *)doc);
  g_hash_table_destroy(worker_documents);
  worker_documents = NULL;
  worker_forget_open_files();
}

gpointer worker_main(gpointer data)
{
  GAsyncQueue *queue = (GAsyncQueue *)data;

  worker_ctx = fz_new_context(NULL, NULL, 256u << 20);
  if (worker_ctx) {
    fz_try(worker_ctx)
      fz_register_document_handlers(worker_ctx);
    fz_catch(worker_ctx)
      g_warning("worker: cannot register document handlers: %s", fz_caught_message(worker_ctx));
  } else {
    g_warning("worker: cannot create the document library context");
  }
  worker_documents = g_hash_table_new(g_direct_hash, g_direct_equal);

  for (;;) {
    WorkerRequest *req = (WorkerRequest *)g_async_queue_pop(queue);
    if (!req)
      continue;
    if (req->type == REQ_QUIT) {
      worker_request_free(req);
      break;
    }
    if (worker_ctx && req->type >= 0 && req->type < REQ_TYPE_COUNT)
      run_request(req);
    worker_request_free(req);
  }

  drop_all_documents();
  fz_drop_context(worker_ctx);
  worker_ctx = NULL;
  return NULL;
}
