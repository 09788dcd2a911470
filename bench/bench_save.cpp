// Saving benchmark: one pen stroke saved into a long PDF through the worker
// (an update appended to a copy of the file, which then replaces it, and the
// document read again), beside `mutool clean` rewriting the same file whole.
//
//   bench_save save FILE        copies FILE, opens the copy through the worker with
//                               every page described, as the tab has them before a
//                               stroke is drawn, and saves one stroke into it; prints
//                               "PAGES OPEN SAVE" (seconds: the open, the
//                               SAVE_ANNOTATIONS request to its result) and the
//                               bytes appended
//   bench_save compare FILE...  both of the above as child processes, best of several
//   bench_save stroke IN OUT [--save-as]
//                               one pen stroke on page 1 saved through the worker as
//                               the window saves it: IN opened with every page
//                               described and page 1 drawn, then saved in place into
//                               OUT (a copy of IN made first), or with --save-as
//                               written to OUT by Save As, IN left as it is; a
//                               copy cut short (a full disk) leaves OUT as it was
// --password=PASSWORD opens an encrypted FILE or IN; a file that needs one,
// or has no pages, is told as such.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>

#include "annot/annot_model.h"
#include "bench_common.h"

enum { REPEATS = 5, STROKE_POINTS = 60 };

static WorkerRequest *stroke_request(const char *path, int page)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_SAVE_ANNOTATIONS;
  req->doc_id = 1;
  req->path = g_strdup(path);
  req->stroke_count = 1;
  req->strokes = g_new0(InkStroke, 1);
  InkStroke *s = req->strokes;
  s->page = page;
  s->shape = SHAPE_FREEHAND;
  s->width = 1.5;
  s->color[2] = 1;
  s->point_count = STROKE_POINTS;
  s->points = g_new(double, 2 * STROKE_POINTS);
  for (int i = 0; i < STROKE_POINTS; i++) {
    s->points[2 * i] = 100 + 5 * i;
    s->points[2 * i + 1] = 300 + 20 * (i % 2);
  }
  return req;
}

static int save_once(const char *source, const char *password)
{
  gsize length = 0;
  char *path = bench_scratch_copy(source, &length);
  if (!path)
    return 1;
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  worker.password = password;
  gint64 start = g_get_monotonic_time();
  // Drawing a stroke in the tab has every page's annotations described first.
  int pages = bench_worker_open_described(&worker, 1, path);
  double open_seconds = (g_get_monotonic_time() - start) / 1e6;
  if (pages > 0) {
    start = g_get_monotonic_time();
    WorkerResult *result = bench_worker_run(&worker, stroke_request(path, pages / 2), RESULT_SAVE_DONE);
    double save_seconds = (g_get_monotonic_time() - start) / 1e6;
    if (result->error) {
      fprintf(stderr, "bench_save: %s\n", result->error);
    } else {
      printf("%d %.6f %.6f %" G_GINT64_FORMAT "\n", pages, open_seconds, save_seconds,
             bench_file_size(path) - (gint64)length);
      status = 0;
    }
    worker_result_free(result);
  }
  bench_worker_stop(&worker);
  bench_scratch_remove(path);
  return status;
}

