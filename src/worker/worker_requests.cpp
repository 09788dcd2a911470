// The requests the worker knows: each type's handler, the result kind that
// answers it, and how it stands towards an opening walk and quitting.
#include <glib/gi18n.h>
#include <string.h>

#include "worker/organizer/organizer_worker.h"
#include "worker/forms/form_events.h"
#include "worker/doc_metadata.h"
#include "worker/link_readers.h"
#include "worker/open_document.h"
#include "worker/open_walk.h"
#include "worker/optimize/optimize.h"
#include "worker/page_images.h"
#include "worker/pdf_password.h"
#include "worker/pdf_source.h"
#include "worker/render_page.h"
#include "worker/save_annotations.h"
#include "worker/sig_validation/sig_validate.h"
#include "worker/text_search.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

static const char *const request_names[REQ_TYPE_COUNT] = {
  "OPEN", "RENDER", "SEARCH", "SELECT", "TEXT_RECTS", "COPY", "IMAGE_RECTS",
  "EXTRACT_IMAGE", "EXTRACT_EXIF", "METADATA", "SAVE_ANNOTATIONS",
  "FLATTEN_ANNOTATIONS", "FORM_JS_EVENT", "SET_PASSWORD", "EXTRACT_SOURCE",
  "SAVE_SOURCE", "RESOLVE_DEST", "VERIFY_SIGNATURES", "OPTIMIZE", "PAGES_COPY",
  "OPEN_SOURCE", "BLANK_SOURCE", "RELEASE_SOURCE", "EXPORT_PAGES_PDF",
  "EXPORT_PAGES_IMAGES", "THUMB", "PAGE_TEXT", "CLOSE", "QUIT",
};

const char *worker_request_name(int type)
{
  if (type < 0 || type >= REQ_TYPE_COUNT)
    return "?";
  return request_names[type];
}

/* ---- requests ---- */

void worker_post_refusal(const WorkerRequest *req, int kind, const char *message)
{
  WorkerResult *result = worker_result_new(kind, req->doc_id);
  result->error = g_strdup(message);
  result->page = req->page;
  result->generation = req->generation;
  result->search_id = req->search_id;
  result->selection_id = req->selection_id;
  result->to_clipboard = req->to_clipboard;
  result->save_as = req->save_as;
  result->flattened = req->type == REQ_FLATTEN_ANNOTATIONS;
  result->event_page = req->event_page;
  result->event_widget = req->event_widget;
  result->source_doc_id = req->source_doc_id;
  result->quarter_turns = req->quarter_turns;
  memcpy(result->thumb_sides, req->thumb_sides, sizeof result->thumb_sides);
  result->thumb_size = req->thumb_size;
  result->dest_page = -1;
  if (kind == RESULT_SEARCH_HITS)
    result->page = -1;   // the end of the search
  if (kind == RESULT_OPEN_DONE || kind == RESULT_PAGE_SOURCE_DONE)
    result->title = req->path && *req->path ? g_path_get_basename(req->path) : g_strdup("");
  post_result(result);
}

// A runner may keep a step in the request (WorkerRequest.step): the worker
// then runs it again later.
typedef void (*RequestRunner)(WorkerRequest *req);

static void run_open(WorkerRequest *req)
{
  if (req->describe_all)
    worker_open_walk_describe_all(req->doc_id);
  else if (req->reopen)
    worker_reopen_copy(req->doc_id, req->path);
  else if (req->reload)
    worker_reload_document(req->doc_id, req->path, req->js_enabled, req->reload_when_whole);
  else
    worker_open_document(req->doc_id, req->path, req->password, 0, req->destination, req->js_enabled);
}

static void run_render(WorkerRequest *req)
{
  worker_render_page(req);
}

static void run_search(WorkerRequest *req)
{
  worker_search_step(req);
}

static void run_select(WorkerRequest *req)
{
  worker_select(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y,
                req->selection_id, req->snap_words);
}

static void run_text_rects(WorkerRequest *req)
{
  worker_text_rects(req->doc_id, req->page);
}

