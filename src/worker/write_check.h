// The read-back gate of every write that creates or replaces a user's file:
// the written copy is read again before it is offered or renamed into place.
// It must open without repair with the password it should have, carry the
// encryption intended, hold the pages asked for (count, order, rotation),
// taken from the request and from the file as read (never from the open
// document in memory, which the write may have changed), refer to no missing
// object that the file as read did not already miss, decode every stream
// (no more of them failing than in the file as read), number its objects
// in proportion to those it holds when written whole, and hold the edit.
// An update appended to the file as read is read on its own, without
// opening either file, when the file as read is known well enough; anything
// that reading cannot decide is left to the whole check. Looked at in
// steps, a few objects at a time, or at once. Worker thread only.
#pragma once

#include <mupdf/fitz.h>

#include "worker/optimize/optimize_objects.h"

// A page of the copy as it is asked for.
typedef struct {
  int source;          // the page of the file as read that it shows, or -1 (another document's, a new one)
  int quarter_turns;   // turns clockwise added to that page's rotation
  int same_object;     // it is that page's own object (the write keeps object numbers, the page is not a copy)
} WritePage;

typedef enum {
  WRITE_ENCRYPTION_KEPT,   // as the file as read has it (none for a new document)
  WRITE_ENCRYPTION_NONE,
  WRITE_ENCRYPTION_AES_256,
} WriteEncryption;

typedef struct {
  int doc_id;                 // the open document whose file is the one as read; -1 for a new document
  const char *password;       // the copy's password when encryption changes; else the document's own
  WriteEncryption encryption;
  // The pages asked for; NULL for those of the file as read, in its order
  // (each its own object unless `renumbered`).
  const WritePage *pages;
  int page_count;
  // The edit may change the pages themselves (a source save): they are not compared.
  int pages_edited;
  // The write numbers objects anew: missing objects are told apart by the
  // key that refers to them instead of by their number.
  int renumbered;
  // An update appended to the bytes the document was read from, which are
  // the copy's first `appended_from` bytes: only the objects after them are
  // walked, unless the update removed an object. 0 for a whole file.
  int64_t appended_from;
  // The copy is the file as read, byte for byte: it may need the repair
  // that file needed.
  int bytes_as_read;
  // Objects the edit wrote, each of which the copy must hold.
  const int *edit_objects;
  int edit_object_count;
} WriteExpect;

// The file as the open document doc_id read it, with its encryption.
static inline WriteExpect write_expect_as_read(int doc_id)
{
  WriteExpect expect = {};
  expect.doc_id = doc_id;
  return expect;
}

typedef struct WriteCheck WriteCheck;

// Checks the copy open on `fd` against `expect`, whose arrays are copied.
// The copy is read through the descriptor it was written through, never by
// its name, which another process may have taken over; `fd` stays open
// until the check is freed.
WriteCheck *write_check_new(int fd, const WriteExpect *expect);
// True once the check is done; then write_check_failure says how it ended.
// A NULL budget runs it to its end. Throws library failures of the file as
// read (not of the copy) and "Cancelled" once the budget's cookie is aborted.
gboolean write_check_step(fz_context *ctx, WriteCheck *check, OptimizeBudget *budget);
// NULL when the copy passed; else why it failed, translated.
const char *write_check_failure(const WriteCheck *check);
// Whether the check has ended and the copy passed it.
gboolean write_check_passed(const WriteCheck *check);
void write_check_free(fz_context *ctx, WriteCheck *check);

// The whole check at once: NULL when the copy passed, else the message (to
// be freed), also when the file as read could not be read.
char *write_check_run(int fd, const WriteExpect *expect);
