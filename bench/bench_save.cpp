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
//   bench_save make-shared FILE PAGES
//                               a PDF of PAGES pages that are all one page object
//   bench_save shared FILE      copies FILE, opens the copy through the worker with its first
//                               page drawn, then saves one stroke on its middle page with a
//                               page of another tab asked for right behind the save; prints
//                               "PAGES SAVE NEXT" (seconds: the SAVE_ANNOTATIONS request to its
//                               result, and to the other page's)
//   bench_save compare-shared FILE...
//                               shared beside the library's own incremental save of the same
//                               stroke into a copy (a `mutool run` script)
//   bench_save after-copy protect|unprotect|optimize|export IN COPY OUT
//                               OUT a copy of IN, opened through the worker; COPY written
//                               from OUT's open document (protect sets the user password
//                               "copy-pw", unprotect removes the password, optimize with
//                               every option, export the first page); then one pen stroke
//                               on page 1 saved in place into OUT as Ctrl+S saves it
//   bench_save gate FILE        copies FILE and opens the copy through the worker; saves one
//                               stroke in place (an update), then a page plan that reverses
//                               the pages (a whole file); prints for each the time the copy
//                               took to write, the time its read-back took and, of that,
//                               the time decoding the copy's streams took, in ms
// --password=PASSWORD opens an encrypted FILE or IN; a file that needs one,
// or has no pages, is told as such.
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>

#include <exception>

#include "annot/annot_model.h"
#include "bench_common.h"
#include "heavy_fixtures.h"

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

/* ---- a copy, then a save in place ---- */

static WorkerRequest *copy_request(const char *kind, const char *in, const char *copy, int *result_kind)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->doc_id = 1;
  if (strcmp(kind, "protect") == 0 || strcmp(kind, "unprotect") == 0) {
    req->type = REQ_SET_PASSWORD;
    req->new_password = g_strdup(strcmp(kind, "protect") == 0 ? "copy-pw" : "");
    req->password_output = g_strdup(copy);
    *result_kind = RESULT_PASSWORD_DONE;
  } else if (strcmp(kind, "optimize") == 0) {
    req->type = REQ_OPTIMIZE;
    req->path = g_strdup(in);
    for (int i = 0; i < OPTIMIZE_OPTION_COUNT; i++)
      req->optimize_options[i] = 1;
    req->optimize_output = g_strdup(copy);
    *result_kind = RESULT_OPTIMIZE_DONE;
  } else if (strcmp(kind, "export") == 0) {
    req->type = REQ_EXPORT_PAGES_PDF;
    req->path = g_strdup(copy);
    req->plan_count = 1;
    req->plan = g_new0(PlanEntry, 1);
    req->plan[0].source_doc_id = 1;
    *result_kind = RESULT_PAGES_EXPORTED;
  } else {
    g_free(req);
    return NULL;
  }
  return req;
}

static int after_copy(const char *kind, const char *in, const char *copy, const char *out, const char *password)
{
  int result_kind = 0;
  WorkerRequest *req = copy_request(kind, out, copy, &result_kind);
  if (!req) {
    fprintf(stderr, "bench_save: unknown copy \"%s\"\n", kind);
    return 2;
  }
  if (!bench_copy_file(in, out)) {
    worker_request_free(req);
    return 1;
  }
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  worker.password = password;
  if (bench_worker_open_described(&worker, 1, out) > 0) {
    WorkerResult *result = bench_worker_run(&worker, req, result_kind);
    req = NULL;
    gboolean copied = !result->error;
    if (!copied)
      fprintf(stderr, "bench_save: the copy: %s\n", result->error);
    worker_result_free(result);
    if (copied) {
      WorkerRequest *save = stroke_request(out, 0);
      save->safe_rewrite = 1;   // the setting's default
      result = bench_worker_run(&worker, save, RESULT_SAVE_DONE);
      if (result->error || !result->file_written) {
        fprintf(stderr, "bench_save: %s\n", result->error ? result->error : "nothing was written");
      } else {
        printf("%s\n", out);
        status = 0;
      }
      worker_result_free(result);
    }
  }
  if (req)
    worker_request_free(req);
  bench_worker_stop(&worker);
  return status;
}

/* ---- the read-back's cost beside the write's ---- */

static GMutex timing_lock;
static GString *timings;   // the worker's "copy written in W ms, read back in R ms" lines

// The read-back's share spent decoding the copy's streams, which it logs
// before the write's own line.
static double decode_ms;

static void take_timing(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
  double write_ms, check_ms, ms;
  g_mutex_lock(&timing_lock);
  if (sscanf(message, "read-back: streams decoded in %lf ms", &ms) == 1)
    decode_ms = ms;
  else if (sscanf(message, "copy written in %lf ms, read back in %lf ms", &write_ms, &check_ms) == 2) {
    g_string_append_printf(timings, "%.1f %.1f %.1f", write_ms, check_ms, decode_ms);
    decode_ms = 0;
  }
  g_mutex_unlock(&timing_lock);
}

