// Page view benchmark: pages and thumbnails rendered through the worker,
// beside `mutool draw` of the same pages at the same resolution, the memory
// of a tab of the real application scrolled through a long document, and
// the organizer's grid of that document walked from top to bottom.
//
//   bench_view make-text FILE PAGES        dense text pages
//   bench_view make-images FILE PAGES      pages of three photographs each
//   bench_view render FILE PERCENT FIRST LAST
//                                          one line "PAGE MS" per page: RENDER request to result
//   bench_view thumbs FILE SIZE FIRST LAST the same for THUMB requests of SIZE pixels
//   bench_view scroll FILE PAGES PERCENT   (needs a display) opens FILE in the application,
//                                          zooms to PERCENT and goes through PAGES pages one by
//                                          one, waiting for each prefetch window; prints memory
//   bench_view organize FILE               (needs a display) opens FILE in the application,
//                                          enters Organize and scrolls the whole grid a screen
//                                          at a time, waiting for the thumbnails in view;
//                                          prints thumbnails per second and memory
//   bench_view compare TEXT IMAGES LONG    all of the above, with mutool draw beside it
#include <glib.h>
#include <math.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/app.h"
#include "app/doc_tab.h"
#include "app/tool_modes.h"
#include "bench_common.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/thumb_cache.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"

enum { REPEATS = 7, WARM_UP_PAGES = 2 };

/* ---- documents ---- */

static const char *const words[] = {
  "the", "of", "layout", "render", "page", "quietly", "measure", "document", "and", "river",
  "surface", "to", "in", "glyph", "with", "a", "northern", "column", "paper", "is", "light",
  "margin", "for", "harbour", "letters", "between", "shadow", "line", "orchard", "typeset",
};

static guint32 next_random(guint32 *state)
{
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

static pdf_obj *add_font(fz_context *ctx, pdf_document *doc, const char *name)
{
  fz_font *font = fz_new_base14_font(ctx, name);
  pdf_obj *ref = NULL;
  fz_try(ctx)
    ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
  fz_always(ctx)
    fz_drop_font(ctx, font);
  fz_catch(ctx)
    fz_rethrow(ctx);
  return ref;
}

static void add_page(fz_context *ctx, pdf_document *doc, pdf_obj *resources, fz_buffer *contents)
{
  pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
  pdf_insert_page(ctx, doc, -1, page);
  pdf_drop_obj(ctx, page);
}

// 72 lines of small type in three faces, different words on every page.
static void text_page(fz_context *ctx, fz_buffer *contents, int index)
{
  guint32 seed = 7919u * (guint32)(index + 1);
  fz_append_printf(ctx, contents, "BT /F2 15 Tf 50 750 Td (Chapter %d: notes on the page view) Tj ET\n",
                   index + 1);
  fz_append_string(ctx, contents, "BT 9.6 TL 50 728 Td\n");
  for (int line = 0; line < 72; line++) {
    if (line % 12 == 0)
      fz_append_printf(ctx, contents, "/F%d 8 Tf\n", line % 36 == 24 ? 3 : 1);
    char text[160];
    size_t len = 0;
    while (len < 108) {
      const char *w = words[next_random(&seed) % G_N_ELEMENTS(words)];
      len += (size_t)g_snprintf(text + len, sizeof text - len, "%s ", w);
    }
    fz_append_printf(ctx, contents, "(%s) Tj T*\n", text);
  }
  fz_append_string(ctx, contents, "ET\n");
}

// A 1000 x 700 photograph-like picture, different on every page, as JPEG.
static fz_image *photo(fz_context *ctx, int index, int which)
{
  const int w = 1000, h = 700;
  fz_pixmap *pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 0);
  fz_buffer *jpeg = NULL;
  fz_image *image = NULL;
  fz_var(jpeg);
  fz_try(ctx) {
    guint32 seed = 104729u * (guint32)(index * 3 + which + 1);
    unsigned char *p = fz_pixmap_samples(ctx, pix);
    double phase = index * 0.7 + which * 1.9;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++, p += 3) {
        double wave = 0.5 + 0.5 * sin(x * 0.013 + phase) * cos(y * 0.021 - phase);
        int noise = (int)(next_random(&seed) % 24) - 12;
        p[0] = (unsigned char)CLAMP(255 * x / w * wave + noise, 0, 255);
        p[1] = (unsigned char)CLAMP(255 * wave + noise, 0, 255);
        p[2] = (unsigned char)CLAMP(255 * y / h * (1 - wave) + 60 + noise, 0, 255);
      }
    jpeg = fz_new_buffer_from_pixmap_as_jpeg(ctx, pix, fz_default_color_params, 85, 0);
    image = fz_new_image_from_buffer(ctx, jpeg);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, jpeg);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx)
    fz_rethrow(ctx);
  return image;
}

