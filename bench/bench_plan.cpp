// Page plan benchmark: plans written as text, applied to a PDF through the
// worker the way the organizer applies them, beside `mutool merge` and qpdf
// writing the same pages.
//
//   bench_plan apply IN OUT PLAN       opens IN through the worker and saves it with the
//                                      plan to OUT (Save As with a page plan); prints
//                                      "PAGES OPEN SAVE" (pages written; seconds: the OPEN
//                                      request, the SAVE_ANNOTATIONS request to its result)
//   bench_plan export IN OUT PLAN      exports the plan's pages as the new PDF OUT
//                                      (EXPORT_PAGES_PDF); prints "PAGES OPEN EXPORT"
//   bench_plan make-tex OUT PAGES [tree]
//                                      writes a document as TeX writes one with old-style
//                                      named destinations: the catalog's /Dests, links to
//                                      them on every page, an outline; with "tree" the
//                                      names are in a name tree
//   bench_plan make-linked OUT PAGES [dests]
//                                      writes a long book as pdfTeX writes one with hyperref:
//                                      31 named destinations a page in a name tree, 36 links
//                                      a page to names all over the book, an outline; with
//                                      "dests" the names are in the catalog's /Dests
//                                      dictionary, as TeX through PostScript writes them
//   bench_plan compare PLAN FILE...    apply beside `mutool merge` and `qpdf --pages` with
//                                      the same pages, whole processes in turns, medians;
//                                      times and the sizes written
//
// A plan lists the new document's pages in order, separated by blanks or
// commas, pages of IN numbered from 1 and "N" for the last:
//   3 1 2           pages 3, 1 and 2
//   5-8 N-1         ranges, also backwards (N-1 reverses the document)
//   r90:4           page 4 turned clockwise by 90 degrees (r180, r270, r-90)
//   dup:5           page 5 twice
//   del:6           page 6 out of every page listed before it (1-N del:6)
//   ins:FILE:1-3    pages 1 to 3 of another PDF (all of them without a range)
#include <glib.h>
#include <glib/gstdio.h>
#include <mupdf/fitz.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include "bench_common.h"
#include "heavy_fixtures.h"

// Five runs a side: on a shared machine some runs take a third longer, and a
// median of three moved with where two of them fell.
enum { REPEATS = 5, OWN_ID = 1 };

// The documents a plan takes pages from: IN first, then every inserted file.
typedef struct {
  BenchWorker *worker;   // NULL: nothing is opened, only IN's pages can be named
  GPtrArray *paths;      // of the inserted files, by document id - 2
  GArray *page_counts;   // int, IN's first
} PlanSources;

// The document id of an inserted file, opened through the worker on its
// first use; 0 after saying why it cannot be used.
static int source_id(PlanSources *sources, const char *path)
{
  for (guint i = 0; i < sources->paths->len; i++)
    if (strcmp((const char *)g_ptr_array_index(sources->paths, i), path) == 0)
      return OWN_ID + 1 + (int)i;
  if (!sources->worker) {
    fprintf(stderr, "bench_plan: %s: the peer takes pages of the document itself only\n", path);
    return 0;
  }
  int id = OWN_ID + 1 + (int)sources->paths->len;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN_SOURCE;
  req->doc_id = id;
  req->path = g_strdup(path);
  WorkerResult *result = bench_worker_run(sources->worker, req, RESULT_PAGE_SOURCE_DONE);
  int pages = result->page_count;
  if (result->error)
    fprintf(stderr, "bench_plan: %s: %s\n", path, result->error);
  else if (result->needs_password)
    fprintf(stderr, "bench_plan: %s: a password is needed to open it\n", path);
  else if (pages < 1)
    fprintf(stderr, "bench_plan: %s: the document has no pages\n", path);
  gboolean ok = !result->error && !result->needs_password && pages >= 1;
  worker_result_free(result);
  if (!ok)
    return 0;
  g_ptr_array_add(sources->paths, g_strdup(path));
  g_array_append_val(sources->page_counts, pages);
  return id;
}

