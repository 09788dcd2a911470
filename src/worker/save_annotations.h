// SAVE_ANNOTATIONS and FLATTEN_ANNOTATIONS: a tab's edits written into its
// PDF, then the document stored. Worker thread only.
#pragma once

#include "worker/worker.h"

// Posts one RESULT_SAVE_DONE. Whenever the document was changed in memory, it
// is read again from its file (a RESULT_OPEN_DONE with keep_edits first), so
// that the next save starts from what the file holds.
void worker_save_annotations(const WorkerRequest *req);
