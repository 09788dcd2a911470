#include "worker/write_check.h"

#include <glib.h>
#include <glib/gi18n.h>
#include <mupdf/pdf.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "worker/open_document.h"
#include "worker/worker_internal.h"

enum {
  CHECK_ORIGINAL,        // the file as read: its pages and encryption
  CHECK_OPEN,            // the copy opens, as intended, with the pages asked for
  CHECK_COPY_REFS,       // which missing objects the copy refers to
  CHECK_ORIGINAL_REFS,   // only when it refers to some: those of the file as read
  CHECK_DONE,
};

struct WriteCheck {
  int stage;
  FILE *file;                       // the copy, through its own descriptor
  WriteExpect expect;               // its arrays and password owned
  fz_document *copy, *original;
  int original_pages;               // 0 without a file as read
  int *original_objects, *original_turns;
  char *original_encryption;
  int next;                         // the next object number of the current walk
  gboolean whole_walk;              // the copy's objects are all walked, not only those appended
  GHashTable *copy_missing, *original_missing;   // which missing objects each refers to
  char *failure;
};

static void *copy_array(const void *from, int count, size_t size)
{
  return from && count > 0 ? g_memdup2(from, size * (size_t)count) : NULL;
}

WriteCheck *write_check_new(int fd, const WriteExpect *expect)
{
  WriteCheck *check = g_new0(WriteCheck, 1);
  int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  check->file = own >= 0 ? fdopen(own, "rb") : NULL;
  if (own >= 0 && !check->file)
    close(own);
  check->expect = *expect;
  check->expect.password = g_strdup(expect->password);
  check->expect.pages = (const WritePage *)copy_array(expect->pages, expect->page_count, sizeof(WritePage));
  check->expect.edit_objects = (const int *)copy_array(expect->edit_objects, expect->edit_object_count, sizeof(int));
  check->next = 1;
  check->copy_missing = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  check->original_missing = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
  return check;
}

const char *write_check_failure(const WriteCheck *check)
{
  return check->failure;
}

void write_check_free(fz_context *ctx, WriteCheck *check)
{
  if (!check)
    return;
  fz_drop_document(ctx, check->copy);
  fz_drop_document(ctx, check->original);
  if (check->file)
    fclose(check->file);
  secret_free((char *)check->expect.password);
  g_free((void *)check->expect.pages);
  g_free((void *)check->expect.edit_objects);
  g_free(check->original_objects);
  g_free(check->original_turns);
  g_free(check->original_encryption);
  g_hash_table_destroy(check->copy_missing);
  g_hash_table_destroy(check->original_missing);
  g_free(check->failure);
  g_free(check);
}

static void fail(WriteCheck *check, char *failure)
{
  check->failure = failure;
  check->stage = CHECK_DONE;
}

static gboolean spend(fz_context *ctx, OptimizeBudget *budget, int units)
{
  return budget && optimize_spend(ctx, budget, units);
}

// What the writer would have to reproduce of a file's encryption.
static char *encryption_of(fz_context *ctx, pdf_document *pdf)
{
  pdf_crypt *crypt = pdf->crypt;
  if (!crypt)
    return g_strdup("none");
  return g_strdup_printf("%s V%d R%d %d", pdf_crypt_method(ctx, crypt), pdf_crypt_version(ctx, crypt),
                         pdf_crypt_revision(ctx, crypt), pdf_crypt_length(ctx, crypt));
}

static int quarter_turns(fz_context *ctx, pdf_obj *page)
{
  int rotate = pdf_dict_get_inheritable_int(ctx, page, PDF_NAME(Rotate));
  return ((rotate / 90) % 4 + 4) % 4;
}

static void read_original(fz_context *ctx, WriteCheck *check)
{
  if (check->expect.doc_id < 0) {
    check->original_encryption = g_strdup("none");
    return;
  }
  check->original = worker_open_document_as_read(check->expect.doc_id);
  check->original_encryption = encryption_of(ctx, pdf_specifics(ctx, check->original));
}

// The pages of the file as read: their objects and turns.
static void read_original_pages(fz_context *ctx, WriteCheck *check)
{
  if (!check->original || check->original_objects)
    return;
  pdf_document *pdf = pdf_specifics(ctx, check->original);
  // The page tree read once: looked up page by page, it is walked anew each time.
  pdf_load_page_tree(ctx, pdf);
  int n = pdf_count_pages(ctx, pdf);
  check->original_objects = g_new0(int, MAX(n, 1));
  check->original_turns = g_new0(int, MAX(n, 1));
  for (int i = 0; i < n; i++) {
    pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
    check->original_objects[i] = pdf_to_num(ctx, page);
    check->original_turns[i] = quarter_turns(ctx, page);
  }
  check->original_pages = n;
  pdf_drop_page_tree(ctx, pdf);
}

