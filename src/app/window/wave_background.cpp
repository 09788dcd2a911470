/*
 * Draws an animated picture made of text characters on the empty-window drawing area and on a
 * preview, in one of two styles: a wave surface built from sines and noise, or a mountain from a
 * raw RGB picture loaded from the GResource bundle. wave_draw divides the area into font-sized
 * cells, asks waves_cell or mountain_cell for each cell's intensity and shade, maps the intensity
 * onto RAMP, and draws runs of one colour with cairo_show_glyphs. Timers at idle priority advance
 * a phase shared in App and queue redraws; the main timer runs only while no tab is open. Cell
 * metrics are cached per widget and recomputed when its size changes.
 */
#include "app/window/wave_background.h"

#include <math.h>
#include <pango/pangocairo.h>
#include <string.h>

// With the phase growing by WAVE_PHASE_STEP each tick, the phase advances 0.6 units per second.
#define WAVE_TICK_MS 100
#define WAVE_PHASE_STEP 0.06
// Caps the cell grid; MAX_COLS also sizes the glyph run buffer on wave_draw's stack.
#define MAX_COLS 640
#define MAX_ROWS 320
#define MOUNTAIN_RESOURCE "/org/tessaloom/images_background/montagna-neve.rgb"

static const char RAMP[] = " .:-=+*#%@";

// Measured once per area size.
typedef struct WaveMetrics {
  cairo_scaled_font_t *font;
  int cell_width, cell_height;
  int width, height;
} WaveMetrics;

static void wave_metrics_free(gpointer data)
{
  WaveMetrics *metrics = (WaveMetrics *)data;
  if (metrics->font)
    cairo_scaled_font_destroy(metrics->font);
  g_free(metrics);
}

/* ---- the picture ---- */

gboolean wave_image_parse(GBytes *bytes, int *width, int *height, const guint8 **pixels)
{
  // Layout: width then height as little-endian 32-bit integers, then width * height RGB triples
  // with no padding; a 2×3 picture is 8 + 18 = 26 bytes.
  gsize size = 0;
  const guint8 *data = bytes ? (const guint8 *)g_bytes_get_data(bytes, &size) : NULL;
  if (!data || size <= 7)
    return FALSE;
  gint32 w = (gint32)((guint32)data[0] | (guint32)data[1] << 8 | (guint32)data[2] << 16 |
                      (guint32)data[3] << 24);
  gint32 h = (gint32)((guint32)data[4] | (guint32)data[5] << 8 | (guint32)data[6] << 16 |
                      (guint32)data[7] << 24);
  // The size must match exactly; the 64-bit product keeps w * h * 3 from overflowing. On failure
  // the outputs are left untouched.
  if (w <= 0 || h <= 0 || (guint64)w * (guint64)h * 3 + 8 != size)
    return FALSE;
  *width = w;
  *height = h;
  *pixels = data + 8;
  return TRUE;
}

// One attempt per process; afterwards the mountain needs the picture it got.
static gboolean mountain_image_ready(App *app)
{
  // The flag is set before the lookup, so a missing or malformed resource is never looked up again
  // and wave_draw keeps drawing waves.
  if (!app->empty_bg.wave_image_tried) {
    app->empty_bg.wave_image_tried = 1;
    GBytes *bytes = g_resources_lookup_data(MOUNTAIN_RESOURCE, G_RESOURCE_LOOKUP_FLAGS_NONE, NULL);
    int w, h;
    const guint8 *pixels;
    if (wave_image_parse(bytes, &w, &h, &pixels)) {
      // App keeps this reference; wave_pixels points into its data, so the bytes must outlive
      // every draw.
      app->empty_bg.wave_image = bytes;
      app->empty_bg.wave_pixels = pixels;
      app->empty_bg.wave_image_width = w;
      app->empty_bg.wave_image_height = h;
    } else if (bytes) {
      g_bytes_unref(bytes);
    }
  }
  return app->empty_bg.wave_pixels != NULL;
}

/* ---- shading ---- */

