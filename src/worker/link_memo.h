// Where a document's internal links lead, remembered per link URI: the pages
// of a book link to the same few destinations, and each lookup walks the name
// tree and the page tree again. Worker thread only.
#pragma once

#include <glib.h>
#include <mupdf/fitz.h>
#include <stdint.h>

typedef struct LinkMemo LinkMemo;

// The memo of an open document (NULL for one the worker's table does not
// hold), which goes with the document's record. It answers only while the
// document is as it was read: changes of its own (and a repair) can move
// pages and destinations.
LinkMemo *link_memo_of(fz_document *doc);
// TRUE when `uri` was remembered, with its page (-1 when it leads nowhere)
// and y. A NULL memo remembers nothing.
gboolean link_memo_find(LinkMemo *memo, const char *uri, int32_t *page, double *y);
// Remembers where `uri` leads, unless the memo is full or does not answer.
void link_memo_remember(LinkMemo *memo, const char *uri, int32_t page, double y);
void link_memo_free(LinkMemo *memo);
