#include "worker/pdf_password.h"

#include <glib/gi18n.h>
#include <string.h>

#include "worker/open_document.h"
#include "worker/password_prep.h"
#include "worker/pdf_output.h"
#include "worker/safe_replace.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"
#include "worker/write_normalize.h"

// The copy is written from an instance of its own over the bytes the
// document was read from (the window asks for edits to be saved first):
// writing with other encryption puts the new /Encrypt into the trailer of the
// document it writes, and removes the old one, which the next save in place
// of the open document would then write over its body.
static SafeCopy *write_protection_copy(int doc_id, const char *output, gboolean own_file,
                                       const pdf_write_options *opts, const WriteExpect *expect,
                                       WorkerResult *result)
{
  fz_context *ctx = worker_context();
  fz_document *twin = NULL;
  fz_var(twin);
  fz_try(ctx) {
    twin = worker_open_document_as_read(doc_id);
    // Names the writer would mangle, put in a form it writes right.
    name_empty_glyphs(ctx, pdf_specifics(ctx, twin));
  }
  fz_catch(ctx) {
    g_free(result->error);
    result->error = worker_caught_message();
    fz_report_error(ctx);
    fz_drop_document(ctx, twin);
    return NULL;
  }
  SafeCopy *copy = pdf_write_copy(pdf_specifics(ctx, twin), output, own_file, opts, NULL, COPY_PDF, expect, result);
  fz_drop_document(ctx, twin);
  return copy;
}

void worker_set_password(int doc_id, const char *password, const char *output)
{
  WorkerResult *result = worker_result_new(RESULT_PASSWORD_DONE, doc_id);
  gboolean remove = !password || !*password;
  result->password_removed = remove;
  result->password_output = g_strdup(output);

  fz_document *doc = worker_find_document(doc_id);
  pdf_document *pdf = doc ? pdf_specifics(worker_context(), doc) : NULL;
  OutputKind kind = OUTPUT_OTHER_FILE;
  if (!doc)
    result->error = g_strdup(_("document no longer open"));
  else if (!pdf)
    result->error = g_strdup(_("this format does not support password protection"));
  else if (!output || !*output)
    result->error = g_strdup(_("no file to write to"));
  else if ((kind = pdf_output_kind(doc_id, output)) == OUTPUT_OPEN_ELSEWHERE)
    pdf_output_refuse(output, result);
  else
    safe_may_write(doc_id, kind == OUTPUT_OWN_FILE ? worker_document_file(doc_id) : output, result);
  if (result->error) {
    post_result(result);
    return;
  }
  // Stored prepared, as every reader prepares what its user types.
  char *prepared = remove ? NULL : password_prepare(password);
  if (!remove && !prepared) {
    result->error = g_strdup(_("the password holds characters that a PDF password cannot contain"));
    post_result(result);
    return;
  }
  pdf_write_options opts = pdf_default_write_options;
  opts.do_incremental = 0;
  if (remove) {
    opts.do_encrypt = PDF_ENCRYPT_NONE;
  } else {
    opts.do_encrypt = PDF_ENCRYPT_AES_256;
    opts.permissions = -1;   // every permission bit
    // At most 127 bytes, as both the owner and the user password.
    g_strlcpy(opts.opwd_utf8, prepared, sizeof opts.opwd_utf8);
    g_strlcpy(opts.upwd_utf8, prepared, sizeof opts.upwd_utf8);
    secret_free(prepared);
  }
  WriteExpect expect = write_expect_as_read(doc_id);
  expect.encryption = remove ? WRITE_ENCRYPTION_NONE : WRITE_ENCRYPTION_AES_256;
  expect.password = remove ? NULL : opts.upwd_utf8;
  SafeCopy *copy = write_protection_copy(doc_id, output, kind == OUTPUT_OWN_FILE, &opts, &expect, result);
  if (copy && kind == OUTPUT_OWN_FILE) {
    // The document's own file: read it again, so that the tab shows the file
    // as it now is and later saves start from it.
    g_autofree char *path = g_strdup(worker_document_file(doc_id));
    if (safe_copy_commit(copy, result))
      worker_reopen_document_with_password(doc_id, path, doc, remove ? NULL : opts.upwd_utf8);
  } else if (copy) {
    safe_copy_commit(copy, result);
  }
  explicit_bzero(opts.opwd_utf8, sizeof opts.opwd_utf8);
  explicit_bzero(opts.upwd_utf8, sizeof opts.upwd_utf8);
  post_result(result);
}
