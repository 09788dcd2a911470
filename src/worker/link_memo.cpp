#include "worker/link_memo.h"

#include <mupdf/pdf.h>
#include <string.h>

#include "worker/worker_internal.h"

// A hostile file may hold any number of distinct destinations: beyond these
// bounds links are resolved without being remembered.
enum { LINK_MEMO_MAX_ENTRIES = 65536 };
#define LINK_MEMO_MAX_BYTES ((gsize)8 << 20)

typedef struct {
  int32_t page;
  double y;
  char uri[];   // the key
} LinkTarget;

struct LinkMemo {
  fz_document *doc;
  int repaired;          // whether the document had been repaired when these were resolved
  GHashTable *targets;   // uri -> LinkTarget, which owns the key
  gsize bytes;           // text of the URIs held
};

// Whether what the memo holds still stands. Changes of the document's own
// can move pages and destinations, and so can a repair, which reads the
// objects of a damaged file again (it may happen while pages are described):
// what was remembered before either is forgotten.
static gboolean memo_holds(LinkMemo *memo)
{
  fz_context *ctx = worker_context();
  pdf_document *pdf = pdf_specifics(ctx, memo->doc);
  if (!pdf)
    return TRUE;
  int changed = pdf_has_unsaved_changes(ctx, pdf);
  int repaired = pdf_was_repaired(ctx, pdf);
  if (changed || repaired != memo->repaired) {
    g_hash_table_remove_all(memo->targets);
    memo->bytes = 0;
    memo->repaired = repaired;
  }
  return !changed;
}

LinkMemo *link_memo_of(fz_document *doc)
{
  WorkerDoc *record = worker_record_of(doc);
  if (!record)
    return NULL;
  if (!record->link_memo) {
    LinkMemo *memo = g_new0(LinkMemo, 1);
    memo->doc = doc;
    memo->targets = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, g_free);
    pdf_document *pdf = pdf_specifics(worker_context(), doc);
    memo->repaired = pdf && pdf_was_repaired(worker_context(), pdf);
    record->link_memo = memo;
  }
  return record->link_memo;
}

gboolean link_memo_find(LinkMemo *memo, const char *uri, int32_t *page, double *y)
{
  if (!memo || !memo_holds(memo))
    return FALSE;
  const LinkTarget *target = (const LinkTarget *)g_hash_table_lookup(memo->targets, uri);
  if (!target)
    return FALSE;
  *page = target->page;
  *y = target->y;
  return TRUE;
}

void link_memo_remember(LinkMemo *memo, const char *uri, int32_t page, double y)
{
  if (!memo || !memo_holds(memo))
    return;
  gsize length = strlen(uri);
  if (g_hash_table_size(memo->targets) >= LINK_MEMO_MAX_ENTRIES || memo->bytes + length > LINK_MEMO_MAX_BYTES)
    return;
  LinkTarget *target = (LinkTarget *)g_malloc(sizeof(LinkTarget) + length + 1);
  target->page = page;
  target->y = y;
  memcpy(target->uri, uri, length + 1);
  if (g_hash_table_replace(memo->targets, target->uri, target))
    memo->bytes += length;
}

void link_memo_free(LinkMemo *memo)
{
  if (!memo)
    return;
  g_hash_table_destroy(memo->targets);
  g_free(memo);
}
