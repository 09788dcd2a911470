/*
 * Turns a PDF's objects into one text with a block per object, plus maps from objects and pages to
 * lines, and writes edited object texts back. Extraction keeps a SourceStep in the request. Each
 * call appends blocks for up to SOURCE_STEP_OBJECTS objects, or fewer when its time runs out, and
 * starts again from object 1 when the open document is no longer the one it began with. The last
 * call turns block offsets into line numbers and posts the text. Saving parses every edited text
 * before replacing anything, then writes an incremental update or, when allowed, a whole rewrite.
 */
#include "worker/pdf_source.h"

#include <glib/gi18n.h>
#include <mupdf/pdf.h>
#include <string.h>

#include "worker/open_document.h"
#include "worker/safe_replace.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

// Comments of the program's own in the text start like this.
#define SOURCE_COMMENT "% [tessaloom] "

enum {
  STREAM_TEXT_LIMIT = 2 * 1024 * 1024,   // longer streams are not shown
  PROGRESS_EVERY = 500,                  // objects between progress results
  // Bytes asked of a stream per read; also the first size of the kept head buffer.
  READ_CHUNK = 64 * 1024,
  LEXBUF_SIZE = 256,
};

// Offsets into the growing text: start is where "N 0 obj" begins, value_end is where "stream" or
// "endobj" begins, and end is just past the empty line; fill_maps turns them into lines.
typedef struct {
  int32_t num;
  gsize start, value_end, end;   // byte offsets into the text
  int32_t is_stream, read_only;
} SourceBlock;

/* ---- extraction ---- */

static void append_valid_utf8(GString *text, const char *data, gsize length)
{
  g_autofree char *valid = g_utf8_make_valid(data, (gssize)length);
  g_string_append(text, valid);
  // The newline keeps "endstream" or "endobj" on a line of its own; empty data adds nothing at
  // all.
  if (length > 0 && data[length - 1] != '\n')
    g_string_append_c(text, '\n');
}

// Text is shown when it holds no zero byte and at least 95 % of it is
// printable ASCII, tab or line ends.
static gboolean printable_text(const unsigned char *data, size_t length)
{
  size_t printable = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char c = data[i];
    if (c == 0)
      return FALSE;
    if (c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E))
      printable++;
  }
  // Empty data is never text. Example: 1000 bytes with 950 printable gives 95000 >= 95000, so it
  // is shown; with 949 printable it is not.
  return length > 0 && printable * 100 >= length * 95;
}

// The decoded data of stream `num`, of which at most one byte more than the
// limit is kept, and its whole decoded size. Throws.
static fz_buffer *read_stream_head(fz_context *ctx, pdf_document *pdf, int num, size_t *total)
{
  fz_stream *stm = NULL;
  fz_buffer *head = NULL;
  unsigned char *chunk = NULL;
  fz_var(stm);
  fz_var(head);
  fz_var(chunk);
  *total = 0;
  fz_try(ctx) {
    stm = pdf_open_stream_number(ctx, pdf, num);
    head = fz_new_buffer(ctx, READ_CHUNK);
    chunk = (unsigned char *)fz_malloc(ctx, READ_CHUNK);
    size_t n;
    while ((n = fz_read(ctx, stm, chunk, READ_CHUNK)) > 0) {
      // Room left until the head holds limit + 1 bytes. Example: with the head at limit - 10 and a
      // full 64 KiB chunk, 11 bytes are appended. Once the head is full, room is 0 and later
      // chunks only add to the total.
      size_t room = STREAM_TEXT_LIMIT + 1 - MIN(head->len, (size_t)STREAM_TEXT_LIMIT + 1);
      fz_append_data(ctx, head, chunk, MIN(n, room));
      *total += n;
    }
  }
  fz_always(ctx) {
    fz_free(ctx, chunk);
    fz_drop_stream(ctx, stm);
  }
  // A partial head is dropped, so the caller gets either the buffer or the exception.
  fz_catch(ctx) {
    fz_drop_buffer(ctx, head);
    fz_rethrow(ctx);
  }
  return head;
}

