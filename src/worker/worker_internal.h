// What the worker's handlers share: the library context and the table of open
// documents. Only the worker thread touches either.
#pragma once

#include <mupdf/fitz.h>

fz_context *worker_context(void);
fz_document *worker_find_document(int doc_id);
// The table keeps the document until it is removed; insert replaces (and
// drops) a document already under that id.
void worker_documents_insert(int doc_id, fz_document *doc);
// Removes the document from the table without dropping it.
fz_document *worker_documents_steal(int doc_id);
// Records the file an open document reads (it is forgotten with the
// document), so that a handler about to write a file can tell whether an open
// document reads it.
void worker_documents_note_file(int doc_id, const char *path);
// The path the document was opened from, or NULL.
const char *worker_document_file(int doc_id);
// The id of an open document that reads the file now at `path` (the same
// file under any name), or -1.
int worker_document_reading(const char *path);
// The library's message of the last caught failure, as an allocated string.
char *worker_caught_message(void);
