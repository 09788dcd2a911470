#include "worker/safe_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gi18n.h>
#include <string.h>
#include <unistd.h>

#include "worker/open_document.h"
#include "worker/file_stamp.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker/write_normalize.h"
#include "worker/write_check.h"

#define COPY_FAILED N_("unable to write a copy in the same folder as the original file: %s")
#define REPLACE_FAILED N_("unable to replace the original file (folder permissions?)")
#define NOT_WRITABLE N_("%s is left as it is: you do not have permission to write it")
#define OWNER_NOT_KEPT N_("%s is left as it is: the new file cannot keep its owner, group and permissions (%s)")

enum { OUTPUT_BUFFER = 64 * 1024 };

// Deletes the copy and sets the failure; when the copy cannot be deleted the
// message says where it is.
static void fail(SafeCopy *copy, WorkerResult *result, const char *message)
{
  g_free(result->error);
  if (!safe_copy_remove(copy)) {
    g_autofree char *where = g_filename_display_name(copy->tmp_path);
    g_autofree char *left = g_strdup_printf(_("the copy is left at %s"), where);
    result->error = g_strdup_printf("%s; %s", message, left);
  } else {
    result->error = g_strdup(message);
  }
  result->offer_save_as = 1;
  safe_copy_free(copy);
}

static gboolean write_all(int fd, const void *data, size_t n)
{
  const char *p = (const char *)data;
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR)
      continue;
    if (done <= 0)
      return FALSE;
    p += done;
    n -= (size_t)done;
  }
  return TRUE;
}

static char *not_writable_message(const char *path)
{
  g_autofree char *name = g_filename_display_basename(path);
  return g_strdup_printf(_(NOT_WRITABLE), name);
}

// Whether the open document doc_id still reads what its file held when it
// was read, for a write to `path`: its own file only while that file is as
// read, elsewhere also while another program's file stands in its place (the
// document holds the old one open). A file removed since holds nothing to lose.
static gboolean document_file_usable(int doc_id, const char *path, FileChange *change)
{
  *change = worker_document_file_change(doc_id);
  return *change == FILE_AS_READ || *change == FILE_MISSING ||
         (*change == FILE_REPLACED && !worker_document_file_named(doc_id, path));
}

// Whether the file the open document `from_doc` (-1: none) was read from
// keeps a write to `path` from going ahead; the message, and the offer of
// another name where that would do, are then in `result`.
static gboolean source_changed(int from_doc, const char *path, WorkerResult *result)
{
  FileChange change;
  if (from_doc < 0 || document_file_usable(from_doc, path, &change))
    return FALSE;
  int err = errno;
  g_free(result->error);
  result->error = file_change_message(worker_document_file(from_doc), change, err);
  // Elsewhere the document can still be written from the file it holds
  // open; a file rewritten in place no longer holds what it was read from.
  result->offer_save_as = change == FILE_REPLACED;
  return TRUE;
}

// The last look, just before the copy takes its place: no open document's
// file that another program has changed is replaced, and a copy made from a
// document's file is not one of bytes another program changed meanwhile.
static gboolean unchanged_for_readers(const SafeCopy *copy)
{
  FileChange change;
  if (copy->from_doc >= 0 && !document_file_usable(copy->from_doc, copy->path, &change)) {
    if (change != FILE_UNKNOWN)
      errno = ESTALE;
    return FALSE;
  }
  change = worker_file_change_for_readers(copy->path);
  if (change == FILE_AS_READ)
    return TRUE;
  if (change != FILE_UNKNOWN)
    errno = ESTALE;
  return FALSE;
}

static SafeCopy *copy_new(const char *path, WorkerResult *result)
{
  // Refused before the copy is written, as it would be before the rename.
  if (path && !safe_copy_may_write_target(path)) {
    int err = errno;
    g_free(result->error);
    result->error = not_writable_message(path);
    result->offer_save_as = 1;
    errno = err;
    return NULL;
  }
  SafeCopy *copy = safe_copy_create(path);
  if (copy)
    copy->may_replace = unchanged_for_readers;
  if (!copy) {
    int err = errno;
    g_free(result->error);
    result->error = g_strdup_printf(_(COPY_FAILED), g_strerror(err));
    result->offer_save_as = 1;
    errno = err;
  }
  return copy;
}

// The output writes straight to the descriptor, so every failure to write,
// the last flush included, reaches the caller as a throw.
static void output_write(fz_context *ctx, void *state, const void *data, size_t n)
{
  // Quitting does not wait for work whose copy it may drop: it stops here.
  if (worker_copy_abandoned())
    fz_throw(ctx, FZ_ERROR_ABORT, "%s", _("Cancelled"));
  if (!write_all(GPOINTER_TO_INT(state), data, n))
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot write the copy: %s", g_strerror(errno));
}

static void output_seek(fz_context *ctx, void *state, int64_t offset, int whence)
{
  if (lseek(GPOINTER_TO_INT(state), (off_t)offset, whence) < 0)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot seek in the copy: %s", g_strerror(errno));
}