static void append_stream_part(fz_context *ctx, pdf_document *pdf, int num, GString *text)
{
  fz_buffer *data = NULL;
  size_t total = 0;
  fz_var(data);
  fz_try(ctx) data = read_stream_head(ctx, pdf, num, &total);
  // A stream that cannot be decoded is shown as the size comment with 0 bytes, since data stays
  // NULL.
  fz_catch(ctx) {
    fz_report_error(ctx);
    total = 0;
  }
  g_string_append(text, "stream\n");
  // Shown only when the whole decoded stream fits the limit, so the kept head then holds all of
  // it.
  if (data && total <= STREAM_TEXT_LIMIT && printable_text(data->data, data->len)) {
    append_valid_utf8(text, (const char *)data->data, data->len);
  } else {
    g_string_append(text, SOURCE_COMMENT);
    g_string_append_printf(text, _("binary or non-text content not shown (%zu bytes) - read-only\n"),
                           total);
  }
  g_string_append(text, "endstream\n");
  fz_drop_buffer(ctx, data);
}

// One object's block; FALSE when the object cannot be loaded or is null.
static gboolean append_block(fz_context *ctx, pdf_document *pdf, int num, GString *text,
                             SourceBlock *block)
{
  pdf_obj *obj = NULL;
  fz_var(obj);
  // An object that fails to load is treated like a missing one: no block.
  fz_try(ctx) obj = pdf_load_object(ctx, pdf, num);
  fz_catch(ctx) {
    fz_report_error(ctx);
    obj = NULL;
  }
  if (!obj || pdf_is_null(ctx, obj)) {
    pdf_drop_obj(ctx, obj);
    return FALSE;
  }

  // Zeroed so that is_stream and read_only stay 0 unless they are set below.
  memset(block, 0, sizeof *block);
  block->num = num;
  block->start = text->len;
  g_string_append_printf(text, "%d 0 obj\n", num);
  // When this throws, is_stream stays 0 and no stream part is appended.
  fz_try(ctx) block->is_stream = pdf_obj_num_is_stream(ctx, pdf, num);
  fz_catch(ctx) fz_report_error(ctx);

  char *printed = NULL;
  size_t length = 0;
  fz_var(printed);
  // The library allocates the buffer (NULL, 0); tight is 0 and ascii is 1.
  fz_try(ctx) printed = pdf_sprint_obj(ctx, NULL, 0, &length, obj, 0, 1);
  fz_catch(ctx) {
    // The block is kept with a comment in place of the value, and marked so that the editor never
    // sends it back.
    block->read_only = 1;
    g_string_append(text, SOURCE_COMMENT);
    g_string_append_printf(text, _("unable to show object %d (%s) - read-only, excluded from saving\n"),
                           num, fz_caught_message(ctx));
    fz_report_error(ctx);
  }
  if (printed)
    append_valid_utf8(text, printed, length);
  fz_free(ctx, printed);
  block->value_end = text->len;

  if (block->is_stream)
    append_stream_part(ctx, pdf, num, text);
  g_string_append(text, "endobj\n\n");
  block->end = text->len;
  pdf_drop_obj(ctx, obj);
  return TRUE;
}

// Byte offsets to line numbers, for offsets that never decrease.
typedef struct {
  const char *text;
  gsize pos;
  int32_t line;
} LineCounter;

static int32_t line_at(LineCounter *counter, gsize offset)
{
  while (counter->pos < offset) {
    const char *nl = (const char *)memchr(counter->text + counter->pos, '\n', offset - counter->pos);
    // No newline before the offset: jump to it with the line unchanged.
    if (!nl) {
      counter->pos = offset;
      break;
    }
    counter->line++;
    counter->pos = (gsize)(nl - counter->text) + 1;
  }
  return counter->line;
}

