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
// The library's message of the last caught failure, as an allocated string.
char *worker_caught_message(void);
