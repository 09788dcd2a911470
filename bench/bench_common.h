// What the benchmarks share: child processes timed from outside, and a worker
// thread driven in this process the way the UI drives it.
#pragma once

#include <glib.h>

#include "worker/worker.h"

typedef struct {
  gboolean ok;
  double seconds;      // wall time of the whole child process
  double cpu_seconds;  // its processor time, user and system
  long peak_kib;       // its peak resident memory
  char *output;        // what it wrote on its standard output (and error, when asked)
} ChildRun;

ChildRun run_child(char *const argv[], gboolean with_stderr);

// A worker thread on its own queue; results are collected from the main loop.
typedef struct {
  GAsyncQueue *queue;
  GThread *thread;
} BenchWorker;

void bench_worker_start(BenchWorker *worker);
// Pushes the request and iterates the main loop until a result of `kind`
// arrives (others are freed); the caller frees the result.
WorkerResult *bench_worker_run(BenchWorker *worker, WorkerRequest *req, int kind);
// The next result posted, in order; the caller frees it.
WorkerResult *bench_worker_next(BenchWorker *worker);
void bench_worker_stop(BenchWorker *worker);
// OPEN under `doc_id`; the page count, or -1 after printing the error. A
// long PDF is answered when it is laid out, its pages described later.
int bench_worker_open(BenchWorker *worker, int doc_id, const char *path);
// The same, then every page described, as when its tab edits annotations.
int bench_worker_open_described(BenchWorker *worker, int doc_id, const char *path);

// Peak and current resident memory of this process, in KiB.
long self_peak_kib(void);
long self_rss_kib(void);

// Size of a file in bytes, or -1.
gint64 bench_file_size(const char *path);
// A copy of `source` as doc.pdf in a new temporary folder, for a run that
// changes its file; NULL on failure. `length` gets the copy's size.
char *bench_scratch_copy(const char *source, gsize *length);
// Deletes the copy and its folder, and frees the path.
void bench_scratch_remove(char *path);