static int64_t output_tell(fz_context *ctx, void *state)
{
  off_t at = lseek(GPOINTER_TO_INT(state), 0, SEEK_CUR);
  if (at < 0)
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot seek in the copy: %s", g_strerror(errno));
  return at;
}

static void output_drop(fz_context *, void *state)
{
  close(GPOINTER_TO_INT(state));
}

static fz_output *copy_output(fz_context *ctx, SafeCopy *copy)
{
  int fd = fcntl(copy->fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0 || lseek(fd, 0, SEEK_END) < 0) {
    int err = errno;
    if (fd >= 0)
      close(fd);
    fz_throw(ctx, FZ_ERROR_SYSTEM, "cannot write %s: %s", copy->tmp_path, g_strerror(err));
  }
  // When it fails, the library has already closed the descriptor through
  // output_drop.
  fz_output *out = fz_new_output(ctx, OUTPUT_BUFFER, GINT_TO_POINTER(fd), output_write, NULL, output_drop);
  out->seek = output_seek;
  out->tell = output_tell;
  return out;
}

void safe_copy_discard(SafeCopy *copy)
{
  safe_copy_remove(copy);
  safe_copy_free(copy);
}

// Why the copy did not take the file's place, `err` being errno then.
static char *not_replaced_message(const SafeCopy *copy, SafeCopyOutcome outcome, int err)
{
  g_autofree char *name = g_filename_display_basename(copy->path);
  switch (outcome) {
  case SAFE_COPY_NOT_FLUSHED:
    return g_strdup_printf(_(COPY_FAILED), g_strerror(err));
  case SAFE_COPY_NOT_WRITABLE:
    return not_writable_message(copy->path);
  case SAFE_COPY_OWNER_NOT_KEPT:
    return g_strdup_printf(_(OWNER_NOT_KEPT), name, g_strerror(err));
  case SAFE_COPY_REFUSED:
    return file_change_message(copy->path, err == ESTALE ? FILE_REWRITTEN : FILE_UNKNOWN, err);
  default:
    return g_strdup(err == ECANCELED ? _("Cancelled") : _(REPLACE_FAILED));
  }
}

gboolean safe_copy_commit(SafeCopy *copy, WorkerResult *result)
{
  // The gate is not skipped: a copy that was not read back never replaces anything.
  if (!copy->read_back) {
    g_critical("safe copy: %s was not read back", copy->tmp_path);
    fail(copy, result, _(REPLACE_FAILED));
    errno = EINVAL;
    return FALSE;
  }
  // A copy that quitting abandoned never takes the file's place; a rename
  // under way is waited for.
  if (!worker_rename_begin()) {
    fail(copy, result, _("Cancelled"));
    errno = ECANCELED;
    return FALSE;
  }
  g_autofree char *path = g_strdup(copy->path);
  FileStamp written;
  SafeCopyOutcome outcome = safe_copy_finish(copy, &written);
  int err = errno;
  worker_rename_end();
  if (outcome != SAFE_COPY_DONE) {
    int from_doc = copy->from_doc;
    g_autofree char *message = not_replaced_message(copy, outcome, err);
    fail(copy, result, message);
    // The file the copy was made from is named when it is the one that changed.
    if (outcome == SAFE_COPY_REFUSED)
      source_changed(from_doc, path, result);
    errno = err;
    return FALSE;
  }
  worker_file_written(path, &written);
  return TRUE;
}

gboolean safe_may_write(int doc_id, const char *path, WorkerResult *result)
{
  return !source_changed(doc_id, path, result);
}

