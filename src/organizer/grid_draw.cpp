// Drawing the organizer grid, and the animation that moves its cells from
// their old places to the new ones after a change of the plan.
#include <math.h>
#include <string.h>

#include "app/tabs/doc_tab.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/thumb_cache.h"

// Accent colour for selection, focus, the checkbox and the drop marker.
static const double BLUE[3] = { 0.15, 0.45, 0.95 };

static void rounded_rect(cairo_t *cr, double x, double y, double w, double h, double r)
{
  // The new sub-path keeps the shape from joining an earlier path. It runs clockwise from the
  // top-right corner.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Width and height of the image of an entry, for its aspect: the cached
// image, else the page size with the sides, else a portrait sheet.
static void entry_aspect(const DocTab *tab, const PlanEntry *e, cairo_surface_t *surface, double *w, double *h)
{
  // An odd number of quarter turns swaps width and height.
  gboolean odd = (e->quarter_turns & 1) != 0;
  if (surface) {
    *w = cairo_image_surface_get_width(surface);
    *h = cairo_image_surface_get_height(surface);
    return;
  }
  // The page size is used only for entries from this tab's own document, with loaded pages and a
  // page index in range.
  const PageInfo *p = e->source_doc_id == tab->doc.doc_id && tab->render.pages && e->page_index >= 0 &&
                              e->page_index < tab->doc.page_count
                          ? &tab->render.pages[e->page_index]
                          : NULL;
  // Sides widen the page. For example, 595×842 with 10 on each side gives 615×862, and one quarter
  // turn then gives 862×615.
  double pw = p ? p->width_pt + e->left + e->right : 0, ph = p ? p->height_pt + e->top + e->bottom : 0;
  // Falls back to a 1 : 1.414 portrait shape.
  if (pw <= 0 || ph <= 0) {
    pw = 1;
    ph = 1.414;
  }
  *w = odd ? ph : pw;
  *h = odd ? pw : ph;
}

typedef struct {
  const PlanEntry *e;
  int number;
  gboolean selected, focused, hovered;
} CellLook;

// Paints the cell box of frame_width by row_height in this order: highlight, image or placeholder
// in a W×W square inset by 8, outline, number below, then the checkbox at top left.
static void draw_entry(OrganizerView *v, cairo_t *cr, GtkWidget *area, const CellLook *look, double x, double y,
                       int bucket)
{
  DocTab *tab = v->tab;
  const PlanEntry *e = look->e;
  gboolean selected = look->selected, focused = look->focused, hovered = look->hovered;
  double W = v->cell;
  GdkRGBA fg;
  gtk_widget_get_color(area, &fg);

  // The faint hover tint appears only when no stronger highlight is drawn.
  if (hovered && !selected && !focused) {
    rounded_rect(cr, x, y, v->frame_width, v->row_height, 6);
    cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.07);
    cairo_fill(cr);
  }
  if (selected || focused) {
    rounded_rect(cr, x, y, v->frame_width, v->row_height, 6);
    // Selection is filled more strongly than focus alone; only focus gets the outline.
    cairo_set_source_rgba(cr, BLUE[0], BLUE[1], BLUE[2], selected ? 0.16 : 0.06);
    cairo_fill_preserve(cr);
    if (focused) {
      cairo_set_source_rgb(cr, BLUE[0], BLUE[1], BLUE[2]);
      cairo_set_line_width(cr, 2.5);
      cairo_stroke(cr);
    }
    // Clears the path that fill_preserve left when no stroke followed.
    cairo_new_path(cr);
  }

  ThumbEntry *thumb = thumb_cache_lookup(v, e, bucket);
  cairo_surface_t *surface = thumb ? thumb->surface : NULL;
  double aw, ah;
  entry_aspect(tab, e, surface, &aw, &ah);
  // Fits the aspect inside W×W. For example, W=120 and 1×1.414 give a scale of 84.86, an image of
  // 84.9×120 and a left inset of 17.6.
  double scale = MIN(W / aw, W / ah);
  double iw = aw * scale, ih = ah * scale;
  double ix = x + 8 + (W - iw) / 2, iy = y + 8 + (W - ih) / 2;
  // Undercover hides every page but the one under the pointer of an active window.
  GtkRoot *root = gtk_widget_get_root(area);
  // The root may not be a window, and then the image counts as covered.
  gboolean window_active = root && GTK_IS_WINDOW(root) && gtk_window_is_active(GTK_WINDOW(root));
  if (tab->undercover.undercover_on && !(hovered && window_active)) {
    cairo_rectangle(cr, ix, iy, iw, ih);
    cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.18);
    cairo_fill(cr);
  } else if (surface) {
    cairo_save(cr);
    cairo_rectangle(cr, ix, iy, iw, ih);
    cairo_clip(cr);
    cairo_translate(cr, ix, iy);
    // Maps the surface's pixels onto the fitted box.
    cairo_scale(cr, iw / aw, ih / ah);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    // Stamps the thumbnail with this paint's generation, which grid_draw bumps each time.
    thumb->last_use = v->paint_generation;
  } else {
    cairo_rectangle(cr, ix, iy, iw, ih);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    // A failed thumbnail shows a white box with a red cross.
    if (thumb && thumb->failed) {
      cairo_set_source_rgba(cr, 0.75, 0.2, 0.2, 0.8);
      cairo_set_line_width(cr, 2);
      cairo_move_to(cr, ix + iw * 0.3, iy + ih * 0.4);
      cairo_line_to(cr, ix + iw * 0.7, iy + ih * 0.6);
      cairo_move_to(cr, ix + iw * 0.7, iy + ih * 0.4);
      cairo_line_to(cr, ix + iw * 0.3, iy + ih * 0.6);
      cairo_stroke(cr);
    }
  }
  // The half-pixel inset puts the 1-px line on whole pixels.
  cairo_rectangle(cr, ix + 0.5, iy + 0.5, iw - 1, ih - 1);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  char number[16];
  g_snprintf(number, sizeof number, "%d", look->number);
  PangoLayout *layout = gtk_widget_create_pango_layout(area, number);
  PangoAttrList *attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_weight_new(selected || focused ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, selected || focused ? 1.0 : 0.8);
  // The number is centred across the frame and within the 32-px strip under the image.
  cairo_move_to(cr, x + (v->frame_width - tw) / 2, y + 8 + W + (32 - th) / 2.0);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);

  // An 18-px checkbox, 4 px in from the cell's corner, holds a white check mark when selected.
  rounded_rect(cr, x + 4, y + 4, 18, 18, 4);
  if (selected) {
    cairo_set_source_rgb(cr, BLUE[0], BLUE[1], BLUE[2]);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_line_width(cr, 2);
    cairo_move_to(cr, x + 4 + 4.5, y + 4 + 9.5);
    cairo_line_to(cr, x + 4 + 7.5, y + 4 + 12.5);
    cairo_line_to(cr, x + 4 + 13.5, y + 4 + 5.5);
    cairo_stroke(cr);
  } else {
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, hovered ? 0.6 : 0.35);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  }
}