static fz_document *open_copy(fz_context *ctx, const WriteCheck *check)
{
  const WriteExpect *expect = &check->expect;
  if (!check->file)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot read the copy: %s", g_strerror(errno));
  fz_stream *stream = fz_open_file_ptr_no_close(ctx, check->file);
  fz_document *copy = NULL;
  fz_try(ctx) copy = (fz_document *)pdf_open_document_with_stream(ctx, stream);
  fz_always(ctx) fz_drop_stream(ctx, stream);
  fz_catch(ctx) fz_rethrow(ctx);
  if (expect->encryption == WRITE_ENCRYPTION_KEPT && expect->doc_id >= 0)
    return worker_unlock_as_read(expect->doc_id, copy);
  fz_try(ctx) {
    if (fz_needs_password(ctx, copy) && !fz_authenticate_password(ctx, copy, expect->password ? expect->password : ""))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "the copy does not open with its password");
  }
  fz_catch(ctx) {
    fz_drop_document(ctx, copy);
    fz_rethrow(ctx);
  }
  return copy;
}

static gboolean encrypted_as_intended(fz_context *ctx, const WriteCheck *check, pdf_document *pdf)
{
  g_autofree char *encryption = encryption_of(ctx, pdf);
  switch (check->expect.encryption) {
  case WRITE_ENCRYPTION_KEPT:
    return strcmp(encryption, check->original_encryption) == 0;
  case WRITE_ENCRYPTION_NONE:
    return pdf->crypt == NULL;
  case WRITE_ENCRYPTION_AES_256:
    return pdf->crypt && pdf_crypt_version(ctx, pdf->crypt) == 5 &&
           g_str_has_prefix(pdf_crypt_method(ctx, pdf->crypt), "AES") && pdf_crypt_length(ctx, pdf->crypt) == 256;
  }
  return FALSE;
}

// The pages asked for, against those of the copy: NULL when they match.
static char *pages_failure(fz_context *ctx, const WriteCheck *check, pdf_document *pdf)
{
  const WriteExpect *expect = &check->expect;
  if (expect->pages_edited)
    return NULL;
  int expected = expect->pages ? expect->page_count : check->original_pages;
  int pages = pdf_count_pages(ctx, pdf);
  if (pages != expected)
    return g_strdup_printf(ngettext("the written file has %d page instead of %d",
                                    "the written file has %d pages instead of %d", pages),
                           pages, expected);
  for (int i = 0; i < pages; i++) {
    WritePage want = expect->pages ? expect->pages[i] : WritePage{ i, 0, !expect->renumbered };
    if (want.source < 0 || want.source >= check->original_pages)
      continue;
    pdf_obj *page = pdf_lookup_page_obj(ctx, pdf, i);
    if (want.same_object && pdf_to_num(ctx, page) != check->original_objects[want.source])
      return g_strdup(_("the written file does not hold the pages in the order asked for"));
    if (quarter_turns(ctx, page) != (check->original_turns[want.source] + want.quarter_turns % 4 + 4) % 4)
      return g_strdup(_("the written file does not turn the pages as asked"));
  }
  return NULL;
}

// Whether the object `num` of the copy lies past the bytes of the file as
// read, in the update appended to them.
static gboolean appended(fz_context *ctx, pdf_document *pdf, int num, int64_t from)
{
  pdf_xref_entry *x = pdf_get_xref_entry_no_null(ctx, pdf, num);
  if (x->type == 'o')
    x = pdf_get_xref_entry_no_null(ctx, pdf, (int)x->ofs);
  return x->type != 'n' || x->ofs >= from;
}