static void run_page_text(WorkerRequest *req)
{
  worker_page_text_content(req->doc_id, req->page);
}

static void run_copy(WorkerRequest *req)
{
  worker_copy_text(req->doc_id, req->page, req->start_x, req->start_y, req->end_x, req->end_y);
}

static void run_image_rects(WorkerRequest *req)
{
  worker_image_rects(req->doc_id, req->page);
}

static void run_extract_image(WorkerRequest *req)
{
  worker_extract_image(req->doc_id, req->page, req->image_index, req->to_clipboard);
}

static void run_extract_exif(WorkerRequest *req)
{
  worker_extract_exif(req->doc_id, req->page, req->image_index);
}

static void run_metadata(WorkerRequest *req)
{
  worker_metadata(req->doc_id);
}

static void run_resolve_dest(WorkerRequest *req)
{
  worker_resolve_dest(req->doc_id, req->destination);
}

static void run_save_annotations(WorkerRequest *req)
{
  worker_save_annotations(req);
}

static void run_form_js_event(WorkerRequest *req)
{
  worker_form_js_event(req->doc_id, req->form_event_id, req->event_page, req->event_widget, req->fields,
                       req->field_count, req->js_enabled);
}

static void run_set_password(WorkerRequest *req)
{
  worker_set_password(req->doc_id, req->new_password, req->password_output);
}

static void run_extract_source(WorkerRequest *req)
{
  worker_extract_source_step(req);
}

static void run_save_source(WorkerRequest *req)
{
  worker_save_source(req->doc_id, req->path, req->edited_objects, req->edited_object_count,
                     req->safe_rewrite);
}

static void run_optimize(WorkerRequest *req)
{
  worker_optimize_step(req);
}

static void run_pages_copy(WorkerRequest *req)
{
  worker_pages_copy(req);
}

static void run_open_source(WorkerRequest *req)
{
  worker_open_source(req);
}

static void run_blank_source(WorkerRequest *req)
{
  worker_blank_source(req);
}

static void run_export_pages_pdf(WorkerRequest *req)
{
  worker_export_pages_pdf_step(req);
}

static void run_export_pages_images(WorkerRequest *req)
{
  worker_export_pages_images_step(req);
}

static void run_close(WorkerRequest *req)
{
  worker_close_document(req->doc_id);
  worker_jobs_forget_document(req->doc_id);
}

static void run_verify_signatures(WorkerRequest *req)
{
  worker_verify_signatures_step(req);
}

static void run_thumb(WorkerRequest *req)
{
  worker_render_thumb(req->doc_id, req->source_doc_id, req->page, req->quarter_turns,
                      req->thumb_size, req->generation, req->thumb_sides);
}

