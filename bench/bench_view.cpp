// Page view benchmark: pages and thumbnails rendered through the worker,
// beside `mutool draw` of the same pages at the same resolution, the memory
// of a tab of the real application scrolled through a long document, and
// the organizer's grid of that document walked from top to bottom.
//
//   bench_view make-text FILE PAGES        dense text pages
//   bench_view make-images FILE PAGES      pages of three photographs each
//   bench_view render FILE PERCENT FIRST LAST [described]
//                                          one line "PAGE MS" per page: RENDER request to result
//                                          (with "described", each page's links and widgets read
//                                          beforehand: the drawing alone)
//   bench_view thumbs FILE SIZE FIRST LAST the same for THUMB requests of SIZE pixels
//   bench_view scroll FILE PAGES PERCENT   (needs a display) opens FILE in the application,
//                                          zooms to PERCENT and goes through PAGES pages one by
//                                          one, waiting for each prefetch window; prints memory
//   bench_view organize FILE               (needs a display) opens FILE in the application,
//                                          enters Organize and scrolls the whole grid a screen
//                                          at a time, waiting for the thumbnails in view;
//                                          prints thumbnails per second and memory
//   bench_view zoomed FILE PAGES WIDTH HEIGHT
//                                          (needs a display) opens FILE in the application in
//                                          a window of WIDTH x HEIGHT device pixels (whatever
//                                          GDK_SCALE says), at the largest zoom, and goes
//                                          through PAGES pages one by one; prints the surfaces
//   bench_view compare-scales FILE         zoomed on 20 pages at GDK_SCALE=1 and 2 in turns:
//                                          the peak resident memory of each process and its ratio
//   bench_view compare TEXT IMAGES LONG [MANUAL]
//                                          all of the above but the scales, with mutool draw beside it
//                                          (and the render rows on pgfmanual.pdf when given)
//   bench_view compare-organizer TEXT IMAGES LONG
//                                          only the thumbnails and the grid of the above
//   bench_view make-long FILE PAGES        a long PDF written as plain text, quickly: a page
//                                          tree of pages showing their number
//   bench_view jump FILE PERCENT           (needs a display) opens FILE in the application at
//                                          PERCENT and goes to the last page by the page entry,
//                                          the scroll bar, a link and a search; prints where each landed
//                                          and the milliseconds until the page was drawn
//   bench_view organize-long FILE          (needs a display) enters Organize on FILE: the time
//                                          to the first thumbnails, the cost of drawing a frame
//                                          at the top and at the end, the time to scroll to the
//                                          last cell, and memory
//   bench_view compare-long FILE PERCENT   jump and organize-long beside mutool draw
//   bench_view make-heavy FILE ANNOTS      3 pages, the second crowded with ANNOTS annotations
//                                          (ink, highlights, notes with popups, links)
//   bench_view heavy FILE PAGE OTHER       page PAGE of FILE through the worker with a page of
//                                          OTHER queued behind it (and again each time it is
//                                          answered), shown first, then drawn again:
//                                          "HEAVY_MS OTHER_MS LONGEST_OTHER_MS HEAVY_MS"
//   bench_view compare-heavy FILE PAGE OTHER...
//                                          heavy beside mutool draw of the same page, per triple
//   bench_view make-strokes FILE STROKES   2 pages, the second a drawing of STROKES pen strokes
//   bench_view close FILE PAGE OTHER       page PAGE of FILE asked for; once the worker draws it,
//                                          its tab closes and OTHER opens: "CLOSE_TO_OPEN_MS"
//   bench_view compare-close FILE PAGE OTHER...
//                                          close beside mutool draw of the same page, per triple
//   bench_view give-back CYCLES FILE...    (needs a display) CYCLES times: every FILE opened in a
//                                          tab of the application, each tab shown until its pages
//                                          in view are drawn, all closed; the resident memory after
//                                          each cycle beside the empty window's
#include <glib.h>
#include <math.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <initializer_list>

#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/tabs.h"
#include "app/window/tool_modes.h"
#include "bench_common.h"
#include "heavy_fixtures.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/thumb_cache.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "view/search_start.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"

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

// Pages 612 x 792 points, each showing its number, under a two-level page
// tree; written by hand so that a million pages take seconds.
static int make_long(const char *path, int pages)
{
  FILE *f = fopen(path, "wb");
  if (!f || pages < 1)
    return 1;
  const int per_node = 1000;
  int nodes = (pages + per_node - 1) / per_node;
  // 1 catalog, 2 root, 3 font, then the nodes, then page and contents pairs.
  int first_node = 4, first_page = first_node + nodes, total = first_page + 2 * pages;
  long *offsets = g_new0(long, total);
  fputs("%PDF-1.7\n", f);
  offsets[1] = ftell(f);
  fputs("1 0 obj\n<</Type/Catalog/Pages 2 0 R>>\nendobj\n", f);
  offsets[2] = ftell(f);
  fprintf(f, "2 0 obj\n<</Type/Pages/Count %d/MediaBox[0 0 612 792]/Resources<</Font<</F1 3 0 R>>>>/Kids[", pages);
  for (int k = 0; k < nodes; k++)
    fprintf(f, "%d 0 R ", first_node + k);
  fputs("]>>\nendobj\n", f);
  offsets[3] = ftell(f);
  fputs("3 0 obj\n<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>\nendobj\n", f);
  for (int k = 0; k < nodes; k++) {
    int lo = k * per_node, hi = MIN(pages, lo + per_node);
    offsets[first_node + k] = ftell(f);
    fprintf(f, "%d 0 obj\n<</Type/Pages/Parent 2 0 R/Count %d/Kids[", first_node + k, hi - lo);
    for (int i = lo; i < hi; i++)
      fprintf(f, "%d 0 R ", first_page + 2 * i);
    fputs("]>>\nendobj\n", f);
  }
  for (int i = 0; i < pages; i++) {
    int page = first_page + 2 * i;
    char text[160];
    int length = g_snprintf(text, sizeof text,
                            "BT /F1 96 Tf 80 420 Td (%d) Tj ET\nBT /F1 14 Tf 80 700 Td (Page %d of %d) Tj ET\n",
                            i + 1, i + 1, pages);
    offsets[page] = ftell(f);
    fprintf(f, "%d 0 obj\n<</Type/Page/Parent %d 0 R/Contents %d 0 R>>\nendobj\n", page,
            first_node + i / per_node, page + 1);
    offsets[page + 1] = ftell(f);
    fprintf(f, "%d 0 obj\n<</Length %d>>stream\n%sendstream\nendobj\n", page + 1, length, text);
  }
  long xref = ftell(f);
  fprintf(f, "xref\n0 %d\n0000000000 65535 f \n", total);
  for (int i = 1; i < total; i++)
    fprintf(f, "%010ld 00000 n \n", offsets[i]);
  fprintf(f, "trailer\n<</Size %d/Root 1 0 R>>\nstartxref\n%ld\n%%%%EOF\n", total, xref);
  g_free(offsets);
  return fclose(f) != 0;
}