// "A" or "A-B", pages from 1 and "N" for the last; FALSE when it is not one
// or leaves the document.
static gboolean parse_range(const char *text, int pages, int *from, int *to)
{
  int ends[2] = { 0, 0 }, count = 0;
  const char *p = text;
  while (count < 2) {
    if (*p == 'N') {
      ends[count++] = pages;
      p++;
    } else if (g_ascii_isdigit(*p)) {
      char *end = NULL;
      ends[count++] = (int)strtol(p, &end, 10);
      p = end;
    } else {
      return FALSE;
    }
    if (*p != '-')
      break;
    p++;
  }
  if (*p || count == 0)
    return FALSE;
  *from = ends[0];
  *to = count == 2 ? ends[1] : ends[0];
  return *from >= 1 && *from <= pages && *to >= 1 && *to <= pages;
}

static void append_range(GArray *plan, int doc_id, int from, int to, int turns, int times)
{
  int step = from <= to ? 1 : -1;
  for (int page = from;; page += step) {
    for (int k = 0; k < times; k++) {
      PlanEntry e = {};
      e.source_doc_id = doc_id;
      e.page_index = page - 1;
      e.quarter_turns = turns;
      e.entry_id = (int)plan->len + 1;
      g_array_append_val(plan, e);
    }
    if (page == to)
      break;
  }
}

// The plan's entries, or NULL after saying what is wrong with it.
static GArray *parse_plan(const char *text, PlanSources *sources)
{
  GArray *plan = g_array_new(FALSE, TRUE, sizeof(PlanEntry));
  g_auto(GStrv) tokens = g_strsplit_set(text, " ,\t\n", -1);
  int own_pages = g_array_index(sources->page_counts, int, 0);
  for (char **t = tokens; *t; t++) {
    const char *token = *t;
    if (!*token)
      continue;
    int from = 0, to = 0, turns = 0, times = 1, doc_id = OWN_ID, pages = own_pages;
    const char *range = token;
    g_autofree char *file = NULL;
    gboolean removing = FALSE;
    if (g_str_has_prefix(token, "ins:")) {
      // The range after the last colon, when there is one.
      file = g_strdup(token + 4);
      char *colon = strrchr(file, ':');
      range = "1-N";
      if (colon && colon[1] && strspn(colon + 1, "0123456789N-") == strlen(colon + 1)) {
        *colon = 0;
        range = token + 4 + (colon + 1 - file);
      }
      doc_id = source_id(sources, file);
      if (!doc_id)
        goto bad;
      pages = g_array_index(sources->page_counts, int, doc_id - OWN_ID);
    } else if (token[0] == 'r' && strchr(token, ':')) {
      int degrees = atoi(token + 1);
      if (degrees % 90 != 0) {
        fprintf(stderr, "bench_plan: %s: turns go by 90 degrees\n", token);
        goto bad;
      }
      turns = ((degrees / 90) % 4 + 4) % 4;
      range = strchr(token, ':') + 1;
    } else if (g_str_has_prefix(token, "dup:")) {
      times = 2;
      range = token + 4;
    } else if (g_str_has_prefix(token, "del:")) {
      removing = TRUE;
      range = token + 4;
    }
    if (!parse_range(range, pages, &from, &to)) {
      fprintf(stderr, "bench_plan: %s: not a page or range of the document's %d pages\n", token, pages);
      goto bad;
    }
    if (removing) {
      for (guint i = plan->len; i-- > 0;) {
        const PlanEntry *e = &g_array_index(plan, PlanEntry, i);
        if (e->source_doc_id == OWN_ID && e->page_index + 1 >= MIN(from, to) && e->page_index + 1 <= MAX(from, to))
          g_array_remove_index(plan, i);
      }
    } else {
      append_range(plan, doc_id, from, to, turns, times);
    }
  }
  if (plan->len == 0) {
    fprintf(stderr, "bench_plan: the plan \"%s\" leaves no page\n", text);
    goto bad;
  }
  return plan;
bad:
  g_array_free(plan, TRUE);
  return NULL;
}

static void plan_sources_init(PlanSources *sources, BenchWorker *worker, int own_pages)
{
  sources->worker = worker;
  sources->paths = g_ptr_array_new_with_free_func(g_free);
  sources->page_counts = g_array_new(FALSE, FALSE, sizeof(int));
  g_array_append_val(sources->page_counts, own_pages);
}

static void plan_sources_clear(PlanSources *sources)
{
  g_ptr_array_free(sources->paths, TRUE);
  g_array_free(sources->page_counts, TRUE);
}