static void draw_cell(OrganizerView *v, cairo_t *cr, GtkWidget *area, int index, double x, double y, int bucket)
{
  const OrganizerState *s = v->tab->organizer;
  // The number is 1-based; selection is read only within selected_length.
  CellLook look = { &s->entries[index], index + 1, index < s->selected_length && s->selected[index],
                    index == s->focus, index == v->hover };
  draw_entry(v, cr, area, &look, x, y, bucket);
}

static gboolean meets(double x, double y, double w, double h, double cx0, double cy0, double cx1, double cy1)
{
  // An open overlap test, so rectangles that only touch at an edge do not meet.
  return x < cx1 && x + w > cx0 && y < cy1 && y + h > cy0;
}

static void draw_cell_faded(OrganizerView *v, cairo_t *cr, GtkWidget *area, int index, double x, double y,
                            int bucket, double alpha)
{
  if (alpha <= 0)
    return;
  // Drawing into a group makes the cell's layers fade as one image rather than each showing
  // through the others.
  cairo_push_group(cr);
  draw_cell(v, cr, area, index, x, y, bucket);
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha);
}

// The removed cells fade out where they were, from the copies the animation keeps.
static void draw_removed(OrganizerView *v, cairo_t *cr, GtkWidget *area, int bucket, double alpha, double cy0,
                         double cy1)
{
  // Removed cells are drawn unhighlighted at their old indices; nothing is drawn once alpha
  // reaches 0.
  for (int k = 0; alpha > 0 && k < v->anim_removed_count; k++) {
    double x, y;
    grid_cell_origin(v, v->anim_removed_index[k], &x, &y);
    if (y >= cy1 || y + v->row_height <= cy0)
      continue;
    CellLook look = { &v->anim_removed[k], v->anim_removed_index[k] + 1, FALSE, FALSE, FALSE };
    cairo_push_group(cr);
    draw_entry(v, cr, area, &look, x, y, bucket);
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
}

static void draw_animated(OrganizerView *v, cairo_t *cr, GtkWidget *area, int bucket, double cx0, double cy0,
                          double cx1, double cy1)
{
  const OrganizerState *s = v->tab->organizer;
  GdkFrameClock *clock = gtk_widget_get_frame_clock(area);
  gint64 now = clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
  // Removed cells fade out at 1 - p while new ones fade in at p.
  double p = grid_anim_progress(now - v->anim_start);
  draw_removed(v, cr, area, bucket, 1 - p, cy0, cy1);
  double w = v->frame_width, h = v->row_height;
  // Cells that stay in place or are new are painted in the first pass, and moving cells in the
  // second, so moving cells pass over the others.
  for (int pass = 0; pass < 2; pass++)
    for (int i = 0; i < s->count; i++) {
      int old = v->anim_new_to_old[i];
      gboolean moved = old >= 0 && old != i;
      if (moved != (pass == 1))
        continue;
      double x, y;
      grid_cell_origin(v, i, &x, &y);
      if (moved) {
        double ox, oy;
        grid_cell_origin(v, old, &ox, &oy);
        // Linear from old to new origin. For example, with p=0.5, going from (0,0) to (200,0)
        // draws at (100,0).
        x = ox + (x - ox) * p;
        y = oy + (y - oy) * p;
      }
      if (!meets(x, y, w, h, cx0, cy0, cx1, cy1))
        continue;
      // An entry with no old index is new and fades in.
      if (old < 0)
        draw_cell_faded(v, cr, area, i, x, y, bucket, p);
      else
        draw_cell(v, cr, area, i, x, y, bucket);
    }
}

static void draw_drop_marker(OrganizerView *v, cairo_t *cr)
{
  int n = v->tab->organizer->count;
  // The marker index runs from 0 to n, where n means after the last cell; nothing is drawn for an
  // empty plan.
  if (v->drop_marker < 0 || v->drop_marker > n || n == 0)
    return;
  double x, y;
  if (v->drop_marker < n) {
    grid_cell_origin(v, v->drop_marker, &x, &y);
    // Drawn in the gap left of the cell, or to the right of the last cell when the marker is at n.
    x -= 6;
  } else {
    grid_cell_origin(v, n - 1, &x, &y);
    x += v->frame_width + 6;
  }
  cairo_set_source_rgb(cr, BLUE[0], BLUE[1], BLUE[2]);
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x, y + v->row_height);
  cairo_stroke(cr);
}