static double noise(double a, double b)
{
  // Four octaves, each a sin·cos term whose amplitude shrinks by 0.56 and whose frequencies grow
  // by 1.93 and 1.87; the amplitudes sum to about 1.13.
  double n = 0, d = 0.55, e = 1, f = 1;
  for (int i = 0; i < 4; i++) {
    n += sin(cos(1.7 * i + 0.71 * b * f) + 1.31 * a * e) * cos(0.93 * b * f - 0.29 * a * e + 2.3 * i) * d;
    d *= 0.56;
    e *= 1.93;
    f *= 1.87;
  }
  return n;
}

static double noise01(double a, double b)
{
  // Maps roughly onto 0..1; since the amplitudes sum past 1, results can fall slightly outside.
  return (noise(a, b) + 1) * 0.5;
}

static double smoothstep(double e0, double e1, double x)
{
  // z is clamped to 0..1, then eased as 3z² − 2z³; smoothstep(0.5, 0.85, 0.675) gives 0.5.
  double z = (x - e0) / (e1 - e0);
  if (z < 0)
    return 0;
  if (z > 1)
    return 1;
  return z * z * (3 - 2 * z);
}

// wave_draw gives these alpha factors on the widget colour: BASE 1, STRONG 3.5, DIM 0.65, MID 2.2,
// each capped at 1.
typedef enum { SHADE_BASE, SHADE_STRONG, SHADE_DIM, SHADE_MID, SHADE_COUNT } Shade;

// m is the intensity, 0..1, that picks the ramp character; shade picks its colour.
typedef struct Cell {
  double m;
  Shade shade;
} Cell;

static Cell waves_cell(double u, double v, double t)
{
  // Height of the water line for column u; v grows downwards, so dv < −0.03 is above the line
  // (sparse noise up to 0.35), the band up to 0.09 below it is brightest at dv = 0, and deeper
  // cells fade with (1.5 − v).
  double surface = 0.52 + 0.17 * sin(3.2 * u - 0.32 * t) + 0.09 * sin(8.7 * u + 0.81 * t + 0.6) +
                   0.05 * sin(19.5 * u - 1.7 * t + 2.1) + 0.02 * sin(41 * u + 3.4 * t + 4);
  double dv = v - surface;
  double m;
  if (dv < -0.03)
    m = noise01(0.05 * t + 3 * u, 6 * v) * 0.35;
  else if (dv < 0.09)
    m = (1 - fabs(dv) / 0.09) * 0.6 + noise01((1.4 * v + 2.4) * t + 9 * u, 10 * v - 0.8 * t) * 0.5;
  else
    m = noise01(4 * u - (0.35 * v + 0.5) * t, 5 * v + 0.15 * t) * (1.5 - v) * 0.7;
  if (m < 0)
    return { 0, SHADE_BASE };
  if (m > 1)
    return { 1, SHADE_STRONG };
  // Only m ≥ 0.88, ramp indices 8 and 9, gets the strong shade.
  return { m, m >= 0.88 ? SHADE_STRONG : SHADE_BASE };
}

// A view of the picture App holds; pixels run row by row from the top, three bytes per pixel.
typedef struct Mountain {
  const guint8 *pixels;
  int w, h;
  double aspect;           // of the picture
} Mountain;

// x and y span the picture as 0..1; right of it or above it reads black, while x < 0 clamps to the
// first column and y ≥ 1 to the last row.
static double luminance(const Mountain *mt, double x, double y)
{
  if (x >= 1 || y < 0)
    return 0;
  int column = MAX(0, (int)(mt->w * x));
  int row = MIN((int)(mt->h * y), mt->h - 1);
  const guint8 *p = mt->pixels + ((size_t)row * mt->w + column) * 3;
  return (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]) / 255.0;
}

static gboolean star_at(int column, int row, double light, double t)
{
  // The hash cell drifts with time, faster under more light, so the stars move across the grid.
  gint64 a = (gint64)floor(column - (0.6 * light + 0.6) * 28 * t);
  gint64 b = (gint64)floor(row - 2 * t);
  guint32 h = (guint32)a * 374761393u + (guint32)b * 668265263u;
  h ^= h >> 13;
  h *= 1274126177u;
  double rnd = ((h ^ (h >> 16)) & 0xFFFFFFu) / 16777216.0;
  // rnd is uniform in [0, 1); at light 1 the threshold is 0.057, about one cell in 18, and 0.015
  // at light 0.3.
  return (light - 0.3) * 0.06 + 0.015 > rnd;
}