// The object number of page `p`; 0 when it cannot be found.
static int page_object_number(fz_context *ctx, pdf_document *pdf, int p)
{
  int num = 0;
  fz_var(num);
  // A page whose object cannot be looked up gives 0, which fill_maps maps to -1.
  fz_try(ctx) num = pdf_to_num(ctx, pdf_lookup_page_obj(ctx, pdf, p));
  fz_catch(ctx) fz_report_error(ctx);
  return num;
}

static void fill_maps(fz_context *ctx, pdf_document *pdf, const char *text, GArray *blocks,
                      int xref_len, WorkerResult *result)
{
  LineCounter counter = { text, 0, 0 };
  // First line of each object's block, by object number; -1 for objects without a block. MAX keeps
  // the allocation at least one element.
  int32_t *first_line_of = g_new(int32_t, MAX(xref_len, 1));
  for (int i = 0; i < xref_len; i++)
    first_line_of[i] = -1;
  SourceObjectEntry *entries = g_new0(SourceObjectEntry, MAX(blocks->len, 1));
  for (guint i = 0; i < blocks->len; i++) {
    const SourceBlock *b = &g_array_index(blocks, SourceBlock, i);
    SourceObjectEntry *e = &entries[i];
    e->object_number = b->num;
    // Offsets increase from start to value_end to end, and blocks lie in text order, as line_at
    // requires.
    e->first_line = line_at(&counter, b->start);
    e->value_end_line = line_at(&counter, b->value_end);
    e->end_line = line_at(&counter, b->end);
    e->is_stream = b->is_stream;
    e->read_only = b->read_only;
    // Only numbers inside the table are indexed.
    if (b->num < xref_len)
      first_line_of[b->num] = e->first_line;
  }
  result->source_objects = entries;
  result->source_object_count = (int32_t)blocks->len;

  int pages = 0;
  fz_var(pages);
  fz_try(ctx) pages = MAX(pdf_count_pages(ctx, pdf), 0);
  fz_catch(ctx) fz_report_error(ctx);
  // At least one slot is allocated. With no pages its only entry is -1 while the count stays 0.
  result->page_objects = g_new(int32_t, MAX(pages, 1));
  result->page_objects[0] = -1;
  for (int p = 0; p < pages; p++) {
    int num = page_object_number(ctx, pdf, p);
    // The line of the page's block, or -1 when its object has no block or a number outside the
    // table.
    result->page_objects[p] = num > 0 && num < xref_len ? first_line_of[num] : -1;
  }
  result->page_object_count = pages;
  g_free(first_line_of);
}

// What an extraction keeps between its steps. The document is kept, so that
// one closed or read again meanwhile is told by its identity.
typedef struct {
  // A reference of the step's own, taken in source_begin and dropped in source_step_free.
  fz_document *doc;
  GString *text;
  GArray *blocks;   // SourceBlock
  int xref_len;
  int next;         // the next object number
  int last_percent;
} SourceStep;

static void source_step_free(void *data)
{
  SourceStep *step = (SourceStep *)data;
  fz_drop_document(worker_context(), step->doc);
  if (step->text)
    g_string_free(step->text, TRUE);
  if (step->blocks)
    g_array_free(step->blocks, TRUE);
  g_free(step);
}

// The one result: the text and its maps, or why there is none (`error`).
static void source_end(WorkerRequest *req, WorkerResult *result, const char *error)
{
  // With no result given, an extraction result carrying only the error is posted. Either way the
  // step is freed and cleared, so the request holds nothing after its one result.
  if (!result) {
    result = worker_result_new(RESULT_SOURCE_EXTRACTED, req->doc_id);
    result->error = g_strdup(error);
  }
  post_result(result);
  if (req->step)
    source_step_free(req->step);
  req->step = NULL;
}

