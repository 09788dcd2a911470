// The popup of a sticky note: its colour swatch and colour dialog, its
// delete button, the text, and the grip that resizes it. Shared by the
// note popups only.
#pragma once

#include <gtk/gtk.h>

#include "annot/annot_undo.h"

typedef struct DocTab DocTab;
typedef struct App App;

#define STICKY_POPUP_WIDTH 240
#define STICKY_POPUP_HEIGHT 150

// The size and place of a sticky-note popup, kept across layouts, and what
// a resize drag started from.
typedef struct NoteResize {
  double x, y, w, h;
  gboolean above;
  double start_x, start_y;   // the press, in overlay pixels
  double start_w, start_h, start_top;
} NoteResize;

// What a note's popup (a sticky note's or a free-text box's editor) keeps.
typedef struct NotePopup {
  App *app;
  int doc_id;                   // the tab's, found again at every event
  GtkTextView *view;
  NoteResize resize;            // a sticky note's
  const EditSnapshot *made;     // the edit that made a new note, or NULL
  int lower;                    // a box's first baseline shift as laid out, in shift_key's steps
  char *orig_text, *orig_rich;  // a box's text as it opened
} NotePopup;
NotePopup *note_popup_of(GtkWidget *popup);

// The tab whose open popup this is, or NULL (the tab may have been closed).
DocTab *popup_tab(GtkWidget *popup);
// The popup around the text view; its resize state is set by the caller.
GtkWidget *sticky_popup_new(GtkWidget *view);