static Cell mountain_cell(const Mountain *mt, double area_aspect, int column, int row, double u,
                          double v, double t)
{
  double x, y;
  // Covers the area with the picture: a wider area shows a vertical slice of it, a narrower one a
  // horizontal slice. For picture aspect 2 and area aspect 1, sx = 0.5 and x = 0.5u + 0.26, so
  // columns 0.26 to 0.76 show; y = v − 0.28 leaves the top rows above the picture.
  if (area_aspect > mt->aspect) {
    double sy = mt->aspect / area_aspect;
    x = u - 0.08;
    y = sy * v + MIN(0.06, 1 - sy) - 0.28 * sy;
  } else {
    double sx = area_aspect / mt->aspect;
    x = sx * u + CLAMP(0.55 - 0.5 * sx, 0, 1 - sx) - 0.08 * sx;
    y = v - 0.28;
  }
  double l0 = luminance(mt, x, y);
  // Luminance below 0.06 gives tone 0 and above 0.91 gives 1; the 0.75 power lifts the midtones.
  double tone = pow(CLAMP((l0 - 0.06) / 0.85, 0, 1), 0.75);
  double snow = smoothstep(0.5, 0.85, l0);

  // A band of light sweeps across from the left every six phase units.
  double front = fmod(t, 6) / 6 * 3.2727272727272725 - 0.4;
  // Light peaks at 1 on the front, drops steeply ahead of it and slowly behind, never below 0.3;
  // 0.45 behind the front gives exp(−1), so light ≈ 0.56.
  double k = u < front ? -(front - u) / 0.45 : -(u - front) / 0.05;
  double light = 0.3 + 0.7 * exp(k);

  // Glints on the snow, trailing down to the lower left.
  static const double glint_falloff[8] = { 1, 0.8, 0.64, 0.512, 0.4096, 0.32768, 0.262144, 0.2097152 };
  double g = snow;
  // Takes the strongest of the cell's own snow and snow sampled up to seven steps left and down,
  // weighted by 0.8 per step.
  for (int i = 1; i <= 7; i++)
    g = MAX(g, glint_falloff[i] * smoothstep(0.5, 0.85, luminance(mt, x - 0.028 * i, y + 0.007 * i)));
  g *= light;
  // Weak glints are dropped; the rest are cut by moving noise and scaled by 1.6, which can pass 1
  // and is capped later.
  if (g > 0.04)
    g *= smoothstep(0.35, 0.8, noise01((u - 0.6 * t) * 5, 0.6 * sin(4 * u + 0.7 * t) + 18 * v)) * 1.6;
  else
    g = 0;

  // Mist drifting off the bright slopes.
  double fog = smoothstep(0.4, 0.6, x) * (1 - smoothstep(0.3, 0.5, y));
  // fog is nonzero only for x > 0.4 and y < 0.5; q is the brightest of eight samples left and
  // down, weighted by 0.72 per step.
  if (fog > 0) {
    double q = 0, falloff = 1;
    for (int l = 1; l <= 8; l++, falloff *= 0.72)
      q = MAX(q, falloff * smoothstep(0.1, 0.3, luminance(mt, x - 0.03 * l, y + 0.012 * l)));
    if (light * q > 0.04) {
      double mist = fog * q * light * smoothstep(0.55, 0.9, noise01((u - 0.42 * t) * 2.2, 22 * v - 0.3 * t));
      // Mist is doubled and can only raise g.
      g = MAX(g, 2 * mist);
    }
  }
  gboolean bright = g > tone + 0.05;

  // Dark cells can hold stars: under light above 0.6 a star shows as MID 0.35, a ':', unless a
  // brighter glint covers it; under weaker light it sets a 0.15 floor, a '.'.
  if (tone < 0.2) {
    double floor_m = 0;
    if (star_at(column, row, light, t)) {
      if (light > 0.6) {
        if (!bright)
          return { 0.35, SHADE_MID };
        floor_m = 0.35;
      } else {
        floor_m = 0.15;
      }
    }
    Cell c;
    if (!bright) {
      c = { tone, SHADE_DIM };
    } else if (g > 0.75) {
      return { MIN(g, 1), SHADE_STRONG };
    } else {
      c = { g, SHADE_MID };
    }
    if (floor_m > c.m)
      c = { floor_m, SHADE_MID };
    return c;
  }
  // Mid tones without glints are dimmed; bright rock keeps the base shade.
  if (tone < 0.35 && !bright)
    return { tone, SHADE_DIM };
  if (bright)
    return g > 0.75 ? Cell{ MIN(g, 1), SHADE_STRONG } : Cell{ g, SHADE_MID };
  return { MIN(tone, 1), SHADE_BASE };
}