/* ---- the worker side, in this process ---- */

static double percent_to_scale(int percent)
{
  return percent / 100.0 * ZOOM_100;
}

// RENDER at a zoom in percent, or THUMB of a size in pixels, of each page in
// turn; prints "PAGE MS" per page, from queueing the request to its result on
// the main loop.
// With `described`, each page is described before the timed pages (by a
// render of one pixel of it), so that their times are the drawing alone.
static int time_pages(const char *path, int type, int value, int first, int last, gboolean described)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  int status = bench_worker_open(&worker, 1, path) < 0;
  for (int page = first; !status && described && page <= last; page++) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_RENDER;
    req->doc_id = 1;
    req->page = page - 1;
    req->scale = 1.0f;
    req->generation = 1;
    req->part[2] = req->part[3] = 1;
    WorkerResult *result = bench_worker_run(&worker, req, RESULT_RENDER_DONE);
    status = result->error != NULL;
    worker_result_free(result);
  }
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
  return tab->doc.loaded;
}

// Every page of the prefetch window holds pixels of the current generation.
static gboolean window_rendered(DocTab *tab)
{
  RenderWindow w = tab_render_window(tab);
  for (int i = w.lo; i <= w.hi; i++) {
    const PageInfo *p = &tab->render.pages[i];
    if (!p->surface || p->surface_generation != tab->render.render_generation)
      return FALSE;
  }
  return TRUE;
}

static int surface_count(DocTab *tab)
{
  int n = 0;
  for (int i = 0; i < tab->doc.page_count; i++)
    n += tab->render.pages[i].surface != NULL;
  return n;
}

static void scroll_through(ScrollRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !wait_for(tab, tab_is_loaded, 60000) || tab->doc.page_count < run->pages) {
    fprintf(stderr, "bench_view: the document did not open with %d pages\n", run->pages);
    return;
  }
  tab->layout.fit_width_mode = 0;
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
    cairo_surface_t *s = tab->render.pages[page].surface;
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
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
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

/* ---- memory given back once every tab closes ---- */

typedef struct {
  App *app;
  int cycles;
  char **files;
  int count;
  gboolean met;
  gboolean done;
} GiveBackRun;

// Resident memory once it stays within 1 MiB for a second, the main loop
// running meanwhile (the worker's closes and the window's last frames).
static long settled_rss_kib(void)
{
  long last = self_rss_kib();
  gint64 steady_since = g_get_monotonic_time(), end = steady_since + 30 * G_USEC_PER_SEC;
  while (g_get_monotonic_time() < end) {
    gint64 next = g_get_monotonic_time() + 100000;
    while (g_get_monotonic_time() < next)
      if (!g_main_context_iteration(NULL, FALSE))
        g_usleep(2000);
    long now = self_rss_kib();
    if (labs(now - last) > 1024) {
      last = now;
      steady_since = g_get_monotonic_time();
    } else if (g_get_monotonic_time() - steady_since >= G_USEC_PER_SEC) {
      return now;
    }
  }
  return self_rss_kib();
}

static gboolean tab_shown(DocTab *tab)
{
  return tab->doc.loaded && tab->doc.page_count > 0 && window_rendered(tab);
}

// Opens every file in a tab, shows each tab until its pages in view are
// drawn, and closes them all; the resident memory after each cycle beside
// the empty window's.
static void give_back_cycles(GiveBackRun *run)
{
  App *app = run->app;
  long empty = settled_rss_kib();
  printf("empty window: resident %.1f MiB\n", empty / 1024.0);
  run->met = TRUE;
  long previous = empty;
  for (int cycle = 1; cycle <= run->cycles; cycle++) {
    gint64 start = g_get_monotonic_time();
    for (int i = 0; i < run->count; i++)
      tab_open_path(app, run->files[i]);
    long shown_peak = 0;
    for (int i = 0; i < run->count; i++) {
      gtk_notebook_set_current_page(GTK_NOTEBOOK(app->window.notebook), i);
      DocTab *tab = app_current_tab(app);
      if (!tab || !wait_for(tab, tab_shown, 120000)) {
        fprintf(stderr, "bench_view: %s was never shown\n", run->files[i]);
        return;
      }
      shown_peak = MAX(shown_peak, self_rss_kib());
    }
    while (app->tabs->len > 0)
      tab_close_now(app, (DocTab *)g_ptr_array_index(app->tabs, app->tabs->len - 1));
    long after = settled_rss_kib();
    double ratio = (double)after / (double)empty;
    // Growth beyond the noise of one cycle: a twentieth of the empty window.
    gboolean grew = cycle > 1 && after - previous > empty / 20;
    run->met = run->met && ratio <= 1.25 && !grew;
    printf("cycle %d: %d documents shown (at most %.1f MiB resident) in %.1f s, all closed: resident %.1f MiB, "
           "%.2fx the empty window, %+.1f MiB since the last cycle%s; load %.1f\n",
           cycle, run->count, shown_peak / 1024.0, (g_get_monotonic_time() - start) / 1e6, after / 1024.0, ratio,
           (after - previous) / 1024.0, ratio > 1.25 || grew ? " (over the goal)" : "", bench_load_average());
    previous = after;
  }
  printf("goal (at most 1.25x the empty window after each cycle, no growth): %s\n", run->met ? "met" : "not met");
  run->done = TRUE;
}

