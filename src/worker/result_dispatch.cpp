#include "worker/result_dispatch.h"

#include "worker/worker.h"

gboolean dispatch_worker_result(gpointer data)
{
  // No result kind has a consumer in the window yet: each is released here.
  worker_result_free((WorkerResult *)data);
  return G_SOURCE_REMOVE;
}
