// The organizer grid: a tab's page plan as a grid of page thumbnails with a
// check box and a position number each, shown over the page view while the
// tab organizes its pages; zoom, selection, keyboard and the animation that
// moves cells after a change. Main thread only.
#pragma once

#include "app/app.h"
#include "organizer/page_plan.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

typedef struct OrganizerView OrganizerView;

// Shows the grid in place of the page view, making it the first time.
void organizer_view_open(DocTab *tab);
void organizer_view_close(DocTab *tab);
void organizer_view_free(OrganizerState *state);
int organizer_is_active(const DocTab *tab);
// The grid's drawing area, NULL before the grid was first shown.
GtkWidget *organizer_grid_area(const DocTab *tab);
// After a change of the plan: relayout and ask for the thumbnails in view.
void organizer_view_refresh(DocTab *tab);
void organizer_layout(DocTab *tab);
// A new cell width, keeping the row under `anchor_y` (viewport pixels) in place.
void organizer_set_cell_size(DocTab *tab, int cell, double anchor_y);

// Each returns 0 when the tab's grid is not shown (the page view acts then).
// Zoom kinds: 0 in, 1 out, 2 fit width, 3 fit height.
int organizer_zoom(DocTab *tab, int kind);
int organizer_scroll_rows(DocTab *tab, int rows);
// The status bar's page number, 0-based.
int organizer_focus_entry(DocTab *tab, int index);
// The arrow keys: the focus moves `across` cells and `rows` rows, within the plan.
int organizer_move_focus(DocTab *tab, int across, int rows);
int organizer_update_page_zoom_labels(App *app, DocTab *tab);
// The window's key handler offers every key here first; 1 when taken.
int organizer_on_key(DocTab *tab, guint keyval, GdkModifierType state);

// From the plan's change notification: cells glide from their old places.
void organizer_anim_start(const OrganizerState *s, const PlanEntry *previous, int previous_count,
                          const int *old_to_new, const int *new_to_old);
void organizer_anim_stop(OrganizerView *view);

void organizer_scroll_to_entry(DocTab *tab, int index);
// Scrolls only when the entry's row is not wholly in view.
void organizer_reveal_entry(DocTab *tab, int index);
// The same once the grid has been laid out again after a change.
void organizer_reveal_later(DocTab *tab, int index);
void organizer_set_drop_marker(DocTab *tab, int index);

// The page view's controls that mean nothing to the grid go insensitive
// while the current tab organizes.
void organizer_disable_view_controls(App *app);
