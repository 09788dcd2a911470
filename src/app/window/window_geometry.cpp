/*
 * Writes the main window's position, size and maximized state to window.ini in the config folder
 * when a close goes ahead, and reads them back at start. Only the size and the maximized state are
 * applied. The position is kept in a file-wide struct and written out again unchanged. Before the
 * size is applied, it is fitted to the monitor nearest the saved position using the clamp and
 * nearest-rectangle helpers.
 */
#include "app/window/window_geometry.h"

#include <limits.h>

#include "app/start/platform.h"

#define GROUP "Window"

// GTK cannot move a window here, so the saved position is only carried
// from one run to the next.
static struct {
  int x, y;
} placement;

// A scale below 1 counts as 1. Example: area 0,0 1920x1080, scale 1, no frame, saved 800x600 at
// (1500, 700). The size stays, x becomes 1920-800=1120 and y 1080-600=480. The MAX steps run last,
// so the top-left corner always ends inside the area.
void window_geometry_clamp(const GeomRect *area, int scale, int frame_width, int frame_height,
                           int *x, int *y, int *width, int *height)
{
  if (scale < 1)
    scale = 1;
  *width = MIN(*width, (area->width - frame_width) / scale);
  *height = MIN(*height, (area->height - frame_height) / scale);
  int outer_width = *width * scale + frame_width;
  int outer_height = *height * scale + frame_height;
  if (*x + outer_width > area->x + area->width)
    *x = area->x + area->width - outer_width;
  if (*y + outer_height > area->y + area->height)
    *y = area->y + area->height - outer_height;
  *x = MAX(*x, area->x);
  *y = MAX(*y, area->y);
}

static long distance_to_rect(const GeomRect *r, int px, int py)
{
  // Squared distance from the point to the nearest pixel of the rectangle, 0 inside it. The last
  // pixel column is x + width - 1. The values are widened to long before squaring.
  long dx = px < r->x ? (long)r->x - px : px >= r->x + r->width ? (long)px - (r->x + r->width - 1) : 0;
  long dy = py < r->y ? (long)r->y - py : py >= r->y + r->height ? (long)py - (r->y + r->height - 1) : 0;
  return dx * dx + dy * dy;
}

int geometry_nearest_rect(const GeomRect *rects, int count, int px, int py)
{
  int best = -1;
  long best_distance = LONG_MAX;
  for (int i = 0; i < count; i++) {
    long d = distance_to_rect(&rects[i], px, py);
    // Strict less-than keeps the first of equally near rectangles; a count of 0 leaves -1.
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

static char *window_ini_path(void)
{
  char *dir = config_dir();
  char *path = g_build_filename(dir, "window.ini", NULL);
  g_free(dir);
  return path;
}

// The monitor nearest to the window's saved title-bar area.
static gboolean nearest_monitor_area(GtkWindow *window, int x, int y, GeomRect *area)
{
  GListModel *monitors = gdk_display_get_monitors(gtk_widget_get_display(GTK_WIDGET(window)));
  guint count = g_list_model_get_n_items(monitors);
  if (count == 0)
    return FALSE;
  GeomRect *rects = g_new0(GeomRect, count);
  for (guint i = 0; i < count; i++) {
    GdkMonitor *monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    rects[i] = (GeomRect){ r.x, r.y, r.width, r.height };
    g_object_unref(monitor);
  }
  // A point 60 right and 15 down from the saved corner stands in the title bar, so the match
  // follows where the title bar was even when the corner lies off every monitor.
  int nearest = geometry_nearest_rect(rects, (int)count, x + 60, y + 15);
  *area = rects[nearest];
  g_free(rects);
  return TRUE;
}

static gboolean on_close_request(GtkWindow *window, gpointer data)
{
  (void)data;
  window_geometry_save(window);
  return FALSE;
}

void window_geometry_restore(GtkWindow *window)
{
  // Returning FALSE lets the close go on. A handler connected earlier that returns TRUE stops the
  // emission before this one, so a cancelled close saves nothing.
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), NULL);

  char *path = window_ini_path();
  GKeyFile *kf = g_key_file_new();
  gboolean loaded = g_key_file_load_from_file(kf, path, G_KEY_FILE_NONE, NULL);
  g_free(path);
  GError *errors[4] = { NULL, NULL, NULL, NULL };
  int x = 0, y = 0, width = 0, height = 0;
  if (loaded) {
    x = g_key_file_get_integer(kf, GROUP, "x", &errors[0]);
    y = g_key_file_get_integer(kf, GROUP, "y", &errors[1]);
    width = g_key_file_get_integer(kf, GROUP, "width", &errors[2]);
    height = g_key_file_get_integer(kf, GROUP, "height", &errors[3]);
  }
  // All four numbers must read. Any missing or malformed one discards the file, and the window
  // keeps its default size.
  gboolean complete = loaded;
  for (GError *error : errors) {
    if (error) {
      complete = FALSE;
      g_error_free(error);
    }
  }
  gboolean maximized = complete && g_key_file_get_boolean(kf, GROUP, "maximized", NULL);
  g_key_file_free(kf);
  if (!complete)
    return;

  placement.x = x;
  placement.y = y;
  // A size of zero or below is skipped, but the position and the maximized state still apply.
  if (width > 0 && height > 0) {
    // Sizes are in GTK units on both sides here: no scale and no frame.
    GeomRect area;
    if (nearest_monitor_area(window, x, y, &area))
      window_geometry_clamp(&area, 1, 0, 0, &x, &y, &width, &height);
    if (width > 0 && height > 0)
      gtk_window_set_default_size(window, width, height);
  }
  if (maximized)
    gtk_window_maximize(window);
}

void window_geometry_save(GtkWindow *window)
{
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (width <= 0 || height <= 0)
    return;
  GKeyFile *kf = g_key_file_new();
  g_key_file_set_integer(kf, GROUP, "x", placement.x);
  g_key_file_set_integer(kf, GROUP, "y", placement.y);
  g_key_file_set_integer(kf, GROUP, "width", width);
  g_key_file_set_integer(kf, GROUP, "height", height);
  g_key_file_set_boolean(kf, GROUP, "maximized", gtk_window_is_maximized(window));
  char *path = window_ini_path();
  config_key_file_save(kf, path, NULL);
  g_free(path);
  g_key_file_free(kf);
}