static gboolean give_back_when_shown(gpointer data)
{
  GiveBackRun *run = (GiveBackRun *)data;
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
    return G_SOURCE_CONTINUE;
  give_back_cycles(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int give_back(int cycles, char **files, int count)
{
  static App app;
  app_init(&app);
  GiveBackRun run = { &app, cycles, files, count, FALSE, FALSE };
  g_timeout_add(20, give_back_when_shown, &run);
  char *argv[] = { (char *)"larkspindle", NULL };
  int status = app_run(1, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open), G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

/* ---- memory at the largest zoom, by the screen's scale factor ---- */

typedef struct {
  App *app;
  int pages;
  int width, height;   // the window, in device pixels
  gboolean done;
} ZoomedRun;

// The window at the run's size in device pixels, whatever the scale factor.
static gboolean window_resized(ZoomedRun *run, int scale)
{
  GtkWidget *window = run->app->window.main_window;
  gtk_window_set_default_size(GTK_WINDOW(window), run->width / scale, run->height / scale);
  gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while ((gtk_widget_get_width(window) != run->width / scale || gtk_widget_get_height(window) != run->height / scale) &&
         g_get_monotonic_time() < end)
    if (!g_main_context_iteration(NULL, FALSE))
      g_usleep(500);
  return gtk_widget_get_width(window) == run->width / scale && gtk_widget_get_height(window) == run->height / scale;
}

// The pages around the view drawn, and the view as sharp as the screen.
static gboolean window_sharp(DocTab *tab)
{
  return window_rendered(tab) && tab_sharp_parts_ready(tab);
}

static void zoomed_walk(ZoomedRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !wait_for(tab, tab_is_loaded, 60000) || tab->doc.page_count < run->pages) {
    fprintf(stderr, "bench_view: the document did not open with %d pages\n", run->pages);
    return;
  }
  int scale = gtk_widget_get_scale_factor(run->app->window.main_window);
  if (!window_resized(run, scale)) {
    fprintf(stderr, "bench_view: the window did not take %dx%d device pixels at scale %d\n", run->width,
            run->height, scale);
    return;
  }
  tab->layout.fit_width_mode = 0;
  tab_set_zoom(tab, ZOOM_MAX);
  gint64 peak_bytes = 0;
  int largest[2] = { 0, 0 };
  for (int page = 0; page < run->pages; page++) {
    tab_goto_page(tab, page, 0);
    if (!wait_for(tab, window_sharp, 60000)) {
      fprintf(stderr, "bench_view: page %d was never rendered\n", page + 1);
      return;
    }
    peak_bytes = MAX(peak_bytes, tab_rendered_bytes(tab));
    for (int i = 0; i < tab->doc.page_count; i++)
      if (tab->render.pages[i].surface) {
        largest[0] = MAX(largest[0], cairo_image_surface_get_width(tab->render.pages[i].surface));
        largest[1] = MAX(largest[1], cairo_image_surface_get_height(tab->render.pages[i].surface));
      }
  }
  printf("scale %d: window %dx%d device pixels, zoom %.0f %%, largest page surface %dx%d, "
         "surface cache peak %.1f MiB\n",
         scale, gtk_widget_get_width(run->app->window.main_window) * scale,
         gtk_widget_get_height(run->app->window.main_window) * scale, tab->layout.zoom / ZOOM_100 * 100, largest[0], largest[1],
         peak_bytes / 1048576.0);
  run->done = TRUE;
}

static gboolean zoomed_when_shown(gpointer data)
{
  ZoomedRun *run = (ZoomedRun *)data;
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
    return G_SOURCE_CONTINUE;
  zoomed_walk(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int zoomed(const char *path, int pages, int width, int height)
{
  static App app;
  app_init(&app);
  ZoomedRun run = { &app, pages, width, height, FALSE };
  g_timeout_add(20, zoomed_when_shown, &run);
  char *argv[] = { (char *)"larkspindle", (char *)path, NULL };
  int status = app_run(2, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

// The same window in device pixels at scale factors 1 and 2, in turns: the
// peak resident memory of each application process, as its parent sees it.
static int compare_scales(const char *self, const char *path)
{
  enum { RUNS = 3, PAGES = 20, WIDTH = 1600, HEIGHT = 1200 };
  char pages[16], width[16], height[16];
  g_snprintf(pages, sizeof pages, "%d", PAGES);
  g_snprintf(width, sizeof width, "%d", WIDTH);
  g_snprintf(height, sizeof height, "%d", HEIGHT);
  char *plain_argv[] = { (char *)"env", (char *)"GDK_SCALE=1", (char *)self, (char *)"zoomed", (char *)path,
                         pages, width, height, NULL };
  char *hidpi_argv[] = { (char *)"env", (char *)"GDK_SCALE=2", (char *)self, (char *)"zoomed", (char *)path,
                         pages, width, height, NULL };
  ChildBest plain = { plain_argv, FALSE, NULL, NULL, 0, {} };
  ChildBest hidpi = { hidpi_argv, FALSE, NULL, NULL, 0, {} };
  bench_alternate_children(&plain, &hidpi, RUNS);
  printf("Memory at the largest zoom, %d pages gone through one by one, a window of %dx%d device pixels\n",
         PAGES, WIDTH, HEIGHT);
  int status = 0;
  for (ChildBest *b : { &plain, &hidpi })
    if (!b->best.ok) {
      fprintf(stderr, "bench_view: the %s run failed\n", b == &plain ? "scale 1" : "scale 2");
      status = 1;
    } else {
      fputs(b->best.output ? b->best.output : "", stdout);
    }
  if (!status)
    printf("peak resident: scale 2 %.1f MiB, scale 1 %.1f MiB | ratio %.2f  load %.2f  (goal at most 1.30)\n",
           hidpi.best.peak_kib / 1024.0, plain.best.peak_kib / 1024.0,
           (double)hidpi.best.peak_kib / (double)plain.best.peak_kib, bench_load_average());
  printf("The largest peak of %d runs each, in turns (GDK_SCALE=1 and 2); whole pages drawn at the\n"
         "scale's device pixels, no side above the same limit, and the part in view at the full\n"
         "resolution where that limit holds a page below it.\n", RUNS);
  g_free(plain.best.output);
  g_free(hidpi.best.output);
  return status;
}

/* ---- the last page of a long document ---- */

static guint canvas_paints;

static void count_paint(GdkFrameClock *clock, gpointer data)
{
  (void)clock;
  (void)data;
  canvas_paints++;
}

static gboolean last_page_rendered(DocTab *tab)
{
  const PageInfo *p = &tab->render.pages[tab->doc.page_count - 1];
  RenderWindow w = tab_render_window(tab);
  return w.last == tab->doc.page_count - 1 && p->surface && p->surface_generation == tab->render.render_generation;
}

static gboolean first_page_rendered(DocTab *tab)
{
  return tab_current_page(tab) == 0 && window_rendered(tab);
}

static guint paints_before;

static gboolean painted_again(DocTab *tab)
{
  (void)tab;
  return canvas_paints > paints_before;
}

static void by_page_entry(DocTab *tab)
{
  tab_goto_page(tab, tab->doc.page_count - 1, 0);
}

static void by_scroll_bar(DocTab *tab)
{
  GtkAdjustment *adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(tab->widgets.scrolled_window));
  gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj) - gtk_adjustment_get_page_size(adj));
}

static void by_link(DocTab *tab)
{
  tab_goto_page_position(tab, tab->doc.page_count - 1, 0);
}

// The text only the last page shows (make-long's pages).
static void by_search(DocTab *tab)
{
  g_autofree char *text = g_strdup_printf("Page %d of %d", tab->doc.page_count, tab->doc.page_count);
  tab_search_start(tab, text);
}

static gboolean hit_on_last_page(DocTab *tab)
{
  return tab->search.current_hit_page == tab->doc.page_count - 1;
}

// From the jump to the frame that shows the last page's pixels; -1 when
// the last page never came into view. A search jumps once the worker has
// found the hit: the time runs from then, the search's own in *found_ms.
static double time_jump(DocTab *tab, void (*route)(DocTab *), double *found_ms)
{
  tab_goto_page(tab, 0, 0);
  if (!wait_for(tab, first_page_rendered, 30000))
    return -1;
  gint64 start = g_get_monotonic_time();
  route(tab);
  if (found_ms) {
    if (!wait_for(tab, hit_on_last_page, 120000))
      return -1;
    gint64 found = g_get_monotonic_time();
    *found_ms = (found - start) / 1000.0;
    start = found;
  }
  if (!wait_for(tab, last_page_rendered, 10000))
    return -1;
  paints_before = canvas_paints;
  if (!wait_for(tab, painted_again, 5000))
    return -1;
  double ms = (g_get_monotonic_time() - start) / 1000.0;
  // Still there once the frame is drawn (a position past what the canvas
  // holds springs back at the next layout).
  return last_page_rendered(tab) ? ms : -1;
}

static void jump_to_end(ScrollRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  if (!tab || !wait_for(tab, tab_is_loaded, 120000)) {
    fprintf(stderr, "bench_view: the document did not open\n");
    return;
  }
  tab->layout.fit_width_mode = 0;
  tab_set_zoom(tab, percent_to_scale(run->percent));
  g_signal_connect(gtk_widget_get_frame_clock(tab->widgets.canvas), "after-paint", G_CALLBACK(count_paint), NULL);
  struct {
    const char *name;
    void (*route)(DocTab *);
  } routes[] = { { "page entry", by_page_entry }, { "scroll bar", by_scroll_bar }, { "link", by_link },
                 { "search", by_search } };
  for (const auto &r : routes) {
    double found_ms = -1;
    double ms = time_jump(tab, r.route, r.route == by_search ? &found_ms : NULL);
    if (ms < 0)
      printf("%-10s: the last page never came into view (at page %d of %d)\n", r.name, tab_current_page(tab) + 1,
             tab->doc.page_count);
    else
      printf("%-10s: page %d of %d in view, drawn %.0f ms after the jump\n", r.name,
             tab_render_window(tab).last + 1, tab->doc.page_count, ms);
    if (found_ms >= 0)
      printf("%-10s  (the worker found the hit %.0f ms after the search started)\n", "", found_ms);
    fflush(stdout);
  }
  printf("resident %.1f MiB, peak resident %.1f MiB\n", self_rss_kib() / 1024.0, self_peak_kib() / 1024.0);
  run->done = TRUE;
}

static gboolean jump_when_shown(gpointer data)
{
  ScrollRun *run = (ScrollRun *)data;
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
    return G_SOURCE_CONTINUE;
  jump_to_end(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int jump(const char *path, int percent)
{
  static App app;
  app_init(&app);
  ScrollRun run = { &app, 0, percent, FALSE };
  g_timeout_add(20, jump_when_shown, &run);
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
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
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

/* ---- the organizer on a very long document ---- */

// One frame of the grid drawn where it is scrolled to, as its draw function
// paints it for GTK: milliseconds.
static double grid_frame_ms(OrganizerView *v)
{
  cairo_rectangle_t extents = { 0, 0, (double)gtk_widget_get_width(v->area), (double)gtk_widget_get_height(v->area) };
  cairo_surface_t *surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
  cairo_t *cr = cairo_create(surface);
  gint64 start = g_get_monotonic_time();
  grid_draw(GTK_DRAWING_AREA(v->area), cr, gtk_widget_get_width(v->area), gtk_widget_get_height(v->area), v);
  double ms = (g_get_monotonic_time() - start) / 1000.0;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ms;
}

static gboolean grid_at_end_ready(DocTab *tab)
{
  OrganizerView *v = grid_of(tab);
  if (!v || !grid_in_view_ready(tab))
    return FALSE;
  GtkAdjustment *adj = grid_adjustment(v);
  double x, y;
  grid_cell_origin(v, v->n - 1, &x, &y);
  return gtk_adjustment_get_value(adj) + gtk_adjustment_get_page_size(adj) > y;
}

static void organize_long_walk(OrganizeRun *run)
{
  DocTab *tab = app_current_tab(run->app);
  gint64 opened = g_get_monotonic_time();
  if (!tab || !wait_for(tab, tab_is_loaded, 300000)) {
    fprintf(stderr, "bench_view: the document did not open\n");
    return;
  }
  printf("laid out %d pages in %.1f s; resident %.1f MiB\n", tab->doc.page_count,
         (g_get_monotonic_time() - opened) / 1e6, self_rss_kib() / 1024.0);
  fflush(stdout);
  gint64 start = g_get_monotonic_time();
  tool_mode_enter(run->app, TOOL_MODE_ORGANIZE);
  OrganizerView *v = grid_of(tab);
  if (!v || !wait_for(tab, grid_in_view_ready, 60000)) {
    fprintf(stderr, "bench_view: the grid never showed its first thumbnails\n");
    return;
  }
  printf("grid with its first thumbnails %.2f s after entering Organize\n", (g_get_monotonic_time() - start) / 1e6);
  printf("one frame at the top: %.2f ms\n", grid_frame_ms(v));
  fflush(stdout);
  start = g_get_monotonic_time();
  organizer_scroll_to_entry(tab, v->n - 1);
  if (!wait_for(tab, grid_at_end_ready, 60000)) {
    fprintf(stderr, "bench_view: the grid never showed its last cells\n");
    return;
  }
  printf("last cell %d shown with its thumbnail %.2f s after the jump\n", v->n,
         (g_get_monotonic_time() - start) / 1e6);
  printf("one frame at the end: %.2f ms\n", grid_frame_ms(v));
  printf("resident %.1f MiB, peak resident %.1f MiB\n", self_rss_kib() / 1024.0, self_peak_kib() / 1024.0);
  fflush(stdout);
  run->done = TRUE;
}

static gboolean organize_long_when_shown(gpointer data)
{
  OrganizeRun *run = (OrganizeRun *)data;
  if (!run->app->window.main_window || !gtk_widget_get_mapped(run->app->window.main_window))
    return G_SOURCE_CONTINUE;
  organize_long_walk(run);
  g_application_quit(g_application_get_default());
  return G_SOURCE_REMOVE;
}

static int organize_long(const char *path)
{
  static App app;
  app_init(&app);
  OrganizeRun run = { &app, FALSE };
  g_timeout_add(20, organize_long_when_shown, &run);
  char *argv[] = { (char *)"larkspindle", (char *)path, NULL };
  int status = app_run(2, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), TRUE);
  return status || !run.done;
}

static void print_child(ChildRun *run, const char *what)
{
  fputs(run->output ? run->output : "", stdout);
  if (!run->ok)
    printf("(%s failed)\n", what);
  printf("peak resident memory of that process, seen by its parent: %.1f MiB\n", run->peak_kib / 1024.0);
  g_free(run->output);
}

// The jump on the first file, Organize on the others, each beside mutool
// draw doing the same drawing from a cold start.
static int compare_long(const char *self, const char *jump_pdf, const char *percent, char **long_pdfs, int count)
{
  int status = 0;
  printf("The last page of %s at %s %%\n", jump_pdf, percent);
  fflush(stdout);
  char *jump_argv[] = { (char *)self, (char *)"jump", (char *)jump_pdf, (char *)percent, NULL };
  ChildRun run = run_child(jump_argv, FALSE);
  status |= !run.ok;
  print_child(&run, "the jump");
  char dpi[16];
  g_snprintf(dpi, sizeof dpi, "%d", atoi(percent) * 96 / 100);
  // Without an output file mutool draw renders each page and keeps nothing.
  char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-r", dpi, (char *)jump_pdf,
                          (char *)"N", NULL };
  ChildRun draw = run_child(mutool_argv, TRUE);
  if (peer_ok(mutool_argv, &draw))
    printf("mutool draw of the last page at %s dpi, from its start: %.0f ms, peak %.1f MiB\n\n", dpi,
           draw.seconds * 1000, draw.peak_kib / 1024.0);
  else
    printf("mutool draw of the last page at %s dpi: peer failed\n\n", dpi);
  g_free(draw.output);
  for (int i = 0; i < count; i++) {
    printf("Organize on %s\n", long_pdfs[i]);
    fflush(stdout);
    char *argv[] = { (char *)self, (char *)"organize-long", long_pdfs[i], NULL };
    ChildRun grid = run_child(argv, FALSE);
    status |= !grid.ok;
    print_child(&grid, "Organize");
    // The layout's peer: the library's own tool reading every page's boxes
    // (its listing, which runs to gigabytes, goes nowhere).
    char *pages_argv[] = { (char *)"sh", (char *)"-c", (char *)"exec mutool pages \"$0\" >/dev/null", long_pdfs[i],
                           NULL };
    ChildRun boxes = run_child(pages_argv, TRUE);
    if (peer_ok(pages_argv, &boxes))
      printf("mutool pages of every page, from its start: %.1f s, peak %.1f MiB\n", boxes.seconds,
             boxes.peak_kib / 1024.0);
    else
      printf("mutool pages of every page: peer failed\n");
    g_free(boxes.output);
    char *thumbs_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-w", (char *)"160",
                            (char *)"-h", (char *)"160", long_pdfs[i], (char *)"1-24", NULL };
    ChildRun first = run_child(thumbs_argv, TRUE);
    if (peer_ok(thumbs_argv, &first))
      printf("mutool draw of a screen of 24 thumbnails, from its start: %.2f s, peak %.1f MiB\n\n",
             first.seconds, first.peak_kib / 1024.0);
    else
      printf("mutool draw of a screen of 24 thumbnails: peer failed\n\n");
    g_free(first.output);
  }
  return status;
}

/* ---- a page with very many annotations ---- */

static int make_heavy(const char *path, int annots)
{
  HeavyAnnots counts;
  try {
    heavy_write_annotated(path, 3, 1, annots, &counts);
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_view: %s\n", e.what());
    return 1;
  }
  return 0;
}

static WorkerRequest *view_render(int doc_id, int page, int generation)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = doc_id;
  req->page = page;
  req->scale = (float)percent_to_scale(100);
  req->generation = generation;
  req->work_id = worker_jobs_new_work_id();
  return req;
}

// Page PAGE (from 1) of HEAVY at 100 %, with the first page of OTHER queued
// right behind it, as another tab's page asked for meanwhile, and asked for
// again each time it is answered while the heavy page is not: first as the
// page is first shown (its annotations still to be described), then drawn
// again as after a change of zoom. Prints "HEAVY_MS OTHER_MS LONGEST_MS
// AGAIN_MS": the heavy page and the other tab's first page from queueing to
// the result on the main loop, the longest the other tab's page waited
// while the heavy page was first drawn, and the heavy page drawn again.
static int time_heavy(const char *heavy_pdf, int page, const char *other_pdf)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  int status = bench_worker_open(&worker, 1, heavy_pdf) < page || bench_worker_open(&worker, 2, other_pdf) < 1;
  double figures[4] = { -1, -1, 0, -1 };
  for (int generation = 1; !status && generation <= 2; generation++) {
    g_async_queue_lock(worker.queue);
    g_async_queue_push_unlocked(worker.queue, view_render(1, page - 1, generation));
    g_async_queue_push_unlocked(worker.queue, view_render(2, 0, generation));
    g_async_queue_unlock(worker.queue);
    gint64 start = g_get_monotonic_time(), asked = start;
    for (gboolean heavy_done = FALSE, other_waiting = TRUE; !heavy_done || other_waiting;) {
      WorkerResult *result = bench_worker_next(&worker);
      if (result->kind == RESULT_RENDER_DONE) {
        gint64 now = g_get_monotonic_time();
        if (result->error || !result->pixels) {
          fprintf(stderr, "bench_view: document %d: %s\n", result->doc_id, result->error ? result->error : "no pixels");
          status = 1;
        }
        if (result->doc_id == 1) {
          heavy_done = TRUE;
          figures[generation == 1 ? 0 : 3] = (now - start) / 1000.0;
        } else {
          other_waiting = FALSE;
          if (generation == 1) {
            if (figures[1] < 0)
              figures[1] = (now - start) / 1000.0;
            figures[2] = MAX(figures[2], (now - asked) / 1000.0);
          }
          if (!heavy_done && generation == 1) {
            asked = now;
            other_waiting = TRUE;
            queue_request(worker.queue, view_render(2, 0, generation));
          }
        }
      }
      worker_result_free(result);
    }
  }
  if (!status)
    printf("%.1f %.1f %.1f %.1f\n", figures[0], figures[1], figures[2], figures[3]);
  bench_worker_stop(&worker);
  return status;
}

// Page PAGE (from 1) of FILE asked for at 100 %; once the worker draws it,
// its tab closes as the window closes one, and OTHER opens in a new tab.
// Prints "CLOSE_TO_OPEN_MS": from the close to the answer of that open.
static int time_close(const char *heavy_pdf, int page, const char *other_pdf)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  if (bench_worker_open(&worker, 1, heavy_pdf) < page) {
    bench_worker_stop(&worker);
    return 1;
  }
  queue_request(worker.queue, view_render(1, page - 1, 1));
  // Until the worker has taken the render and nothing waits behind it.
  while (g_async_queue_length(worker.queue) > 0 || worker_running_request_type() != REQ_RENDER)
    g_usleep(1000);
  gint64 start = g_get_monotonic_time();
  worker_jobs_abandon_document(1);
  g_array_free(cancel_render_requests_outside(worker.queue, 1, 0, -1), TRUE);
  WorkerRequest *close = g_new0(WorkerRequest, 1);
  close->type = REQ_CLOSE;
  close->doc_id = 1;
  queue_request(worker.queue, close);
  int pages = bench_worker_open(&worker, 2, other_pdf);
  double ms = (g_get_monotonic_time() - start) / 1000.0;
  bench_worker_stop(&worker);
  if (pages < 1)
    return 1;
  printf("%.1f\n", ms);
  return 0;
}

