// Bounded reads of a PDF's own bytes for signature validation, and the
// check that a signature's /ByteRange and /Contents describe the file
// soundly before anything is hashed.
#pragma once

#include <mupdf/pdf.h>
#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<unsigned char> Bytes;

// Signature contents beyond 1 MiB are never parsed.
enum { SIG_MAX_CONTENTS = 1 << 20 };

// The object is a name spelled `name` (for names the library has no constant for).
bool sig_name_is(fz_context *ctx, pdf_obj *obj, const char *name);
// A white-space byte of PDF syntax.
bool sig_is_pdf_space(unsigned char c);

// The length of the document's file; -1 when it cannot be told.
int64_t sig_file_length(fz_context *ctx, pdf_document *doc);
// The bytes of the document's file from `offset`, as many of `length` as could be read.
Bytes sig_read_file_range(fz_context *ctx, pdf_document *doc, int64_t offset, int64_t length);
// Where the object's current definition starts in the file (for an object
// in an object stream, where that stream starts); -1 when it has none.
int64_t sig_object_offset(fz_context *ctx, pdf_document *doc, int num);
// The decoded bytes of a stream object (at most 16 MiB); empty on error or
// when it is larger.
Bytes sig_load_stream_bytes(fz_context *ctx, pdf_obj *stream);

typedef struct SigByteRange {
  int64_t offset, length;
} SigByteRange;

// Checks the /ByteRange and /Contents of a signature dictionary: two ranges
// within the file, in order, the first from the start, and between them
// nothing but the hex string of /Contents. Returns the Italian reason when
// they are not sound, else an empty text and the ranges.
std::string sig_check_byte_ranges(fz_context *ctx, pdf_document *doc, pdf_obj *sigdict,
                                  std::vector<SigByteRange> *ranges);
