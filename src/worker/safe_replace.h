// Replacing a document's file with a complete new copy. The copy is written
// beside the file under a fresh name, flushed to disk and renamed over the
// file in one step, so the path always holds either the old file or the whole
// new one. Worker thread only.
#pragma once

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "app/safe_copy.h"
#include "worker/worker.h"
#include "worker/write_check.h"

// What a copy holds, which says how it is read back: no copy is committed
// before it has been.
typedef enum {
  COPY_PDF,           // read back through the gate (write_check.h) as soon as it is written
  COPY_PDF_IN_STEPS,  // read back by its caller, a few objects at a time (safe_copy_checked)
  COPY_NOT_PDF,       // no PDF to read back: an image, or the bytes of a document of another format
} CopyContent;

// The one way a file is written into a copy beside `target`: `write` puts
// the whole file into the output (throwing on failure); a PDF is then read
// back against `expect`. The copy is ready to be committed, or discarded by
// the caller. A copy that fails is deleted and NULL returned, with the
// message in `result`: the library's, wrapped in `failure_format` (one %s)
// when given, or the gate's. A `new_file` (not the document's own) is named
// in the message when its copy cannot be made. While quitting, work that
// quitting does not wait for stops at its next write.
typedef struct {
  CopyContent content;
  const WriteExpect *expect;   // for a PDF; NULL otherwise
  int from_doc;                // the open document whose file the copy is made from, or -1
  void (*write)(fz_context *ctx, fz_output *out, void *data);
  void *data;
  const char *failure_format;
  gboolean new_file;
} CopyWrite;
SafeCopy *safe_copy_write(fz_context *ctx, const char *target, const CopyWrite *how, WorkerResult *result);
// The same for pdf_write_document with `opts`, from the document `expect`
// names. An incremental write into the empty copy first writes the bytes the
// document was read from, unchanged, then the update after them.
SafeCopy *safe_copy_write_document(fz_context *ctx, const char *target, pdf_document *pdf, const pdf_write_options *opts,
                                   CopyContent content, const WriteExpect *expect, gboolean new_file,
                                   const char *failure_format, WorkerResult *result);
// A COPY_PDF_IN_STEPS copy whose check has ended: it may be committed when
// the check found it as intended.
void safe_copy_checked(SafeCopy *copy, const WriteCheck *check);
// For a caller that decides not to use the copy: deletes it and frees `copy`.
void safe_copy_discard(SafeCopy *copy);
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
// The one commit: finishes a copy that was read back (safe_copy_finish):
// given the owner, group and mode of the file it replaces, flushed and
// renamed over the target, unless the user may not write that file, or the
// file was read by an open document and another program has changed or
// replaced it since, or the file the copy was made from is no longer as its
// document read it (both looked at last, once the copy is on disk, just
// before the rename). On failure the original is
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