static int was_repaired(fz_context *ctx, pdf_document *pdf)
{
  int repaired = 0;
  fz_var(repaired);
  fz_try(ctx) repaired = pdf_was_repaired(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  return repaired;
}

SafeCopy *safe_copy_write(fz_context *ctx, const char *target, const CopyWrite *how, WorkerResult *result)
{
  // A PDF is always held to what it should be.
  g_return_val_if_fail(how->content == COPY_NOT_PDF || how->expect, NULL);
  SafeCopy *copy = copy_new(target, result);
  if (!copy) {
    if (how->new_file) {
      const char *reason = g_strerror(errno);
      g_autofree char *name = g_filename_display_name(target);
      g_free(result->error);
      result->error = g_strdup_printf(_("unable to write %s: %s"), name, reason);
    }
    return NULL;
  }
  copy->from_doc = how->from_doc;
  fz_output *out = NULL;
  int written = 0;
  char *failure = NULL;
  gint64 start = g_get_monotonic_time();
  fz_var(out);
  fz_var(written);
  fz_var(failure);
  fz_try(ctx) {
    out = copy_output(ctx, copy);
    how->write(ctx, out, how->data);
    fz_close_output(ctx, out);
    written = 1;
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    const char *message = fz_caught_message(ctx);
    failure = how->failure_format ? g_strdup_printf(how->failure_format, message) : g_strdup(message);
    fz_report_error(ctx);
  }
  if (!written) {
    fail(copy, result, failure);
    g_free(failure);
    return NULL;
  }
  // Bytes another program changed while they were written are not the
  // document's: not worth reading back. The commit looks again.
  safe_copy_written(copy);
  if (source_changed(copy->from_doc, target, result)) {
    safe_copy_discard(copy);
    return NULL;
  }
  // Read back before anything is offered or replaced.
  if (how->content != COPY_PDF) {
    copy->read_back = how->content == COPY_NOT_PDF;
    return copy;
  }
  gint64 read_back = g_get_monotonic_time();
  g_autofree char *refused = write_check_run(copy->fd, how->expect);
  g_debug("copy written in %.1f ms, read back in %.1f ms", (read_back - start) / 1e3,
          (g_get_monotonic_time() - read_back) / 1e3);
  if (refused) {
    safe_copy_discard(copy);
    g_free(result->error);
    result->error = g_strdup_printf(_("%s; it was discarded and no file was changed"), refused);
    result->offer_save_as = 0;
    return NULL;
  }
  copy->read_back = TRUE;
  return copy;
}

void safe_copy_checked(SafeCopy *copy, const WriteCheck *check)
{
  copy->read_back = write_check_passed(check);
}

void safe_drop_unread_encryption(fz_context *ctx, pdf_document *pdf)
{
  pdf_obj *trailer = pdf_trailer(ctx, pdf);
  if (!pdf->crypt && pdf_dict_get(ctx, trailer, PDF_NAME(Encrypt)))
    pdf_dict_del(ctx, trailer, PDF_NAME(Encrypt));
}

void safe_refuse_mixed_encryption(fz_context *ctx, pdf_document *pdf)
{
  if (pdf->crypt &&
      strcmp(pdf_crypt_stream_method(ctx, pdf->crypt), pdf_crypt_string_method(ctx, pdf->crypt)) != 0)
    fz_throw(ctx, FZ_ERROR_ARGUMENT, "%s",
             _("its password protects page data and text in two different ways, which cannot be written "
               "back: change or remove the password, then save again"));
}

typedef struct {
  pdf_document *pdf;
  const pdf_write_options *opts;
} WholeWrite;

static void write_document(fz_context *ctx, fz_output *out, void *data)
{
  const WholeWrite *whole = (const WholeWrite *)data;
  if (!whole->opts->do_incremental && whole->opts->do_encrypt == PDF_ENCRYPT_KEEP)
    safe_drop_unread_encryption(ctx, whole->pdf);
  if (whole->opts->do_encrypt == PDF_ENCRYPT_KEEP)
    safe_refuse_mixed_encryption(ctx, whole->pdf);
  if (whole->opts->do_garbage >= 2)
    unshare_trailer(ctx, whole->pdf);
  pdf_write_document(ctx, whole->pdf, out, whole->opts);
}

SafeCopy *safe_copy_write_document(fz_context *ctx, const char *target, pdf_document *pdf, const pdf_write_options *opts,
                                   CopyContent content, const WriteExpect *expect, gboolean new_file,
                                   const char *failure_format, WorkerResult *result)
{
  WholeWrite whole = { pdf, opts };
  CopyWrite how = { content, expect, expect->doc_id, write_document, &whole, failure_format, new_file };
  return safe_copy_write(ctx, target, &how, result);
}

UpdateOutcome safe_write_update(fz_context *ctx, const char *path, pdf_document *pdf, const WriteExpect *expect,
                                WorkerResult *result)
{
  if (was_repaired(ctx, pdf))
    return UPDATE_NEEDS_REWRITE;
  // An incremental write into the empty copy first writes the bytes the
  // document was read from, unchanged, then the update after them.
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 1;
  WriteExpect update = *expect;
  update.appended_from = pdf->file_size;
  SafeCopy *copy = safe_copy_write_document(ctx, path, pdf, &opts, COPY_PDF, &update, FALSE, NULL, result);
  if (copy)
    return safe_copy_commit(copy, result) ? UPDATE_WRITTEN : UPDATE_FAILED;
  // The library refuses to append to a file it had to repair, which it
  // may have done only while reading the objects written now.
  if (was_repaired(ctx, pdf)) {
    g_clear_pointer(&result->error, g_free);
    result->offer_save_as = 0;
    return UPDATE_NEEDS_REWRITE;
  }
  return UPDATE_FAILED;
}

void safe_replace_file(int doc_id, SafeCopy *copy, fz_document *document, WorkerResult *result)
{
  g_autofree char *path = g_strdup(copy->path);
  safe_copy_commit(copy, result);
  worker_reopen_document(doc_id, path, document);
}

SafeCopy *safe_copy_write_whole(const char *path, pdf_document *pdf, const WriteExpect *expect,
                                WorkerResult *result)
{
  // Names the writer would mangle are put in a form it writes right, and
  // objects it cannot read are gone.
  fz_context *ctx = worker_context();
  fz_try(ctx) {
    forget_unreadable_objects(ctx, pdf);
    name_empty_glyphs(ctx, pdf);
  }
  fz_catch(ctx) {
    g_free(result->error);
    result->error = worker_caught_message();
    fz_report_error(ctx);
    return NULL;
  }
  return safe_copy_write_document(ctx, path, pdf, &pdf_default_write_options, COPY_PDF, expect, FALSE, NULL, result);
}
