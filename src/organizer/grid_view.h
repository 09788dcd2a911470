// The organizer grid's own record, shared by the files of the grid: its
// widgets, geometry, thumbnail cache and move animation. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include "worker/edit_records.h"

typedef struct DocTab DocTab;

typedef struct ThumbEntry {
  cairo_surface_t *surface;        // ARGB32, or NULL
  int32_t pending;                 // a THUMB request is queued
  int32_t failed;                  // the worker reported an error
  uint64_t last_use;               // paint generation it was last drawn in
  uint64_t bytes;                  // stride x height
} ThumbEntry;

typedef struct OrganizerView {
  DocTab *tab;
  GtkWidget *scrolled;             // weak
  GtkWidget *area;                 // weak
  int32_t active;
  // Layout
  double width;
  int32_t n;
  int32_t cell;                    // W: the side of a thumbnail's square
  double top, bottom;              // insets: the margins of the page view's content box
  int32_t columns, rows;
  double left, frame_width, row_height;
  double drawn_top, drawn_bottom;  // the band of the grid the last frame drew
  // Thumbnails
  GHashTable *thumbs;              // key -> ThumbEntry *, both owned
  uint64_t thumb_bytes;
  uint64_t paint_generation;
  int32_t request_generation;
  guint request_idle;
  // Pointer
  int32_t drop_marker;             // -1 none
  int32_t hover;                   // -1 none
  int32_t strip_was_visible;
  // Move animation
  guint anim_tick;
  gint64 anim_start;
  int32_t anim_count;
  int32_t *anim_new_to_old;
  PlanEntry *anim_removed;
  int32_t *anim_removed_index;
  int32_t anim_removed_count;
  GtkWidget *content;              // weak: the page view's content box, whose margins are the insets
  GtkWidget *window;               // weak: the main window, whose active state Undercover follows
} OrganizerView;

enum {
  GRID_GAP = 12,
  GRID_DEFAULT_CELL = 160,
  GRID_MIN_CELL = 80,
};

// Pitches of columns and rows: frame plus gap.
static inline double grid_column_pitch(const OrganizerView *v)
{
  return v->cell + 28;
}
static inline double grid_row_pitch(const OrganizerView *v)
{
  return v->cell + 52;
}

// The geometry for an area `width` pixels wide showing `n` cells of a
// stored width (0: the default); returns the cell width it settled on.
int grid_compute_layout(OrganizerView *v, double width, int n, int stored_cell, double top, double bottom);
// The content height of the laid-out grid.
double grid_content_height(const OrganizerView *v);
// Top-left corner of cell i's frame.
void grid_cell_origin(const OrganizerView *v, int i, double *x, double *y);
// The largest cell width for an area this wide.
int grid_max_cell(double width);

// Hit tests in the area's coordinates: the cell whose frame holds the point
// (-1 in the gaps), the cell whose check box does, and the gap nearest to
// the point as an insertion index 0..n.
int organizer_cell_at(const OrganizerView *v, double x, double y);
int organizer_checkbox_at(const OrganizerView *v, double x, double y);
int organizer_insert_index_at(const OrganizerView *v, double x, double y);
// First and last row that meet the band y0..y1 of the area, clamped to the
// grid; last < first when there is none.
void grid_rows_between(const OrganizerView *v, double y0, double y1, int *first, int *last);

// The grid y of the drawing area's top row: a grid taller than the area can
// be is shown a part at a time (view/tall_viewport.h); grid y = area y + origin.
double grid_area_origin(const OrganizerView *v);
// The band of the grid worth drawing, y0..y1 in grid coordinates: what the
// frame asks for, narrowed to the screen in view (value, page) and one
// screen either side.
void grid_draw_band(double value, double page, double *y0, double *y1);

// The thumbnail size that serves cells W pixels wide at this scale factor.
int thumb_bucket(int cell, int scale);
// The move animation's progress at `elapsed_us`, 0 to 1.
double grid_anim_progress(gint64 elapsed_us);

void grid_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer view);
