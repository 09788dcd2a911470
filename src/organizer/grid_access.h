// The organizer grid as screen readers meet it. The grid is drawn, so its
// pages have no widgets of their own: the drawing area is a list named
// "Pages" whose items are small objects standing for the cells, each named
// by its position and saying whether it is selected. Items are made when
// assistive technology first asks for them. Main thread only.
#pragma once

#include <gtk/gtk.h>

typedef struct OrganizerView OrganizerView;

// The grid's drawing area, showing the pages of `view`.
GtkWidget *grid_area_new(OrganizerView *view);
// After a change of the plan, the selection or the focus: the items follow.
void grid_access_sync(GtkWidget *area);
// The view is going while the area may stay a little longer: its items go.
void grid_access_detach(GtkWidget *area);
