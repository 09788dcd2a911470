/*
 * Classifies a chosen output path by which open document, if any, reads it, words the refusal for
 * a file open in another tab, and passes whole-document writes to the safe copy writer.
 */
#include "worker/pdf_output.h"

#include <glib/gi18n.h>

#include "worker/open_document.h"
#include "worker/worker_internal.h"

OutputKind pdf_output_kind(int doc_id, const char *output)
{
  // A negative value means no open document reads the file; otherwise the reader's id tells the
  // document's own file from another tab's.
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
                         const pdf_write_options *opts, const char *failure_format, CopyContent content,
                         const WriteExpect *expect, WorkerResult *result)
{
  // The copy's message speaks of the original; a new file has none.
  gboolean new_file = !own_file && target && *target;
  return safe_copy_write_document(worker_context(), target, pdf, opts, content, expect, new_file, failure_format,
                                  result);
}
