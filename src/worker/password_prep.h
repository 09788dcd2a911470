// Passwords of PDF files protected with AES-256 (revision 6, and the
// earlier revision 5) are Unicode text prepared with SASLprep (RFC 4013)
// before they are hashed, so that the same password typed on any keyboard
// or system gives the same bytes. The library uses the bytes it is given:
// the preparation happens here, for opening and for protecting alike.
// Worker thread only.
#pragma once

#include <mupdf/fitz.h>

// The SASLprep form of a UTF-8 password: non-ASCII spaces become spaces,
// characters commonly mapped to nothing are removed, and the rest is
// normalised to NFKC. NULL when the text is not UTF-8, prepares to nothing
// or holds a character the profile prohibits. Free with secret_free.
char *password_prepare(const char *password);

// Tries a password on a document that needs one: for an AES-256 PDF first
// in its prepared form, then as typed, since some producers store it
// unprepared. Non-zero when accepted. Throws.
int password_authenticate(fz_context *ctx, fz_document *doc, const char *password);
