#include "worker/links.h"

#include <glib.h>

void link_info_clear(LinkInfo *link)
{
  if (!link)
    return;
  g_clear_pointer(&link->uri, g_free);
  g_clear_pointer(&link->action_name, g_free);
  g_clear_pointer(&link->file, g_free);
  g_clear_pointer(&link->named_dest, g_free);
}

void outline_free_entries(OutlineEntry *entry)
{
  if (!entry)
    return;
  for (int i = 0; i < entry->child_count; i++)
    outline_free_entries(entry->children[i]);
  g_free(entry->children);
  g_free(entry->title);
  g_free(entry->uri);
  g_free(entry);
}

void outline_free_tree(OutlineEntry **entries, int count)
{
  if (!entries)
    return;
  for (int i = 0; i < count; i++)
    outline_free_entries(entries[i]);
  g_free(entries);
}
