// The organizer grid's context menu, and the actions it shares with the
// Organize bar. Main thread only.
#pragma once

#include <gtk/gtk.h>

typedef struct DocTab DocTab;

typedef enum {
  ORGANIZER_COPY = 0,
  ORGANIZER_PASTE = 1,
  ORGANIZER_DUPLICATE = 2,
  ORGANIZER_DELETE = 3,
  ORGANIZER_ROTATE_LEFT = 4,
  ORGANIZER_ROTATE_RIGHT = 5,
  ORGANIZER_EXPORT_PDF = 6,
  ORGANIZER_EXPORT_IMAGES = 7,
  ORGANIZER_INSERT_BLANK = 8,
  ORGANIZER_REVERSE = 9,
  ORGANIZER_CROP = 10,
} OrganizerAction;

// Runs an action on the tab's current targets; `position` is where paste
// and blank pages go (-1 at the end).
void organizer_run_action(DocTab *tab, int action, int position);

// For the cell `index`, or for empty space when it is -1, at (x, y) in the
// grid's drawing area.
void organizer_context_menu(DocTab *tab, int index, double x, double y);
// Takes the menu away from a drawing area whose tab is going.
void organizer_menu_detach(GtkWidget *area);
