// Opening benchmark: how long the worker takes to open a PDF and describe
// every page, and how much memory it needs, beside `mutool pages` on the
// same file.
//
//   bench_open make FILE PAGES [LINKS]
//                                   write a PDF of PAGES pages, each with text and LINKS
//                                   links (1 when not given)
//   bench_open open FILE            open FILE once through the worker; prints
//                                   "pages SECONDS" (the open alone)
//   bench_open compare FILE...      run both of the above and `mutool pages` as
//                                   child processes and print the comparison
#include <glib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_common.h"

enum { REPEATS = 5 };

static int make_pdf(const char *path, int pages, int links)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_font *font = NULL;
  pdf_obj *font_ref = NULL;
  int status = 0;
  fz_var(doc);
  fz_var(font);
  fz_var(font_ref);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    for (int i = 0; i < pages; i++) {
      pdf_obj *resources = pdf_new_dict(ctx, doc, 1);
      pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), "F1", font_ref);
      fz_buffer *contents = fz_new_buffer(ctx, 256);
      for (int line = 0; line < 40; line++)
        fz_append_printf(ctx, contents, "BT /F1 11 Tf 56 %d Td (Page %d, line %d of the benchmark text.) Tj ET\n",
                         740 - 16 * line, i + 1, line + 1);
      pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    for (int i = 0; i < pages; i++) {
      pdf_page *page = pdf_load_page(ctx, doc, i);
      // Links to pages ahead, and every fourth one to the web, as a paper's references.
      for (int k = 0; k < links; k++) {
        char uri[48];
        if (k % 4 == 3)
          g_snprintf(uri, sizeof uri, "https://example.org/reference/%d", k);
        else
          g_snprintf(uri, sizeof uri, "#page=%d", (i + 1 + k) % pages + 1);
        float y = 60 + 16 * k;
        fz_drop_link(ctx, pdf_create_link(ctx, page, fz_make_rect(56, y, 200, y + 14), uri));
      }
      fz_drop_page(ctx, (fz_page *)page);
    }
    pdf_write_options opts = pdf_default_write_options;
    pdf_save_document(ctx, doc, path, &opts);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_open: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

// The same road as the UI's: a request down the queue, results through the
// main loop. Prints the page count, the seconds to the page layout (a long
// PDF sends it ahead of its walk; otherwise it is the final result) and the
// seconds to the final result.
static int open_once(const char *path)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = 1;
  req->path = g_strdup(path);
  gint64 start = g_get_monotonic_time();
  queue_request(worker.queue, req);
  double layout = 0;
  WorkerResult *result;
  for (;;) {
    result = bench_worker_next(&worker);
    if (result->kind == RESULT_OPEN_DONE)
      break;
    if (result->kind == RESULT_OPEN_PROGRESS && result->page_widths && layout == 0)
      layout = (g_get_monotonic_time() - start) / 1e6;
    worker_result_free(result);
  }
  double seconds = (g_get_monotonic_time() - start) / 1e6;

  int status = 0;
  if (result->error) {
    fprintf(stderr, "bench_open: %s\n", result->error);
    status = 1;
  } else {
    printf("%d %.6f %.6f\n", result->page_count, layout > 0 ? layout : seconds, seconds);
  }
  worker_result_free(result);
  bench_worker_stop(&worker);
  return status;
}

// Best time of several runs, and the largest peak memory among them.
static ChildRun best_of(char *const argv[], double *inner_seconds, double *layout_seconds)
{
  ChildRun best = {};
  *inner_seconds = 0;
  *layout_seconds = 0;
  for (int i = 0; i < REPEATS; i++) {
    ChildRun run = run_child(argv, FALSE);
    if (!run.ok) {
      g_free(run.output);
      g_free(best.output);
      return run;
    }
    int pages = 0;
    double inner = 0, layout = 0;
    if (sscanf(run.output, "%d %lf %lf", &pages, &layout, &inner) == 3) {
      if (*inner_seconds == 0 || inner < *inner_seconds)
        *inner_seconds = inner;
      if (*layout_seconds == 0 || layout < *layout_seconds)
        *layout_seconds = layout;
    }
    long peak = MAX(best.peak_kib, run.peak_kib);
    if (!best.ok || run.seconds < best.seconds) {
      g_free(best.output);
      best = run;
    } else {
      g_free(run.output);
    }
    best.peak_kib = peak;
  }
  return best;
}

static int compare(const char *self, int count, char **files)
{
  printf("%-20s %6s | %10s %12s %12s %10s | %12s %10s | %10s %10s\n", "file", "pages", "layout",
         "worker open", "worker proc", "worker mem", "mutool proc", "mutool mem", "time ratio", "mem ratio");
  printf("%-20s %6s | %10s %12s %12s %10s | %12s %10s | %10s %10s\n", "", "", "ms", "ms/page", "ms/page",
         "MiB", "ms/page", "MiB", "", "");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *worker_argv[] = { (char *)self, (char *)"open", files[i], NULL };
    char *mutool_argv[] = { (char *)"mutool", (char *)"pages", files[i], NULL };
    double inner = 0, layout = 0, unused = 0;
    ChildRun worker = best_of(worker_argv, &inner, &layout);
    ChildRun mutool = best_of(mutool_argv, &unused, &unused);
    int pages = 0;
    if (!worker.ok || !mutool.ok || !worker.output || sscanf(worker.output, "%d", &pages) != 1 || pages <= 0) {
      fprintf(stderr, "bench_open: %s: a run failed (worker %d, mutool %d)\n", files[i], worker.ok, mutool.ok);
      status = 1;
    } else {
      char *base = g_path_get_basename(files[i]);
      printf("%-20s %6d | %10.1f %12.4f %12.4f %10.1f | %12.4f %10.1f | %10.2f %10.2f\n", base, pages,
             layout * 1000, inner * 1000 / pages, worker.seconds * 1000 / pages, worker.peak_kib / 1024.0,
             mutool.seconds * 1000 / pages, mutool.peak_kib / 1024.0, worker.seconds / mutool.seconds,
             (double)worker.peak_kib / mutool.peak_kib);
      g_free(base);
    }
    g_free(worker.output);
    g_free(mutool.output);
  }
  printf("\nlayout: from queueing the OPEN to the page sizes on the main loop (a long PDF sends them\n"
         "before its walk over the pages). worker open: from queueing to the final result.\n"
         "proc: whole process, start to exit (best of %d). mem: peak resident memory.\n"
         "ratios: worker process / mutool process.\n", REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "make") == 0)
    return make_pdf(argv[2], atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 1);
  if (argc == 3 && strcmp(argv[1], "open") == 0)
    return open_once(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argc - 2, argv + 2);
  fprintf(stderr, "usage: %s make FILE PAGES [LINKS] | open FILE | compare FILE...\n", argv[0]);
  return 2;
}
