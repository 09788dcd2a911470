// A tab's pages on its canvas: layout, zoom, rotation, navigation, the
// scrolled window and the status bar.
#pragma once

#include "view/page_geometry.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabWidgets TabWidgets;
typedef struct App App;

// Loaded, with at least one page: what page navigation, zoom and search need.
gboolean tab_has_pages(const DocTab *tab);
void tab_layout_pages(DocTab *tab);
int tab_page_at_offset(DocTab *tab, double y);
int tab_page_at_point(DocTab *tab, double x, double y);
int tab_current_page(DocTab *tab);

void tab_set_zoom(DocTab *tab, double zoom);
void tab_set_zoom_if_loaded(DocTab *tab, double zoom);
void tab_zoom_step_in(DocTab *tab);
void tab_zoom_step_out(DocTab *tab);
gboolean tab_fit_width_zoom(DocTab *tab, int page, double *zoom);
void tab_fit_width(DocTab *tab);
void tab_refit_width(DocTab *tab);
void tab_fit_page(DocTab *tab);
// The zoom a freshly opened document starts with, from the open_zoom setting
// and the width its view has.
void tab_apply_initial_zoom(DocTab *tab, int open_zoom, int view_width);

void tab_set_rotation(DocTab *tab, int quarter_turns);
void tab_rotate_left(DocTab *tab);
void tab_rotate_right(DocTab *tab);
void tab_set_continuous(DocTab *tab, gboolean on);
void tab_set_dual_page(DocTab *tab, gboolean on);

void tab_goto_page(DocTab *tab, int page, double y_pt);
// A position on the page as the document gives it (a destination), which
// the view rotation moves: half a turn puts its top at the bottom.
double tab_view_offset_of_page_y(DocTab *tab, int page, double y_pt);
void tab_goto_page_position(DocTab *tab, int page, double y_pt);
void tab_prev_page(DocTab *tab);
void tab_next_page(DocTab *tab);
void tab_page_step_rows(DocTab *tab, int n);
gboolean tab_scroll_to_point(DocTab *tab, int page, double y_pt, double x_pt);
void tab_scroll_to_point_deferred(DocTab *tab, int page, double y_pt, double x_pt);
// Shows the spread of `page` horizontally: centred when it fits, else its
// start. The deferred form tries again on the next frames while the canvas
// has not grown to its new size yet.
gboolean tab_centre_spread(DocTab *tab, int page);
void tab_centre_spread_deferred(DocTab *tab, int page);
// After the document was read again whole (a page plan saved, ...), its
// pages may differ in size, order and number: as on opening, a fit mode
// fits the current spread anew and the spread is centred.
void tab_relayout_as_opened(DocTab *tab);

// Connected to "notify::page-size" of the scrolled window's horizontal adjustment.
void on_tab_page_size_changed(GObject *adjustment, GParamSpec *pspec, gpointer tab);

void tab_free_page_data(DocTab *tab);

// The status bar's page entry, page count and zoom for the current tab.
void toolbar_update_page_zoom(App *app);
// The same texts as given: a 1-based page, the count and a percentage.
void toolbar_set_page_zoom(App *app, int page, int page_count, int percent);
// Where the user is now, into the tab's remembered view.
void tab_capture_view_state(DocTab *tab);

// The scroll position, with a tab that has no view yet reading as 0.
double tab_scroll_y(TabWidgets *widgets);
void tab_set_scroll_y(TabWidgets *widgets, double value);
double tab_scroll_x(TabWidgets *widgets);
void tab_set_scroll_x(TabWidgets *widgets, double value);
double tab_viewport_width(TabWidgets *widgets);
double tab_viewport_height(TabWidgets *widgets);
// The layout y of the canvas's top row. A layout taller than the canvas can
// be is shown a part at a time (view/tall_viewport.h): canvas y = layout y -
// origin, while the scroll position stays in layout pixels.
double tab_canvas_origin(TabWidgets *widgets);
// Draws the canvas again on the next frame, when the tab has one.
void tab_canvas_redraw(TabWidgets *widgets);
