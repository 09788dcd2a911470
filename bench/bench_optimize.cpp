// Optimisation benchmark: how much smaller OPTIMIZE makes a PDF, and how
// long it takes, beside `qpdf --object-streams=generate --compress-streams=y`
// on the same file.
//
//   bench_optimize make FILE PAGES   write a PDF of PAGES pages as simple writers do:
//                                    uncompressed text, an embedded font used for a few
//                                    glyphs, a logo image stored again on every page,
//                                    and objects nobody uses
//   bench_optimize compare FILE...   optimise each file through the worker (the dialog's
//                                    defaults, then the lossless writing options alone)
//                                    and with qpdf, and print sizes and times
#include <glib.h>
#include <glib/gstdio.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_common.h"
#include "worker/optimize.h"

enum { LOGO_SIZE = 96 };

static pdf_obj *add_logo(fz_context *ctx, pdf_document *doc)
{
  fz_buffer *pixels = fz_new_buffer(ctx, LOGO_SIZE * LOGO_SIZE * 3);
  for (int y = 0; y < LOGO_SIZE; y++)
    for (int x = 0; x < LOGO_SIZE; x++) {
      fz_append_byte(ctx, pixels, x * 255 / LOGO_SIZE);
      fz_append_byte(ctx, pixels, y * 255 / LOGO_SIZE);
      fz_append_byte(ctx, pixels, 128);
    }
  pdf_obj *dict = pdf_new_dict(ctx, doc, 6);
  pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
  pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
  pdf_dict_put_int(ctx, dict, PDF_NAME(Width), LOGO_SIZE);
  pdf_dict_put_int(ctx, dict, PDF_NAME(Height), LOGO_SIZE);
  pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
  pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
  pdf_obj *ref = pdf_add_stream(ctx, doc, pixels, dict, 0);
  pdf_drop_obj(ctx, dict);
  fz_drop_buffer(ctx, pixels);
  return ref;
}

static int make_pdf(const char *path, int pages)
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
    font = fz_new_base14_font(ctx, "Times-Roman");
    font_ref = pdf_add_cid_font(ctx, doc, font);
    for (int i = 0; i < pages; i++) {
      pdf_obj *resources = pdf_new_dict(ctx, doc, 2);
      pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), "F1", font_ref);
      pdf_obj *logo = add_logo(ctx, doc);
      pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1), "Logo", logo);
      // An object nobody refers to, as editors leave behind.
      pdf_drop_obj(ctx, add_logo(ctx, doc));
      fz_buffer *contents = fz_new_buffer(ctx, 4096);
      fz_append_string(ctx, contents, "q 48 0 0 48 500 720 cm /Logo Do Q\n");
      for (int line = 0; line < 40; line++) {
        fz_append_printf(ctx, contents, "BT /F1 11 Tf 56 %d Td <", 700 - 16 * line);
        const char *text = "Benchmark line of text";
        for (const char *c = text; *c; c++)
          fz_append_printf(ctx, contents, "%04X", fz_encode_character(ctx, font, *c));
        fz_append_string(ctx, contents, "> Tj ET\n");
      }
      pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    pdf_save_document(ctx, doc, path, &pdf_default_write_options);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_optimize: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

// OPTIMIZE to `out` through the worker; the time from queueing to the result.
static double optimize_once(BenchWorker *worker, const char *path, const int32_t *options, const char *out)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPTIMIZE;
  req->doc_id = 1;
  req->path = g_strdup(path);
  memcpy(req->optimize_options, options, sizeof req->optimize_options);
  req->optimize_output = g_strdup(out);
  gint64 start = g_get_monotonic_time();
  WorkerResult *result = bench_worker_run(worker, req, RESULT_OPTIMIZE_DONE);
  double seconds = (g_get_monotonic_time() - start) / 1e6;
  if (result->error) {
    fprintf(stderr, "bench_optimize: %s\n", result->error);
    seconds = -1;
  }
  worker_result_free(result);
  return seconds;
}

static void print_row(const char *what, gint64 original, gint64 size, double seconds, gint64 qpdf_size,
                      double qpdf_seconds)
{
  printf("  %-34s %12" G_GINT64_FORMAT " %7.1f%% %9.0f | %9.2f %9.2f\n", what, size,
         100.0 * (double)(original - size) / (double)original, seconds * 1000,
         (double)size / (double)qpdf_size, seconds / qpdf_seconds);
}

static int compare(int count, char **files)
{
  // The dialog's defaults, and the options that rewrite without losing or
  // dropping anything (what qpdf does here).
  static const int32_t defaults[OPTIMIZE_OPTION_COUNT] = { 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0 };
  static const int32_t lossless[OPTIMIZE_OPTION_COUNT] = { 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0 };
  int status = 0;
  char *dir = g_dir_make_tmp("bench-optimize-XXXXXX", NULL);
  for (int i = 0; i < count && dir; i++) {
    const char *path = files[i];
    gint64 original = bench_file_size(path);
    char *qpdf_out = g_build_filename(dir, "qpdf.pdf", NULL);
    char *ours = g_build_filename(dir, "ours.pdf", NULL);
    char *qpdf_argv[] = { (char *)"qpdf", (char *)"--object-streams=generate",
                          (char *)"--compress-streams=y", (char *)path, qpdf_out, NULL };
    ChildRun qpdf = run_child(qpdf_argv, TRUE);
    gint64 qpdf_size = bench_file_size(qpdf_out);
    BenchWorker worker;
    bench_worker_start(&worker);
    int pages = bench_worker_open(&worker, 1, path);
    if (!qpdf.ok || qpdf_size <= 0 || pages < 0) {
      fprintf(stderr, "bench_optimize: %s: qpdf %s\n", path, qpdf.ok ? "wrote nothing" : "failed");
      status = 1;
    } else {
      char *base = g_path_get_basename(path);
      printf("%s: %d pages, %" G_GINT64_FORMAT " bytes\n", base, pages, original);
      printf("  %-34s %12s %8s %9s | %9s %9s\n", "", "bytes", "smaller", "ms", "size/qpdf", "time/qpdf");
      printf("  %-34s %12" G_GINT64_FORMAT " %7.1f%% %9.0f |\n", "qpdf", qpdf_size,
             100.0 * (double)(original - qpdf_size) / (double)original, qpdf.seconds * 1000);
      double seconds = optimize_once(&worker, path, lossless, ours);
      print_row("worker, lossless writing options", original, bench_file_size(ours), seconds, qpdf_size, qpdf.seconds);
      seconds = optimize_once(&worker, path, defaults, ours);
      print_row("worker, the dialog's defaults", original, bench_file_size(ours), seconds, qpdf_size, qpdf.seconds);
      g_free(base);
    }
    bench_worker_stop(&worker);
    g_free(qpdf.output);
    g_unlink(qpdf_out);
    g_unlink(ours);
    g_free(qpdf_out);
    g_free(ours);
  }
  if (dir)
    g_rmdir(dir);
  g_free(dir);
  printf("\nqpdf: --object-streams=generate --compress-streams=y, whole process (start to exit).\n"
         "worker: the OPTIMIZE request alone, writing a copy, from queueing to its result.\n"
         "lossless writing options: unused objects removed, streams compressed, object streams.\n"
         "defaults: those, plus clean page contents and fonts subset to the glyphs used.\n");
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_pdf(argv[2], atoi(argv[3]));
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argc - 2, argv + 2);
  fprintf(stderr, "usage: %s make FILE PAGES | compare FILE...\n", argv[0]);
  return 2;
}