// mutool draw -s t prints "page FILE N NNNms" for the page it drew.
static void take_mutool_page(const ChildRun *run, gpointer data)
{
  double *best = (double *)data;
  const char *line = run->output ? strstr(run->output, "page ") : NULL;
  int ms = 0;
  if (line && sscanf(line, "page %*s %*d %dms", &ms) == 1 && (*best < 0 || ms < *best))
    *best = ms;
}

// A run of ours in turns with `mutool draw` of the same page at 96 dpi.
typedef struct {
  LeastFigures ours;    // the figures our child printed
  gboolean ours_ok;     // every run of ours succeeded and printed them
  double theirs;        // mutool's own milliseconds for the page
  gboolean peer;        // mutool succeeded and told its time
} BesideDraw;

static BesideDraw beside_mutool_draw(char **ours_argv, const char *pdf, const char *page, int repeats)
{
  char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t", (char *)"-r",
                          (char *)"96", (char *)pdf, (char *)page, NULL };
  BesideDraw r = { { 0, FALSE, {} }, FALSE, -1, FALSE };
  ChildBest a = { ours_argv, FALSE, least_figures_take, &r.ours, 0, {} };
  ChildBest b = { mutool_argv, TRUE, take_mutool_page, &r.theirs, 0, {} };
  bench_alternate_children(&a, &b, repeats);
  r.peer = peer_best_ok(&b) && r.theirs >= 0;
  if (b.best.ok && r.theirs < 0)
    fprintf(stderr, "peer failed: mutool printed no timing\n");
  r.ours_ok = a.best.ok && r.ours.seen;
  g_free(a.best.output);
  g_free(b.best.output);
  return r;
}

