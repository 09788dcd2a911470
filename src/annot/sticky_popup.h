// The popup of a sticky note: its colour swatch and colour dialog, its
// delete button, the text, and the grip that resizes it. Shared by the
// note popups only.
#pragma once

#include <gtk/gtk.h>

typedef struct DocTab DocTab;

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

// The tab whose open popup this is, or NULL (the tab may have been closed).
DocTab *popup_tab(GtkWidget *popup);
// The popup around the text view; its resize state is set by the caller.
GtkWidget *sticky_popup_new(GtkWidget *view);
