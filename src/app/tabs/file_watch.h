// Noticing that another program changed the file a tab shows, as a document
// viewer does: a tab without unsaved changes reads it again by itself once
// the file is whole, one with changes offers to.
#pragma once

#include "app/app.h"
#include "worker/worker.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;
typedef struct TabFileWatch TabFileWatch;

// The tab's banner that offers to read the file again; hidden until the
// file changes.
GtkWidget *file_watch_banner_new(DocTab *tab);
// An open result of the tab (its first open or a reopen): the file as the
// worker read it, watched from now on. A reload asked for drops the tab's
// edits here.
void file_watch_opened(DocTab *tab, const WorkerResult *result);
// A request that may write the document's file goes to the worker, and its
// final result comes back: the file changing meanwhile is our own doing,
// judged only once the worker has read it again.
void file_watch_write_begin(App *app, int doc_id);
void file_watch_write_end(App *app, int doc_id);
// The result kinds that end such a request.
gboolean file_watch_ends_write(int result_kind);
// Whether the tab's path names another file than the one the worker read,
// or that file with other bytes, or one that cannot be looked at now.
gboolean file_watch_file_changed(const DocTab *tab);
// A reload the tab asked for by itself found the file not yet whole, as
// `judged` stamps it: the tab stays as it is and offers to read it anyway,
// or tries again when the file has changed since.
void file_watch_not_ready(DocTab *tab, const FileStamp *judged);
// The tab reads another file now (Save As): that one is watched, and what
// was said of the old one goes.
void file_watch_follow(DocTab *tab);
// Reads the file again, keeping the view; asks first when the tab has
// unsaved changes, which the reload throws away.
void file_watch_reload(App *app, DocTab *tab);
// Tab teardown.
void file_watch_stop(TabFileWatch *watch);
