// Links of a page and the document outline, as the worker reads them.
#pragma once

#include <stdint.h>

// What a link does, from the action type written in the file.
typedef enum {
  ACTION_NONE = 0,          // no action of its own: the URI says what to do
  ACTION_GOTO = 1,
  ACTION_GOTO_REMOTE = 2,   // another document
  ACTION_LAUNCH = 3,
  ACTION_URI = 4,
  ACTION_NAMED = 5,
  ACTION_GOTO_EMBEDDED = 6,
  ACTION_RESET_FORM = 7,
  ACTION_SUBMIT_FORM = 8,
  ACTION_OTHER = 9,         // JavaScript and the rest
} ActionKind;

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
