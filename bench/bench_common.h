// What the benchmarks share: child processes timed from outside, and a worker
// thread driven in this process the way the UI drives it.
#pragma once

#include <glib.h>

#include "worker/worker.h"

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;
typedef struct pdf_obj pdf_obj;

// An object written in PDF syntax, for generated documents; the caller drops it.
pdf_obj *bench_parse_object(fz_context *ctx, pdf_document *doc, const char *text);

typedef struct {
  gboolean ok;         // it exited with status 0
  int exit_status;     // its exit status, -1 when it did not exit (a signal, or it never started)
  double seconds;      // wall time of the whole child process
  double cpu_seconds;  // its processor time, user and system
  long peak_kib;       // its peak resident memory
  char *output;        // what it wrote on its standard output (and error, when asked)
} ChildRun;

ChildRun run_child(char *const argv[], gboolean with_stderr);

// The best of several runs of one command: ok while every run succeeded,
// the least wall and processor times, the largest peak memory, and the
// output of the fastest run. After a failed run it holds that run, and the
// command is not run again.
typedef struct {
  char *const *argv;
  gboolean with_stderr;
  // Called with each run that succeeded, for the figures the child prints.
  void (*each)(const ChildRun *run, gpointer data);
  gpointer each_data;
  int runs;
  ChildRun best;
} ChildBest;

// One more run of the command; FALSE once one failed (a BenchSide's run).
gboolean child_best_run(gpointer child_best);

// One side of a comparison: `run` runs it once, FALSE when that failed.
typedef struct {
  gboolean (*run)(gpointer data);
  gpointer data;
  int repeats;
} BenchSide;

// Runs the sides in turns (A B A B ...), each up to its `repeats` times, so
// that a change of the machine's load weighs on every side alike. A side
// whose run failed is not run again; the others go on.
void bench_alternate(const BenchSide *sides, int count);
// Two commands in turns, `repeats` runs each.
void bench_alternate_children(ChildBest *a, ChildBest *b, int repeats);

// The figures our own child processes print on their first line (a count,
// then up to three more), from the run whose figure `key` (0 the count) was
// least.
typedef struct {
  int key;
  gboolean seen;
  double figures[4];
} LeastFigures;

// A ChildBest's `each`, with a LeastFigures as its data.
void least_figures_take(const ChildRun *run, gpointer least);

// Whether every run of a peer program succeeded; when one did not, tells
// on standard error its command, how it ended and what it said.
gboolean peer_ok(char *const argv[], const ChildRun *run);
gboolean peer_best_ok(const ChildBest *peer);
// A table's cell for a figure of a peer program, or a ratio to one: the
// value in `format` when the peer succeeded, else "peer failed".
const char *peer_cell(char *cell, gsize size, const char *format, double value, gboolean ok);

// The machine's load average over the last minute, printed beside each
// ratio; -1 when it cannot be read.
double bench_load_average(void);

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
// OPEN under `doc_id`; the page count, or -1 after saying why it cannot be
// used (the worker's error, a password needed or wrong, no pages). A long
// PDF is answered when it is laid out, its pages described later.
int bench_worker_open(BenchWorker *worker, int doc_id, const char *path);
// The same, unlocked with `password` (NULL for none).
int bench_worker_open_with_password(BenchWorker *worker, int doc_id, const char *path, const char *password);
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