static int compare(const char *self, int count, char **files, const char *password)
{
  printf("%-24s %6s | %10s %10s %10s %10s | %12s | %11s %11s %6s\n", "file", "pages", "open", "save",
         "proc", "appended", "mutool clean", "save", "proc", "load");
  printf("%-24s %6s | %10s %10s %10s %10s | %12s | %11s %11s\n", "", "", "ms", "ms", "ms", "KiB", "proc ms",
         "/ clean", "/ clean");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *out = g_strconcat(files[i], ".clean.pdf", NULL);
    g_autofree char *password_arg = password ? g_strconcat("--password=", password, NULL) : NULL;
    char *save_argv[] = { (char *)self, (char *)"save", files[i], password_arg, NULL };
    char *clean_argv[] = { (char *)"mutool", (char *)"clean", (char *)"-p", (char *)(password ? password : ""),
                           files[i], out, NULL };
    // "PAGES OPEN SAVE APPENDED" of the quickest save.
    LeastFigures inner = { 2, FALSE, {} };
    ChildBest save = { save_argv, FALSE, least_figures_take, &inner, 0, {} };
    ChildBest clean = { clean_argv, TRUE, NULL, NULL, 0, {} };
    bench_alternate_children(&save, &clean, REPEATS);
    g_unlink(out);
    int pages = (int)inner.figures[0];
    if (!save.best.ok || !inner.seen) {
      fprintf(stderr, "bench_save: %s: a save failed\n", files[i]);
      status = 1;
    } else {
      gboolean peer = peer_best_ok(&clean);
      double clean_seconds = clean.best.seconds;
      char cells[3][32];
      char *base = g_path_get_basename(files[i]);
      printf("%-24s %6d | %10.1f %10.1f %10.1f %10.1f | %12s | %11s %11s %6.2f\n", base, pages,
             inner.figures[1] * 1000, inner.figures[2] * 1000, save.best.seconds * 1000, inner.figures[3] / 1024.0,
             peer_cell(cells[0], 32, "%.1f", clean_seconds * 1000, peer),
             peer_cell(cells[1], 32, "%.2f", inner.figures[2] / clean_seconds, peer),
             peer_cell(cells[2], 32, "%.2f", save.best.seconds / clean_seconds, peer), bench_load_average());
      g_free(base);
    }
    g_free(save.best.output);
    g_free(clean.best.output);
    g_free(out);
  }
  printf("\nopen: the OPEN request, with every page described. save: the SAVE_ANNOTATIONS request of one\n"
         "%d-point pen stroke to its result: the file's bytes copied, the update appended, the copy\n"
         "renamed over the file and the document read again (described again where the save changed\n"
         "it). proc: the whole process, open and save included. appended: bytes the save added.\n"
         "mutool clean: rewriting the same file whole. Best of %d runs each, the two in turns.\n"
         "load: the machine's load average over the last minute.\n",
         STROKE_POINTS, REPEATS);
  return status;
}

static int stroke_once(const char *in, const char *out, gboolean save_as, const char *password)
{
  const char *path = in;
  if (!save_as) {
    if (!bench_copy_file(in, out))
      return 1;
    path = out;
  }
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  worker.password = password;
  if (bench_worker_open_described(&worker, 1, path) > 0) {
    // The page is on screen before anyone draws on it.
    WorkerRequest *render = g_new0(WorkerRequest, 1);
    render->type = REQ_RENDER;
    render->doc_id = 1;
    render->scale = 4.0f / 3;
    render->generation = 1;
    worker_result_free(bench_worker_run(&worker, render, RESULT_RENDER_DONE));
    WorkerRequest *req = stroke_request(out, 0);
    req->save_as = save_as;
    req->safe_rewrite = 1;   // the setting's default
    WorkerResult *result = bench_worker_run(&worker, req, RESULT_SAVE_DONE);
    if (result->error || !result->file_written) {
      fprintf(stderr, "bench_save: %s\n", result->error ? result->error : "nothing was written");
    } else {
      printf("%s\n", out);
      status = 0;
    }
    worker_result_free(result);
  }
  bench_worker_stop(&worker);
  return status;
}

int main(int argc, char **argv)
{
  const char *password = bench_password_arg(&argc, argv);
  if ((argc == 4 || (argc == 5 && strcmp(argv[4], "--save-as") == 0)) && strcmp(argv[1], "stroke") == 0)
    return stroke_once(argv[2], argv[3], argc == 5, password);
  if (argc == 3 && strcmp(argv[1], "save") == 0)
    return save_once(argv[2], password);
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argc - 2, argv + 2, password);
  fprintf(stderr, "usage: %s [--password=PASSWORD] save FILE | compare FILE... | stroke IN OUT [--save-as]\n",
          argv[0]);
  return 2;
}
