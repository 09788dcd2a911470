// The document worker: one "doc-worker" thread owns the document library and
// every open document. The UI pushes WorkerRequest records onto one queue and
// receives WorkerResult records through idle callbacks on the main loop.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "worker/edit_records.h"
#include "worker/file_stamp.h"
#include "worker/form_widgets.h"
#include "worker/image_buffer.h"
#include "worker/links.h"

typedef enum {
  REQ_OPEN = 0,
  REQ_RENDER,
  REQ_SEARCH,
  REQ_SELECT,
  REQ_TEXT_RECTS,
  REQ_COPY,
  REQ_IMAGE_RECTS,
  REQ_EXTRACT_IMAGE,
  REQ_EXTRACT_EXIF,
  REQ_METADATA,
  REQ_SAVE_ANNOTATIONS,
  REQ_FLATTEN_ANNOTATIONS,
  REQ_FORM_JS_EVENT,
  REQ_SET_PASSWORD,
  REQ_EXTRACT_SOURCE,
  REQ_SAVE_SOURCE,
  REQ_RESOLVE_DEST,
  REQ_VERIFY_SIGNATURES,
  REQ_OPTIMIZE,
  REQ_PAGES_COPY,
  REQ_OPEN_SOURCE,
  REQ_BLANK_SOURCE,
  REQ_RELEASE_SOURCE,
  REQ_EXPORT_PAGES_PDF,
  REQ_EXPORT_PAGES_IMAGES,
  REQ_THUMB,
  REQ_PAGE_TEXT,
  REQ_CLOSE,
  REQ_QUIT,
  REQ_TYPE_COUNT
} WorkerRequestType;

typedef enum {
  RESULT_OPEN_DONE = 0,
  RESULT_OPEN_PROGRESS = 1,
  RESULT_RENDER_DONE = 2,
  RESULT_SEARCH_HITS = 3,
  RESULT_SEARCH_PROGRESS = 4,
  RESULT_SELECT_DONE = 5,
  RESULT_TEXT_RECTS_DONE = 6,
  RESULT_COPY_DONE = 7,
  RESULT_IMAGE_RECTS_DONE = 8,
  RESULT_IMAGE_DONE = 9,
  RESULT_EXIF_DONE = 10,
  RESULT_METADATA_DONE = 11,
  RESULT_SAVE_DONE = 12,
  // 13 is not used
  RESULT_FORM_JS_DONE = 14,
  RESULT_PASSWORD_DONE = 15,
  RESULT_SOURCE_PROGRESS = 16,
  RESULT_SOURCE_EXTRACTED = 17,
  RESULT_SOURCE_SAVED = 18,
  RESULT_DEST_RESOLVED = 19,
  RESULT_SIGNATURES_DONE = 20,
  RESULT_OPTIMIZE_DONE = 21,
  RESULT_PAGES_COPY_DONE = 22,
  RESULT_PAGE_SOURCE_DONE = 23,
  RESULT_PAGES_EXPORTED = 24,
  RESULT_THUMB_DONE = 25,
  RESULT_PAGE_TEXT_DONE = 26,
} WorkerResultKind;

enum { OPTIMIZE_OPTION_COUNT = 12 };

// Why a form event refused the value the user gave its field.
typedef enum {
  FORM_ACCEPTED = 0,
  FORM_REFUSED_BY_VALIDATE = 1,    // shown refused; the field keeps it until it is changed
  FORM_REFUSED_ON_COMMIT = 2,      // the keystroke script refused it: never stored
} FormRefusal;

// Source text of one object edited in the source editor.
typedef struct EditedObject {
  int32_t object_number;
  char *text;
} EditedObject;

typedef struct SignatureReport SignatureReport;   // fixed size, no pointers
typedef struct SourceObjectEntry SourceObjectEntry;  // fixed size, no pointers

