// The walk over a document's pages when it opens: each page's box, links,
// form widgets and annotations, with a progress result per percent and the
// outline at the end, in one RESULT_OPEN_DONE. A long PDF posts its page
// layout first (a RESULT_OPEN_PROGRESS carrying the page sizes, from the page
// objects) and is walked between other requests, so its first pages are
// drawn before the walk ends.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

typedef struct OpenWalk OpenWalk;

// A walk over the `page_count` pages of a document about to be registered
// under doc_id, filling `result` (whose per-page arrays it allocates). When
// `may_lay_out_first` is set and the document is a long PDF, the page sizes
// are read at once. The walk owns `result` from here on.
OpenWalk *open_walk_new(int doc_id, fz_document *doc, WorkerResult *result, int page_count, int forms,
                        int editing, int may_lay_out_first);
// Once the document is registered: posts the layout and leaves the walk to
// go on between requests, or walks every page now and posts the result.
void open_walk_start(OpenWalk *walk);

int worker_open_walks_pending(void);
// Walks the oldest pending document a little further.
void worker_open_walk_continue(void);
// Ends the walk of this document now, posting its final result.
void worker_open_walk_finish(int doc_id);
// Gives up the walk (the tab closed): its result goes with an error.
void worker_open_walk_cancel(int doc_id);
// Quitting: forgets every walk without a result.
void worker_open_walks_drop(void);
