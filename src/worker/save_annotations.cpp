#include "worker/save_annotations.h"

#include <errno.h>
#include <glib/gi18n.h>
#include <stdio.h>

#include "worker/annot/ink_writer.h"
#include "worker/annot/markup_writer.h"
#include "worker/annot/note_writer.h"
#include "worker/annot/watermark_writer.h"
#include "worker/organizer/organizer_worker.h"
#include "worker/forms/form_appearances.h"
#include "worker/forms/form_events.h"
#include "worker/annot/annot_flatten.h"
#include "worker/annot/annot_placement.h"
#include "worker/changed_pages.h"
#include "worker/file_stamp.h"
#include "worker/open_document.h"
#include "worker/open_walk.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"
#include "worker/write_normalize.h"

// What one save wrote into the document in memory.
typedef struct {
  int strokes, markups, notes, fields, watermark_pages, flattened, deleted;
} SaveTally;

static gboolean wanted(int32_t from_document, int32_t modified)
{
  return !from_document || modified;
}

static gboolean watermark_wanted(const WorkerRequest *req)
{
  return req->watermark && req->watermark->text && *req->watermark->text;
}

// Edits of the request that should reach the file: new items and changed
// file items, form values and a watermark with text.
static int wanted_items(const WorkerRequest *req)
{
  int n = req->field_count + (watermark_wanted(req) ? 1 : 0);
  for (int i = 0; i < req->stroke_count; i++)
    n += req->strokes[i].point_count >= 2 && wanted(req->strokes[i].from_document, req->strokes[i].modified);
  for (int i = 0; i < req->markup_count; i++)
    n += wanted(req->markups[i].from_document, req->markups[i].modified);
  for (int i = 0; i < req->note_count; i++)
    n += wanted(req->notes[i].from_document, req->notes[i].modified);
  return n;
}

// Items whose annotation is now in the document, form values written, and
// the watermark when it went on at least one page.
static int items_written(const WorkerResult *result, const SaveTally *t)
{
  int n = t->fields + (t->watermark_pages > 0);
  for (int i = 0; i < result->item_object_count; i++)
    n += result->item_objects[i] > 0;
  return n;
}

static void write_edits(fz_context *ctx, const WorkerRequest *req, pdf_document *pdf, WorkerResult *result,
                        SaveTally *t)
{
  t->deleted = annot_delete_numbers(ctx, pdf, req->deleted_objs, req->deleted_obj_count);
  annot_move_changed_items(ctx, pdf, req->strokes, req->stroke_count, req->notes, req->note_count);

  int32_t *objects = result->item_objects;
  t->strokes = ink_write_strokes(pdf, req->strokes, req->stroke_count, objects);
  objects += req->stroke_count;
  t->markups = markup_write_items(pdf, req->markups, req->markup_count, objects);
  objects += req->markup_count;
  t->notes = note_write_items(pdf, req->notes, req->note_count, objects);
  if (watermark_wanted(req))
    t->watermark_pages = watermark_write_pages(ctx, pdf, req->watermark, req->watermark_page);
  result->watermark_pages = t->watermark_pages;
  t->fields = form_write_values(pdf, req->fields, req->field_count);
  if (t->fields > 0)
    form_write_shown_appearances(pdf);

  if (req->type == REQ_FLATTEN_ANNOTATIONS) {
    int pages = 0;
    fz_try(ctx) pages = pdf_count_pages(ctx, pdf);
    fz_catch(ctx) fz_report_error(ctx);
    for (int i = 0; i < pages; i++)
      t->flattened += annot_flatten_page(ctx, pdf, i);
  }
}

static gboolean has_plan(const WorkerRequest *req)
{
  return req->plan_count > 0 && req->plan;
}

static gboolean nothing_written(const WorkerRequest *req, const SaveTally *t)
{
  return !t->strokes && !t->markups && !t->notes && !t->fields && !t->watermark_pages && !t->flattened &&
         !t->deleted && req->plan_count <= 0;
}

static void commit(SafeCopy *copy, WorkerResult *result)
{
  if (copy && safe_copy_commit(copy, result))
    result->file_written = 1;
}

// The update after the bytes the document was read from. FALSE, with
// nothing written, when the library cannot build on those bytes because it
// had to repair the file; otherwise TRUE, with the message in `result` when
// writing failed.
static gboolean write_update(fz_context *ctx, const char *path, pdf_document *pdf, const WriteExpect *expect,
                             WorkerResult *result)
{
  UpdateOutcome outcome = safe_write_update(ctx, path, pdf, expect, result);
  if (outcome == UPDATE_WRITTEN)
    result->file_written = 1;
  return outcome != UPDATE_NEEDS_REWRITE;
}

