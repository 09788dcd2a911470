/*
 * Turns an area width and a cell width into the grid's layout, and maps between cell indices and
 * area coordinates. grid_compute_layout fills the OrganizerView geometry fields that every other
 * function here reads, so it must run before hit tests, origins or the content height can be
 * trusted. Across, the pitch is the frame (cell + 16) plus the 12-pixel gap. Down, it is the row
 * (cell + 40) plus the same gap. The last two functions pick a thumbnail size and give the move
 * animation its easing.
 */
#include <math.h>

#include "organizer/grid_view.h"

int grid_max_cell(double width)
{
  // Leaves 48 pixels of the width for margins but never goes below GRID_MIN_CELL. A 300-pixel area
  // allows cells up to 252, while a 100-pixel one still gets 80.
  return MAX(GRID_MIN_CELL, (int)floor(width - 48));
}

int grid_compute_layout(OrganizerView *v, double width, int n, int stored_cell, double top, double bottom)
{
  // A stored width below 1 means none was stored and takes the default 160. Any other value is
  // raised to at least 80, then capped by the area on the next line.
  int cell = stored_cell < 1 ? GRID_DEFAULT_CELL : MAX(stored_cell, GRID_MIN_CELL);
  cell = MIN(cell, grid_max_cell(width));
  v->width = width;
  v->n = MAX(n, 0);
  v->cell = cell;
  v->top = top;
  v->bottom = bottom;
  v->frame_width = cell + 16;
  v->row_height = cell + 40;
  // 20 pixels are held back before dividing by the pitch. Width 800 with cell 160 gives (800 - 20)
  // / 188 = 4.1, so 4 columns. There is always at least one column, even if a frame does not fit.
  v->columns = MAX(1, (int)floor((width - 20) / grid_column_pitch(v)));
  // Ceiling division: 10 cells in 4 columns give 3 rows, and no cells give 0 rows.
  v->rows = v->n > 0 ? (v->n + v->columns - 1) / v->columns : 0;
  // Only as many columns as there are cells are centred, and an empty grid centres one frame. With
  // width 800, 4 columns and frame 176, left = (800 - 36 - 704) / 2 = 30. It is never less than
  // 16.
  int used = v->n > 0 ? MIN(v->columns, v->n) : 1;
  // The columns in use are centred.
  v->left = MAX(16.0, (width - (used - 1) * GRID_GAP - used * v->frame_width) / 2);
  return cell;
}

double grid_content_height(const OrganizerView *v)
{
  // The insets plus 32 pixels, 16 of them above the first row to match the +16 in grid_cell_origin
  // and the hit tests. An empty grid is this padding alone.
  double padding = v->top + 32 + v->bottom;
  if (v->rows < 1)
    return padding;
  // In doubles: a million rows of large cells pass what an int holds.
  return ceil((v->rows - 1) * (double)GRID_GAP + v->rows * (double)v->row_height + padding);
}

void grid_cell_origin(const OrganizerView *v, int i, double *x, double *y)
{
  // A view never laid out has 0 columns; using 1 here keeps the division and modulo defined.
  int columns = MAX(v->columns, 1);
  *x = v->left + (i % columns) * grid_column_pitch(v);
  *y = v->top + 16 + (i / columns) * grid_row_pitch(v);
}

int organizer_cell_at(const OrganizerView *v, double x, double y)
{
  // Removes the origin that grid_cell_origin adds, so dx and dy are offsets from the first frame's
  // corner.
  double dx = x - v->left, dy = y - v->top - 16;
  if (dx < 0 || dy < 0 || v->columns < 1)
    return -1;
  int column = (int)floor(dx / grid_column_pitch(v));
  int row = (int)floor(dy / grid_row_pitch(v));
  if (column >= v->columns || row >= v->rows)
    return -1;
  // The gaps between frames hit nothing.
  if (dx - column * grid_column_pitch(v) > v->frame_width || dy - row * grid_row_pitch(v) > v->row_height)
    return -1;
  // A slot past the last cell of a partly filled row misses. With 10 cells in 4 columns, row 2
  // column 3 is index 11, so the result is -1.
  int index = column + row * v->columns;
  return index < v->n ? index : -1;
}

int organizer_checkbox_at(const OrganizerView *v, double x, double y)
{
  int index = organizer_cell_at(v, x, y);
  // The box is 18 pixels square at (4, 4) in the frame, hit with 3 pixels of slack.
  if (index < 0)
    return -1;
  double fx, fy;
  grid_cell_origin(v, index, &fx, &fy);
  // The offset of the point from the check box's corner, which sits 4 pixels into the frame.
  double bx = x - fx - 4, by = y - fy - 4;
  // -3..21 is the 18-pixel box widened by the 3 pixels of slack on each side.
  return bx >= -3 && bx <= 21 && by >= -3 && by <= 21 ? index : -1;
}

int organizer_insert_index_at(const OrganizerView *v, double x, double y)
{
  if (v->n <= 0 || v->rows < 1)
    return 0;
  // The row is chosen with a 6-pixel downward bias, then clamped, so points above or below the
  // grid pick its first or last row.
  int row = CLAMP((int)floor((y - v->top - 16 + 6) / grid_row_pitch(v)), 0, v->rows - 1);
  // Adding 0.5 rounds to the nearest column boundary, not the cell under the point. Clamping to
  // columns rather than columns - 1 lets the gap after a row's last cell be picked. With pitch
  // 188, a point 94 pixels into the first frame gives 100 / 188 + 0.5 = 1.03, so index 1.
  int column = CLAMP((int)floor((x - v->left + 6) / grid_column_pitch(v) + 0.5), 0, v->columns);
  // Past the last cell of a partly filled row the index is capped at n, which appends.
  return MIN(column + row * v->columns, v->n);
}

void grid_rows_between(const OrganizerView *v, double y0, double y1, int *first, int *last)
{
  double origin = v->top + 16;
  *first = MAX(0, (int)floor((y0 - origin) / grid_row_pitch(v)));
  *last = MIN(v->rows - 1, (int)floor((y1 - origin) / grid_row_pitch(v)));
}

void grid_draw_band(double value, double page, double *y0, double *y1)
{
  // A page of 0 or less leaves the band as the frame asked.
  if (page <= 0)
    return;
  *y0 = MAX(*y0, value - page);
  *y1 = MIN(*y1, value + 2 * page);
}

int thumb_bucket(int cell, int scale)
{
  static const int buckets[] = { 64, 96, 128, 160, 192, 256, 320, 384, 512, 640, 768, 1024, 1280, 1536, 2048 };
  // A scale below 1 counts as 1. The result is the smallest bucket of at least cell × scale: cell
  // 160 at scale 2 wants 320 and gets 320, while cell 170 wants 340 and gets 384. Anything over
  // 2048 gets 2048.
  int want = cell * MAX(scale, 1);
  for (int b : buckets)
    if (b >= want)
      return b;
  return 2048;
}

double grid_anim_progress(gint64 elapsed_us)
{
  double t = CLAMP(elapsed_us / 200000.0, 0.0, 1.0);
  // A cubic ease-out over 0.2 seconds. Halfway through (t = 0.5) the progress is already 1 - 0.125
  // = 0.875.
  return 1 - pow(1 - t, 3);
}
