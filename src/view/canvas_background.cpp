/*
 * Paints the page view's background: a plain colour, or an image decoded on a worker thread. The
 * draw function starts a decode whenever the configured path differs from the one last requested.
 * Each start bumps a generation counter, so a finished decode is applied only if no newer one
 * began, and it then redraws every tab's background. Each area carries a BackgroundArea as object
 * data, holding the scroller's adjustments for the parallax and a cache of the image scaled to
 * cover the area. The image is tiled, centred, or by default scaled to cover.
 */
#include "view/canvas_background.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <math.h>

#include "app/tabs/tab_widgets.h"

// Longest side kept after decoding, in pixels: a 7680x4320 image gives f = 0.5 and is scaled to
// 3840x2160.
#define MAX_IMAGE_SIDE 3840

// The path to decode and the generation current when it was requested, compared again when the
// result comes back.
typedef struct BgLoadTask {
  char *path;
  int32_t generation;
} BgLoadTask;

// The image scaled to cover one area, kept while its size and scale hold.
typedef struct FillCache {
  cairo_surface_t *surface;
  // Generation of the decoded image the cached surface was made from; width and height are logical
  // pixels including parallax travel.
  int32_t generation;
  int width, height;
  int scale;
} FillCache;

// What a tab's background area holds, attached to it once.
typedef struct BackgroundArea {
  App *app;
  // Referenced in canvas_bg_create and released in background_free, which runs when the area is
  // destroyed.
  GtkAdjustment *hadj, *vadj;   // of the page view's scroller, for the parallax
  FillCache fill;
} BackgroundArea;

#define BACKGROUND_KEY "canvas-background"

static BackgroundArea *background_of(GtkWidget *area)
{
  return (BackgroundArea *)g_object_get_data(G_OBJECT(area), BACKGROUND_KEY);
}

static void bg_load_task_free(gpointer data)
{
  BgLoadTask *task = (BgLoadTask *)data;
  g_free(task->path);
  g_free(task);
}

static void background_free(gpointer data)
{
  BackgroundArea *background = (BackgroundArea *)data;
  if (background->fill.surface)
    cairo_surface_destroy(background->fill.surface);
  g_object_unref(background->hadj);
  g_object_unref(background->vadj);
  g_free(background);
}

/* ---- decoding ---- */

