// Runs requests through the real queue and "doc-worker" thread, and collects
// the results that the worker posts to the main loop, as the UI receives them.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "event_wait.h"
#include "worker/worker.h"

class WorkerHarness {
public:
  // With `ordinary_user`, the worker reaches files as an ordinary user even
  // when the tests run as the superuser (who may write anywhere).
  explicit WorkerHarness(bool ordinary_user = false);
  // The worker as it runs when the library's context cannot be made.
  struct WithoutLibrary {};
  explicit WorkerHarness(WithoutLibrary);
  ~WorkerHarness();   // queues QUIT, joins, frees what is left

  GAsyncQueue *queue() const { return queue_; }
  void push(WorkerRequest *req) { queue_request(queue_, req); }
  // Queued together, under the queue's lock, so the worker sees them all
  // before it takes the first.
  void push_together(std::initializer_list<WorkerRequest *> requests);

  // The first result of the given kind (and document) collected so far, or
  // NULL; the harness keeps owning it.
  WorkerResult *find(int kind, int doc_id = -1) const;
  // Waits for a result of the given kind (and document) and returns it; the
  // harness keeps owning it. NULL (the test failed) when none comes.
  WorkerResult *wait_for(int kind, int doc_id = -1);
  // Opens a file under doc_id through the queue and waits for its OPEN result
  // (NULL: the test failed); the harness keeps owning the result.
  WorkerResult *open(int doc_id, const std::string &path);
  // Collects the results already posted, without waiting for more.
  void collect_posted();
  // Queues QUIT and joins the worker; later results are still collected.
  void stop();
  // Stops the worker the way quitting the program does (worker_stop);
  // false when it was left running.
  bool stop_as_on_quit(int grace_ms);

  std::vector<WorkerResult *> results;   // in arrival order, owned by the harness
  void clear_results();

private:
  GAsyncQueue *queue_;
  GThread *thread_;
};

WorkerRequest *make_request(int type, int doc_id);
// Whether a request in the queue satisfies `match`; the queue keeps its order.
bool queue_holds(GAsyncQueue *queue, const std::function<bool(const WorkerRequest *)> &match);