static int compare_heavy(const char *self, const char *heavy_pdf, const char *page, const char *other_pdf,
                         const char *label)
{
  enum { HEAVY_REPEATS = 3 };
  char *ours_argv[] = { (char *)self, (char *)"heavy", (char *)heavy_pdf, (char *)page, (char *)other_pdf, NULL };
  BesideDraw r = beside_mutool_draw(ours_argv, heavy_pdf, page, HEAVY_REPEATS);
  if (!r.ours_ok) {
    fprintf(stderr, "bench_view: the heavy page's run failed\n");
    return 1;
  }
  char cell[32], ratio[32];
  printf("%-26s | %10.0f %12s | %11s | %12.1f %12.1f | %10.0f | %6.2f\n", label, r.ours.figures[0],
         peer_cell(cell, sizeof cell, "%.0f", r.theirs, r.peer),
         peer_cell(ratio, sizeof ratio, "%.2f", r.theirs > 0 ? r.ours.figures[0] / r.theirs : 0.0, r.peer),
         r.ours.figures[1], r.ours.figures[2], r.ours.figures[3], bench_load_average());
  return 0;
}

static int compare_heavy_pages(const char *self, char **triples, int count)
{
  printf("Drawing a page of many annotations at 100 %% (96 dpi), best of 3 runs, in turns with mutool draw\n");
  printf("%-26s | %10s %12s | %11s | %12s %12s | %10s | %6s\n", "page", "worker ms", "mutool ms", "ratio",
         "other tab ms", "longest ms", "again ms", "load");
  int status = 0;
  for (int i = 0; i + 2 < count; i += 3) {
    g_autofree char *base = g_path_get_basename(triples[i]);
    g_autofree char *label = g_strdup_printf("%s p. %s", base, triples[i + 1]);
    status |= compare_heavy(self, triples[i], triples[i + 1], triples[i + 2], label);
  }
  printf("worker: RENDER of the heavy page queued to its result as it is first shown (its annotations\n"
         "described first), drawn in steps; again: drawn once more, as after a change of zoom.\n"
         "mutool draw: its own time for that page (-s t: load, interpret, render).\n"
         "other tab: a page of another document queued right behind it, to its result; longest: the\n"
         "longest that page waited, asked for again each time it was answered, while the heavy page\n"
         "was first drawn.\n\n");
  return status;
}