static cairo_surface_t *surface_from_pixbuf(GdkPixbuf *pixbuf)
{
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  int in_stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8 *in = gdk_pixbuf_read_pixels(pixbuf);
  // Cairo's ARGB32 holds premultiplied alpha in native-endian 32-bit words, which is how each
  // pixel is written below.
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return NULL;
  }
  guint8 *out = cairo_image_surface_get_data(surface);
  int out_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; y++) {
    const guint8 *src = in + (size_t)y * in_stride;
    guint32 *dst = (guint32 *)(out + (size_t)y * out_stride);
    for (int x = 0; x < width; x++, src += channels) {
      // Images without alpha count as opaque.
      guint32 a = alpha ? src[3] : 255;
      // Premultiplied with rounding: red 200 at alpha 128 gives (25600 + 127) / 255 = 100.
      guint32 r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255, b = (src[2] * a + 127) / 255;
      dst[x] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Runs on the worker thread: reads the file, turns it upright by its embedded orientation, scales
// it down to MAX_IMAGE_SIDE and converts it. Returns NULL and logs a message when the file cannot
// be read.
cairo_surface_t *canvas_bg_decode(const char *path)
{
  GError *error = NULL;
  GdkPixbuf *loaded = gdk_pixbuf_new_from_file(path, &error);
  if (!loaded) {
    g_message("canvas background: cannot read %s: %s", path,
              error && error->message ? error->message : "?");
    g_clear_error(&error);
    return NULL;
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_apply_embedded_orientation(loaded);
  g_object_unref(loaded);
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int larger = MAX(width, height);
  if (larger > MAX_IMAGE_SIDE) {
    double f = (double)MAX_IMAGE_SIDE / larger;
    // MAX(1, ...) keeps a very thin image at least one pixel wide or tall.
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(pixbuf, MAX(1, (int)round(width * f)),
                                                MAX(1, (int)round(height * f)), GDK_INTERP_BILINEAR);
    g_object_unref(pixbuf);
    pixbuf = scaled;
  }
  cairo_surface_t *surface = pixbuf ? surface_from_pixbuf(pixbuf) : NULL;
  if (pixbuf)
    g_object_unref(pixbuf);
  return surface;
}

static void decode_in_thread(GTask *task, gpointer source, gpointer data, GCancellable *cancellable)
{
  (void)source;
  (void)cancellable;
  cairo_surface_t *surface = canvas_bg_decode(((BgLoadTask *)data)->path);
  // The destroy function frees the surface if the result is never taken.
  g_task_return_pointer(task, surface, surface ? (GDestroyNotify)cairo_surface_destroy : NULL);
}

static void on_decoded(GObject *source, GAsyncResult *result, gpointer data)
{
  (void)source;
  App *app = (App *)data;
  BgLoadTask *load = (BgLoadTask *)g_task_get_task_data(G_TASK(result));
  cairo_surface_t *surface = (cairo_surface_t *)g_task_propagate_pointer(G_TASK(result), NULL);
  // Decremented for every finished decode, including ones thrown away below.
  app->canvas_bg.canvas_bg_decoding--;
  // A decode overtaken by another path is thrown away.
  if (app->closing.quitting || load->generation != app->canvas_bg.canvas_bg_generation) {
    if (surface)
      cairo_surface_destroy(surface);
    return;
  }
  if (app->canvas_bg.canvas_bg_image)
    cairo_surface_destroy(app->canvas_bg.canvas_bg_image);
  app->canvas_bg.canvas_bg_image = surface;
  canvas_bg_redraw_all(app);
}

// Records the path at once, so draws before the result arrives do not start another decode of the
// same file; until then no image is drawn.
static void start_decode(App *app, const char *path)
{
  app->canvas_bg.canvas_bg_generation++;
  g_clear_pointer(&app->canvas_bg.canvas_bg_image, cairo_surface_destroy);
  g_free(app->canvas_bg.canvas_bg_path);
  app->canvas_bg.canvas_bg_path = g_strdup(path);
  BgLoadTask *load = g_new0(BgLoadTask, 1);
  load->path = g_strdup(path);
  load->generation = app->canvas_bg.canvas_bg_generation;
  GTask *task = g_task_new(NULL, NULL, on_decoded, app);
  g_task_set_task_data(task, load, bg_load_task_free);
  app->canvas_bg.canvas_bg_decoding++;
  g_task_run_in_thread(task, decode_in_thread);
  // The task is not freed here: a running task keeps itself alive until its callback has run.
  g_object_unref(task);
}

void canvas_bg_drop_image(App *app)
{
  // The bump makes any decode still running stale; clearing the path makes the next draw with an
  // image setting decode again.
  app->canvas_bg.canvas_bg_generation++;
  g_clear_pointer(&app->canvas_bg.canvas_bg_image, cairo_surface_destroy);
  g_clear_pointer(&app->canvas_bg.canvas_bg_path, g_free);
}

/* ---- drawing ---- */

void canvas_bg_parallax(GtkAdjustment *adjustment, int extent, double *travel, double *offset)
{
  *travel = 0;
  *offset = 0;
  if (!adjustment)
    return;
  double lower = gtk_adjustment_get_lower(adjustment);
  double range = gtk_adjustment_get_upper(adjustment) - lower - gtk_adjustment_get_page_size(adjustment);
  // Content that fits the view yields no travel and no offset.
  if (range <= 0)
    return;
  *travel = floor(MIN(0.25 * extent, 0.15 * range));
  *offset = (gtk_adjustment_get_value(adjustment) - lower) * *travel / range;
}

// Returns the image scaled to cover a width by height area at the given device scale, reusing the
// cached surface while image generation, size and scale all match.
static cairo_surface_t *fill_surface(GtkWidget *area, cairo_surface_t *image, int generation,
                                     int width, int height, int scale)
{
  FillCache *cache = &background_of(area)->fill;
  if (cache->surface && cache->generation == generation && cache->width == width &&
      cache->height == height && cache->scale == scale)
    return cache->surface;
  g_clear_pointer(&cache->surface, cairo_surface_destroy);
  int dw = width * scale, dh = height * scale;
  cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
  double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);
  // The larger ratio covers both sides and crops the other, centred: 1000x600 over 3840x2160 gives
  // f = 600/2160 ≈ 0.278, and the 1067 pixel wide result is shifted left by about 33.
  double f = MAX(dh / ih, dw / iw);
  cairo_t *cr = cairo_create(surface);
  cairo_translate(cr, (dw - iw * f) / 2, (dh - ih * f) / 2);
  cairo_scale(cr, f, f);
  cairo_set_source_surface(cr, image, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // Pad extension keeps the bilinear filter from fading the edges into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Marked with the device scale so it paints at logical size.
  cairo_surface_set_device_scale(surface, scale, scale);
  cache->surface = surface;
  cache->generation = generation;
  cache->width = width;
  cache->height = height;
  cache->scale = scale;
  return surface;
}

static void draw_image(GtkWidget *area, cairo_t *cr, int w, int h, App *app)
{
  const Settings *s = &app->settings;
  cairo_surface_t *image = app->canvas_bg.canvas_bg_image;
  double travel_x = 0, travel_y = 0, offset_x = 0, offset_y = 0;
  GtkAdjustment *hadj = background_of(area)->hadj;
  GtkAdjustment *vadj = background_of(area)->vadj;
  if (s->canvas_bg_parallax) {
    canvas_bg_parallax(hadj, w, &travel_x, &offset_x);
    canvas_bg_parallax(vadj, h, &travel_y, &offset_y);
  }
  int scale = gtk_widget_get_scale_factor(area);
  double iw = cairo_image_surface_get_width(image), ih = cairo_image_surface_get_height(image);

  switch (s->canvas_bg_fit) {
  // Drawn in device pixels so image pixels map one to one; the phase follows 0.15 of the scroll
  // position, wrapped at the image's size.
  case CANVAS_FIT_TILE: {
    double phase_x = 0, phase_y = 0;
    if (s->canvas_bg_parallax) {
      phase_x = round(fmod(gtk_adjustment_get_value(hadj) * 0.15 * scale, iw));
      phase_y = round(fmod(gtk_adjustment_get_value(vadj) * 0.15 * scale, ih));
    }
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, image, -phase_x, -phase_y);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_REPEAT);
    cairo_paint(cr);
    break;
  }
  case CANVAS_FIT_CENTER: {
    // Centred in the area widened by the travel, then moved by the offset, so scrolling slides the
    // image across at most the travel.
    double x = round(((travel_x + w) * scale - iw) / 2 - scale * offset_x);
    double y = round(((travel_y + h) * scale - ih) / 2 - scale * offset_y);
    cairo_scale(cr, 1.0 / scale, 1.0 / scale);
    cairo_set_source_surface(cr, image, x, y);
    cairo_paint(cr);
    break;
  }
  default: {
    // The cover image is made larger by the travel and shifted up and left by the offset, so
    // scrolling reveals the extra margin.
    cairo_surface_t *fill = fill_surface(area, image, app->canvas_bg.canvas_bg_generation,
                                         w + (int)travel_x, h + (int)travel_y, scale);
    cairo_set_source_surface(cr, fill, -round(offset_x), -round(offset_y));
    cairo_paint(cr);
    break;
  }
  }
}

static void canvas_bg_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  App *app = (App *)data;
  const Settings *s = &app->settings;
  if (s->canvas_bg == CANVAS_BG_COLOR) {
    cairo_set_source_rgb(cr, s->canvas_bg_color[0], s->canvas_bg_color[1], s->canvas_bg_color[2]);
    cairo_paint(cr);
    return;
  }
  // Any other setting, or an empty image path, draws nothing.
  if (s->canvas_bg != CANVAS_BG_IMAGE || !s->canvas_bg_image || !*s->canvas_bg_image)
    return;
  // g_strcmp0 also treats a NULL recorded path as different, which starts the first decode.
  if (g_strcmp0(s->canvas_bg_image, app->canvas_bg.canvas_bg_path) != 0)
    start_decode(app, s->canvas_bg_image);
  if (app->canvas_bg.canvas_bg_image && width > 0 && height > 0)
    draw_image(GTK_WIDGET(area), cr, width, height, app);
}

