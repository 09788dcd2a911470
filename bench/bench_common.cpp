/*
 * Shared helpers for the benchmarks, in two groups. The first times child processes: run_child
 * forks a command with its output on a pipe and measures it through wait4. ChildBest with
 * keep_best folds repeated runs into one record, bench_alternate takes the sides of a comparison
 * in turns, and LeastFigures reads the figures a child prints. The second drives the worker thread
 * inside this process: every result the worker posts goes through the dispatcher onto one
 * file-level queue, and bench_worker_next iterates the default main context until that queue holds
 * something. bench_worker_start must come before any request, and bench_worker_stop last, because
 * stop drains and frees whatever results are left.
 */
#include "bench_common.h"

#include <errno.h>

#include <fcntl.h>
#include <mupdf/pdf.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "worker/safe_copy.h"

// The clock starts before fork and stops after wait4 reaps the child, so wall time covers exec,
// the work and exit. When the pipe cannot be made, the run comes back with output NULL,
// exit_status -1 and ok FALSE. When fork or the wait fails, it comes back the same way but with
// whatever output was read.
ChildRun run_child(char *const argv[], gboolean with_stderr)
{
  ChildRun run = {};
  run.exit_status = -1;
  int out[2];
  if (pipe(out) != 0)
    return run;
  gint64 start = g_get_monotonic_time();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(out[1], 1);
    // Standard error joins standard output on the pipe when asked for; otherwise it goes to
    // /dev/null, so it never mixes into the figures a child prints.
    dup2(with_stderr ? out[1] : null, 2);
    close(out[0]);
    execvp(argv[0], argv);
    // Reached only when exec failed: status 127 makes a missing command count as a failed run
    // instead of leaving a second copy of the benchmark running.
    _exit(127);
  }
  // The parent must close its write end, or read would never see end of file and the loop below
  // would block after the child exited.
  close(out[1]);
  GString *text = g_string_new(NULL);
  char buf[4096];
  ssize_t n;
  // All output is read before waiting, so a child that writes more than the pipe holds is not left
  // blocked while the parent waits for it.
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    g_string_append_len(text, buf, n);
  close(out[0]);
  int status = 0;
  struct rusage usage;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = (g_get_monotonic_time() - start) / 1e6;
    // User and system times are summed separately in seconds and microseconds; for example 1 s
    // 200000 us plus 0 s 300000 us gives 1.5.
    run.cpu_seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // ru_maxrss is reported in kilobytes on Linux, which is what peak_kib holds.
    run.peak_kib = usage.ru_maxrss;
    if (WIFEXITED(status))
      run.exit_status = WEXITSTATUS(status);
    run.ok = run.exit_status == 0;
  }
  run.output = g_string_free(text, FALSE);
  return run;
}

// Results in the order the worker posted them. It is shared by every BenchWorker, so only one
// worker at a time can use it without mixing their results.
static GQueue collected = G_QUEUE_INIT;

// The result dispatcher: it only queues the result. Returning G_SOURCE_REMOVE means that, run as a
// source callback, it handles each result once.
static gboolean collect(gpointer data)
{
  g_queue_push_tail(&collected, data);
  return G_SOURCE_REMOVE;
}

void bench_worker_start(BenchWorker *worker)
{
  worker_set_result_dispatcher(collect);
  worker->queue = g_async_queue_new();
  worker->thread = worker_start(worker->queue);
  worker->password = NULL;
}

WorkerResult *bench_worker_next(BenchWorker *worker)
{
  (void)worker;
  // Blocks in the default main context until a dispatched result has landed in the queue.
  while (g_queue_is_empty(&collected))
    g_main_context_iteration(NULL, TRUE);
  return (WorkerResult *)g_queue_pop_head(&collected);
}

// Results of any other kind that arrive first, such as progress, are freed unread.
WorkerResult *bench_worker_run(BenchWorker *worker, WorkerRequest *req, int kind)
{
  queue_request(worker->queue, req);
  for (;;) {
    WorkerResult *result = bench_worker_next(worker);
    if (result->kind == kind)
      return result;
    worker_result_free(result);
  }
}

// The quit request follows whatever is already queued. After the join, a non-blocking iteration
// dispatches results still pending, and all of them are freed so none leaks into a later worker.
void bench_worker_stop(BenchWorker *worker)
{
  WorkerRequest *quit = g_new0(WorkerRequest, 1);
  quit->type = REQ_QUIT;
  queue_request(worker->queue, quit);
  g_thread_join(worker->thread);
  while (g_main_context_iteration(NULL, FALSE))
    ;
  while (!g_queue_is_empty(&collected))
    worker_result_free((WorkerResult *)g_queue_pop_head(&collected));
  g_async_queue_unref(worker->queue);
}

