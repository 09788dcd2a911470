// Writing a whole PDF to a file the user chose (an optimised, protected or
// unprotected copy). The file is written as a copy beside the target that
// takes its place only when complete, so a file already there, open in a tab
// or not, is never truncated or left half-written. Worker thread only.
#pragma once

#include <mupdf/pdf.h>

#include "worker/safe_replace.h"

typedef enum {
  OUTPUT_OTHER_FILE,       // no open document reads it (it may not exist yet)
  OUTPUT_OWN_FILE,         // the file of the document being written
  OUTPUT_OPEN_ELSEWHERE,   // the file of another open document
} OutputKind;

OutputKind pdf_output_kind(int doc_id, const char *output);
// The refusal for OUTPUT_OPEN_ELSEWHERE, put into `result`.
void pdf_output_refuse(const char *output, WorkerResult *result);

// Writes the document whole with `opts` into a new copy beside `target`,
// read back against `expect` as `content` says (safe_copy_write), to be committed or
// discarded by the caller. NULL on failure, with the message in `result`:
// the library's message, wrapped in `failure_format` (one %s) when given.
SafeCopy *pdf_write_copy(pdf_document *pdf, const char *target, gboolean own_file,
                         const pdf_write_options *opts, const char *failure_format, CopyContent content,
                         const WriteExpect *expect, WorkerResult *result);