// Stores the document: rearranged to a pending page plan and written whole,
// or the update after the bytes it was read from, in its own file or, for
// Save As, in a new file that the document then reads from, so that all the
// original holds (its signatures above all) holds in the copy too. A file
// repaired on opening is written whole for Save As, and rewritten whole in
// place when the setting allows it. Returns TRUE when the file the document
// reads from now is anything but its own file with (or without, after a
// failure) the update: it is then read again whole.
static gboolean store(fz_context *ctx, const WorkerRequest *req, pdf_document *pdf, WorkerResult *result)
{
  // Read back, the file holds the pages as read and every annotation written.
  WriteExpect expect = write_expect_as_read(req->doc_id);
  g_autofree int *written = g_new0(int, MAX(result->item_object_count, 1));
  for (int i = 0; i < result->item_object_count; i++)
    if (result->item_objects[i] > 0)
      written[expect.edit_object_count++] = result->item_objects[i];
  expect.edit_objects = written;
  if (has_plan(req) || req->save_as) {
    if (has_plan(req))
      worker_apply_page_changes(req->doc_id, req->path, pdf, result, req->plan, req->plan_count);
    else if (!write_update(ctx, req->path, pdf, &expect, result))
      commit(safe_copy_write_whole(req->path, pdf, &expect, result), result);
    if (req->save_as && result->file_written)
      result->saved_as = g_strdup(req->path);
    return TRUE;
  }
  if (write_update(ctx, req->path, pdf, &expect, result))
    return FALSE;
  if (req->safe_rewrite) {
    commit(safe_copy_write_whole(req->path, pdf, &expect, result), result);
    return TRUE;
  }
  result->error = g_strdup(_("this PDF has a damaged structure, repaired on open, and cannot be updated in "
                             "place. Use \"Save As...\" to write an intact copy."));
  result->offer_save_as = 1;
  return FALSE;
}

// The library checks every object before it writes a whole file, and
// repairs a file it finds damaged then by reading it anew, which drops what
// the edits and the plan changed in memory: the file that would be written
// is the unchanged original. It is read through first, so that any repair
// comes before the changes (and what it cannot read goes). FALSE, with the
// message, when the repaired file no longer has the pages the plan was made
// for.
static gboolean repaired_before_changes(fz_context *ctx, pdf_document *pdf, WorkerResult *result)
{
  int before = -1, after = -1;
  fz_var(before);
  fz_var(after);
  fz_try(ctx) {
    before = pdf_count_pages(ctx, pdf);
    forget_unreadable_objects(ctx, pdf);
    after = pdf_count_pages(ctx, pdf);
  }
  fz_catch(ctx) {
    result->error = worker_caught_message();
    fz_report_error(ctx);
    return FALSE;
  }
  if (after == before)
    return TRUE;
  result->error = g_strdup(_("the file is more damaged than it seemed when it was opened: reload it and "
                             "arrange its pages again"));
  return FALSE;
}