/* ---- drawing ---- */

static WaveMetrics *area_metrics(GtkWidget *widget, int width, int height)
{
  // Each widget keeps its own metrics, so the background and the preview do not share them.
  WaveMetrics *metrics = (WaveMetrics *)g_object_get_data(G_OBJECT(widget), "wave-metrics");
  if (!metrics) {
    metrics = g_new0(WaveMetrics, 1);
    g_object_set_data_full(G_OBJECT(widget), "wave-metrics", metrics, wave_metrics_free);
  }
  // While the font failed to load, everything below runs again on every draw.
  if (metrics->font && metrics->width == width && metrics->height == height)
    return metrics;

  // A cell is the pixel size of "M" in the widget's font, or 8×16 when the layout reports zero.
  PangoLayout *layout = gtk_widget_create_pango_layout(widget, "M");
  int cw = 0, ch = 0;
  pango_layout_get_pixel_size(layout, &cw, &ch);
  g_object_unref(layout);
  metrics->cell_width = cw < 1 ? 8 : cw;
  metrics->cell_height = ch < 1 ? 16 : ch;

  if (metrics->font)
    cairo_scaled_font_destroy(metrics->font);
  metrics->font = NULL;
  PangoContext *context = gtk_widget_get_pango_context(widget);
  PangoFont *font = pango_font_map_load_font(pango_context_get_font_map(context), context,
                                             pango_context_get_font_description(context));
  // When the widget's font yields no cairo scaled font, wave_draw falls back to monospace at 0.85
  // of the cell height.
  if (font && PANGO_IS_CAIRO_FONT(font)) {
    cairo_scaled_font_t *scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
    if (scaled)
      metrics->font = cairo_scaled_font_reference(scaled);
  }
  if (font)
    g_object_unref(font);
  metrics->width = width;
  metrics->height = height;
  return metrics;
}

static gboolean same_color(const GdkRGBA *a, const GdkRGBA *b)
{
  // Compares by value, so shades whose alpha both cap at 1 join one run; with base alpha 0.5,
  // STRONG and MID are both 1.
  return fabs(a->red - b->red) <= 1e-6 && fabs(a->green - b->green) <= 1e-6 &&
         fabs(a->blue - b->blue) <= 1e-6 && fabs(a->alpha - b->alpha) <= 1e-6;
}

// One text call per run of cells of one colour. Each glyph sits on its own
// cell: the cell is measured in whole pixels, the font advances by fractions.
static void flush_run(cairo_t *cr, cairo_glyph_t *run, int *length, const GdkRGBA *color)
{
  // An empty run draws nothing; resetting the length lets the caller refill the same buffer.
  if (*length == 0)
    return;
  gdk_cairo_set_source_rgba(cr, color);
  cairo_show_glyphs(cr, run, *length);
  *length = 0;
}

// The glyph of each character of the ramp in the font set on `cr`.
static void ramp_glyphs(cairo_t *cr, unsigned long glyphs[10])
{
  cairo_scaled_font_t *font = cairo_get_scaled_font(cr);
  for (int i = 0; i < 10; i++) {
    cairo_glyph_t *glyph = NULL;
    int count = 0;
    // Stays 0 when the font cannot map the character.
    glyphs[i] = 0;
    if (cairo_scaled_font_text_to_glyphs(font, 0, 0, &RAMP[i], 1, &glyph, &count, NULL, NULL,
                                         NULL) == CAIRO_STATUS_SUCCESS && count > 0)
      glyphs[i] = glyph[0].index;
    cairo_glyph_free(glyph);
  }
}

