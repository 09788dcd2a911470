// SET_PASSWORD: a copy of a PDF protected with one password (AES-256, every
// permission), or without protection when the password is empty, written to
// a chosen file. The open document is not changed; when the chosen file is
// the document's own, it is replaced whole and read again.
#pragma once

void worker_set_password(int doc_id, const char *password, const char *output);