// From the first object on, for the document as it is now.
static void source_begin(SourceStep *step, fz_document *doc)
{
  fz_context *ctx = worker_context();
  fz_drop_document(ctx, step->doc);
  step->doc = fz_keep_document(ctx, doc);
  g_string_truncate(step->text, 0);
  g_array_set_size(step->blocks, 0);
  // Object 0 heads the free list in a PDF cross-reference table, so blocks start at 1.
  step->next = 1;
  step->last_percent = -1;
  step->xref_len = 0;
  // A table that cannot be measured gives length 0. The loop then never runs, and the text says no
  // object was readable.
  fz_try(ctx) step->xref_len = pdf_xref_len(ctx, pdf_specifics(ctx, doc));
  fz_catch(ctx) {
    fz_report_error(ctx);
    step->xref_len = 0;
  }
}

void worker_extract_source_step(WorkerRequest *req)
{
  fz_context *ctx = worker_context();
  fz_document *doc = worker_find_document(req->doc_id);
  pdf_document *pdf = doc ? pdf_specifics(ctx, doc) : NULL;
  // A closed document, a non-PDF one or stopped work ends the extraction. Only a non-PDF gets its
  // own message.
  if (!doc || !pdf || worker_work_stopped(req->doc_id, req->work_id)) {
    source_end(req, NULL, doc && !pdf ? _("this format has no PDF source to show") : _("document no longer open"));
    return;
  }
  SourceStep *step = (SourceStep *)req->step;
  // Created on the first call, with its free function, so whoever drops the request can free it.
  if (!step) {
    req->step = step = g_new0(SourceStep, 1);
    req->step_free = source_step_free;
    step->text = g_string_new(NULL);
    step->blocks = g_array_new(FALSE, FALSE, sizeof(SourceBlock));
  }
  // A save read the document again: its source is read anew.
  if (step->doc != doc)
    source_begin(step, doc);

  // At least one object is handled per call even past the deadline. Returning leaves step->next
  // where the next call resumes.
  gint64 until = g_get_monotonic_time() + WORKER_STEP_US;
  for (int done = 0; step->next < step->xref_len && done < SOURCE_STEP_OBJECTS; done++) {
    if (done > 0 && g_get_monotonic_time() >= until)
      return;
    int num = step->next++;
    // Example: with xref_len 10000, objects 500, 1000 and so on post 5 %, 10 % and so on. A table
    // of 500 entries or fewer posts none. last_percent skips a repeated percent.
    if (step->xref_len > PROGRESS_EVERY && num % PROGRESS_EVERY == 0) {
      int percent = (int)((gint64)num * 100 / step->xref_len);
      if (percent != step->last_percent) {
        WorkerResult *progress = worker_result_new(RESULT_SOURCE_PROGRESS, req->doc_id);
        progress->source_percent = percent;
        post_result(progress);
        step->last_percent = percent;
      }
    }
    SourceBlock block;
    if (append_block(ctx, pdf, num, step->text, &block))
      g_array_append_val(step->blocks, block);
  }
  // Objects remain: the request is run again later.
  if (step->next < step->xref_len)
    return;

  WorkerResult *result = worker_result_new(RESULT_SOURCE_EXTRACTED, req->doc_id);
  // A comment keeps the text from being empty when no object produced a block.
  if (step->blocks->len == 0) {
    g_string_append(step->text, SOURCE_COMMENT);
    g_string_append_printf(step->text, _("no readable PDF object in this document (xref_len=%d).\n"),
                           step->xref_len);
  }
  // The maps read the text before its buffer goes to the result. text is set to NULL so that
  // freeing the step leaves the buffer alone.
  fill_maps(ctx, pdf, step->text->str, step->blocks, step->xref_len, result);
  result->source_text = g_string_free(step->text, FALSE);
  step->text = NULL;
  source_end(req, result, NULL);
}

/* ---- saving ---- */

typedef enum { KIND_NULL, KIND_BOOL, KIND_NUMBER, KIND_NAME, KIND_STRING, KIND_ARRAY, KIND_DICT,
               KIND_REFERENCE } ObjectKind;

