// Replacing a document's file with a complete new copy. The copy is written
// beside the file under a fresh name, flushed to disk and renamed over the
// file in one step, so the path always holds either the old file or the whole
// new one. Worker thread only.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "worker/safe_copy.h"
#include "worker/worker.h"
#include "worker/write_check.h"

// Creates the empty copy beside `path`, unless the user may not write the
// file there. On failure returns NULL, with errno set and the message, which
// gives the system's reason, and offer_save_as in `result`.
SafeCopy *safe_copy_new(const char *path, WorkerResult *result);
// An output appending to the copy; close and drop it before the replacement.
// While quitting, work that quitting does not wait for stops at its next write.
// A caller may instead pass tmp_path to pdf_save_document. An incremental
// pdf_write_document into the empty copy first writes the bytes the document
// was read from, unchanged, then the update after them. Throws.
fz_output *safe_copy_output(fz_context *ctx, SafeCopy *copy);
// For a caller that decides not to use the copy: deletes it and frees `copy`.
void safe_copy_discard(SafeCopy *copy);
// The one way a PDF is written into a copy: `write` puts the whole file
// into the output (throwing on failure), and the copy is then read back
// through the gate (write_check.h) against `expect`, unless that is NULL
// because the caller reads it back itself, in steps. A copy that fails is
// deleted and NULL returned, with the message in `result`: the library's,
// wrapped in `failure_format` (one %s) when given, or the gate's. A
// `new_file` (not the document's own) is named in the message when its copy
// cannot be made.
typedef struct {
  void (*write)(fz_context *ctx, fz_output *out, void *data);
  void *data;
  const char *failure_format;
  const WriteExpect *expect;
  gboolean new_file;
} PdfCopyWrite;
SafeCopy *safe_copy_write_pdf(fz_context *ctx, const char *target, const PdfCopyWrite *how, WorkerResult *result);
// The same for pdf_write_document with `opts`.
SafeCopy *safe_copy_write_document(fz_context *ctx, const char *target, pdf_document *pdf, const pdf_write_options *opts,
                                   const WriteExpect *expect, gboolean new_file, const char *failure_format,
                                   WorkerResult *result);
// Before a whole write that keeps the encryption: a trailer's /Encrypt that
// the library could not read as an encryption dictionary (it leads nowhere,
// or to no dictionary) is dropped. The document was read unencrypted and is
// written so; kept, the writer would write a reference to object 0.
void safe_drop_unread_encryption(fz_context *ctx, pdf_document *pdf);
// Before any write that keeps the encryption: the library encrypts every
// stream it writes with the method of the file's strings, so a file whose
// streams are encrypted otherwise (AES for streams, strings left plain, say)
// would come out with every stream unreadable. Throws, in words for the
// user, for such a file; a new password or none writes it right.
void safe_refuse_mixed_encryption(fz_context *ctx, pdf_document *pdf);
// A copy beside `path` holding the whole PDF (default write options: no
// incremental writing, no garbage collection, encryption kept), ready to be
// committed. NULL, with the message in `result`, when it cannot be written
// or is not as `expect` says.
SafeCopy *safe_copy_write_whole(const char *path, pdf_document *pdf, const WriteExpect *expect,
                                WorkerResult *result);
// Finishes the copy (safe_copy_finish): given the owner, group and mode of
// the file it replaces, flushed and renamed over the target, unless the
// user may not write that file, or the file was read by an open document and
// another program has changed or replaced it since (looked at last, once the
// copy is on disk, just before the rename). On failure the original is
// untouched, the copy deleted, `result` carries the message and
// offer_save_as, and errno says why (ECANCELED when quitting dropped it).
// While quitting, a copy of work that quitting does not wait for is dropped
// instead. Frees `copy`.
gboolean safe_copy_commit(SafeCopy *copy, WorkerResult *result);

// Whether the open document doc_id may be written to `path`: to its own
// file only while that file is as the document read it, elsewhere while the
// bytes it reads are still those (another program may have put a file of
// its own in its place, not rewritten it). Otherwise FALSE, with the
// message, and offer_save_as when writing elsewhere would do, in `result`.
gboolean safe_may_write(int doc_id, const char *path, WorkerResult *result);

typedef enum {
  UPDATE_WRITTEN,        // the file now holds the update
  UPDATE_FAILED,         // nothing was written; `result` says why
  UPDATE_NEEDS_REWRITE,  // nothing was written: the library had to repair the file and cannot build on it
} UpdateOutcome;
// An incremental save: the bytes the document was read from, then its
// changes after them, in a copy that is read back against `expect` and then
// takes the place of the file at `path` (or is a new file there, for Save
// As), so that a save cut short never leaves a mixed file.
UpdateOutcome safe_write_update(fz_context *ctx, const char *path, pdf_document *pdf, const WriteExpect *expect,
                                WorkerResult *result);

// Commits the copy, then drops `document` and opens the path again under
// doc_id, posting RESULT_OPEN_DONE with `reopened` set, whether or not the
// commit succeeded: the worker's document then matches the file on disk.
// Frees `copy`.
void safe_replace_file(int doc_id, SafeCopy *copy, fz_document *document, WorkerResult *result);
// Writes the whole PDF to a copy (safe_copy_write_whole) and replaces the file
// with it. When the copy cannot be written, the document stays open as it is.
void safe_rewrite_document(int doc_id, const char *path, fz_document *document, pdf_document *pdf,
                           const WriteExpect *expect, WorkerResult *result);