// The last write's figures, "" when none came.
static char *last_timing(void)
{
  g_mutex_lock(&timing_lock);
  char *line = g_strdup(timings->str);
  g_string_truncate(timings, 0);
  g_mutex_unlock(&timing_lock);
  return line;
}

static int gate_once(const char *source, const char *password)
{
  gsize length = 0;
  char *path = bench_scratch_copy(source, &length);
  if (!path)
    return 1;
  timings = g_string_new(NULL);
  g_log_set_handler(NULL, G_LOG_LEVEL_DEBUG, take_timing, NULL);
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  worker.password = password;
  int pages = bench_worker_open_described(&worker, 1, path);
  if (pages > 0) {
    WorkerRequest *plan = stroke_request(path, 0);
    plan->stroke_count = 0;
    ink_strokes_free(plan->strokes, 1);
    plan->strokes = NULL;
    plan->plan_count = pages;
    plan->plan = g_new0(PlanEntry, pages);
    for (int i = 0; i < pages; i++) {
      plan->plan[i].source_doc_id = 1;
      plan->plan[i].page_index = pages - 1 - i;
    }
    WorkerRequest *saves[] = { stroke_request(path, 0), plan };
    const char *names[] = { "update", "whole" };
    status = 0;
    for (int k = 0; k < 2; k++) {
      WorkerResult *result = bench_worker_run(&worker, saves[k], RESULT_SAVE_DONE);
      g_autofree char *line = last_timing();
      if (result->error || !*line) {
        fprintf(stderr, "bench_save: %s\n", result->error ? result->error : "no read-back was timed");
        status = 1;
      } else {
        printf("%s %d %s\n", names[k], pages, line);
      }
      worker_result_free(result);
    }
  }
  bench_worker_stop(&worker);
  bench_scratch_remove(path);
  g_string_free(timings, TRUE);
  return status;
}

/* ---- pages that are all one page object ---- */

static int make_shared(const char *path, int pages)
{
  try {
    heavy_write_shared_pages(path, pages);
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_save: %s\n", e.what());
    return 1;
  }
  return 0;
}

static WorkerRequest *small_render(int doc_id)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = doc_id;
  req->scale = 0.25f;
  req->generation = 1;
  return req;
}

static int shared_once(const char *source)
{
  gsize length = 0;
  char *path = bench_scratch_copy(source, &length);
  if (!path)
    return 1;
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  int pages = bench_worker_open(&worker, 1, path);
  if (pages > 0 && bench_worker_open(&worker, 2, source) > 0) {
    worker_result_free(bench_worker_run(&worker, small_render(1), RESULT_RENDER_DONE));
    g_async_queue_lock(worker.queue);
    g_async_queue_push_unlocked(worker.queue, stroke_request(path, pages / 2));
    g_async_queue_push_unlocked(worker.queue, small_render(2));
    g_async_queue_unlock(worker.queue);
    gint64 start = g_get_monotonic_time();
    double save = -1, next = -1;
    while (save < 0 || next < 0) {
      WorkerResult *result = bench_worker_next(&worker);
      double at = (g_get_monotonic_time() - start) / 1e6;
      if (result->kind == RESULT_SAVE_DONE) {
        save = at;
        if (result->error)
          fprintf(stderr, "bench_save: %s\n", result->error);
        else
          status = 0;
      } else if (result->kind == RESULT_RENDER_DONE && result->doc_id == 2) {
        next = at;
      }
      worker_result_free(result);
    }
    if (!status)
      printf("%d %.6f %.6f\n", pages, save, next);
  }
  bench_worker_stop(&worker);
  bench_scratch_remove(path);
  return status;
}

// The library's own: the middle page loaded, the stroke added, the file
// saved incrementally; prints "PAGES SECONDS" for the part after the open.
static const char peer_script[] =
  "var path = scriptArgs[0];\n"
  "var doc = Document.openDocument(path);\n"
  "var n = doc.countPages();\n"
  "var start = Date.now();\n"
  "var annot = doc.loadPage(Math.floor(n / 2)).createAnnotation('Ink');\n"
  "var stroke = [];\n"
  "for (var i = 0; i < 60; i++) stroke.push([100 + 5 * i, 300 + 20 * (i % 2)]);\n"
  "annot.setInkList([stroke]);\n"
  "annot.setColor([0, 0, 1]);\n"
  "annot.setBorderWidth(1.5);\n"
  "annot.update();\n"
  "doc.save(path, 'incremental');\n"
  "print(n + ' ' + (Date.now() - start) / 1000);\n";

