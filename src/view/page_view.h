// The widgets of a tab's page view: the canvas in a scrolled window, the
// search-hit strip beside it, over the canvas background.
#pragma once
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabWidgets TabWidgets;

// Builds the view into the tab's widget fields and returns its top widget.
GtkWidget *page_view_build(DocTab *tab);
// Disconnects what refers back to the tab; the widgets go with the notebook page.
void page_view_detach(DocTab *tab);
// Disconnects every handler with this data from the widget's event controllers.
void widget_disconnect_controllers(GtkWidget *widget, gpointer data);
// A message in the middle of the view, in place of pages (a failed open, a
// document without pages); NULL takes it away.
void page_view_set_message(TabWidgets *widgets, const char *text);
