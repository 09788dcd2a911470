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

// Best of several runs; for our own runs the child's timings from its output.
static ChildRun best_of(char *const argv[], double inner[2])
{
  ChildRun best = {};
  inner[0] = inner[1] = 0;
  for (int i = 0; i < REPEATS; i++) {
    ChildRun run = run_child(argv, FALSE);
    if (!run.ok) {
      g_free(best.output);
      return run;
    }
    int pages = 0;
    double open = 0, save = 0;
    if (sscanf(run.output ? run.output : "", "%d %lf %lf", &pages, &open, &save) == 3 &&
        (inner[1] == 0 || save < inner[1])) {
      inner[0] = open;
      inner[1] = save;
    }
    if (!best.ok || run.seconds < best.seconds) {
      g_free(best.output);
      best = run;
    } else {
      g_free(run.output);
    }
  }
  return best;
}

static int compare(const char *self, int count, char **files)
{
  printf("%-24s %6s | %10s %10s %10s %10s | %12s %10s | %10s %10s\n", "file", "pages", "open", "save", "proc",
         "peak", "mutool merge", "peak", "save", "proc");
  printf("%-24s %6s | %10s %10s %10s %10s | %12s %10s | %10s %10s\n", "", "", "ms", "ms", "ms", "MiB", "proc ms",
         "MiB", "/ merge", "/ merge");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *out = g_strconcat(files[i], ".merged.pdf", NULL);
    char *plan_argv[] = { (char *)self, (char *)"reverse", files[i], NULL };
    char *merge_argv[] = { (char *)"mutool", (char *)"merge", (char *)"-o", out, files[i], (char *)"N-1", NULL };
    double inner[2], unused[2];
    ChildRun plan = best_of(plan_argv, inner);
    ChildRun merge = best_of(merge_argv, unused);
    g_unlink(out);
    int pages = 0;
    if (!plan.ok || !merge.ok || !plan.output || sscanf(plan.output, "%d", &pages) != 1) {
      fprintf(stderr, "bench_plan: %s: a run failed (plan %d, mutool %d)\n", files[i], plan.ok, merge.ok);
      status = 1;
    } else {
      char *base = g_path_get_basename(files[i]);
      printf("%-24s %6d | %10.1f %10.1f %10.1f %10.1f | %12.1f %10.1f | %10.2f %10.2f\n", base, pages,
             inner[0] * 1000, inner[1] * 1000, plan.seconds * 1000, plan.peak_kib / 1024.0, merge.seconds * 1000,
             merge.peak_kib / 1024.0, inner[1] / merge.seconds, plan.seconds / merge.seconds);
      g_free(base);
    }
    g_free(plan.output);
    g_free(merge.output);
    g_free(out);
  }
  printf("\nopen: the OPEN request. save: the SAVE_ANNOTATIONS request carrying a plan of every page in\n"
         "reverse order, to its result: the pages rearranged inside one undoable operation, links and\n"
         "outline checked, the whole file written beside the original, renamed over it, and the\n"
         "document read again. proc: the whole process, open and save included. mutool merge: the\n"
         "same pages written in reverse order into a new file (\"N-1\"). Best of %d runs each.\n",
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
