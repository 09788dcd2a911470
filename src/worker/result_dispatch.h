// Applies worker results on the main loop.
#pragma once

#include <glib.h>

// Idle callback: takes over the WorkerResult in `data` and frees it.
gboolean dispatch_worker_result(gpointer data);