static void image_page(fz_context *ctx, pdf_document *doc, pdf_obj *resources, fz_buffer *contents,
                       int index)
{
  pdf_obj *xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 3);
  for (int i = 0; i < 3; i++) {
    fz_image *image = photo(ctx, index, i);
    pdf_obj *ref = NULL;
    fz_var(ref);
    fz_try(ctx)
      ref = pdf_add_image(ctx, doc, image);
    fz_always(ctx)
      fz_drop_image(ctx, image);
    fz_catch(ctx)
      fz_rethrow(ctx);
    char name[8];
    g_snprintf(name, sizeof name, "Im%d", i);
    pdf_dict_puts_drop(ctx, xobjects, name, ref);
    fz_append_printf(ctx, contents, "q 500 0 0 350 56 %d cm /Im%d Do Q\n", 400 - i * 170, i);
  }
  fz_append_printf(ctx, contents, "BT /F2 12 Tf 56 40 Td (Plate %d) Tj ET\n", index + 1);
}

static int make_document(const char *path, int pages, gboolean images)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  pdf_obj *fonts = NULL;
  pdf_obj *resources = NULL;
  fz_buffer *contents = NULL;
  int status = 0;
  fz_var(doc);
  fz_var(fonts);
  fz_var(resources);
  fz_var(contents);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    fonts = pdf_new_dict(ctx, doc, 3);
    const char *faces[] = { "Times-Roman", "Helvetica", "Times-Italic" };
    for (int i = 0; i < 3; i++) {
      char name[8];
      g_snprintf(name, sizeof name, "F%d", i + 1);
      pdf_dict_puts_drop(ctx, fonts, name, add_font(ctx, doc, faces[i]));
    }
    for (int i = 0; i < pages; i++) {
      resources = pdf_new_dict(ctx, doc, 2);
      pdf_dict_put(ctx, resources, PDF_NAME(Font), fonts);
      contents = fz_new_buffer(ctx, 8192);
      if (images)
        image_page(ctx, doc, resources, contents, i);
      else
        text_page(ctx, contents, i);
      add_page(ctx, doc, resources, contents);
      pdf_drop_obj(ctx, resources);
      resources = NULL;
      fz_drop_buffer(ctx, contents);
      contents = NULL;
    }
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    pdf_save_document(ctx, doc, path, &opts);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, contents);
    pdf_drop_obj(ctx, resources);
    pdf_drop_obj(ctx, fonts);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_view: %s\n", fz_caught_message(ctx));
    fz_ignore_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

/* ---- the worker side, in this process ---- */

static double percent_to_scale(int percent)
{
  return percent / 100.0 * ZOOM_100;
}

// RENDER at a zoom in percent, or THUMB of a size in pixels, of each page in
// turn; prints "PAGE MS" per page, from queueing the request to its result on
// the main loop.
static int time_pages(const char *path, int type, int value, int first, int last)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  int status = bench_worker_open(&worker, 1, path) < 0;
  for (int page = first; !status && page <= last; page++) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = type;
    req->doc_id = 1;
    req->page = page - 1;
    if (type == REQ_RENDER) {
      req->scale = (float)percent_to_scale(value);
      req->generation = 1;
    } else {
      req->source_doc_id = 1;
      req->thumb_size = value;
    }
    gint64 start = g_get_monotonic_time();
    WorkerResult *result =
        bench_worker_run(&worker, req, type == REQ_RENDER ? RESULT_RENDER_DONE : RESULT_THUMB_DONE);
    double ms = (g_get_monotonic_time() - start) / 1000.0;
    if (result->error || !result->pixels) {
      fprintf(stderr, "bench_view: page %d: %s\n", page, result->error ? result->error : "no pixels");
      status = 1;
    } else {
      printf("%d %.3f\n", page, ms);
    }
    worker_result_free(result);
  }
  bench_worker_stop(&worker);
  return status;
}

