// A PDF's objects as text for the source editor (EXTRACT_SOURCE), and edited
// object texts written back into the file (SAVE_SOURCE).
//
// The text holds one block per object, in object-number order: the line
// "N 0 obj", the object's value as the library prints it, for a stream its
// data between "stream" and "endstream" when it is printable text (otherwise
// a comment with its size), then "endobj" and an empty line.
#pragma once

#include <stdint.h>

#include "worker/worker.h"

// One block of the text, by line numbers counted from 0.
struct SourceObjectEntry {
  int32_t object_number;
  int32_t first_line;       // the "N 0 obj" line
  int32_t value_end_line;   // the line after the value: where "stream" or "endobj" begins
  int32_t end_line;         // the line after the block's empty last line
  int32_t is_stream;        // the lines from value_end_line on are shown, not editable
  int32_t read_only;        // the object could not be printed; it is never sent back
};

// At most this many objects in one step of an extraction.
#define SOURCE_STEP_OBJECTS 2000
// In steps at the tail of the queue, with a RESULT_SOURCE_PROGRESS per
// percent on long documents; its one RESULT_SOURCE_EXTRACTED holds the text
// of the document as it is at the end (read anew when a save read the
// document again meanwhile), or why there is none.
void worker_extract_source_step(WorkerRequest *req);
// Parses every text first: one that is not a single object of the kind it
// replaces changes nothing and is named in the result.
void worker_save_source(int doc_id, const char *path, const EditedObject *objects, int count,
                        int safe_rewrite);