static int compare_close(const char *self, const char *heavy_pdf, const char *page, const char *other_pdf)
{
  enum { CLOSE_REPEATS = 3 };
  char *ours_argv[] = { (char *)self, (char *)"close", (char *)heavy_pdf, (char *)page, (char *)other_pdf, NULL };
  BesideDraw r = beside_mutool_draw(ours_argv, heavy_pdf, page, CLOSE_REPEATS);
  if (!r.ours_ok) {
    fprintf(stderr, "bench_view: the close run failed\n");
    return 1;
  }
  g_autofree char *base = g_path_get_basename(heavy_pdf);
  char cell[32];
  printf("%-26s | %16.1f | %14s | %6.2f\n", base, r.ours.figures[0],
         peer_cell(cell, sizeof cell, "%.0f", r.theirs, r.peer), bench_load_average());
  return 0;
}

static int compare_closes(const char *self, char **triples, int count)
{
  printf("Closing the tab of a page while the worker draws it, then opening another file, best of 3\n");
  printf("%-26s | %16s | %14s | %6s\n", "page being drawn", "next open ms", "mutool draw ms", "load");
  int status = 0;
  for (int i = 0; i + 2 < count; i += 3)
    status |= compare_close(self, triples[i], triples[i + 1], triples[i + 2]);
  printf("next open: from the close (its page's render being drawn, at 100 %%) to the answer of the\n"
         "OPEN queued behind it. mutool draw: its own time for that page at 96 dpi, which the close\n"
         "spares.\n\n");
  return status;
}

