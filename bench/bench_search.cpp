// Searching a long document on the one worker every tab shares: how long the
// search takes beside the library's own pass over every page's text, and how
// long a page of another tab waits to be drawn while the search runs.
//
//   bench_search search FILE PATTERN  opens FILE twice (two tabs), draws a page of the
//                                     second alone, then searches the first for PATTERN
//                                     and, once the search runs, asks for another page of
//                                     the second as a view asks for a page scrolled into
//                                     view; prints "PAGES SEARCH ALONE DURING HITS"
//                                     (seconds: the whole search, the page drawn alone,
//                                     the page drawn while the search ran)
//   bench_search compare PATTERN FILE...
//                                     the above as child processes beside
//                                     `mutool draw -F txt` of every page, in turns
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_common.h"

enum { REPEATS = 3, SEARCHED = 1, OTHER_TAB = 2 };

static WorkerRequest *render_request(int doc_id, int page)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = doc_id;
  req->page = page;
  req->scale = 1.5f;
  return req;
}

// The time from asking for a page, as a view asks for a visible one, to its pixels.
static double page_wait(BenchWorker *worker, int page, int *search_hits, gboolean *search_ended)
{
  gint64 start = g_get_monotonic_time();
  queue_request_urgent(worker->queue, render_request(OTHER_TAB, page));
  for (;;) {
    WorkerResult *result = bench_worker_next(worker);
    gboolean drawn = result->kind == RESULT_RENDER_DONE && result->doc_id == OTHER_TAB;
    if (result->kind == RESULT_SEARCH_HITS && result->page == -1) {
      *search_ended = TRUE;
      *search_hits = result->hit_total;
    }
    worker_result_free(result);
    if (drawn)
      return (g_get_monotonic_time() - start) / 1e6;
  }
}

static int search_once(const char *path, const char *pattern)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  int pages = bench_worker_open(&worker, SEARCHED, path);
  int status = 1;
  if (pages > 2 && bench_worker_open(&worker, OTHER_TAB, path) == pages) {
    int hits = 0;
    gboolean ended = FALSE;
    double alone = page_wait(&worker, 1, &hits, &ended);

    WorkerRequest *search = g_new0(WorkerRequest, 1);
    search->type = REQ_SEARCH;
    search->doc_id = SEARCHED;
    search->pattern = g_strdup(pattern);
    search->search_id = 1;
    search->work_id = worker_jobs_new_work_id();
    gint64 start = g_get_monotonic_time();
    queue_request(worker.queue, search);
    // The page is asked for once the search runs: after its first progress.
    for (;;) {
      WorkerResult *result = bench_worker_next(&worker);
      gboolean running = result->kind == RESULT_SEARCH_PROGRESS || result->kind == RESULT_SEARCH_HITS;
      ended = result->kind == RESULT_SEARCH_HITS && result->page == -1;
      if (ended)
        hits = result->hit_total;
      worker_result_free(result);
      if (running)
        break;
    }
    double during = ended ? -1 : page_wait(&worker, pages - 1, &hits, &ended);
    while (!ended) {
      WorkerResult *result = bench_worker_next(&worker);
      if (result->kind == RESULT_SEARCH_HITS && result->page == -1) {
        ended = TRUE;
        hits = result->hit_total;
      }
      worker_result_free(result);
    }
    double searched = (g_get_monotonic_time() - start) / 1e6;
    if (during >= 0) {
      printf("%d %.6f %.6f %.6f %d\n", pages, searched, alone, during, hits);
      status = 0;
    } else {
      fprintf(stderr, "bench_search: the search ended before the page was asked for\n");
    }
  }
  bench_worker_stop(&worker);
  return status;
}

static int compare(const char *self, const char *pattern, int count, char **files)
{
  printf("%-18s %6s | %10s %12s %8s | %10s %12s | %6s\n", "file", "pages", "search", "mutool text", "ratio",
         "page alone", "during search", "load");
  printf("%-18s %6s | %10s %12s %8s | %10s %12s |\n", "", "", "ms", "ms", "", "ms", "ms");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *search_argv[] = { (char *)self, (char *)"search", files[i], (char *)pattern, NULL };
    char *mutool_argv[] = { (char *)"mutool", (char *)"draw", (char *)"-q", (char *)"-F", (char *)"txt",
                            (char *)"-o", (char *)"/dev/null", files[i], NULL };
    // "PAGES SEARCH ALONE DURING" of the quickest search.
    LeastFigures inner = { 1, FALSE, {} };
    ChildBest ours = { search_argv, FALSE, least_figures_take, &inner, 0, {} };
    ChildBest peer = { mutool_argv, TRUE, NULL, NULL, 0, {} };
    bench_alternate_children(&ours, &peer, REPEATS);
    if (!ours.best.ok || !inner.seen) {
      fprintf(stderr, "bench_search: %s: the search failed\n", files[i]);
      status = 1;
    } else {
      gboolean ok = peer_best_ok(&peer);
      char cells[2][32];
      g_autofree char *base = g_path_get_basename(files[i]);
      printf("%-18s %6d | %10.1f %12s %8s | %10.1f %12.1f | %6.2f\n", base, (int)inner.figures[0],
             inner.figures[1] * 1000, peer_cell(cells[0], 32, "%.1f", peer.best.seconds * 1000, ok),
             peer_cell(cells[1], 32, "%.2f", inner.figures[1] / peer.best.seconds, ok), inner.figures[2] * 1000,
             inner.figures[3] * 1000, bench_load_average());
    }
    g_free(ours.best.output);
    g_free(peer.best.output);
  }
  printf("\nsearch: a SEARCH request for \"%s\" to its end, through the worker. mutool text: the\n"
         "library's own pass over the text of every page, a whole process. page alone: a page of a\n"
         "second tab asked for as a visible page, to its pixels, with nothing else queued; during\n"
         "search: the same while the search runs. Best of %d runs each, the two in turns.\n"
         "load: the machine's load average over the last minute.\n",
         pattern, REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  if (argc == 4 && strcmp(argv[1], "search") == 0)
    return search_once(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argv[2], argc - 3, argv + 3);
  fprintf(stderr, "usage: %s search FILE PATTERN | compare PATTERN FILE...\n", argv[0]);
  return 2;
}