// A reference is tested before every other kind, so it always counts as KIND_REFERENCE.
static ObjectKind object_kind(fz_context *ctx, pdf_obj *obj)
{
  if (pdf_is_indirect(ctx, obj))
    return KIND_REFERENCE;
  if (pdf_is_dict(ctx, obj))
    return KIND_DICT;
  if (pdf_is_array(ctx, obj))
    return KIND_ARRAY;
  if (pdf_is_string(ctx, obj))
    return KIND_STRING;
  if (pdf_is_name(ctx, obj))
    return KIND_NAME;
  if (pdf_is_number(ctx, obj))
    return KIND_NUMBER;
  if (pdf_is_bool(ctx, obj))
    return KIND_BOOL;
  return KIND_NULL;
}

// The object in `text`, when the text holds exactly one object (white space
// and comments aside) of the kind of the object it replaces; NULL otherwise.
static pdf_obj *parse_object_text(fz_context *ctx, pdf_document *pdf, const EditedObject *edited)
{
  const char *text = edited->text ? edited->text : "";
  fz_var(text);
  pdf_lexbuf lexbuf;
  pdf_lexbuf_init(ctx, &lexbuf, LEXBUF_SIZE);
  fz_stream *stm = NULL;
  pdf_obj *parsed = NULL;
  pdf_obj *current = NULL;
  fz_var(stm);
  fz_var(parsed);
  fz_var(current);
  fz_try(ctx) {
    // Object numbers must be inside the table; 0 is refused.
    if (edited->object_number <= 0 || edited->object_number >= pdf_xref_len(ctx, pdf))
      fz_throw(ctx, FZ_ERROR_SYNTAX, "no such object");
    stm = fz_open_memory(ctx, (const unsigned char *)text, strlen(text));
    parsed = pdf_parse_stm_obj(ctx, pdf, stm, &lexbuf);
    // After one object the lexer must reach the end: "<<>> <<>>" fails here.
    if (!parsed || pdf_lex(ctx, stm, &lexbuf) != PDF_TOK_EOF)
      fz_throw(ctx, FZ_ERROR_SYNTAX, "not one object");
    current = pdf_load_object(ctx, pdf, edited->object_number);
    // Example: a dictionary replaced by an array is refused.
    if (object_kind(ctx, parsed) != object_kind(ctx, current))
      fz_throw(ctx, FZ_ERROR_SYNTAX, "not the kind of object it replaces");
  }
  // The loaded object, stream and lexer buffer are released on both paths; on failure the parsed
  // object is dropped too, and NULL is returned.
  fz_always(ctx) {
    pdf_drop_obj(ctx, current);
    fz_drop_stream(ctx, stm);
    pdf_lexbuf_fin(ctx, &lexbuf);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    pdf_drop_obj(ctx, parsed);
    parsed = NULL;
  }
  return parsed;
}

// Replaces the objects; a stream keeps its data byte for byte whatever its
// new dictionary says about the data's length. Throws.
static void replace_objects(fz_context *ctx, pdf_document *pdf, const EditedObject *objects,
                            pdf_obj **parsed, int count)
{
  fz_buffer *raw = NULL;
  pdf_obj *ref = NULL;
  fz_var(raw);
  fz_var(ref);
  fz_try(ctx) {
    for (int i = 0; i < count; i++) {
      int num = objects[i].object_number;
      // The raw, still encoded bytes are loaded before the dictionary is replaced. They are then
      // put back with the compressed flag set, so the data is stored unchanged under the new
      // dictionary.
      if (pdf_obj_num_is_stream(ctx, pdf, num)) {
        raw = pdf_load_raw_stream_number(ctx, pdf, num);
        pdf_update_object(ctx, pdf, num, parsed[i]);
        ref = pdf_new_indirect(ctx, pdf, num, 0);
        pdf_update_stream(ctx, pdf, ref, raw, 1);
        pdf_drop_obj(ctx, ref);
        ref = NULL;
        fz_drop_buffer(ctx, raw);
        raw = NULL;
      } else {
        pdf_update_object(ctx, pdf, num, parsed[i]);
      }
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, ref);
    fz_drop_buffer(ctx, raw);
  }
  // Cleanup runs first, then the caller sees the failure.
  fz_catch(ctx) fz_rethrow(ctx);
}