static int make_strokes(const char *path, int strokes)
{
  try {
    heavy_write_strokes(path, strokes);
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_view: %s\n", e.what());
    return 1;
  }
  return 0;
}

/* ---- the comparison ---- */

// Mean time per page after the warm-up pages (the first drawn being page
// FIRST), from "PAGE MS" lines (the worker) or "page FILE PAGE NNms" lines
// (mutool draw -s t).
static double mean_after_warm_up(const char *output, gboolean mutool, int first)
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
    if (page >= first + WARM_UP_PAGES) {
      sum += ms;
      n++;
    }
  }
  g_strfreev(lines);
  return n ? sum / n : -1;
}

typedef struct {
  gboolean mutool;
  int first;     // the first page drawn
  double best;   // the least mean, -1 none
} BestMean;

static void take_mean(const ChildRun *run, gpointer data)
{
  BestMean *b = (BestMean *)data;
  double mean = mean_after_warm_up(run->output, b->mutool, b->first);
  if (mean >= 0 && (b->best < 0 || mean < b->best))
    b->best = mean;
}

// The best mean of the worker's runs and of mutool's, run in turns; -1 for
// a side whose runs failed or printed no timings.
static void best_means(char *const worker_argv[], char *const mutool_argv[], int first, double *worker,
                       double *mutool)
{
  BestMean ours = { FALSE, first, -1 }, theirs = { TRUE, first, -1 };
  ChildBest a = { worker_argv, FALSE, take_mean, &ours, 0, {} };
  ChildBest b = { mutool_argv, TRUE, take_mean, &theirs, 0, {} };
  bench_alternate_children(&a, &b, REPEATS);
  *worker = a.best.ok ? ours.best : -1;
  *mutool = peer_best_ok(&b) ? theirs.best : -1;
  if (b.best.ok && theirs.best < 0)
    fprintf(stderr, "peer failed: %s printed no timings\n", mutool_argv[0]);
  g_free(a.best.output);
  g_free(b.best.output);
}

// THUMB through the worker beside mutool draw -w 160 -h 160.
static int compare_thumbs(const char *self, const char *text_pdf, const char *image_pdf)
{
  struct { const char *label; const char *path; int pages; } docs[] = {
    { "text", text_pdf, 24 }, { "images", image_pdf, 20 },
  };
  int status = 0;
  printf("Thumbnails of 160 px per second, from the mean of pages %d..N, best of %d runs\n"
         "(THUMB through the worker; mutool draw -w 160 -h 160 beside it)\n", WARM_UP_PAGES + 1, REPEATS);
  printf("%-8s %6s | %14s %14s | %11s %6s\n", "pages", "count", "worker/s", "mutool draw/s", "ratio", "load");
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
    best_means(worker_argv, mutool_argv, 1, &worker_ms, &mutool_ms);
    if (worker_ms <= 0) {
      fprintf(stderr, "bench_view: a thumbnail run failed (%s)\n", doc.label);
      status = 1;
      continue;
    }
    char peer[32], ratio[32];
    printf("%-8s %6d | %14.1f %14s | %11s %6.2f\n", doc.label, doc.pages, 1000.0 / worker_ms,
           peer_cell(peer, sizeof peer, "%.1f", 1000.0 / mutool_ms, mutool_ms > 0),
           peer_cell(ratio, sizeof ratio, "%.2f", mutool_ms / worker_ms, mutool_ms > 0), bench_load_average());
  }
  printf("Target: ratio (worker / mutool draw, thumbnails per second) at least 0.9.\n\n");
  return status;
}

// The grid walked from top to bottom beside mutool draw of the same thumbnails.
static int compare_grid(const char *self, const char *long_pdf)
{
  int status = 0;
  printf("The Organize grid of the 2,000-page document walked from top to bottom\n");
  fflush(stdout);
  char *organize_argv[] = { (char *)self, (char *)"organize", (char *)long_pdf, NULL };
  ChildRun grid = run_child(organize_argv, FALSE);
  fputs(grid.output ? grid.output : "", stdout);
  double first_screen = 0;
  const char *line = grid.output ? strstr(grid.output, "first screen of the grid: ") : NULL;
  if (line)
    first_screen = g_ascii_strtod(line + strlen("first screen of the grid: "), NULL);
  if (!grid.ok) {
    fprintf(stderr, "bench_view: the organizer run failed\n");
    status = 1;
  }
  printf("peak resident memory of that process, seen by its parent: %.1f MiB\n", grid.peak_kib / 1024.0);
  char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t",
                          (char *)"-w", (char *)"160", (char *)"-h", (char *)"160", (char *)long_pdf,
                          (char *)"1-N", NULL };
  ChildRun draw = run_child(mutool_argv, TRUE);
  double mean = peer_ok(mutool_argv, &draw) ? mean_after_warm_up(draw.output, TRUE, 1) : -1;
  if (mean > 0) {
    printf("mutool draw -w 160 -h 160 of the same pages: %.1f thumbnails per second (mean per page %.2f ms, "
           "whole run %.1f s)\n", 1000.0 / mean, mean, draw.seconds);
    double allowed = 3 * draw.peak_kib / 1024.0 + first_screen;
    printf("mutool draw's peak resident memory: %.1f MiB\n", draw.peak_kib / 1024.0);
    printf("Target: peak at most 3 x mutool's peak + the first screen's resident = %.1f MiB; peak %.1f MiB "
           "(%.2f, load %.2f)\n", allowed, grid.peak_kib / 1024.0, grid.peak_kib / 1024.0 / allowed,
           bench_load_average());
  } else {
    printf("mutool draw -w 160 -h 160 of the same pages: peer failed\n");
  }
  g_free(grid.output);
  g_free(draw.output);
  return status;
}