void grid_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  (void)width;
  (void)height;
  OrganizerView *v = (OrganizerView *)data;
  const OrganizerState *s = v->tab->organizer;
  if (!s)
    return;
  // Bumped every paint, so draw_entry can stamp each thumbnail it uses.
  v->paint_generation++;
  int bucket = organizer_grid_bucket(v);
  // Drawn in grid coordinates, of which the area holds a part; only the
  // screen in view and one either side, whatever the grid's length.
  cairo_translate(cr, 0, -grid_area_origin(v));
  double cx0, cy0, cx1, cy1;
  cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
  GtkAdjustment *adj = v->scrolled ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled)) : NULL;
  // With a scrolled window, the band from grid_draw_band replaces the clip's vertical range.
  if (adj)
    grid_draw_band(gtk_adjustment_get_value(adj), gtk_adjustment_get_page_size(adj), &cy0, &cy1);
  // The drawn band is recorded on the view.
  v->drawn_top = cy0;
  v->drawn_bottom = cy1;
  // A count change since the start makes the index map stale, so the cells are drawn at rest.
  if (v->anim_tick && s->count != v->anim_count)
    organizer_anim_stop(v);
  if (v->anim_tick) {
    draw_animated(v, cr, GTK_WIDGET(area), bucket, cx0, cy0, cx1, cy1);
  } else {
    int first, last;
    // Starts one row above the band so that a row only partly in view is still drawn.
    grid_rows_between(v, cy0 - v->row_height, cy1, &first, &last);
    for (int row = first; row <= last; row++)
      for (int i = row * v->columns; i < MIN((row + 1) * v->columns, MIN(s->count, v->n)); i++) {
        double x, y;
        grid_cell_origin(v, i, &x, &y);
        draw_cell(v, cr, GTK_WIDGET(area), i, x, y, bucket);
      }
  }
  // The marker is drawn last so that it lies over the cells.
  draw_drop_marker(v, cr);
}

