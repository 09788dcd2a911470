// The file as the worker read it, watched (through its links) for other
// programs' changes
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdint.h>

#include "worker/file_stamp.h"

typedef struct TabFileWatch {
  GFileMonitor *file_monitor;
  char *watched_path;
  FileStamp file_stamp;
  int32_t file_writes;             // requests under way that may write the file
  int32_t file_check_pending;      // the file changed while one was under way
  int32_t reload_pending;          // the next open result drops the edits
  guint settle_timer;              // a tab without edits waits for the changed file to settle
  FileStamp settling;              // the file when that wait began
  GtkWidget *changed_banner;       // offers to read the changed file again
} TabFileWatch;