// Opens IN, reads the plan and runs one request carrying it; prints
// "PAGES OPEN SECONDS" of that request.
static int run_plan(const char *in, const char *out, const char *text, gboolean export_pdf)
{
  int status = 1;
  BenchWorker worker;
  bench_worker_start(&worker);
  gint64 start = g_get_monotonic_time();
  int pages = bench_worker_open(&worker, OWN_ID, in);
  double open_seconds = (g_get_monotonic_time() - start) / 1e6;
  if (pages > 0) {
    PlanSources sources;
    plan_sources_init(&sources, &worker, pages);
    GArray *plan = parse_plan(text, &sources);
    if (plan) {
      WorkerRequest *req = g_new0(WorkerRequest, 1);
      req->type = export_pdf ? REQ_EXPORT_PAGES_PDF : REQ_SAVE_ANNOTATIONS;
      req->doc_id = OWN_ID;
      req->path = g_strdup(out);
      req->save_as = !export_pdf;
      req->plan_count = (int)plan->len;
      req->plan = (PlanEntry *)g_array_free(plan, FALSE);
      int count = req->plan_count;
      start = g_get_monotonic_time();
      WorkerResult *result =
          bench_worker_run(&worker, req, export_pdf ? RESULT_PAGES_EXPORTED : RESULT_SAVE_DONE);
      double seconds = (g_get_monotonic_time() - start) / 1e6;
      if (result->error)
        fprintf(stderr, "bench_plan: %s\n", result->error);
      else if (export_pdf ? result->pages_exported != 1 : !result->plan_applied)
        fprintf(stderr, "bench_plan: %s: nothing was written\n", out);
      else {
        printf("%d %.6f %.6f\n", count, open_seconds, seconds);
        status = 0;
      }
      worker_result_free(result);
    }
    plan_sources_clear(&sources);
  }
  bench_worker_stop(&worker);
  return status;
}

// The page count of a PDF read in this process, -1 after saying why not.
static int count_pages(const char *path)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  if (!ctx)
    return -1;
  fz_register_document_handlers(ctx);
  fz_document *doc = NULL;
  int pages = -1;
  fz_var(doc);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    if (fz_needs_password(ctx, doc))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "a password is needed to open it");
    pages = fz_count_pages(ctx, doc);
    if (pages < 1)
      fz_throw(ctx, FZ_ERROR_FORMAT, "the document has no pages");
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) {
    fprintf(stderr, "bench_plan: %s: %s\n", path, fz_caught_message(ctx));
    pages = -1;
  }
  fz_drop_context(ctx);
  return pages;
}

// The plan as the peer's page list ("3,1,2"); NULL after saying why the
// peer cannot write it.
static char *peer_pages(const char *path, const char *text)
{
  int pages = count_pages(path);
  if (pages < 1)
    return NULL;
  PlanSources sources;
  plan_sources_init(&sources, NULL, pages);
  GArray *plan = parse_plan(text, &sources);
  plan_sources_clear(&sources);
  if (!plan)
    return NULL;
  // Runs of pages in order, forwards or backwards, as ranges: a page list
  // of every page does not fit on a command line.
  GString *list = g_string_new(NULL);
  gboolean plain = TRUE;
  for (guint i = 0; i < plan->len;) {
    const PlanEntry *e = &g_array_index(plan, PlanEntry, i);
    int first = e->page_index, step = 0;
    guint end = i + 1;
    if (end < plan->len) {
      step = g_array_index(plan, PlanEntry, end).page_index - first;
      if (step != 1 && step != -1)
        step = 0;
    }
    while (step && end < plan->len && g_array_index(plan, PlanEntry, end).page_index == first + step * (int)(end - i))
      end++;
    for (guint k = i; k < end; k++)
      plain = plain && g_array_index(plan, PlanEntry, k).quarter_turns == 0;
    int last = g_array_index(plan, PlanEntry, end - 1).page_index;
    if (end - i == 1)
      g_string_append_printf(list, "%s%d", i ? "," : "", first + 1);
    else
      g_string_append_printf(list, "%s%d-%d", i ? "," : "", first + 1, last + 1);
    i = end;
  }
  g_array_free(plan, TRUE);
  if (!plain) {
    fprintf(stderr, "bench_plan: the peer does not turn pages: compare a plan without turns\n");
    g_string_free(list, TRUE);
    return NULL;
  }
  return g_string_free(list, FALSE);
}

// The runs of one side of a comparison: whole-process seconds, and for our
// own side the "PAGES OPEN SAVE" figures each run printed.
typedef struct {
  GArray *seconds;   // double
  GArray *save;      // double, our side only
  int pages;
} SideRuns;