/* ---- the move animation ---- */

static void anim_forget(OrganizerView *v)
{
  // A tick id of 0 means no animation; drawing and stopping both test it.
  v->anim_tick = 0;
  g_clear_pointer(&v->anim_new_to_old, g_free);
  g_clear_pointer(&v->anim_removed, g_free);
  g_clear_pointer(&v->anim_removed_index, g_free);
  v->anim_removed_count = 0;
  // Redraws the cells at their final places.
  if (v->area)
    gtk_widget_queue_draw(v->area);
}

void organizer_anim_stop(OrganizerView *v)
{
  if (!v || !v->anim_tick)
    return;
  // The tick callback is removed before its id is forgotten; on_anim_tick instead ends itself by
  // returning G_SOURCE_REMOVE.
  if (v->area)
    gtk_widget_remove_tick_callback(v->area, v->anim_tick);
  anim_forget(v);
}

static gboolean on_anim_tick(GtkWidget *area, GdkFrameClock *clock, gpointer data)
{
  OrganizerView *v = (OrganizerView *)data;
  // 200000 µs, so the animation lasts 0.2 s.
  if (gdk_frame_clock_get_frame_time(clock) - v->anim_start >= 200000) {
    // Returning G_SOURCE_REMOVE takes the callback away.
    anim_forget(v);
    return G_SOURCE_REMOVE;
  }
  gtk_widget_queue_draw(area);
  return G_SOURCE_CONTINUE;
}

void organizer_anim_start(const OrganizerState *s, const PlanEntry *previous, int previous_count,
                          const int *old_to_new, const int *new_to_old)
{
  OrganizerView *v = s ? s->view : NULL;
  // An inactive or unmapped view shows the change at once.
  if (!v || !v->active || !v->area || !gtk_widget_get_mapped(v->area))
    return;
  // No animation when the count is the same and every entry kept its index.
  gboolean same = previous_count == s->count;
  for (int i = 0; same && i < s->count; i++)
    same = new_to_old[i] == i;
  if (same)
    return;
  gboolean animations = TRUE;
  // Honours the GTK setting that turns animations off.
  g_object_get(gtk_widget_get_settings(v->area), "gtk-enable-animations", &animations, NULL);
  if (!animations)
    return;
  // A running animation is dropped, and the new one starts from the old places with no blending.
  organizer_anim_stop(v);
  // MAX(…, 1) keeps the allocations non-empty for an empty plan; the copy frees the caller's
  // arrays.
  v->anim_new_to_old = (int32_t *)g_memdup2(new_to_old, sizeof(int32_t) * MAX(s->count, 1));
  v->anim_removed = g_new(PlanEntry, MAX(previous_count, 1));
  v->anim_removed_index = g_new(int32_t, MAX(previous_count, 1));
  // Entries with no new index are copied with their old index so they can fade where they were.
  for (int i = 0; i < previous_count; i++)
    if (old_to_new[i] < 0) {
      v->anim_removed[v->anim_removed_count] = previous[i];
      v->anim_removed_index[v->anim_removed_count++] = i;
    }
  // Recorded so that grid_draw can detect a later change of count.
  v->anim_count = s->count;
  GdkFrameClock *clock = gtk_widget_get_frame_clock(v->area);
  v->anim_start = clock ? gdk_frame_clock_get_frame_time(clock) : g_get_monotonic_time();
  // The tick redraws on every frame until the 0.2 s have passed.
  v->anim_tick = gtk_widget_add_tick_callback(v->area, on_anim_tick, v, NULL);
  gtk_widget_queue_draw(v->area);
}
