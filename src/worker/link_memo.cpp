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
  GHashTable *targets;   // uri -> LinkTarget, which owns the key
  gsize bytes;           // text of the URIs held
};

LinkMemo *link_memo_of(fz_document *doc)
{
  WorkerDoc *record = worker_record_of(doc);
  if (!record)
    return NULL;
  pdf_document *pdf = pdf_specifics(worker_context(), doc);
  if (pdf && pdf_has_unsaved_changes(worker_context(), pdf)) {
    g_clear_pointer(&record->link_memo, link_memo_free);
    return NULL;
  }
  if (!record->link_memo) {
    record->link_memo = g_new0(LinkMemo, 1);
    record->link_memo->targets = g_hash_table_new_full(g_str_hash, g_str_equal, NULL, g_free);
  }
  return record->link_memo;
}

gboolean link_memo_find(const LinkMemo *memo, const char *uri, int32_t *page, double *y)
{
  const LinkTarget *target = memo ? (const LinkTarget *)g_hash_table_lookup(memo->targets, uri) : NULL;
  if (!target)
    return FALSE;
  *page = target->page;
  *y = target->y;
  return TRUE;
}

void link_memo_remember(LinkMemo *memo, const char *uri, int32_t page, double y)
{
  if (!memo)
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
