// Page plan benchmark: a plan that reverses every page of a long PDF, saved
// through the worker (the plan applied to the open document, the whole file
// written beside it and renamed over it, the document read again), beside
// `mutool merge` writing the same pages in reverse order.
//
//   bench_plan reverse FILE       copies FILE, opens the copy through the worker and
//                                 saves the reversing plan into it; prints
//                                 "PAGES OPEN SAVE" (seconds: the OPEN request, the
//                                 SAVE_ANNOTATIONS request to its result)
//   bench_plan compare FILE...    both of the above as child processes, best of several
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>

#include "bench_common.h"

enum { REPEATS = 5 };

static WorkerRequest *reverse_request(const char *path, int pages)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_SAVE_ANNOTATIONS;
  req->doc_id = 1;
  req->path = g_strdup(path);
  req->plan_count = pages;
  req->plan = g_new0(PlanEntry, pages);
  for (int i = 0; i < pages; i++) {
    req->plan[i].source_doc_id = 1;
    req->plan[i].page_index = pages - 1 - i;
    req->plan[i].entry_id = pages - i;
  }
  return req;
}

static int reverse_once(const char *source)
{
  gsize length = 0;
  char *path = bench_scratch_copy(source, &length);
  if (!path)
    return 1;
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  gint64 start = g_get_monotonic_time();
  int pages = bench_worker_open(&worker, 1, path);
  double open_seconds = (g_get_monotonic_time() - start) / 1e6;
  if (pages > 0) {
    start = g_get_monotonic_time();
    WorkerResult *result = bench_worker_run(&worker, reverse_request(path, pages), RESULT_SAVE_DONE);
    double save_seconds = (g_get_monotonic_time() - start) / 1e6;
    if (result->error || !result->plan_applied) {
      fprintf(stderr, "bench_plan: %s\n", result->error ? result->error : "the plan was not applied");
    } else {
      printf("%d %.6f %.6f\n", pages, open_seconds, save_seconds);
      status = 0;
    }
    worker_result_free(result);
  }
  bench_worker_stop(&worker);
  bench_scratch_remove(path);
  return status;
}

static int compare(const char *self, int count, char **files)
{
  printf("%-24s %6s | %10s %10s %10s %10s | %12s %11s | %11s %11s %6s\n", "file", "pages", "open", "save",
         "proc", "peak", "mutool merge", "peak", "save", "proc", "load");
  printf("%-24s %6s | %10s %10s %10s %10s | %12s %11s | %11s %11s\n", "", "", "ms", "ms", "ms", "MiB",
         "proc ms", "MiB", "/ merge", "/ merge");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *out = g_strconcat(files[i], ".merged.pdf", NULL);
    char *plan_argv[] = { (char *)self, (char *)"reverse", files[i], NULL };
    char *merge_argv[] = { (char *)"mutool", (char *)"merge", (char *)"-o", out, files[i], (char *)"N-1", NULL };
    // "PAGES OPEN SAVE" of the quickest save.
    LeastFigures inner = { 2, FALSE, {} };
    ChildBest plan = { plan_argv, FALSE, least_figures_take, &inner, 0, {} };
    ChildBest merge = { merge_argv, TRUE, NULL, NULL, 0, {} };
    bench_alternate_children(&plan, &merge, REPEATS);
    g_unlink(out);
    int pages = (int)inner.figures[0];
    if (!plan.best.ok || !inner.seen) {
      fprintf(stderr, "bench_plan: %s: the plan's save failed\n", files[i]);
      status = 1;
    } else {
      gboolean peer = peer_best_ok(&merge);
      const ChildRun *p = &plan.best, *m = &merge.best;
      char cells[4][32];
      char *base = g_path_get_basename(files[i]);
      printf("%-24s %6d | %10.1f %10.1f %10.1f %10.1f | %12s %11s | %11s %11s %6.2f\n", base, pages,
             inner.figures[1] * 1000, inner.figures[2] * 1000, p->seconds * 1000, p->peak_kib / 1024.0,
             peer_cell(cells[0], 32, "%.1f", m->seconds * 1000, peer),
             peer_cell(cells[1], 32, "%.1f", m->peak_kib / 1024.0, peer),
             peer_cell(cells[2], 32, "%.2f", inner.figures[2] / m->seconds, peer),
             peer_cell(cells[3], 32, "%.2f", p->seconds / m->seconds, peer), bench_load_average());
      g_free(base);
    }
    g_free(plan.best.output);
    g_free(merge.best.output);
    g_free(out);
  }
  printf("\nopen: the OPEN request. save: the SAVE_ANNOTATIONS request carrying a plan of every page in\n"
         "reverse order, to its result: the pages rearranged inside one undoable operation, links and\n"
         "outline checked, the whole file written beside the original, renamed over it, and the\n"
         "document read again. proc: the whole process, open and save included. mutool merge: the\n"
         "same pages written in reverse order into a new file (\"N-1\"). Best of %d runs each, the two\n"
         "in turns. load: the machine's load average over the last minute.\n",
         REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 3 && strcmp(argv[1], "reverse") == 0)
    return reverse_once(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argc - 2, argv + 2);
  fprintf(stderr, "usage: %s reverse FILE | compare FILE...\n", argv[0]);
  return 2;
}
