// One open document in the main window.
#pragma once

#include <stdint.h>

#include "app/history.h"
#include "worker/doc_kind.h"

typedef struct DocTab {
  int32_t doc_id;
  char *path;
  int32_t doc_kind;
  int32_t page_count;
  uint32_t annots_dirty;
  uint32_t forms_dirty;
  uint32_t plan_modified;
  ViewState view_state;
} DocTab;

// Unsaved annotation edits, form edits or a modified page plan.
int doc_tab_has_unsaved_changes(const DocTab *tab);
void doc_tab_free(DocTab *tab);