// Every request type: its handler (QUIT has none: the loop ends on it), the
// result kind that answers it (-1 for the types that post nothing), and
// whether it saves the user's edits, which quitting waits for.
static const struct {
  RequestRunner run;
  int result_kind;
  gboolean quit_waits;
} request_table[REQ_TYPE_COUNT] = {   // in request type order
  { run_open, RESULT_OPEN_DONE, FALSE },   // OPEN
  { run_render, RESULT_RENDER_DONE, FALSE },   // RENDER
  { run_search, RESULT_SEARCH_HITS, FALSE },   // SEARCH
  { run_select, RESULT_SELECT_DONE, FALSE },   // SELECT
  { run_text_rects, RESULT_TEXT_RECTS_DONE, FALSE },   // TEXT_RECTS
  { run_copy, RESULT_COPY_DONE, FALSE },   // COPY
  { run_image_rects, RESULT_IMAGE_RECTS_DONE, FALSE },   // IMAGE_RECTS
  { run_extract_image, RESULT_IMAGE_DONE, FALSE },   // EXTRACT_IMAGE
  { run_extract_exif, RESULT_EXIF_DONE, FALSE },   // EXTRACT_EXIF
  { run_metadata, RESULT_METADATA_DONE, FALSE },   // METADATA
  { run_save_annotations, RESULT_SAVE_DONE, TRUE },   // SAVE_ANNOTATIONS
  { run_save_annotations, RESULT_SAVE_DONE, TRUE },   // FLATTEN_ANNOTATIONS
  { run_form_js_event, RESULT_FORM_JS_DONE, FALSE },   // FORM_JS_EVENT
  { run_set_password, RESULT_PASSWORD_DONE, FALSE },   // SET_PASSWORD
  { run_extract_source, RESULT_SOURCE_EXTRACTED, FALSE },   // EXTRACT_SOURCE
  { run_save_source, RESULT_SOURCE_SAVED, TRUE },   // SAVE_SOURCE
  { run_resolve_dest, RESULT_DEST_RESOLVED, FALSE },   // RESOLVE_DEST
  { run_verify_signatures, RESULT_SIGNATURES_DONE, FALSE },   // VERIFY_SIGNATURES
  { run_optimize, RESULT_OPTIMIZE_DONE, FALSE },   // OPTIMIZE
  { run_pages_copy, RESULT_PAGES_COPY_DONE, FALSE },   // PAGES_COPY
  { run_open_source, RESULT_PAGE_SOURCE_DONE, FALSE },   // OPEN_SOURCE
  { run_blank_source, RESULT_PAGE_SOURCE_DONE, FALSE },   // BLANK_SOURCE
  { run_close, -1, FALSE },   // RELEASE_SOURCE
  { run_export_pages_pdf, RESULT_PAGES_EXPORTED, FALSE },   // EXPORT_PAGES_PDF
  { run_export_pages_images, RESULT_PAGES_EXPORTED, FALSE },   // EXPORT_PAGES_IMAGES
  { run_thumb, RESULT_THUMB_DONE, FALSE },   // THUMB
  { run_page_text, RESULT_PAGE_TEXT_DONE, FALSE },   // PAGE_TEXT
  { run_close, -1, FALSE },   // CLOSE
  { NULL, -1, FALSE },   // QUIT
};

static gboolean known_type(int type)
{
  return type >= 0 && type < REQ_TYPE_COUNT;
}

int worker_request_quit_waits(int type)
{
  return known_type(type) && request_table[type].quit_waits;
}

// Requests that go over every page of their document (a write of it, or of
// a copy): page by page without the library's map of the tree, a long
// document's lookups would each go over the pages before.
static gboolean goes_over_every_page(int type)
{
  return request_table[type].quit_waits || type == REQ_SET_PASSWORD || type == REQ_PAGES_COPY ||
         type == REQ_EXPORT_PAGES_PDF;
}

// The step a render keeps while the description of its page goes on.
static char render_waits_for_description;

void worker_run_request(WorkerRequest *req)
{
  int kind = request_table[req->type].result_kind;
  if (!worker_context()) {
    if (kind >= 0)
      worker_post_refusal(req, kind, _("The document library could not be started"));
    return;
  }
  if (!request_table[req->type].run)
    return;
  // A page about to be drawn is described first; a document opened again
  // ends the description of the one it replaces, and one that closes drops it.
  // A render already drawing goes on; one stopped meanwhile is answered at once.
  if (req->type == REQ_RENDER && req->generation != PRINT_RENDER_GENERATION &&
      (!req->step || req->step == &render_waits_for_description)) {
    if (!worker_work_stopped(req->doc_id, req->work_id) && !worker_open_walk_describe(req->doc_id, req->page)) {
      // Its page is crowded and read a piece per step: the drawing waits
      // behind what was queued meanwhile.
      req->step = &render_waits_for_description;
      return;
    }
    if (req->step == &render_waits_for_description)
      req->step = NULL;
  } else if (req->type == REQ_OPEN && !req->reopen && !req->reload && !req->describe_all)
    worker_open_walk_finish(req->doc_id);
  else if (req->type == REQ_CLOSE || req->type == REQ_RELEASE_SOURCE)
    worker_open_walk_cancel(req->doc_id);
  else if (goes_over_every_page(req->type))
    worker_open_walk_map_pages(req->doc_id);
  request_table[req->type].run(req);
}