// Whether the object `num` the update wrote is no page-tree node and, when it
// is a page, turns as the same object of the file as read. Throws.
static gboolean object_keeps_pages(fz_context *ctx, pdf_document *copy, pdf_document *original, int num)
{
  pdf_obj *obj = NULL, *before = NULL;
  gboolean kept = TRUE;
  fz_var(obj);
  fz_var(before);
  fz_var(kept);
  fz_try(ctx) {
    obj = pdf_load_object(ctx, copy, num);
    pdf_obj *type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
    if (pdf_name_eq(ctx, type, PDF_NAME(Pages))) {
      kept = FALSE;
    } else if (pdf_name_eq(ctx, type, PDF_NAME(Page))) {
      if (num < pdf_xref_len(ctx, original) && pdf_object_exists(ctx, original, num))
        before = pdf_load_object(ctx, original, num);
      kept = before && quarter_turns(ctx, obj) == quarter_turns(ctx, before);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, before);
    pdf_drop_obj(ctx, obj);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return kept;
}

// For an update appended to the file as read, whose page tree it does not
// touch: the pages are the original's in count and order by construction,
// and only a page object the update wrote again can turn. TRUE when that
// holds and the turns match; FALSE when the pages must be compared whole.
static gboolean update_keeps_pages(fz_context *ctx, const WriteCheck *check, pdf_document *copy)
{
  pdf_document *original = pdf_specifics(ctx, check->original);
  int64_t from = check->expect.appended_from;
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, copy), PDF_NAME(Root));
  pdf_obj *root_before = pdf_dict_get(ctx, pdf_trailer(ctx, original), PDF_NAME(Root));
  if (pdf_to_num(ctx, root) != pdf_to_num(ctx, root_before) ||
      pdf_to_num(ctx, pdf_dict_get(ctx, root, PDF_NAME(Pages))) !=
          pdf_to_num(ctx, pdf_dict_get(ctx, root_before, PDF_NAME(Pages))))
    return FALSE;
  int len = pdf_xref_len(ctx, copy);
  for (int num = 1; num < len; num++)
    if (pdf_object_exists(ctx, copy, num) && appended(ctx, copy, num, from) &&
        !object_keeps_pages(ctx, copy, original, num))
      return FALSE;
  return TRUE;
}

static gboolean holds_edit(fz_context *ctx, const WriteCheck *check, pdf_document *pdf)
{
  int len = pdf_xref_len(ctx, pdf);
  for (int i = 0; i < check->expect.edit_object_count; i++) {
    int num = check->expect.edit_objects[i];
    if (num <= 0 || num >= len || !pdf_object_exists(ctx, pdf, num))
      return FALSE;
    pdf_obj *obj = pdf_load_object(ctx, pdf, num);
    gboolean held = !pdf_is_null(ctx, obj);
    pdf_drop_obj(ctx, obj);
    if (!held)
      return FALSE;
  }
  return TRUE;
}

static gboolean removes_objects(fz_context *ctx, pdf_document *copy, pdf_document *original);

static void check_copy(fz_context *ctx, WriteCheck *check)
{
  fz_document *copy = NULL;
  int pages = -1;
  fz_var(copy);
  fz_var(pages);
  fz_try(ctx) {
    copy = open_copy(ctx, check);
    pages = fz_count_pages(ctx, copy);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    fz_drop_document(ctx, copy);
    fail(check, g_strdup(_("the written file does not open")));
    return;
  }
  check->copy = copy;
  pdf_document *pdf = pdf_specifics(ctx, copy);
  // The writer's own output never needs repairing: one that does is damaged.
  if (!pdf || pdf_was_repaired(ctx, pdf)) {
    fail(check, g_strdup(_("the written file is damaged")));
    return;
  }
  if (!encrypted_as_intended(ctx, check, pdf)) {
    fail(check, g_strdup(_("the written file is not encrypted as intended")));
    return;
  }
  char *failure = NULL;
  gboolean held = FALSE;
  fz_var(failure);
  fz_var(held);
  fz_try(ctx) {
    const WriteExpect *expect = &check->expect;
    gboolean as_read = !expect->pages && !expect->pages_edited && !expect->renumbered;
    if (!(as_read && expect->appended_from > 0 && check->original && update_keeps_pages(ctx, check, pdf))) {
      read_original_pages(ctx, check);
      pdf_load_page_tree(ctx, pdf);
      failure = pages_failure(ctx, check, pdf);
      pdf_drop_page_tree(ctx, pdf);
    }
    held = failure || holds_edit(ctx, check, pdf);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    g_free(failure);
    failure = g_strdup(_("the written file is damaged"));
  }
  if (!failure && !held)
    failure = g_strdup(_("the written file does not hold the changes"));
  if (failure) {
    fail(check, failure);
    return;
  }
  check->whole_walk = !check->expect.appended_from || !check->original ||
                      removes_objects(ctx, pdf, pdf_specifics(ctx, check->original));
  check->stage = CHECK_COPY_REFS;
}

// Notes in `missing` every object `obj` refers to that `pdf` does not hold,
// by its number, or by the key that refers to it when the write renumbers.
static void note_missing(fz_context *ctx, pdf_document *pdf, pdf_obj *obj, const char *key, int by_key,
                         GHashTable *missing, int depth)
{
  if (pdf_is_indirect(ctx, obj)) {
    int num = pdf_to_num(ctx, obj);
    if (num <= 0 || num >= pdf_xref_len(ctx, pdf) || !pdf_object_exists(ctx, pdf, num))
      g_hash_table_add(missing, by_key ? g_strdup(key) : g_strdup_printf("%d", num));
    return;
  }
  if (depth > MAX_DIRECT_DEPTH)
    return;
  if (pdf_is_dict(ctx, obj))
    for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
      note_missing(ctx, pdf, pdf_dict_get_val(ctx, obj, i), pdf_to_name(ctx, pdf_dict_get_key(ctx, obj, i)),
                   by_key, missing, depth + 1);
  else if (pdf_is_array(ctx, obj))
    for (int i = 0; i < pdf_array_len(ctx, obj); i++)
      note_missing(ctx, pdf, pdf_array_get(ctx, obj, i), key, by_key, missing, depth + 1);
}