// Returns the page count, or -1 after printing the reason on standard error. *pending tells
// whether page details will come in later results.
static int open_document(BenchWorker *worker, int doc_id, const char *path, gboolean *pending)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = doc_id;
  req->path = g_strdup(path);
  req->password = g_strdup(worker->password);
  WorkerResult *result = bench_worker_run(worker, req, RESULT_OPEN_DONE);
  int pages = result->page_count;
  *pending = result->details_pending;
  // Why a run stops before it starts.
  if (result->error)
    fprintf(stderr, "%s: %s\n", path, result->error);
  else if (result->bad_password)
    fprintf(stderr, "%s: the password given is wrong\n", path);
  else if (result->needs_password)
    fprintf(stderr, "%s: the document needs a password (--password=...)\n", path);
  else if (pages < 1)
    fprintf(stderr, "%s: the document has no pages\n", path);
  // A wrong password is reported above but does not force -1 here; the page count decides.
  if (result->error || result->needs_password || pages < 1)
    pages = -1;
  worker_result_free(result);
  return pages;
}

int bench_worker_open(BenchWorker *worker, int doc_id, const char *path)
{
  gboolean pending = FALSE;
  return open_document(worker, doc_id, path, &pending);
}

int bench_worker_open_described(BenchWorker *worker, int doc_id, const char *path)
{
  gboolean pending = FALSE;
  int pages = open_document(worker, doc_id, path, &pending);
  // A second OPEN with describe_all asks for the rest of the pages. The loop then waits for the
  // RESULT_OPEN_DONE that carries details_end, freeing everything before it.
  if (pages > 0 && pending) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_OPEN;
    req->doc_id = doc_id;
    req->describe_all = 1;
    queue_request(worker->queue, req);
    for (;;) {
      WorkerResult *result = bench_worker_next(worker);
      gboolean end = result->kind == RESULT_OPEN_DONE && result->details_end;
      worker_result_free(result);
      if (end)
        break;
    }
  }
  return pages;
}

// Reads a line such as "VmHWM:   10240 kB"; strtol skips the spaces and returns 10240. The result
// is 0 when the file or the field is missing.
static long status_kib(const char *field)
{
  char *text = NULL;
  long kib = 0;
  if (g_file_get_contents("/proc/self/status", &text, NULL, NULL)) {
    const char *line = strstr(text, field);
    if (line)
      kib = strtol(line + strlen(field), NULL, 10);
    g_free(text);
  }
  return kib;
}

long self_peak_kib(void)
{
  return status_kib("VmHWM:");
}

long self_rss_kib(void)
{
  return status_kib("VmRSS:");
}

gint64 bench_file_size(const char *path)
{
  GStatBuf st;
  return g_stat(path, &st) == 0 ? (gint64)st.st_size : -1;
}

char *bench_scratch_copy(const char *source, gsize *length)
{
  g_autofree char *dir = g_dir_make_tmp("bench-XXXXXX", NULL);
  if (!dir)
    return NULL;
  char *path = g_build_filename(dir, "doc.pdf", NULL);
  g_autofree char *bytes = NULL;
  if (!g_file_get_contents(source, &bytes, length, NULL) ||
      !g_file_set_contents(path, bytes, (gssize)*length, NULL)) {
    // Removes the empty folder and frees path.
    bench_scratch_remove(path);
    return NULL;
  }
  return path;
}

// Copies through a SafeCopy. Reads and writes are retried on EINTR, and partial writes are looped
// until the whole chunk is out. The target changes only when safe_copy_finish reports
// SAFE_COPY_DONE.
gboolean bench_copy_file(const char *from, const char *to)
{
  int in = g_open(from, O_RDONLY, 0);
  if (in < 0) {
    fprintf(stderr, "%s: %s\n", from, g_strerror(errno));
    return FALSE;
  }
  SafeCopy *copy = safe_copy_create(to);
  if (!copy) {
    fprintf(stderr, "%s: %s\n", to, g_strerror(errno));
    close(in);
    return FALSE;
  }
  char buffer[1 << 16];
  gboolean ok = TRUE;
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t put = 0; ok && put < got;) {
      ssize_t n = write(copy->fd, buffer + put, (size_t)(got - put));
      if (n < 0 && errno == EINTR)
        continue;
      ok = n > 0;
      put += MAX(n, 0);
    }
    if (!ok)
      break;
  }
  // errno is saved before close can change it, so the message names the error that stopped the
  // copy.
  int err = errno;
  close(in);
  if (ok && safe_copy_finish(copy, NULL) == SAFE_COPY_DONE)
    return TRUE;
  // When the loop succeeded, the failure came from safe_copy_finish, so its errno is the one
  // reported.
  err = ok ? errno : err;
  fprintf(stderr, "%s: not copied to %s (%s); %s is as it was\n", from, to, g_strerror(err), to);
  safe_copy_remove(copy);
  safe_copy_free(copy);
  return FALSE;
}

// Removes every --password= argument from argv in place and returns the last one's value. Writing
// NULL at argv[kept] relies on argv having a slot at argc, as main's argv does.
const char *bench_password_arg(int *argc, char **argv)
{
  const char *password = NULL;
  int kept = 0;
  for (int i = 0; i < *argc; i++) {
    if (g_str_has_prefix(argv[i], "--password="))
      password = argv[i] + strlen("--password=");
    else
      argv[kept++] = argv[i];
  }
  *argc = kept;
  argv[kept] = NULL;
  return password;
}