static void save(fz_context *ctx, const WorkerRequest *req, fz_document *doc, pdf_document *pdf,
                 WorkerResult *result)
{
  result->item_object_count = req->stroke_count + req->markup_count + req->note_count;
  result->item_objects = g_new0(int32_t, MAX(result->item_object_count, 1));
  if (has_plan(req)) {
    if (!repaired_before_changes(ctx, pdf, result)) {
      result->offer_save_as = 0;
      return;
    }
    // Every object is read by now: the pages as read cost a walk of the
    // tree here, where the read-back would open the file again for them.
    worker_open_walk_read_sizes(req->doc_id);
  }
  SaveTally t = {};
  write_edits(ctx, req, pdf, result, &t);

  // The pages the changes touch, while they are still apart from the rest.
  int page_count = 0;
  fz_var(page_count);
  fz_try(ctx) page_count = pdf_count_pages(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  guint8 *changed = pdf_changed_pages(ctx, pdf, page_count);
  gboolean whole = FALSE;
  fz_var(whole);

  int wanted = wanted_items(req);
  if (!req->save_as && nothing_written(req, &t)) {
    if (req->type == REQ_FLATTEN_ANNOTATIONS)
      result->error = g_strdup(_("no annotation to embed into the document content"));
    else if (wanted > 0 || req->deleted_obj_count > 0)
      result->error = g_strdup(_("no changes were written to the PDF"));
  } else {
    whole = store(ctx, req, pdf, result);
    // Whatever kept the document's own file from being written, the edits
    // can still be saved under another name.
    if (result->error && !result->file_written && !req->save_as)
      result->offer_save_as = 1;
    int unwritten = MAX(wanted - items_written(result, &t), 0);
    if (!result->error && unwritten > 0)
      result->error = g_strdup_printf(ngettext("%d edit could not be written into the PDF; the rest was saved",
                                               "%d edits could not be written into the PDF; the rest was saved",
                                               unwritten),
                                      unwritten);
  }

  // Whatever happened, the document is read again from its file when it was
  // changed in memory, so that nothing is written twice by a later save. A
  // page plan always changed it, even when it failed half-way.
  int in_memory = 1;
  fz_var(in_memory);
  fz_try(ctx) in_memory = has_plan(req) || pdf_has_unsaved_changes(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  // After a Save As the document is the copy; a failed one keeps its file.
  const char *file = req->save_as && !result->saved_as ? worker_document_file(req->doc_id) : req->path;
  // Read back after an update in place (or none), the document differs from
  // the one the tab knows only on the pages the changes touch.
  if ((in_memory || result->file_written) && file)
    worker_reopen_after_save(req->doc_id, file, doc, whole || req->save_as ? NULL : changed, page_count);
  g_free(changed);
}

/* ---- Save As of a document with nothing to write ---- */

static gboolean nothing_to_write(fz_context *ctx, const WorkerRequest *req, pdf_document *pdf)
{
  if (!pdf)
    return TRUE;
  if (req->type == REQ_FLATTEN_ANNOTATIONS || wanted_items(req) > 0 || req->deleted_obj_count > 0 || has_plan(req))
    return FALSE;
  int changed = 1;
  fz_var(changed);
  fz_try(ctx) changed = pdf_has_unsaved_changes(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  return !changed;
}

static void copy_bytes(fz_context *ctx, fz_output *out, void *data)
{
  fz_stream *from = (fz_stream *)data;
  unsigned char buffer[64 * 1024];
  fz_seek(ctx, from, 0, SEEK_SET);
  for (size_t n; (n = fz_read(ctx, from, buffer, sizeof buffer)) > 0;)
    fz_write_data(ctx, out, buffer, n);
}

// The file the document of another format was read from, open, while it is
// that very file with those very bytes; NULL, with the message, otherwise.
static FILE *open_as_read(int doc_id, WorkerResult *result)
{
  const char *file = worker_document_file(doc_id);
  const FileStamp *read = worker_document_stamp(doc_id);
  FILE *f = file && read ? fopen(file, "rbe") : NULL;
  FileStamp now = {};
  if (f && file_stamp_take_fd(fileno(f), &now) && file_stamps_equal(&now, read))
    return f;
  if (f)
    fclose(f);
  FileChange change = worker_document_file_change(doc_id);
  int err = errno;
  // Changed between the two looks, or gone: either way not what was read.
  if (change == FILE_AS_READ || change == FILE_MISSING)
    change = FILE_REPLACED;
  result->error = file_change_message(file, change, err);
  return NULL;
}

// The bytes the document was read from, copied to the file chosen and read
// back (a PDF must open with its pages as read), then committed as every
// write is: while the file they came from is still as the document read it.
// The document reads the copy from then on.
static void save_copy(fz_context *ctx, const WorkerRequest *req, pdf_document *pdf, WorkerResult *result)
{
  FILE *file = pdf ? NULL : open_as_read(req->doc_id, result);
  if (!pdf && !file)
    return;
  fz_stream *from = NULL;
  fz_var(from);
  fz_try(ctx) from = pdf ? fz_keep_stream(ctx, pdf->file) : fz_open_file_ptr_no_close(ctx, file);
  fz_catch(ctx) {
    result->error = worker_caught_message();
    fz_report_error(ctx);
  }
  WriteExpect expect = write_expect_as_read(req->doc_id);
  expect.bytes_as_read = 1;
  CopyWrite how = { pdf ? COPY_PDF : COPY_NOT_PDF, pdf ? &expect : NULL, req->doc_id, copy_bytes, from, NULL, TRUE };
  SafeCopy *copy = from ? safe_copy_write(ctx, req->path, &how, result) : NULL;
  fz_drop_stream(ctx, from);
  if (file)
    fclose(file);
  if (copy && safe_copy_commit(copy, result)) {
    result->file_written = 1;
    result->saved_as = g_strdup(req->path);
    worker_reopen_copy(req->doc_id, req->path);
  }
}

void worker_save_annotations(const WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_SAVE_DONE, req->doc_id);
  result->save_as = req->save_as;
  result->flattened = req->type == REQ_FLATTEN_ANNOTATIONS;
  result->edit_generation = req->edit_generation;
  fz_document *doc = worker_find_document(req->doc_id);
  pdf_document *pdf = doc ? pdf_specifics(ctx, doc) : NULL;
  gboolean copy = doc && req->save_as && nothing_to_write(ctx, req, pdf);
  if (!doc)
    result->error = g_strdup(_("document no longer open"));
  else if (!pdf && !copy)
    result->error = g_strdup(_("this format does not support PDF annotations"));
  else if (safe_may_write(req->doc_id, req->path, result)) {
    if (req->save_as)
      safe_copy_remove_stale_in_folder(req->path);
    if (copy)
      save_copy(ctx, req, pdf, result);
    else
      save(ctx, req, doc, pdf, result);
  }
  post_result(result);
}
