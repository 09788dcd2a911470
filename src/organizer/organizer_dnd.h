// Reordering the organizer grid's cells by dragging them, with a drag image,
// a drop marker and scrolling near the edges; and PDF files dropped on the
// grid added as page sources. Main thread only.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void organizer_dnd_attach(DocTab *tab, GtkWidget *area);
// Stops what a drag left running on an area whose tab is going.
void organizer_dnd_detach(GtkWidget *area);

// The block start after removing the k dragged entries before `index`;
// -1 when the dragged entries already form that block (a drop changes nothing).
int organizer_drop_target(const guint8 *dragged, int n, int index);
// Autoscroll speed in pixels per second for a pointer `e` pixels from the
// band's edge (negative: beyond it) with a zone of `zone` pixels; 0 outside.
double organizer_autoscroll_speed(double e, double zone);