// MANUAL: pgfmanual.pdf, or NULL. Its pages 10 to 40 are timed, drawn after
// pages 8 and 9 as the warm-up.
static int compare(const char *self, const char *text_pdf, const char *image_pdf, const char *long_pdf,
                   const char *manual_pdf)
{
  struct { const char *label; const char *path; int first, last; gboolean described; } docs[] = {
    { "text", text_pdf, 1, 24, FALSE }, { "images", image_pdf, 1, 20, FALSE },
    { "pgfman", manual_pdf, 8, 40, FALSE }, { "pgfman d", manual_pdf, 8, 40, TRUE },
  };
  const int percents[] = { 100, 150, 400 };
  int status = 0;

  printf("Rendering one page, mean of the pages after the first %d drawn, best of %d runs (ms per page)\n",
         WARM_UP_PAGES, REPEATS);
  printf("%-8s %6s %6s %6s | %10s %12s | %11s %6s\n", "pages", "range", "zoom", "dpi", "worker", "mutool draw",
         "ratio", "load");
  for (const auto &doc : docs) {
    if (!doc.path)
      continue;
    for (int percent : percents) {
      char pct[16], dpi[16], first[16], last[16], range[32], measured[32];
      g_snprintf(pct, sizeof pct, "%d", percent);
      g_snprintf(dpi, sizeof dpi, "%d", percent * 96 / 100);
      g_snprintf(first, sizeof first, "%d", doc.first);
      g_snprintf(last, sizeof last, "%d", doc.last);
      g_snprintf(range, sizeof range, "%d-%d", doc.first, doc.last);
      g_snprintf(measured, sizeof measured, "%d-%d", doc.first + WARM_UP_PAGES, doc.last);
      char *worker_argv[] = { (char *)self, (char *)"render", (char *)doc.path, pct, first, last,
                              doc.described ? (char *)"described" : NULL, NULL };
      // An opaque RGB pixmap written to nowhere, as ours is opaque.
      char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-s", (char *)"t",
                              (char *)"-F", (char *)"ppm", (char *)"-o", (char *)"/dev/null", (char *)"-r", dpi,
                              (char *)doc.path, range, NULL };
      double worker, mutool;
      best_means(worker_argv, mutool_argv, doc.first, &worker, &mutool);
      if (worker < 0) {
        fprintf(stderr, "bench_view: a render run failed (%s at %d %%)\n", doc.label, percent);
        status = 1;
        continue;
      }
      char peer[32], ratio[32];
      printf("%-8s %6s %5d%% %6s | %10.2f %12s | %11s %6.2f\n", doc.label, measured, percent, dpi, worker,
             peer_cell(peer, sizeof peer, "%.2f", mutool, mutool >= 0),
             peer_cell(ratio, sizeof ratio, "%.2f", mutool > 0 ? worker / mutool : 0.0, mutool >= 0),
             bench_load_average());
    }
  }
  printf("worker: RENDER request queued to its result on the main loop (pixels ready for cairo).\n"
         "mutool draw -F ppm -o /dev/null: its own per-page time (-s t: load, interpret, render, write),\n"
         "whole milliseconds. pgfman: pgfmanual.pdf (TikZ pages), each page first described (its links' targets\n"
         "read), then drawn; pgfman d: the pages described beforehand, the drawing alone.\n"
         "Target: ratio at most 1.15, and 1.2 on pgfman.\n\n");

  status |= compare_thumbs(self, text_pdf, image_pdf);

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

  printf("\n");
  status |= compare_grid(self, long_pdf);
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "make-text") == 0)
    return make_document(argv[2], atoi(argv[3]), FALSE);
  if (argc == 4 && strcmp(argv[1], "make-images") == 0)
    return make_document(argv[2], atoi(argv[3]), TRUE);
  if ((argc == 6 || (argc == 7 && strcmp(argv[6], "described") == 0)) && strcmp(argv[1], "render") == 0)
    return time_pages(argv[2], REQ_RENDER, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), argc == 7);
  if (argc == 6 && strcmp(argv[1], "thumbs") == 0)
    return time_pages(argv[2], REQ_THUMB, atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), FALSE);
  if (argc == 5 && strcmp(argv[1], "scroll") == 0)
    return scroll(argv[2], atoi(argv[3]), atoi(argv[4]));
  if (argc == 3 && strcmp(argv[1], "organize") == 0)
    return organize(argv[2]);
  if (argc == 6 && strcmp(argv[1], "zoomed") == 0)
    return zoomed(argv[2], atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
  if (argc == 3 && strcmp(argv[1], "compare-scales") == 0)
    return compare_scales(argv[0], argv[2]);
  if ((argc == 5 || argc == 6) && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argv[2], argv[3], argv[4], argc == 6 ? argv[5] : NULL);
  if (argc == 5 && strcmp(argv[1], "compare-organizer") == 0)
    return compare_thumbs(argv[0], argv[2], argv[3]) | compare_grid(argv[0], argv[4]);
  if (argc == 4 && strcmp(argv[1], "make-long") == 0)
    return make_long(argv[2], atoi(argv[3]));
  if (argc == 4 && strcmp(argv[1], "jump") == 0)
    return jump(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "organize-long") == 0)
    return organize_long(argv[2]);
  if (argc == 4 && strcmp(argv[1], "make-heavy") == 0)
    return make_heavy(argv[2], atoi(argv[3]));
  if (argc == 5 && strcmp(argv[1], "heavy") == 0)
    return time_heavy(argv[2], atoi(argv[3]), argv[4]);
  if (argc == 4 && strcmp(argv[1], "make-strokes") == 0)
    return make_strokes(argv[2], atoi(argv[3]));
  if (argc == 5 && strcmp(argv[1], "close") == 0)
    return time_close(argv[2], atoi(argv[3]), argv[4]);
  if (argc >= 4 && strcmp(argv[1], "compare-close") == 0)
    return compare_closes(argv[0], argv + 2, argc - 2);
  if (argc >= 4 && strcmp(argv[1], "compare-heavy") == 0)
    return compare_heavy_pages(argv[0], argv + 2, argc - 2);
  if (argc >= 4 && strcmp(argv[1], "give-back") == 0)
    return give_back(atoi(argv[2]), argv + 3, argc - 3);
  if (argc >= 5 && strcmp(argv[1], "compare-long") == 0)
    return compare_long(argv[0], argv[2], argv[3], argv + 4, argc - 4);
  fprintf(stderr,
          "usage: %s make-text FILE PAGES | make-images FILE PAGES | render FILE PERCENT FIRST LAST [described] |\n"
          "       thumbs FILE SIZE FIRST LAST | scroll FILE PAGES PERCENT | organize FILE |\n"
          "       zoomed FILE PAGES WIDTH HEIGHT | compare-scales FILE |\n"
          "       compare TEXT IMAGES LONG [MANUAL] | compare-organizer TEXT IMAGES LONG | make-long FILE PAGES |\n"
          "       jump FILE PERCENT |"
          "       organize-long FILE | compare-long FILE PERCENT LONG... |\n"
          "       make-heavy FILE ANNOTS | heavy FILE PAGE OTHER | compare-heavy FILE PAGE OTHER... |\n"
          "       make-strokes FILE STROKES | close FILE PAGE OTHER | compare-close FILE PAGE OTHER... |\n"
          "       give-back CYCLES FILE...\n",
          argv[0]);
  return 2;
}