void bench_scratch_remove(char *path)
{
  if (!path)
    return;
  g_unlink(path);
  g_autofree char *dir = g_path_get_dirname(path);
  g_rmdir(dir);
  g_free(path);
}

// Merges a successful run into best. Example: best takes 1.2 s, 0.9 s of processor time and 50000
// KiB; the run takes 1.0 s, 0.95 s and 52000 KiB. The run's output and 1.0 s are kept, with 0.9 s
// and 52000 KiB. A zero in best marks the first run.
static void keep_best(ChildRun *best, ChildRun *run)
{
  long peak = MAX(best->peak_kib, run->peak_kib);
  double cpu = best->cpu_seconds > 0 ? MIN(best->cpu_seconds, run->cpu_seconds) : run->cpu_seconds;
  if (best->seconds <= 0 || run->seconds < best->seconds) {
    g_free(best->output);
    *best = *run;
  } else {
    g_free(run->output);
  }
  best->peak_kib = peak;
  best->cpu_seconds = cpu;
}

// The best record's output is owned by b; the run's output is either moved into best or freed by
// keep_best.
gboolean child_best_run(gpointer child_best)
{
  ChildBest *b = (ChildBest *)child_best;
  if (b->runs > 0 && !b->best.ok)
    return FALSE;
  ChildRun run = run_child(b->argv, b->with_stderr);
  b->runs++;
  if (!run.ok) {
    g_free(b->best.output);
    b->best = run;
    return FALSE;
  }
  if (b->each)
    b->each(&run, b->each_data);
  keep_best(&b->best, &run);
  return TRUE;
}

// Rounds go up to the largest repeats. A side with fewer repeats sits out later rounds, and a side
// is dropped once its run returns FALSE.
void bench_alternate(const BenchSide *sides, int count)
{
  gboolean *stopped = g_new0(gboolean, count);
  int rounds = 0;
  for (int i = 0; i < count; i++)
    rounds = MAX(rounds, sides[i].repeats);
  for (int round = 0; round < rounds; round++)
    for (int i = 0; i < count; i++)
      if (!stopped[i] && round < sides[i].repeats)
        stopped[i] = !sides[i].run(sides[i].data);
  g_free(stopped);
}

void bench_alternate_children(ChildBest *a, ChildBest *b, int repeats)
{
  const BenchSide sides[] = { { child_best_run, a, repeats }, { child_best_run, b, repeats } };
  bench_alternate(sides, 2);
}

// Keeps the figures of the run whose figure `key` is least. Example with key 1: "120 0.35" parses
// 2 values, more than key, and replaces the stored figures only when 0.35 is below the stored
// second figure. A line with too few numbers is ignored.
void least_figures_take(const ChildRun *run, gpointer least)
{
  LeastFigures *l = (LeastFigures *)least;
  double f[4] = { 0, 0, 0, 0 };
  int n = run->output ? sscanf(run->output, "%lf %lf %lf %lf", &f[0], &f[1], &f[2], &f[3]) : 0;
  if (n <= l->key || (l->seen && f[l->key] >= l->figures[l->key]))
    return;
  memcpy(l->figures, f, sizeof f);
  l->seen = TRUE;
}

gboolean peer_ok(char *const argv[], const ChildRun *run)
{
  if (run->ok)
    return TRUE;
  g_autofree char *command = g_strjoinv(" ", (char **)argv);
  const char *said = run->output ? run->output : "";
  // Only the first line of what the peer said is printed.
  int length = (int)strcspn(said, "\n");
  if (run->exit_status >= 0)
    fprintf(stderr, "peer failed: %s (exit status %d): %.*s\n", command, run->exit_status, length, said);
  else
    fprintf(stderr, "peer failed: %s (did not exit): %.*s\n", command, length, said);
  return FALSE;
}

gboolean peer_best_ok(const ChildBest *peer)
{
  return peer_ok(peer->argv, &peer->best);
}

const char *peer_cell(char *cell, gsize size, const char *format, double value, gboolean ok)
{
  if (ok)
    g_snprintf(cell, size, format, value);
  else
    g_strlcpy(cell, "peer failed", size);
  return cell;
}

double bench_load_average(void)
{
  g_autofree char *text = NULL;
  if (!g_file_get_contents("/proc/loadavg", &text, NULL, NULL))
    return -1;
  // /proc/loadavg starts with the one-minute average, so the first number parsed is it.
  return g_ascii_strtod(text, NULL);
}

// The stream and lexbuf are released whether parsing succeeds or throws; errors propagate to the
// caller's fz_try.
pdf_obj *bench_parse_object(fz_context *ctx, pdf_document *doc, const char *text)
{
  pdf_lexbuf lexbuf;
  pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
  fz_stream *stm = NULL;
  pdf_obj *obj = NULL;
  fz_var(stm);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, (const unsigned char *)text, strlen(text));
    obj = pdf_parse_stm_obj(ctx, doc, stm, &lexbuf);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    pdf_lexbuf_fin(ctx, &lexbuf);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}