static void side_runs_take(const ChildRun *run, gpointer data)
{
  SideRuns *r = (SideRuns *)data;
  g_array_append_val(r->seconds, run->seconds);
  double figures[3];
  if (r->save && run->output && sscanf(run->output, "%lf %lf %lf", &figures[0], &figures[1], &figures[2]) == 3) {
    r->pages = (int)figures[0];
    g_array_append_val(r->save, figures[2]);
  }
}

static int compare_doubles(const void *a, const void *b)
{
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(GArray *values)
{
  if (values->len == 0)
    return -1;
  g_array_sort(values, compare_doubles);
  guint n = values->len;
  return n % 2 ? g_array_index(values, double, n / 2)
               : (g_array_index(values, double, n / 2 - 1) + g_array_index(values, double, n / 2)) / 2;
}

static int compare(const char *self, const char *text, int count, char **files)
{
  printf("plan: %s\n", text);
  printf("%-22s %6s | %8s %8s %8s %7s %7s | %8s %7s | %8s | %9s %9s %9s %6s\n", "file", "pages", "open", "save",
         "proc", "size", "size", "merge", "size", "qpdf", "proc", "size", "proc", "load");
  printf("%-22s %6s | %8s %8s %8s %7s %7s | %8s %7s | %8s | %9s %9s %9s\n", "", "", "s", "s", "s", "MB", "/ file",
         "proc s", "MB", "proc s", "/ merge", "/ merge", "/ qpdf");
  int status = 0;
  // What the three write goes beside no one's file.
  g_autofree char *folder = g_dir_make_tmp("bench-plan-XXXXXX", NULL);
  if (!folder) {
    fprintf(stderr, "bench_plan: no temporary folder\n");
    return 1;
  }
  g_autofree char *ours = g_build_filename(folder, "plan.pdf", NULL);
  g_autofree char *merged = g_build_filename(folder, "merge.pdf", NULL);
  g_autofree char *theirs = g_build_filename(folder, "qpdf.pdf", NULL);
  for (int i = 0; i < count; i++) {
    g_autofree char *pages = peer_pages(files[i], text);
    if (!pages) {
      status = 1;
      continue;
    }
    char *plan_argv[] = { (char *)self, (char *)"apply", files[i], ours, (char *)text, NULL };
    char *merge_argv[] = { (char *)"mutool", (char *)"merge", (char *)"-o", merged, files[i], pages, NULL };
    // qpdf exits with 3 when it only warned.
    char *qpdf_argv[] = { (char *)"qpdf", (char *)"--warning-exit-0", (char *)"--empty", (char *)"--pages",
                          files[i], pages, (char *)"--", theirs, NULL };
    SideRuns runs[3];
    ChildBest sides[3] = {
      { plan_argv, TRUE, side_runs_take, &runs[0], 0, {} },
      { merge_argv, TRUE, side_runs_take, &runs[1], 0, {} },
      { qpdf_argv, TRUE, side_runs_take, &runs[2], 0, {} },
    };
    BenchSide turns[3];
    for (int k = 0; k < 3; k++) {
      runs[k] = SideRuns{ g_array_new(FALSE, FALSE, sizeof(double)),
                          k == 0 ? g_array_new(FALSE, FALSE, sizeof(double)) : NULL, 0 };
      turns[k] = BenchSide{ child_best_run, &sides[k], REPEATS };
    }
    bench_alternate(turns, 3);
    double sizes[2] = { bench_file_size(ours) / 1e6, bench_file_size(merged) / 1e6 };
    g_unlink(ours);
    g_unlink(merged);
    g_unlink(theirs);
    if (!sides[0].best.ok || runs[0].save->len == 0) {
      const char *said = sides[0].best.output ? sides[0].best.output : "";
      fprintf(stderr, "bench_plan: %s: the plan's save failed: %.*s\n", files[i], (int)strcspn(said, "\n"), said);
      status = 1;
    } else {
      gboolean merge_ok = peer_best_ok(&sides[1]), qpdf_ok = peer_best_ok(&sides[2]);
      double proc = median(runs[0].seconds), merge = median(runs[1].seconds), qpdf = median(runs[2].seconds);
      char cells[6][32];
      g_autofree char *base = g_path_get_basename(files[i]);
      printf("%-22.22s %6d | %8.2f %8.2f %8.2f %7.1f %7.2f | %8s %7s | %8s | %9s %9s %9s %6.2f\n", base,
             runs[0].pages, sides[0].best.output ? g_ascii_strtod(strchr(sides[0].best.output, ' ') + 1, NULL) : 0.0,
             median(runs[0].save), proc, sizes[0], sizes[0] * 1e6 / MAX((double)bench_file_size(files[i]), 1.0), peer_cell(cells[0], 32, "%.2f", merge, merge_ok),
             peer_cell(cells[1], 32, "%.1f", sizes[1], merge_ok), peer_cell(cells[2], 32, "%.2f", qpdf, qpdf_ok),
             peer_cell(cells[3], 32, "%.2f", proc / merge, merge_ok),
             peer_cell(cells[4], 32, "%.2f", sizes[0] / sizes[1], merge_ok && sizes[1] > 0),
             peer_cell(cells[5], 32, "%.2f", proc / qpdf, qpdf_ok), bench_load_average());
    }
    for (int k = 0; k < 3; k++) {
      g_array_free(runs[k].seconds, TRUE);
      if (runs[k].save)
        g_array_free(runs[k].save, TRUE);
      g_free(sides[k].best.output);
    }
    fflush(stdout);
  }
  g_rmdir(folder);
  printf("\nopen: the OPEN request (the fastest run's). save: the SAVE_ANNOTATIONS request carrying the plan,\n"
         "saved as a new file, to its result: the pages rearranged inside one undoable operation, links,\n"
         "outline, named destinations and layers kept for the pages kept, the whole file written beside the\n"
         "target, read back and renamed over it. proc: the whole process, open and save included. merge:\n"
         "`mutool merge -o OUT FILE PAGES`, qpdf: `qpdf --empty --pages FILE PAGES -- OUT`, the same pages\n"
         "into a new file, whole processes. Medians of %d runs each, the three in turns. size: the file\n"
         "written; / file: beside the file the plan was applied to (merge keeps few of its links). load: the machine's load average over the last minute.\n",
         REPEATS);
  return status;
}

static int make_tex(const char *path, const char *count, bool name_tree)
{
  int pages = atoi(count);
  if (pages < 2) {
    fprintf(stderr, "bench_plan: a TeX document needs at least 2 pages\n");
    return 2;
  }
  TexDests made;
  try {
    heavy_write_tex_dests(path, pages, 6, &made, name_tree);
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_plan: %s\n", e.what());
    return 1;
  }
  printf("%s: %d pages, %d names, %d links, %d outline items\n", path, pages, made.names, made.links,
         made.outline);
  return 0;
}

static int make_linked(const char *path, const char *count, bool old_style)
{
  int pages = atoi(count);
  if (pages < 2) {
    fprintf(stderr, "bench_plan: a book needs at least 2 pages\n");
    return 2;
  }
  TexDests made;
  try {
    heavy_write_linked_book(path, pages, 31, 36, pages * 5 / 9, &made, old_style);
  } catch (const std::exception &e) {
    fprintf(stderr, "bench_plan: %s\n", e.what());
    return 1;
  }
  printf("%s: %d pages, %d names, %d links, %d outline items\n", path, pages, made.names, made.links,
         made.outline);
  return 0;
}

int main(int argc, char **argv)
{
  if (argc == 5 && strcmp(argv[1], "apply") == 0)
    return run_plan(argv[2], argv[3], argv[4], FALSE);
  if (argc == 5 && strcmp(argv[1], "export") == 0)
    return run_plan(argv[2], argv[3], argv[4], TRUE);
  if ((argc == 4 || (argc == 5 && strcmp(argv[4], "tree") == 0)) && strcmp(argv[1], "make-tex") == 0)
    return make_tex(argv[2], argv[3], argc == 5);
  if ((argc == 4 || (argc == 5 && strcmp(argv[4], "dests") == 0)) && strcmp(argv[1], "make-linked") == 0)
    return make_linked(argv[2], argv[3], argc == 5);
  if (argc >= 4 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argv[2], argc - 3, argv + 3);
  fprintf(stderr,
          "usage: %s apply IN OUT PLAN | export IN OUT PLAN | make-tex OUT PAGES [tree] | make-linked OUT PAGES [dests] |\n"
          "       compare PLAN FILE...\n",
          argv[0]);
  return 2;
}
