// The description of a document's pages when it opens: each page's box,
// links, form widgets and annotations. A short document is described whole
// in its RESULT_OPEN_DONE, with a progress result per percent. A long PDF is
// answered once the sizes of its first pages are read from its page tree;
// between requests after the answer come the other sizes, the outline and
// the pages that hold form fields (a form spans its pages), each of these in
// a RESULT_OPEN_PROGRESS of its own. Every other page is described when it
// is wanted: when it is about to be drawn, or, once the tab asks for them
// all (to edit annotations, to search notes), between other requests, a run
// of pages to a result, ending with a RESULT_OPEN_DONE that carries the
// crowded pages read in pieces meanwhile.
#pragma once

#include <mupdf/fitz.h>

#include "worker/worker.h"

typedef struct OpenWalk OpenWalk;

// How a document read again takes over the description of the one it
// replaces: the walk that was going on for it (NULL when its tab had every
// page), and the pages a save changed in place (NULL when the file was
// written whole), for a document of `page_count` pages.
typedef struct {
  OpenWalk *walk;
  const guint8 *changed;
  int page_count;
} OpenWalkCarry;

// The description of the `page_count` pages of a document about to be
// registered under doc_id, filling `result` (whose per-page arrays it
// allocates). `carry` is NULL for a document opened afresh. The walk owns
// `result` from here on.
OpenWalk *open_walk_new(int doc_id, fz_document *doc, WorkerResult *result, int page_count, int forms,
                        int editing, const OpenWalkCarry *carry);
// Once the document is registered: posts the result, after describing what
// it must carry.
void open_walk_start(OpenWalk *walk);
// A walk that will not start (the document failed to open): gone.
void open_walk_discard(OpenWalk *walk);

// The walk going on for a document that is about to be read again, taken
// out of the worker's hands (NULL when its pages are all described).
OpenWalk *worker_open_walk_detach(int doc_id);
// Whether a walk describes every page left between requests.
int worker_open_walks_running(void);
// Describes a little more of the oldest such walk. Between the steps of a
// drawing (`idle` FALSE), link targets wait for the queue to be empty.
void worker_open_walk_continue(gboolean idle);
// A page of the document is about to be drawn: its description goes first.
// FALSE while it is a crowded page read in pieces: this was one of them,
// and the drawing waits for the rest.
gboolean worker_open_walk_describe(int doc_id, int page);
// The tab wants every page described: they are, between other requests.
void worker_open_walk_describe_all(int doc_id);
// Describes every page left now, posting the end of the description.
void worker_open_walk_finish(int doc_id);
// A request that goes over every page of the document is about to run:
// the library maps the whole page tree first, and the sizes left are read
// through its map.
void worker_open_walk_map_pages(int doc_id);
// A write is about to be read back against the pages as read: the sizes
// left are read now, which notes those pages down on the way.
void worker_open_walk_read_sizes(int doc_id);
// The document closes: its walk ends without a word.
void worker_open_walk_cancel(int doc_id);
// Quitting: forgets every walk.
void worker_open_walks_drop(void);
