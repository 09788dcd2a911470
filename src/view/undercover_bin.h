// The Undercover view: a widget around a tab's page view that, while the
// tab's Undercover flag is on, shows the page blurred and darkened except for
// a clear spot around the pointer (a circle or a horizontal band).
#pragma once

#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabUndercover TabUndercover;

G_DECLARE_FINAL_TYPE(UndercoverBin, undercover_bin, LARK, UNDERCOVER_BIN, GtkWidget)

// Wraps `child` (the page view) and follows the scrolling of the tab's
// scrolled window, which must exist already.
GtkWidget *undercover_bin_new(DocTab *tab, GtkWidget *child);
// Redraws the tab's bin (the pointer moved, the mode or the shape changed).
void undercover_queue_draw(TabUndercover *undercover);
// The spot stays while a popover of the tab is open; its closing redraws.
void undercover_redraw_on_close(GtkWidget *popover, TabUndercover *undercover);
// Tab teardown: the bin may outlive the tab while the window goes away.
void undercover_detach_tab(GtkWidget *bin);

// The blurred image is rebuilt at most this often while the page changes.
#define UNDERCOVER_REFRESH_MS 150