void worker_save_source(int doc_id, const char *path, const EditedObject *objects, int count,
                        int safe_rewrite)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_SOURCE_SAVED, doc_id);
  // -1 while no edited text has been found bad.
  result->bad_object = -1;
  fz_document *doc = worker_find_document(doc_id);
  pdf_document *pdf = doc ? pdf_specifics(ctx, doc) : NULL;
  if (!doc || !pdf) {
    result->error = g_strdup(!doc ? _("document no longer open")
                                  : _("this format does not support saving the source"));
    post_result(result);
    return;
  }
  if (!safe_may_write(doc_id, path, result)) {
    post_result(result);
    return;
  }

  // A negative count is taken as 0; the array always has at least one slot.
  count = MAX(count, 0);
  pdf_obj **parsed = g_new0(pdf_obj *, MAX(count, 1));
  for (int i = 0; i < count; i++) {
    parsed[i] = parse_object_text(ctx, pdf, &objects[i]);
    // The first bad text ends the loop. Nothing has been replaced yet, so the document is
    // untouched.
    if (!parsed[i]) {
      result->bad_object = objects[i].object_number;
      result->error = g_strdup_printf(
          _("object %d is not a valid PDF dictionary/array - no changes saved"), result->bad_object);
      break;
    }
  }

  gboolean changed = FALSE, reopened = FALSE;
  if (!result->error) {
    // Set before replacing: a replacement that throws part-way may already have changed some
    // objects, and the document must still be read again.
    changed = TRUE;
    fz_try(ctx) replace_objects(ctx, pdf, objects, parsed, count);
    fz_catch(ctx) {
      result->error = worker_caught_message();
      fz_report_error(ctx);
    }
  }
  // The document keeps what it took; the rest goes before it may be dropped.
  for (int i = 0; i < count; i++)
    pdf_drop_obj(ctx, parsed[i]);
  g_free(parsed);
  if (!result->error) {
    // The objects typed may change the pages themselves; each must be in the file.
    WriteExpect expect = write_expect_as_read(doc_id);
    // The file written is checked for each edited object number, with the page tree taken as
    // edited.
    expect.pages_edited = 1;
    g_autofree int *edited = g_new0(int, MAX(count, 1));
    for (int i = 0; i < count; i++)
      edited[i] = objects[i].object_number;
    expect.edit_objects = edited;
    expect.edit_object_count = count;
    // When the file cannot take an incremental update, a whole rewrite is made only if the caller
    // allowed it; otherwise the save fails with the message below.
    if (safe_write_update(ctx, path, pdf, &expect, result) == UPDATE_NEEDS_REWRITE) {
      SafeCopy *copy = safe_rewrite ? safe_copy_write_whole(path, pdf, &expect, result) : NULL;
      if (copy) {
        safe_replace_file(doc_id, copy, doc, result);
        // Marks the document as passed to safe_replace_file, so it is not read again below.
        reopened = TRUE;
      } else if (!safe_rewrite) {
        result->error = g_strdup(_("this PDF has a damaged structure, repaired on open, and cannot "
                                   "be updated in place with an incremental source save."));
      }
    }
    // An update that failed in safe_write_update has left its message in result, so this stays
    // false.
    result->source_saved = !result->error;
  }
  // Edits that did not reach the file leave the document: it is read again
  // from the file, so that a later save cannot write them unasked.
  if (changed && !reopened)
    worker_reopen_document(doc_id, path, doc);
  post_result(result);
}
