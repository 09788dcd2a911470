// One open document in the main window.
#pragma once

#include <glib.h>
#include <stdint.h>

#include "worker/doc_kind.h"

typedef struct DocTab {
  int32_t doc_id;
  char *path;
  int32_t doc_kind;
  int32_t page_count;
  int32_t tool_mode;               // 0: no tool mode
  uint32_t annots_dirty;
  uint32_t forms_dirty;
  uint32_t plan_modified;
} DocTab;

// Unsaved annotation edits, form edits or a modified page plan.
int doc_tab_has_unsaved_changes(const DocTab *tab);
void doc_tab_free(DocTab *tab);

typedef struct App App;
// The window's "close-request" asks this first: TRUE stops the close while
// tabs hold unsaved changes that nobody has answered for.
gboolean prompt_unsaved_all(App *app, int quit);
