#pragma once

// Objects of a PDF read straight from their bytes, without building them:
// what they refer to, and whether they are pages or page tree nodes.

#include <glib.h>
#include <stddef.h>
#include <stdint.h>

#include "worker/optimize/optimize_objects.h"

// Dictionary keys are told apart by this many bytes at most.
enum { KEY_SIZE = 64 };

typedef enum {
  SCAN_END,          // the bytes ended
  SCAN_SHORT,        // the token may go on past bytes that do not end the object: read more
  SCAN_INT,
  SCAN_NAME,
  SCAN_VALUE,        // any other direct value: a string, a real, true, false, null
  SCAN_R,
  SCAN_OPEN_DICT,
  SCAN_CLOSE_DICT,
  SCAN_OPEN_ARRAY,
  SCAN_CLOSE_ARRAY,
  SCAN_OTHER,        // a keyword, or what no object may hold
} ScanToken;

// Tokens read straight from bytes in memory, as the library's lexer reads
// them but without copying or converting them: only integers are valued.
typedef struct {
  const unsigned char *at, *end;
  gboolean last;                // the object ends with the bytes at the latest
  int64_t i;                    // an integer's value (object_scan_token only)
  const unsigned char *word;    // a name's bytes after its slash, a keyword's or a number's bytes
  size_t word_len;
} ByteScan;

// The dictionaries and arrays open around the token read while an object
// is read: whether each is a dictionary, and the key its values belong to.
typedef struct {
  gboolean dict[MAX_DIRECT_DEPTH];
  char key[MAX_DIRECT_DEPTH][KEY_SIZE];
} ObjectLevels;

typedef enum { OBJECT_READ, OBJECT_UNREADABLE, OBJECT_SHORT } ObjectScan;

// The next token of `s`.
ScanToken object_scan_token(ByteScan *s);
gboolean object_scan_word_is(const ByteScan *s, const char *word, size_t len);

// Called for each reference "number generation R" an object holds, with
// the key it is the value of (its innermost one; "" unless keys are kept).
typedef void (*ObjectScanReference)(int64_t num, const char *key, void *data);

// Reads one object from `s`: each reference it holds goes to `reference`,
// and `tree_part` is set when it is a page or a node of the page tree. What
// is in strings, comments and after the object (a stream's data) is never
// taken for a reference. `levels` is room for the nesting, kept by the
// caller as it is large; keys are kept only with `by_key`.
ObjectScan object_scan_read(ByteScan *s, ObjectLevels *levels, gboolean by_key, ObjectScanReference reference,
                            void *data, gboolean *tree_part);

typedef struct {
  const unsigned char *at;   // NULL for none
  size_t len;
} ByteSpan;

// Reads one object from `s` as object_scan_read does, noting where each
// entry of its dictionary (at the top level) whose key is one of `keys`
// lies, from its key to the end of its value; the last one of a key, as the
// library keeps. TRUE when it is a dictionary read whole.
gboolean object_scan_entries(ByteScan *s, ObjectLevels *levels, const char *const keys[], int count,
                             ByteSpan spans[]);