typedef struct WorkerRequest {
  int32_t type;
  int32_t doc_id;
  char *path;
  char *password;
  char *destination;
  int32_t js_enabled;      // OPEN, FORM_JS_EVENT: the "Run JavaScript in forms" setting
  int32_t reopen;          // OPEN: the open document reads `path` from now on, a copy of its file
  int32_t describe_all;    // OPEN: the open document's pages left undescribed are wanted now
  int32_t reload;          // OPEN: the document is read again from its file, which another program changed
  int32_t reload_when_whole; // OPEN, reload: only if the file opens whole and with pages; else not_ready
  int32_t page;
  float scale;
  int32_t quarter_turns;
  int32_t generation;
  // RENDER: only these device pixels of the page as drawn (x0, y0, x1, y1
  // from its top-left corner); the whole page when empty.
  int32_t part[4];
  int32_t *hidden_annots;
  int32_t hidden_annot_count;
  char *pattern;
  int32_t search_id;
  int32_t case_sensitive;
  int32_t regex;
  int32_t whole_word;
  double start_x, start_y;
  double end_x, end_y;
  int32_t selection_id;
  int32_t snap_words;
  int32_t image_index;
  int32_t to_clipboard;
  InkStroke *strokes;
  int32_t stroke_count;
  MarkupItem *markups;
  int32_t markup_count;
  NoteItem *notes;
  int32_t note_count;
  FieldOverride *fields;
  int32_t field_count;
  int32_t *deleted_objs;
  int32_t deleted_obj_count;
  WatermarkSpec *watermark;
  int32_t watermark_page;
  int32_t save_as;
  int32_t safe_rewrite;
  uint32_t edit_generation;  // SAVE_ANNOTATIONS, FLATTEN_ANNOTATIONS: the tab's edits it carries
  int32_t event_page, event_widget;
  int32_t form_event_id;   // FORM_JS_EVENT: echoed by its result
  char *new_password;
  int32_t optimize_options[OPTIMIZE_OPTION_COUNT];
  char *optimize_output;
  int32_t work_id;         // OPTIMIZE, SEARCH, RENDER of a view: stops it through worker_jobs_cancel_work
  char *password_output;
  char *trusted_roots_dir;
  EditedObject *edited_objects;
  int32_t edited_object_count;
  PlanEntry *plan;
  int32_t plan_count;
  char *export_base_name;
  int32_t export_format, export_dpi, export_quality;
  double blank_width, blank_height;
  int32_t source_doc_id;
  float thumb_sides[4];    // top, right, bottom, left
  int32_t thumb_size;
  // Long work goes in steps: while its handler leaves what the next step
  // needs here, the worker puts the request back at the tail of the queue.
  // worker_request_free drops it with step_free.
  void *step;
  void (*step_free)(void *step);
} WorkerRequest;

typedef struct WorkerResult {
  int32_t kind;
  int32_t doc_id;
  char *error;
  int32_t doc_kind;
  int32_t page_count;
  char *title;
  int32_t needs_password;
  int32_t bad_password;
  int32_t reopened;
  int32_t keep_edits;      // a reopen by a save, whose own result settles the tab's edits
  int32_t not_ready;       // a reload_when_whole found the file half-written: the document stays as it was
  // OPEN_DONE: the file as the document holds it read, which the tab
  // watches for other programs' changes; with not_ready, the file as it was
  // found not whole.
  FileStamp file_stamp;
  // OPEN_DONE: the pages its per-page arrays describe (page_count entries);
  // NULL when they describe every page.
  guint8 *described;
  // OPEN_DONE: the pages not described are described when they are wanted,
  // in RESULT_OPEN_PROGRESS results with page_details (a page, or a run of
  // pages), and a RESULT_OPEN_DONE with details_end brings the rest.
  int32_t details_pending;
  int32_t details_end;
  // RESULT_OPEN_PROGRESS: describes page_count pages from `page` on, its
  // per-page arrays indexed from that page.
  int32_t page_details;
  // RESULT_OPEN_PROGRESS: the sizes (page_widths, page_heights, NAN when
  // unknown) of page_count pages from `page` on, of a long PDF answered
  // before every size was read.
  int32_t page_sizes;
  // RESULT_OPEN_PROGRESS: the outline (outline, outline_count) of a long PDF
  // answered before its outline was read.
  int32_t outline_late;
  int32_t encrypted;
  int32_t signed_doc;       // OPEN_DONE: a signature field of its form has a value
  double *page_widths;
  double *page_heights;
  char **page_errors;      // per page: why it cannot be shown, NULL when it can
  LinkInfo **links;
  int32_t *link_counts;
  WidgetInfo **widgets;
  int32_t *widget_counts;
  InkStroke **strokes;
  int32_t *stroke_counts;
  MarkupItem **markups;
  int32_t *markup_counts;
  NoteItem **notes;
  int32_t *note_counts;
  OutlineEntry **outline;
  int32_t outline_count;
  int32_t dest_page;
  double dest_y;
  double dest_zoom;
  int32_t percent;
  int32_t generation;
  int32_t page;
  guint8 *pixels;
  int32_t width, height, stride;
  int32_t part[4];         // RENDER of a part: the pixels drawn, as its request counts them
  int32_t search_id;
  double *hits;            // x0, y0, x1, y1 per hit
  int32_t hit_count;
  int32_t hit_total;
  int32_t progress_percent, pages_done, pages_total;
  int32_t selection_id;
  double *sel_rects;
  int32_t sel_rect_count;
  int32_t snapped;
  double snapped_points[4];
  double *image_rects;
  int32_t image_rect_count;
  double *line_rects;
  int32_t line_rect_count;
  char *text;
  // PAGE_TEXT: x0, y0, x1, y1 in page points of each character of `text`.
  double *char_rects;
  int32_t char_rect_count;
  guint8 *png;
  gsize png_length;
  int32_t to_clipboard;
  char **meta_labels;
  char **meta_values;
  int32_t meta_count;
  char **exif_names;
  char **exif_values;
  int32_t exif_count;
  int32_t save_as, flattened;
  int32_t offer_save_as;
  int32_t plan_applied;
  uint32_t edit_generation;
  int32_t file_written;    // the document's own file now holds what was written
  // Per item of the request, strokes then markups then notes: the object
  // number of its annotation in the file, 0 when it was not written.
  int32_t *item_objects;
  int32_t item_object_count;
  int32_t watermark_pages; // pages the save wrote the watermark on
  int32_t pages_exported;  // EXPORT_PAGES_PDF: 1 when written; EXPORT_PAGES_IMAGES: the files written
  char *export_target;     // EXPORT_PAGES_*: the file or folder it was asked to write
  int32_t password_removed;
  char *password_output;
  int64_t old_size, new_size;
  int32_t not_replaced;
  int32_t without_object_streams;   // OPTIMIZE: its copy with them failed its check; written without
  // OPTIMIZE: stopped before its copy was kept, nothing written; SEARCH,
  // VERIFY_SIGNATURES, EXPORT_PAGES_IMAGES: stopped (its tab closed or quitting);
  // RENDER: stopped (its page left the view), no pixels: the page may be asked for again
  int32_t cancelled;
  int32_t work_id;         // RENDER: its request's, echoed
  char *saved_as;          // the copy an optimisation or a Save As wrote; a Save As's document reads it now
  SignatureReport *reports;
  int32_t report_count;
  int32_t event_page, event_widget;
  int32_t form_event_id;
  int32_t rejected;        // FormRefusal
  char *new_value;
  FieldOverride *changed_fields;
  int32_t changed_field_count;
  char *alert;
  int32_t source_percent;
  char *source_text;
  SourceObjectEntry *source_objects;
  int32_t source_object_count;
  int32_t *page_objects;
  int32_t page_object_count;
  int32_t source_saved;
  int32_t bad_object;
  int32_t source_doc_id;
  int32_t quarter_turns;
  float thumb_sides[4];
  int32_t thumb_size;
} WorkerResult;