static int compare_shared(const char *self, int count, char **files)
{
  printf("Saving one pen stroke into a PDF whose pages are all one page object\n");
  printf("%-24s %8s | %10s %10s | %12s %12s | %11s %11s | %6s\n", "file", "pages", "save", "next page",
         "library save", "mutool proc", "save", "next page", "load");
  printf("%-24s %8s | %10s %10s | %12s %12s | %11s %11s |\n", "", "", "ms", "ms", "ms", "ms", "/ library",
         "/ library");
  g_autofree char *dir = g_dir_make_tmp("bench-save-XXXXXX", NULL);
  if (!dir)
    return 1;
  g_autofree char *script = g_build_filename(dir, "stroke.js", NULL);
  g_autofree char *copy = g_build_filename(dir, "doc.pdf", NULL);
  if (!g_file_set_contents(script, peer_script, -1, NULL))
    return 1;
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *ours_argv[] = { (char *)self, (char *)"shared", files[i], NULL };
    g_autofree char *from_q = g_shell_quote(files[i]);
    g_autofree char *copy_q = g_shell_quote(copy);
    g_autofree char *script_q = g_shell_quote(script);
    g_autofree char *command =
        g_strdup_printf("cp %s %s && exec mutool run %s %s", from_q, copy_q, script_q, copy_q);
    char *peer_argv[] = { (char *)"/bin/sh", (char *)"-c", command, NULL };
    LeastFigures ours = { 1, FALSE, {} }, theirs = { 1, FALSE, {} };
    ChildBest a = { ours_argv, FALSE, least_figures_take, &ours, 0, {} };
    ChildBest b = { peer_argv, FALSE, least_figures_take, &theirs, 0, {} };
    bench_alternate_children(&a, &b, REPEATS);
    gboolean peer = peer_best_ok(&b) && theirs.seen && theirs.figures[1] > 0;
    if (b.best.ok && !theirs.seen)
      fprintf(stderr, "peer failed: the script printed no timing\n");
    g_autofree char *base = g_path_get_basename(files[i]);
    if (!a.best.ok || !ours.seen) {
      fprintf(stderr, "bench_save: %s: a save failed\n", files[i]);
      status = 1;
    } else {
      char cells[4][32];
      double library = theirs.figures[1];
      printf("%-24s %8.0f | %10.1f %10.1f | %12s %12s | %11s %11s | %6.2f\n", base, ours.figures[0],
             ours.figures[1] * 1000, ours.figures[2] * 1000,
             peer_cell(cells[0], 32, "%.1f", library * 1000, peer),
             peer_cell(cells[1], 32, "%.1f", b.best.seconds * 1000, peer),
             peer_cell(cells[2], 32, "%.2f", ours.figures[1] / library, peer),
             peer_cell(cells[3], 32, "%.2f", ours.figures[2] / library, peer), bench_load_average());
    }
    g_free(a.best.output);
    g_free(b.best.output);
  }
  g_unlink(copy);
  g_unlink(script);
  g_rmdir(dir);
  printf("\nsave: the SAVE_ANNOTATIONS request of one %d-point pen stroke on the middle page, the\n"
         "document open with its first page drawn, to its result (the update written, the file\n"
         "replaced, the document read again). next page: a page of another tab asked for right\n"
         "behind the save, to its result. library save: `mutool run` of a script that loads the\n"
         "middle page, adds the same stroke and saves the file incrementally, its own time after\n"
         "the open; mutool proc: that whole process, the copy of the file included. Best of %d\n"
         "runs each, in turns. Target: save at most 2 x the library's save.\n",
         STROKE_POINTS, REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  const char *password = bench_password_arg(&argc, argv);
  if (argc == 4 && strcmp(argv[1], "make-shared") == 0)
    return make_shared(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "shared") == 0)
    return shared_once(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "compare-shared") == 0)
    return compare_shared(argv[0], argc - 2, argv + 2);
  if ((argc == 4 || (argc == 5 && strcmp(argv[4], "--save-as") == 0)) && strcmp(argv[1], "stroke") == 0)
    return stroke_once(argv[2], argv[3], argc == 5, password);
  if (argc == 3 && strcmp(argv[1], "gate") == 0)
    return gate_once(argv[2], password);
  if (argc == 6 && strcmp(argv[1], "after-copy") == 0)
    return after_copy(argv[2], argv[3], argv[4], argv[5], password);
  if (argc == 3 && strcmp(argv[1], "save") == 0)
    return save_once(argv[2], password);
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argc - 2, argv + 2, password);
  fprintf(stderr, "usage: %s [--password=PASSWORD] save FILE | compare FILE... | stroke IN OUT [--save-as] |\n"
                  "       make-shared FILE PAGES | shared FILE | compare-shared FILE... |\n"
                  "       after-copy protect|unprotect|optimize|export IN COPY OUT | gate FILE\n", argv[0]);
  return 2;
}