/* ---- a tab of the real application ---- */

typedef struct {
  App *app;
  int pages;
  int percent;
  gboolean done;
} ScrollRun;

static gboolean wait_for(DocTab *tab, gboolean (*done)(DocTab *), int timeout_ms)
{
  gint64 end = g_get_monotonic_time() + (gint64)timeout_ms * 1000;
  while (!done(tab) && g_get_monotonic_time() < end)
    if (!g_main_context_iteration(NULL, FALSE))
      g_usleep(500);
  return done(tab);
}

static gboolean tab_is_loaded(DocTab *tab)
{
  return tab->loaded;
}

// Every page of the prefetch window holds pixels of the current generation.
static gboolean window_rendered(DocTab *tab)
{
  RenderWindow w = tab_render_window(tab);
  for (int i = w.lo; i <= w.hi; i++) {
    const PageInfo *p = &tab->pages[i];
    if (!p->surface || p->surface_generation != tab->render_generation)
      return FALSE;
  }
  return TRUE;
}

static int surface_count(DocTab *tab)
{
  int n = 0;
  for (int i = 0; i < tab->page_count; i++)
    n += tab->pages[i].surface != NULL;
  return n;
}

static void scroll_through(ScrollRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !wait_for(tab, tab_is_loaded, 60000) || tab->page_count < run->pages) {
    fprintf(stderr, "bench_view: the document did not open with %d pages\n", run->pages);
    return;
  }
  tab->fit_width_mode = 0;
  tab_set_zoom(tab, percent_to_scale(run->percent));
  if (!wait_for(tab, window_rendered, 30000)) {
    fprintf(stderr, "bench_view: the first pages were never rendered\n");
    return;
  }
  printf("resident after opening and the first pages: %.1f MiB\n", self_rss_kib() / 1024.0);
  double page_mib = 0;
  gint64 peak_bytes = 0;
  int peak_surfaces = 0;
  gint64 start = g_get_monotonic_time();
  for (int page = 0; page < run->pages; page++) {
    tab_goto_page(tab, page, 0);
    if (!wait_for(tab, window_rendered, 30000)) {
      fprintf(stderr, "bench_view: page %d was never rendered\n", page + 1);
      return;
    }
    gint64 bytes = tab_rendered_bytes(tab);
    peak_bytes = MAX(peak_bytes, bytes);
    peak_surfaces = MAX(peak_surfaces, surface_count(tab));
    cairo_surface_t *s = tab->pages[page].surface;
    page_mib = cairo_image_surface_get_stride(s) * (double)cairo_image_surface_get_height(s) / 1048576.0;
    if (page + 1 == 50 || page + 1 == run->pages)
      printf("after %3d pages: surface cache %.1f MiB (peak %.1f MiB, at most %d surfaces), "
             "resident %.1f MiB, peak resident %.1f MiB\n",
             page + 1, bytes / 1048576.0, peak_bytes / 1048576.0, peak_surfaces,
             self_rss_kib() / 1024.0, self_peak_kib() / 1024.0);
  }
  printf("one page at %d %%: %.1f MiB; %d pages kept would be %.0f MiB; %.1f s for the walk\n",
         run->percent, page_mib, run->pages, page_mib * run->pages,
         (g_get_monotonic_time() - start) / 1e6);
  run->done = TRUE;
}

