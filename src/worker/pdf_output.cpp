#include "worker/pdf_output.h"

#include <errno.h>
#include <glib/gi18n.h>

#include "worker/open_document.h"
#include "worker/worker_internal.h"

OutputKind pdf_output_kind(int doc_id, const char *output)
{
  int reader = worker_document_reading(output);
  if (reader < 0)
    return OUTPUT_OTHER_FILE;
  return reader == doc_id ? OUTPUT_OWN_FILE : OUTPUT_OPEN_ELSEWHERE;
}

void pdf_output_refuse(const char *output, WorkerResult *result)
{
  g_autofree char *name = g_filename_display_basename(output);
  g_free(result->error);
  result->error = g_strdup_printf(
      _("\"%s\" is open in another tab: close it first or choose another file"), name);
}

SafeCopy *pdf_write_copy(pdf_document *pdf, const char *target, gboolean own_file,
                         const pdf_write_options *opts, const char *failure_format,
                         WorkerResult *result)
{
  SafeCopy *copy = safe_copy_new(target, result);
  if (!copy) {
    // The copy's message speaks of the original; a new file has none.
    if (!own_file && target && *target) {
      const char *reason = g_strerror(errno);
      g_autofree char *name = g_filename_display_name(target);
      g_free(result->error);
      result->error = g_strdup_printf(_("unable to write %s: %s"), name, reason);
    }
    return NULL;
  }
  fz_context *ctx = worker_context();
  fz_output *out = NULL;
  gboolean written = FALSE;
  fz_var(out);
  fz_var(written);
  fz_try(ctx) {
    out = safe_copy_output(ctx, copy);
    pdf_write_document(ctx, pdf, out, opts);
    fz_close_output(ctx, out);
    written = TRUE;
  }
  fz_always(ctx) fz_drop_output(ctx, out);
  fz_catch(ctx) {
    g_free(result->error);
    result->error = failure_format ? g_strdup_printf(failure_format, fz_caught_message(ctx))
                                   : worker_caught_message();
    fz_report_error(ctx);
  }
  if (!written) {
    safe_copy_discard(copy);
    return NULL;
  }
  return copy;
}