// Main thread.
GThread *worker_start(GAsyncQueue *queue);
// Long work the user may stop (OPTIMIZE, SEARCH): a new id for its request,
// and the stop, whether the work runs, waits for its next step or still
// waits in the queue.
int worker_jobs_new_work_id(void);
void worker_jobs_cancel_work(int work_id);
// Any thread: the tab of this document is closing: stop its running job and
// every later one.
void worker_jobs_abandon_document(int doc_id);
// Any thread: quitting: stop the running job and every later one.
void worker_jobs_abandon_all(void);
// Requests go to the tail; only renders of pages visible now go to the head.
void queue_request(GAsyncQueue *queue, WorkerRequest *req);
void queue_request_urgent(GAsyncQueue *queue, WorkerRequest *req);
// A RENDER of this generation is a page for the printer, never one of a view
// (views count their generations from 0 up); the view's purges leave it alone.
#define PRINT_RENDER_GENERATION (-1)

// Both purges hold the queue's lock and keep the order of what survives.
// The first, and the promotion, see renders of whole pages only.
// A render the worker has begun (it runs now, or waits for its next step) is
// never taken out: it is stopped, and answered without pixels and marked
// `cancelled`.
void purge_render_requests(GAsyncQueue *queue, int doc_id, int page, int generation);
// Returns the pages (GArray of gint32) of the removed requests; those of
// renders stopped are not among them, their answer is still to come.
GArray *cancel_render_requests_outside(GAsyncQueue *queue, int doc_id, int first, int last);
// The render of this page and generation still queued and not begun moves to
// the head; otherwise nothing changes (its answer is on its way).
void promote_render_request(GAsyncQueue *queue, int doc_id, int page, int generation);
// Takes the THUMB requests of a tab out of the queue; the array frees them.
GPtrArray *take_thumb_requests(GAsyncQueue *queue, int doc_id);

// The function that applies results on the main loop; it owns the result.
// Installed once at start-up; tests install their own collector.
void worker_set_result_dispatcher(GSourceFunc dispatcher);

// Quitting: stops the page work at once, and work that writes a copy (an
// optimised, protected or exported file) at its next write; drops queued
// requests other than saves of the user's edits; then waits for the worker
// while it saves edits or renames a copy over its file, and otherwise for at
// most grace_ms. FALSE when the worker was left busy in the library: its
// queue must then stay alive.
gboolean worker_stop(GAsyncQueue *queue, GThread *thread, int grace_ms);

// Worker thread.
gpointer worker_main(gpointer queue);
// The request loop of worker_main on a context it was given; without one
// (the library could not be started) every request is answered with an error.
typedef struct fz_context fz_context;
void worker_serve(GAsyncQueue *queue, fz_context *ctx);
void post_result(WorkerResult *result);
WorkerResult *worker_result_new(int kind, int doc_id);

void worker_request_free(WorkerRequest *req);
// Wipes a password and frees it, so that it does not outlive its use in
// freed memory.
void secret_free(char *secret);
void worker_result_free(WorkerResult *result);
// Frees the page sizes and every per-page array with its records, leaving
// them NULL and page_count 0.
void worker_result_free_pages(WorkerResult *result);
const char *worker_request_name(int type);
