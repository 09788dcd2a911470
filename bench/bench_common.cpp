#include "bench_common.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

ChildRun run_child(char *const argv[], gboolean with_stderr)
{
  ChildRun run = {};
  int out[2];
  if (pipe(out) != 0)
    return run;
  gint64 start = g_get_monotonic_time();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(out[1], 1);
    dup2(with_stderr ? out[1] : null, 2);
    close(out[0]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(out[1]);
  GString *text = g_string_new(NULL);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    g_string_append_len(text, buf, n);
  close(out[0]);
  int status = 0;
  struct rusage usage;
  if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = (g_get_monotonic_time() - start) / 1e6;
    run.cpu_seconds = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peak_kib = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  run.output = g_string_free(text, FALSE);
  return run;
}

static GQueue collected = G_QUEUE_INIT;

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
}

WorkerResult *bench_worker_next(BenchWorker *worker)
{
  (void)worker;
  while (g_queue_is_empty(&collected))
    g_main_context_iteration(NULL, TRUE);
  return (WorkerResult *)g_queue_pop_head(&collected);
}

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

static int open_document(BenchWorker *worker, int doc_id, const char *path, gboolean *pending)
{
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_OPEN;
  req->doc_id = doc_id;
  req->path = g_strdup(path);
  WorkerResult *result = bench_worker_run(worker, req, RESULT_OPEN_DONE);
  int pages = result->page_count;
  *pending = result->details_pending;
  if (result->error) {
    fprintf(stderr, "%s: %s\n", path, result->error);
    pages = -1;
  }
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
    bench_scratch_remove(path);
    return NULL;
  }
  return path;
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
