// The application's own annotation clipboard (never the system clipboard):
// copied items can be pasted into any tab, and duplicated in place.
#pragma once

#include "annot/annot_model.h"
#include "app/app.h"

// One copied item; only the pointer of its kind is set.
typedef struct AnnotClipItem {
  int32_t kind;            // SelectionKind
  InkStroke *stroke;
  MarkupItem *markup;
  NoteItem *note;
} AnnotClipItem;

// Frees the App's clipboard and leaves it empty.
void annot_clipboard_clear(App *app);
// Left, top, width and height of the items' combined box.
gboolean clip_items_bounds(const AnnotClipItem *items, int count, double *x, double *y, double *w,
                           double *h);

void annot_copy_selection(DocTab *tab);
// Pastes with the top-left corner of the items' box at (x, y) on `page`;
// the copies become the selection.
void annot_paste_at(DocTab *tab, const AnnotClipItem *items, int count, int page, double x, double y);
// Centred on the middle of the visible canvas, kept on the page.
gboolean annot_paste_center(DocTab *tab);
// A copy 12 points beside the selected items of the primary item's page.
gboolean annot_duplicate_selection(DocTab *tab);