static void on_scroll_value(GtkAdjustment *adjustment, gpointer area)
{
  (void)adjustment;
  App *app = background_of(GTK_WIDGET(area))->app;
  // Scrolling repaints only when the image moves with it.
  if (app->settings.canvas_bg == CANVAS_BG_IMAGE && app->settings.canvas_bg_parallax)
    gtk_widget_queue_draw(GTK_WIDGET(area));
}

GtkWidget *canvas_bg_create(App *app, GtkWidget *scrolled)
{
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  // Never a pointer target, so clicks pass through to the page view.
  gtk_widget_set_can_target(area, FALSE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), canvas_bg_draw, app, NULL);
  GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(scrolled);
  BackgroundArea *background = g_new0(BackgroundArea, 1);
  background->app = app;
  background->hadj = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_hadjustment(sw)));
  background->vadj = GTK_ADJUSTMENT(g_object_ref(gtk_scrolled_window_get_vadjustment(sw)));
  g_object_set_data_full(G_OBJECT(area), BACKGROUND_KEY, background, background_free);
  GtkAdjustment *adjustments[] = { background->hadj, background->vadj };
  for (GtkAdjustment *adjustment : adjustments)
    g_signal_connect_object(adjustment, "value-changed", G_CALLBACK(on_scroll_value), area, G_CONNECT_DEFAULT);
  return area;
}

// Queues a redraw of every tab's background area, after a decode lands.
void canvas_bg_redraw_all(App *app)
{
  // The tabs' widgets go with the window, the tabs only at shutdown.
  if (!app->window.main_window)
    return;
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    TabWidgets *widgets = tab_widgets_of((DocTab *)g_ptr_array_index(app->tabs, i));
    if (widgets->background)
      gtk_widget_queue_draw(widgets->background);
  }
}
