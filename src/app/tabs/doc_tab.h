// One open document in the main window, and its pages.
#pragma once

#include <stdint.h>

#include "annot/tab_annot_drag.h"
#include "annot/tab_annot_drawing.h"
#include "annot/tab_annot_edits.h"
#include "annot/tab_annot_menus.h"
#include "annot/tab_annot_selection.h"
#include "app/dialogs/tab_outline.h"
#include "app/tabs/history.h"
#include "app/tabs/tab_document.h"
#include "app/tabs/tab_file_watch.h"
#include "app/tabs/tab_layout.h"
#include "app/tabs/tab_pan_zoom.h"
#include "app/tabs/tab_render.h"
#include "app/tabs/tab_saving.h"
#include "app/tabs/tab_search.h"
#include "app/tabs/tab_widgets.h"
#include "protect/tab_signatures.h"
#include "protect/tab_undercover.h"
#include "view/tab_forms.h"
#include "view/tab_pointer.h"
#include "view/tab_protection.h"
#include "view/tab_text_selection.h"

typedef struct OrganizerState OrganizerState;

typedef struct DocTab {
  TabDocument doc;
  TabLayout layout;
  TabRender render;
  TabPanZoom pan_zoom;
  ViewState view_state;
  TabOutline toc;
  TabWidgets widgets;
  TabSearch search;
  int32_t tool_mode;
  TabTextSelection text_selection;
  TabPointer pointer;
  char *pending_dest;              // named destination asked for by a link into this document
  TabProtection protection;
  TabFileWatch watch;
  TabAnnotEdits annots;
  TabAnnotSelection annot_selection;
  TabAnnotDrag annot_drag;
  TabAnnotDrawing annot_drawing;
  TabAnnotMenus annot_menus;
  TabForms forms;
  TabSignatures signatures;
  TabUndercover undercover;
  OrganizerState *organizer;       // the page plan, made on first use
  TabSaving saving;
} DocTab;

// Unsaved annotation edits, form edits or a modified page plan.
int doc_tab_has_unsaved_changes(const DocTab *tab);
void doc_tab_free(DocTab *tab);
