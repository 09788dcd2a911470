// Identity and document: which file the tab shows and how far it is read.
#pragma once

#include <stdint.h>

typedef struct App App;
typedef struct DocTab DocTab;

typedef struct TabDocument {
  App *app;
  int32_t doc_id;
  char *path;
  int32_t loaded;
  int32_t details_pending;         // laid out, but some pages' links, widgets and annotations still to come
  int32_t doc_kind;
  int32_t page_count;
  int32_t encrypted;
  int32_t signed_doc;              // a signature field has a value, checked or not
} TabDocument;

// The tab's document record; NULL without a tab.
TabDocument *tab_document_of(DocTab *tab);