void wave_draw(GtkDrawingArea *area, cairo_t *cr, int width, int height, gpointer data)
{
  App *app = (App *)data;
  GtkWidget *widget = GTK_WIDGET(area);
  // An area with no pixels draws nothing.
  if (width < 1 || height < 1)
    return;
  WaveMetrics *metrics = area_metrics(widget, width, height);
  int cell_w = metrics->cell_width, cell_h = metrics->cell_height;
  // A 1000×600 area with 8×16 cells gives 125 columns and 37 rows; leftover pixels stay empty.
  int cols = CLAMP(width / cell_w, 1, MAX_COLS);
  int rows = CLAMP(height / cell_h, 1, MAX_ROWS);

  if (metrics->font) {
    cairo_set_scaled_font(cr, metrics->font);
  } else {
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 0.85 * cell_h);
  }
  cairo_font_extents_t extents;
  cairo_font_extents(cr, &extents);
  // Row r's baseline is r * cell_h + ascent.
  double ascent = extents.ascent > 0 ? extents.ascent : 0.8 * cell_h;
  unsigned long glyphs[10];
  ramp_glyphs(cr, glyphs);

  GdkRGBA shades[SHADE_COUNT];
  // Every shade follows the widget's CSS colour; base alpha 0.2 gives STRONG 0.7, DIM 0.13 and MID
  // 0.44.
  gtk_widget_get_color(widget, &shades[SHADE_BASE]);
  double a = shades[SHADE_BASE].alpha;
  shades[SHADE_STRONG] = shades[SHADE_DIM] = shades[SHADE_MID] = shades[SHADE_BASE];
  shades[SHADE_STRONG].alpha = MIN(1.0, 3.5 * a);
  shades[SHADE_DIM].alpha = 0.65 * a;
  shades[SHADE_MID].alpha = MIN(1.0, 2.2 * a);

  Mountain mt = { NULL, 0, 0, 0 };
  // Style 0 draws the mountain when its picture loaded; style 1 or a missing picture draws waves.
  gboolean mountain = app->empty_bg.wave_style == 0 && mountain_image_ready(app);
  if (mountain)
    mt = { app->empty_bg.wave_pixels, app->empty_bg.wave_image_width, app->empty_bg.wave_image_height,
           (double)app->empty_bg.wave_image_width / app->empty_bg.wave_image_height };
  double area_aspect = (double)width / height;
  double t = app->empty_bg.wave_phase;

  cairo_glyph_t run[MAX_COLS];
  for (int r = 0; r < rows; r++) {
    double y = r * cell_h + ascent;
    int length = 0;
    const GdkRGBA *run_color = NULL;
    // u and v are cell centres in 0..1, with v = 0 at the top.
    double v = (r + 0.5) / rows;
    for (int c = 0; c < cols; c++) {
      double u = (c + 0.5) / cols;
      Cell cell = mountain ? mountain_cell(&mt, area_aspect, c, r, u, v, t) : waves_cell(u, v, t);
      const GdkRGBA *color = &shades[cell.shade];
      // Blank cells draw nothing but still set the run colour, so a colour change between them
      // also ends the run.
      if (run_color && !same_color(run_color, color))
        flush_run(cr, run, &length, run_color);
      run_color = color;
      int index = CLAMP((int)(cell.m * 10), 0, 9);
      if (index > 0)   // a space leaves no ink
        run[length++] = { glyphs[index], (double)c * cell_w, y };
    }
    // Draws what is left of the row.
    flush_run(cr, run, &length, run_color);
  }
}

/* ---- animation ---- */

// At idle priority: where drawing a frame takes longer than a tick, the
// animation slows down rather than holding back the worker's results and
// other idle work.
static guint wave_timer_add(GSourceFunc tick, gpointer data, GDestroyNotify notify)
{
  return g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, WAVE_TICK_MS, tick, data, notify);
}

static gboolean on_wave_tick(gpointer data)
{
  App *app = (App *)data;
  // The id is cleared before returning REMOVE, so stop_timer will not remove the source a second
  // time.
  if (app->closing.quitting || !app->empty_bg.background_area) {
    app->empty_bg.wave_timer = 0;
    return G_SOURCE_REMOVE;
  }
  app->empty_bg.wave_phase += WAVE_PHASE_STEP;
  gtk_widget_queue_draw(app->empty_bg.background_area);
  return G_SOURCE_CONTINUE;
}

