// Links of a page and the document outline, as the worker reads them.
#pragma once

#include <stdint.h>

typedef struct LinkInfo {
  double rect[4];          // x0, y0, x1, y1 in page points
  int32_t is_external;
  char *uri;
  int32_t target_page;     // -1 when none
  double target_y;
  int32_t action;          // ActionKind
  char *action_name;
  char *file;
  char *named_dest;
  int32_t new_window;
} LinkInfo;

typedef struct OutlineEntry {
  char *title;
  int32_t is_external;
  char *uri;
  int32_t page;            // -1 when none
  double y;
  int32_t open;
  struct OutlineEntry **children;
  int32_t child_count;
} OutlineEntry;

void link_info_clear(LinkInfo *link);
void outline_free_entries(OutlineEntry *entry);
void outline_free_tree(OutlineEntry **entries, int count);