// An update that removes an object may leave the objects before it
// referring to it: those are walked too.
static gboolean removes_objects(fz_context *ctx, pdf_document *copy, pdf_document *original)
{
  int len = MIN(pdf_xref_len(ctx, copy), pdf_xref_len(ctx, original));
  for (int num = 1; num < len; num++)
    if (!pdf_object_exists(ctx, copy, num) && pdf_object_exists(ctx, original, num))
      return TRUE;
  return FALSE;
}

// Walks the file's objects, a few a step; an object that cannot be read
// counts as missing itself. True when done.
static gboolean walk_step(fz_context *ctx, pdf_document *pdf, WriteCheck *check, GHashTable *missing,
                          OptimizeBudget *budget)
{
  int by_key = check->expect.renumbered;
  int64_t from = pdf == pdf_specifics(ctx, check->copy) && !check->whole_walk ? check->expect.appended_from : 0;
  if (check->next == 1)
    note_missing(ctx, pdf, pdf_trailer(ctx, pdf), "", by_key, missing, 0);
  int len = pdf_xref_len(ctx, pdf);
  while (check->next < len) {
    int num = check->next++;
    if (!pdf_object_exists(ctx, pdf, num) || (from > 0 && !appended(ctx, pdf, num, from)))
      continue;
    pdf_obj *obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, pdf, num);
      note_missing(ctx, pdf, obj, "", by_key, missing, 0);
    }
    fz_always(ctx) pdf_drop_obj(ctx, obj);
    fz_catch(ctx) {
      fz_report_error(ctx);
      g_hash_table_add(missing, by_key ? g_strdup("") : g_strdup_printf("%d", num));
    }
    if (spend(ctx, budget, 1) && check->next < len)
      return FALSE;
  }
  check->next = 1;
  return TRUE;
}

static gboolean refers_only_to_missing_of_original(const WriteCheck *check)
{
  GHashTableIter iter;
  gpointer key;
  g_hash_table_iter_init(&iter, check->copy_missing);
  while (g_hash_table_iter_next(&iter, &key, NULL))
    if (!g_hash_table_contains(check->original_missing, key))
      return FALSE;
  return TRUE;
}

gboolean write_check_step(fz_context *ctx, WriteCheck *check, OptimizeBudget *budget)
{
  while (check->stage != CHECK_DONE) {
    switch (check->stage) {
    case CHECK_ORIGINAL:
      read_original(ctx, check);
      check->stage = CHECK_OPEN;
      break;
    case CHECK_OPEN:
      check_copy(ctx, check);
      break;
    case CHECK_COPY_REFS:
      if (!walk_step(ctx, pdf_specifics(ctx, check->copy), check, check->copy_missing, budget))
        return FALSE;
      // Reading every object may have shown the copy damaged after all.
      if (pdf_was_repaired(ctx, pdf_specifics(ctx, check->copy)))
        fail(check, g_strdup(_("the written file is damaged")));
      else if (g_hash_table_size(check->copy_missing) == 0)
        check->stage = CHECK_DONE;
      else if (check->original)
        check->stage = CHECK_ORIGINAL_REFS;
      else
        fail(check, g_strdup(_("the written file refers to objects it does not hold")));
      break;
    case CHECK_ORIGINAL_REFS:
      // A file already referring to objects it lacks: its copy may keep
      // those, and only those.
      if (!walk_step(ctx, pdf_specifics(ctx, check->original), check, check->original_missing, budget))
        return FALSE;
      if (!refers_only_to_missing_of_original(check))
        fail(check, g_strdup(_("the written file refers to objects it does not hold")));
      check->stage = CHECK_DONE;
      break;
    }
    if (check->stage != CHECK_DONE && spend(ctx, budget, 0))
      return FALSE;
  }
  return TRUE;
}

char *write_check_run(int fd, const WriteExpect *expect)
{
  fz_context *ctx = worker_context();
  WriteCheck *check = write_check_new(fd, expect);
  char *failure = NULL;
  fz_var(failure);
  fz_try(ctx) {
    write_check_step(ctx, check, NULL);
    failure = g_strdup(write_check_failure(check));
  }
  fz_catch(ctx) {
    failure = worker_caught_message();
    fz_report_error(ctx);
  }
  write_check_free(ctx, check);
  return failure;
}