static void stop_timer(App *app)
{
  // An id of zero means no timer runs.
  if (app->empty_bg.wave_timer) {
    g_source_remove(app->empty_bg.wave_timer);
    app->empty_bg.wave_timer = 0;
  }
}

void wave_background_update(App *app)
{
  // A tab array not yet created counts as empty.
  gboolean empty = !app->tabs || app->tabs->len == 0;
  if (app->empty_bg.background_area)
    gtk_widget_set_visible(app->empty_bg.background_area, empty);
  if (app->empty_bg.background_buttons)
    gtk_widget_set_visible(app->empty_bg.background_buttons, empty);
  // The timer runs only while no tab is open, the area exists and the application is not quitting;
  // a running one is never added twice.
  if (!empty || !app->empty_bg.background_area || app->closing.quitting)
    stop_timer(app);
  else if (!app->empty_bg.wave_timer)
    app->empty_bg.wave_timer = wave_timer_add(on_wave_tick, app, NULL);
}

void wave_background_next_style(App *app)
{
  // Alternates 0 and 1; only redraws, the phase is untouched.
  app->empty_bg.wave_style = (app->empty_bg.wave_style + 1) % 2;
  if (app->empty_bg.background_area)
    gtk_widget_queue_draw(app->empty_bg.background_area);
}

static void on_style_clicked(GtkButton *button, gpointer app)
{
  (void)button;
  wave_background_next_style((App *)app);
}

static void on_area_destroy(GtkWidget *area, gpointer data)
{
  (void)area;
  // Clears the widget pointers so later ticks and updates stop touching the destroyed widgets.
  App *app = (App *)data;
  stop_timer(app);
  app->empty_bg.background_area = NULL;
  app->empty_bg.background_buttons = NULL;
}

void wave_background_attach(App *app)
{
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(app->empty_bg.background_area), wave_draw, app, NULL);
  g_signal_connect(app->empty_bg.background_area, "destroy", G_CALLBACK(on_area_destroy), app);
  // Every child of the button box cycles the style, whichever it is.
  for (GtkWidget *b = gtk_widget_get_first_child(app->empty_bg.background_buttons); b;
       b = gtk_widget_get_next_sibling(b))
    g_signal_connect(b, "clicked", G_CALLBACK(on_style_clicked), app);
  // Sets the initial visibility and starts the timer when no tab is open.
  wave_background_update(app);
}

/* ---- the About window's preview ---- */

// What the preview's timer redraws, and the application whose phase it moves.
typedef struct WavePreview {
  App *app;
  GtkWidget *area;
} WavePreview;

static gboolean on_preview_tick(gpointer data)
{
  WavePreview *preview = (WavePreview *)data;
  // With no tab the main timer moves the phase for both.
  if (!preview->app->empty_bg.wave_timer)
    preview->app->empty_bg.wave_phase += WAVE_PHASE_STEP;
  gtk_widget_queue_draw(preview->area);
  return G_SOURCE_CONTINUE;
}

// Destroy notify for the stored timer id: clearing the data removes the source, whose own notify
// frees the WavePreview.
static void remove_source(gpointer id)
{
  g_source_remove(GPOINTER_TO_UINT(id));
}

static void on_preview_destroy(GtkWidget *area, gpointer data)
{
  (void)data;
  // Replacing the data with NULL runs remove_source, stopping the timer and freeing the
  // WavePreview as the area goes away.
  g_object_set_data(G_OBJECT(area), "wave-preview-timer", NULL);
}

GtkWidget *wave_preview_new(App *app)
{
  GtkWidget *area = gtk_drawing_area_new();
  gtk_widget_add_css_class(area, "mono-data");
  gtk_widget_add_css_class(area, "wave-preview");
  gtk_widget_set_hexpand(area, TRUE);
  gtk_widget_set_vexpand(area, TRUE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), wave_draw, app, NULL);
  WavePreview *preview = g_new(WavePreview, 1);
  *preview = WavePreview{ app, area };
  // The timer source owns the WavePreview and frees it when removed.
  guint timer = wave_timer_add(on_preview_tick, preview, g_free);
  g_object_set_data_full(G_OBJECT(area), "wave-preview-timer", GUINT_TO_POINTER(timer), remove_source);
  g_signal_connect(area, "destroy", G_CALLBACK(on_preview_destroy), NULL);
  return area;
}
