// Opening and closing documents on the worker thread.
#pragma once

#include <glib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include "worker/file_stamp.h"

// The pages of the file an open document was read from, as the open read
// them (a damaged file as the library repaired it): each page's object
// number and its rotation in quarter turns.
typedef struct {
  int count;
  int *objects;
  guint8 *turns;
} PagesAsRead;

PagesAsRead *pages_as_read_new(int count);
void pages_as_read_free(PagesAsRead *pages);

// Objects as a cross-reference tells them: each one's type ('n' in the
// file, 'o' in an object stream, 'f' free, 0 not told) and where it is
// ('n': its offset; 'o': the object stream's number).
typedef struct {
  int len;
  char *type;
  int64_t *ofs;
} ObjectsAsRead;

void objects_as_read_free(ObjectsAsRead *objects);

// OPEN, and the reopen after a save (reopened = 1). Posts progress results
// while it walks the pages, then exactly one RESULT_OPEN_DONE. Document
// scripts are enabled only when js_enabled is set and the kind has forms.
void worker_open_document(int doc_id, const char *path, const char *password, int reopened,
                          const char *destination, int js_enabled);
// Forgets and drops `document` (registered under doc_id), then opens the
// file again as a reopen, with scripts as they were in the dropped document
// and the password it was opened with.
void worker_reopen_document(int doc_id, const char *path, fz_document *document);
// The same for a save: its RESULT_OPEN_DONE has keep_edits set, since the
// save's own result tells the tab what became of its edits. After a save in
// place, `changed` marks the pages (of `page_count`) whose objects the save
// changed: only those are described again, the tab keeps what it knows of
// the others. NULL when the file was written whole.
void worker_reopen_after_save(int doc_id, const char *path, fz_document *document, const guint8 *changed,
                              int page_count);
// The document's file as another program left it: the open document is
// read again from it as a reopen that drops the tab's edits; one that did
// not open is opened afresh. With `when_whole`, an open document is read
// again only when the file opens without repair and with pages (a file
// still being written does not); otherwise it stays as it was and the
// RESULT_OPEN_DONE has not_ready set, and the stamp of the file it judged.
void worker_reload_document(int doc_id, const char *path, int js_enabled, int when_whole);
// The document's file was copied byte for byte to `path`, which the
// document reads from now on; the tab's edit lists stand (keep_edits).
void worker_reopen_copy(int doc_id, const char *path);
// The same for a file that now needs `password` (NULL or empty for none),
// which is remembered in place of the old one.
void worker_reopen_document_with_password(int doc_id, const char *path, fz_document *document,
                                          const char *password);
// A second instance of an open document, read from the file it was read
// from and unlocked with the password it was opened with, for work that
// changes it while the tab goes on with its own. Throws.
fz_document *worker_open_document_again(int doc_id);
// The same for a copy of it at `path` (a rewrite of the document that keeps
// its encryption), or the document's own file when `path` is NULL. Throws.
fz_document *worker_open_copy_of(int doc_id, const char *path);
// A second instance of the open PDF doc_id over the very bytes it was read
// from, unlocked as it was, to be written or compared with while the open
// document stays exactly as it is. Throws.
fz_document *worker_open_document_as_read(int doc_id);
// Confines scratch appearances to `doc` (another read of the document
// doc_id's file, or a copy of it) and unlocks it with the password the
// document was opened with. Takes `doc`: drops it and throws on failure.
fz_document *worker_unlock_as_read(int doc_id, fz_document *doc);
// The pages of the file the open document doc_id was read from, once they
// are known (they are read while the document is described), else NULL.
const PagesAsRead *worker_pages_as_read(int doc_id);
// The objects of the file the open document doc_id was read from, as the
// library read its cross-reference when it opened it; NULL when unknown or
// when it had to repair the file.
const ObjectsAsRead *worker_objects_as_read(int doc_id);
// How the file the open PDF doc_id was read from is encrypted, as the open
// read it (pdf_encryption_describe); NULL when unknown.
const char *worker_encryption_as_read(int doc_id);
// What a writer would have to reproduce of `pdf`'s encryption: "none", or
// its method, version, revision and key length.
char *pdf_encryption_describe(fz_context *ctx, pdf_document *pdf);
// The stamp of the file the open document doc_id was read from, or NULL.
const FileStamp *worker_document_stamp(int doc_id);
// Takes `pages`, read from the file the open document doc_id was read from.
void worker_note_pages_as_read(int doc_id, PagesAsRead *pages);
// The file an open document was read from, or NULL.
const char *worker_document_file(int doc_id);
// The id of an open document that reads the file now at `path` (the same
// file under any name), or -1.
int worker_document_reading(const char *path);
// What became of the file the open document doc_id was read from since it
// was read (FILE_REWRITTEN when the document is not open).
FileChange worker_document_file_change(int doc_id);
// Whether `path` names the file the open document doc_id was read from,
// however it is spelt: through linked folders, or another name of the file.
gboolean worker_document_file_named(int doc_id, const char *path);
// What became, since it was read, of the file at `path` for the open
// documents read from it: FILE_AS_READ when there are none or none sees a
// change (a file removed since may be made again); otherwise the first
// change seen (FILE_UNKNOWN with errno set). Nothing may be written there
// in place of a file changed.
FileChange worker_file_change_for_readers(const char *path);
// The request under way has replaced the file at `path` with the file of
// `stamp` (NULL: forget it): the reopen that follows takes that file as the
// document's own, while a reopen of a file another program changed keeps
// the document's stamp of the file it read.
void worker_file_written(const char *path, const FileStamp *stamp);
// At shutdown: forgets what every document was opened with.
void worker_forget_open_files(void);
// What the library would report poorly or not at all, checked on the opened
// file itself: a folder (which the library may read as an archive of pages),
// a pipe or device (reading it could block for ever), an empty file, and any
// reason the file cannot be opened for reading. NULL when it looks openable.
char *worker_file_problem(const char *path);
// CLOSE and RELEASE_SOURCE: drops the document when the id is open. Posts nothing.
void worker_close_document(int doc_id);