static gboolean scroll_when_shown(gpointer data)
{
  ScrollRun *run = (ScrollRun *)data;
  if (!run->app->main_window || !gtk_widget_get_mapped(run->app->main_window))
    return G_SOURCE_CONTINUE;
  scroll_through(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int scroll(const char *path, int pages, int percent)
{
  static App app;
  app_init(&app);
  ScrollRun run = { &app, pages, percent, FALSE };
  g_timeout_add(20, scroll_when_shown, &run);
  char *argv[] = { (char *)"larkspindle", (char *)path, NULL };
  int status = app_run(2, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

/* ---- the organizer's grid ---- */

static OrganizerView *grid_of(DocTab *tab)
{
  return tab && tab->organizer ? tab->organizer->view : NULL;
}

static GtkAdjustment *grid_adjustment(OrganizerView *v)
{
  return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(v->scrolled));
}

// Every cell in view has its thumbnail (or its failure) at the grid's size.
static gboolean grid_in_view_ready(DocTab *tab)
{
  OrganizerView *v = grid_of(tab);
  if (!v || !v->active || !v->scrolled || !v->area || !gtk_widget_get_mapped(v->area) || v->columns < 1 ||
      v->n < 1)
    return FALSE;
  GtkAdjustment *adj = grid_adjustment(v);
  double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
  int first, last;
  grid_rows_between(v, value, value + page, &first, &last);
  // Not laid out in the window yet.
  if (page <= 0 || gtk_adjustment_get_upper(adj) <= page || last < first)
    return FALSE;
  int bucket = organizer_grid_bucket(v);
  for (int i = first * v->columns; i < MIN(v->n, (last + 1) * v->columns); i++) {
    ThumbEntry *t = thumb_cache_lookup(v, &tab->organizer->entries[i], bucket);
    if (!t || (!t->surface && !t->failed))
      return FALSE;
  }
  return TRUE;
}

typedef struct {
  App *app;
  gboolean done;
} OrganizeRun;

static void walk_grid(OrganizeRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !wait_for(tab, tab_is_loaded, 60000)) {
    fprintf(stderr, "bench_view: the document did not open\n");
    return;
  }
  tool_mode_enter(run->app, TOOL_MODE_ORGANIZE);
  OrganizerView *v = grid_of(tab);
  if (!v || !wait_for(tab, grid_in_view_ready, 60000)) {
    fprintf(stderr, "bench_view: the grid never showed its first thumbnails\n");
    return;
  }
  printf("resident with the first screen of the grid: %.1f MiB\n", self_rss_kib() / 1024.0);
  GtkAdjustment *adj = grid_adjustment(v);
  uint64_t peak_bytes = v->thumb_bytes;
  guint peak_entries = g_hash_table_size(v->thumbs);
  gint64 start = g_get_monotonic_time();
  int screens = 1;
  for (;;) {
    double value = gtk_adjustment_get_value(adj), page = gtk_adjustment_get_page_size(adj);
    double end = gtk_adjustment_get_upper(adj) - page;
    if (value >= end)
      break;
    gtk_adjustment_set_value(adj, MIN(value + page, end));
    if (!wait_for(tab, grid_in_view_ready, 30000)) {
      fprintf(stderr, "bench_view: a screen of the grid was never filled\n");
      return;
    }
    screens++;
    peak_bytes = MAX(peak_bytes, v->thumb_bytes);
    peak_entries = MAX(peak_entries, g_hash_table_size(v->thumbs));
  }
  double seconds = (g_get_monotonic_time() - start) / 1e6;
  printf("grid of %d pages, cell %d px (thumbnails of %d px), %d columns, %d screens\n", v->n, v->cell,
         organizer_grid_bucket(v), v->columns, screens);
  printf("organizer: %.1f thumbnails per second (%d cells in %.1f s, scrolling a screen at a time)\n",
         v->n / seconds, v->n, seconds);
  printf("thumbnail cache: peak %.1f MiB in %u entries (bounded at %.0f MiB), %.1f MiB at the end\n",
         peak_bytes / 1048576.0, peak_entries, THUMB_CACHE_HIGH / 1048576.0, v->thumb_bytes / 1048576.0);
  printf("resident at the end %.1f MiB, peak resident %.1f MiB\n", self_rss_kib() / 1024.0,
         self_peak_kib() / 1024.0);
  run->done = TRUE;
}

static gboolean organize_when_shown(gpointer data)
{
  OrganizeRun *run = (OrganizeRun *)data;
  if (!run->app->main_window || !gtk_widget_get_mapped(run->app->main_window))
    return G_SOURCE_CONTINUE;
  walk_grid(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int organize(const char *path)
{
  static App app;
  app_init(&app);
  OrganizeRun run = { &app, FALSE };
  g_timeout_add(20, organize_when_shown, &run);
  char *argv[] = { (char *)"larkspindle", (char *)path, NULL };
  int status = app_run(2, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

/* ---- the comparison ---- */

// Mean time per page after the warm-up pages, from "PAGE MS" lines (the
// worker) or "page FILE PAGE NNms" lines (mutool draw -s t).
static double mean_after_warm_up(const char *output, gboolean mutool)
{
  double sum = 0;
  int n = 0;
  char **lines = g_strsplit(output, "\n", -1);
  for (char **line = lines; *line; line++) {
    int page = 0;
    double ms = 0;
    int ms_int = 0;
    if (mutool) {
      if (sscanf(*line, "page %*s %d %dms", &page, &ms_int) != 2)
        continue;
      ms = ms_int;
    } else if (sscanf(*line, "%d %lf", &page, &ms) != 2) {
      continue;
    }
    if (page > WARM_UP_PAGES) {
      sum += ms;
      n++;
    }
  }
  g_strfreev(lines);
  return n ? sum / n : -1;
}

// The best mean of each of two commands, run in turns so that a busy moment
// of the machine does not favour either; false when a run failed.
static gboolean best_means(char *const worker_argv[], char *const mutool_argv[], double *worker,
                           double *mutool)
{
  *worker = *mutool = -1;
  for (int i = 0; i < REPEATS; i++) {
    for (int side = 0; side < 2; side++) {
      ChildRun run = run_child(side ? mutool_argv : worker_argv, side);
      double mean = run.ok ? mean_after_warm_up(run.output, side) : -1;
      g_free(run.output);
      if (mean < 0)
        return FALSE;
      double *best = side ? mutool : worker;
      if (*best < 0 || mean < *best)
        *best = mean;
    }
  }
  return TRUE;
}

static int compare(const char *self, const char *text_pdf, const char *image_pdf, const char *long_pdf)
{
  struct { const char *label; const char *path; int pages; } docs[] = {
    { "text", text_pdf, 24 }, { "images", image_pdf, 20 },
  };
  const int percents[] = { 100, 150, 400 };
  int status = 0;

  printf("Rendering one page, mean of pages %d..N, best of %d runs (ms per page)\n", WARM_UP_PAGES + 1,
         REPEATS);
  printf("%-8s %6s %6s | %10s %12s | %7s\n", "pages", "zoom", "dpi", "worker", "mutool draw", "ratio");
  for (const auto &doc : docs) {
    for (int percent : percents) {
      char pct[16], dpi[16], first[] = "1", last[16], range[32];
      g_snprintf(pct, sizeof pct, "%d", percent);
      g_snprintf(dpi, sizeof dpi, "%d", percent * 96 / 100);
      g_snprintf(last, sizeof last, "%d", doc.pages);
      g_snprintf(range, sizeof range, "1-%d", doc.pages);
      char *worker_argv[] = { (char *)self, (char *)"render", (char *)doc.path, pct, first, last, NULL };
      char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t",
                              (char *)"-r", dpi, (char *)doc.path, range, NULL };
      double worker, mutool;
      if (!best_means(worker_argv, mutool_argv, &worker, &mutool)) {
        fprintf(stderr, "bench_view: a render run failed (%s at %d %%)\n", doc.label, percent);
        status = 1;
        continue;
      }
      printf("%-8s %5d%% %6s | %10.2f %12.2f | %7.2f\n", doc.label, percent, dpi, worker, mutool,
             mutool > 0 ? worker / mutool : 0.0);
    }
  }
  printf("worker: RENDER request queued to its result on the main loop (pixels ready for cairo).\n"
         "mutool draw: its own per-page time (-s t: load, interpret, render), whole milliseconds.\n"
         "Target: ratio at most 1.15.\n\n");

  printf("Thumbnails of 160 px per second, from the mean of pages %d..N, best of %d runs\n"
         "(THUMB through the worker; mutool draw -w 160 -h 160 beside it)\n", WARM_UP_PAGES + 1, REPEATS);
  printf("%-8s %6s | %14s %14s\n", "pages", "count", "worker/s", "mutool draw/s");
  for (const auto &doc : docs) {
    char count[16], range[32];
    g_snprintf(count, sizeof count, "%d", doc.pages);
    g_snprintf(range, sizeof range, "1-%d", doc.pages);
    char *worker_argv[] = { (char *)self, (char *)"thumbs", (char *)doc.path, (char *)"160", (char *)"1",
                            count, NULL };
    char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t",
                            (char *)"-w", (char *)"160", (char *)"-h", (char *)"160", (char *)doc.path,
                            range, NULL };
    double worker_ms, mutool_ms;
    if (!best_means(worker_argv, mutool_argv, &worker_ms, &mutool_ms)) {
      fprintf(stderr, "bench_view: a thumbnail run failed (%s)\n", doc.label);
      status = 1;
      continue;
    }
    printf("%-8s %6d | %14.1f %14.1f\n", doc.label, doc.pages, 1000.0 / worker_ms, 1000.0 / mutool_ms);
  }
  printf("\n");

  printf("A tab scrolled through 200 pages of a 2,000-page document at 150 %%\n");
  fflush(stdout);
  char *scroll_argv[] = { (char *)self, (char *)"scroll", (char *)long_pdf, (char *)"200", (char *)"150",
                          NULL };
  ChildRun run = run_child(scroll_argv, FALSE);
  fputs(run.output ? run.output : "", stdout);
  if (!run.ok) {
    fprintf(stderr, "bench_view: the scrolling run failed\n");
    status = 1;
  }
  printf("peak resident memory of that process, seen by its parent: %.1f MiB\n", run.peak_kib / 1024.0);
  g_free(run.output);

  printf("\nThe Organize grid of the 2,000-page document walked from top to bottom\n");
  fflush(stdout);
  char *organize_argv[] = { (char *)self, (char *)"organize", (char *)long_pdf, NULL };
  ChildRun grid = run_child(organize_argv, FALSE);
  fputs(grid.output ? grid.output : "", stdout);
  if (!grid.ok) {
    fprintf(stderr, "bench_view: the organizer run failed\n");
    status = 1;
  }
  printf("peak resident memory of that process, seen by its parent: %.1f MiB\n", grid.peak_kib / 1024.0);
  g_free(grid.output);
  char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t",
                          (char *)"-w", (char *)"160", (char *)"-h", (char *)"160", (char *)long_pdf,
                          (char *)"1-N", NULL };
  ChildRun draw = run_child(mutool_argv, TRUE);
  double mean = draw.ok ? mean_after_warm_up(draw.output, TRUE) : -1;
  if (mean > 0)
    printf("mutool draw -w 160 -h 160 of the same pages: %.1f thumbnails per second (mean per page %.2f ms, "
           "whole run %.1f s)\n", 1000.0 / mean, mean, draw.seconds);
  else
    status = 1;
  g_free(draw.output);
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "make-text") == 0)
    return make_document(argv[2], atoi(argv[3]), FALSE);
  if (argc == 4 && strcmp(argv[1], "make-images") == 0)
    return make_document(argv[2], atoi(argv[3]), TRUE);
  if (argc == 6 && strcmp(argv[1], "render") == 0)
    return time_pages(argv[2], REQ_RENDER, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc == 6 && strcmp(argv[1], "thumbs") == 0)
    return time_pages(argv[2], REQ_THUMB, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc == 5 && strcmp(argv[1], "scroll") == 0)
    return scroll(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 3 && strcmp(argv[1], "organize") == 0)
    return organize(argv[2]);
  if (argc == 5 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argv[2], argv[3], argv[4]);
  fprintf(stderr,
          "usage: %s make-text FILE PAGES | make-images FILE PAGES | render FILE PERCENT FIRST LAST |\n"
          "       thumbs FILE SIZE FIRST LAST | scroll FILE PAGES PERCENT | organize FILE |\n"
          "       compare TEXT IMAGES LONG\n",
          argv[0]);
  return 2;
}
