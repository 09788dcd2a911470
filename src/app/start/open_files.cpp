/*
 * Turns paths from the command line, the Open dialog and drops into tabs. Lists of paths go
 * through open_paths_noting: each path is checked with path_problem, paths of documents already
 * open only switch to their tab, and the rest open as new tabs, counted as one loading batch when
 * there are several. Problems found along the way, including non-local locations gathered by
 * open_gfiles, are joined into one info bar message. A window started for a moved tab reports
 * failure when nothing could be shown. The extension patterns serve both the dialog's filters and
 * the path check.
 */
#include "app/start/open_files.h"

#include <errno.h>
#include <glib/gi18n.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include "app/start/new_window.h"
#include "app/tabs/tab_document.h"
#include "app/tabs/history.h"
#include "app/tabs/tabs.h"
#include "app/window/main_window.h"

// Shell globs used as dialog filters; open_dialog_show picks single filters by index, so the order
// here is relied on, and the XPS filter takes two entries, .xps and .oxps.
static const char *const supported_patterns[] = {
  "*.pdf", "*.epub", "*.xps", "*.oxps", "*.cbz", "*.fb2", "*.svg",
};

gboolean supported_extension_match(const char *path)
{
  // Only the text from the last dot counts: "Book.PDF" gives ".PDF", which matches "*.pdf" with
  // its star skipped and case ignored; a name with no dot never matches.
  const char *dot = strrchr(path, '.');
  if (!dot)
    return FALSE;
  for (const char *pattern : supported_patterns)
    if (g_ascii_strcasecmp(dot, pattern + 1) == 0)
      return TRUE;
  return FALSE;
}

gboolean path_is_supported_document(const char *path)
{
  return path && supported_extension_match(path);
}

/* ---- the Open dialog ---- */

static void add_filter(GListStore *filters, const char *name, const char *const *patterns, int count)
{
  GtkFileFilter *filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, name);
  for (int i = 0; i < count; i++)
    gtk_file_filter_add_pattern(filter, patterns[i]);
  g_list_store_append(filters, filter);
  g_object_unref(filter);
}

static void on_open_dialog_done(GObject *source, GAsyncResult *res, gpointer data)
{
  App *app = (App *)data;
  // A cancelled or failed dialog gives NULL, and a chosen location with no local path also ends up
  // on the cancel branch.
  GFile *file = gtk_file_dialog_open_finish(GTK_FILE_DIALOG(source), res, NULL);
  char *path = file ? g_file_get_path(file) : NULL;
  if (!path) {
    g_debug("user interaction: open dialog cancelled");
  } else {
    g_debug("user interaction: file chosen in dialog: %s", path);
    // A document already open is switched to rather than opened a second time.
    DocTab *open = app_find_tab_by_path(app, path);
    if (open)
      tab_switch_to(app, open);
    else
      tab_open_path(app, path);
  }
  g_free(path);
  g_clear_object(&file);
}

void open_dialog_show(App *app)
{
  g_debug("user interaction: click 'Open'");
  GtkFileDialog *dialog = gtk_file_dialog_new();
  gtk_file_dialog_set_title(dialog, _("Open document"));
  GListStore *filters = g_list_store_new(GTK_TYPE_FILE_FILTER);
  add_filter(filters, _("All supported documents"), supported_patterns, G_N_ELEMENTS(supported_patterns));
  add_filter(filters, "PDF", &supported_patterns[0], 1);
  add_filter(filters, "EPUB", &supported_patterns[1], 1);
  add_filter(filters, _("Comics (CBZ)"), &supported_patterns[4], 1);
  add_filter(filters, "XPS", &supported_patterns[2], 2);
  add_filter(filters, "FictionBook (FB2)", &supported_patterns[5], 1);
  add_filter(filters, "SVG", &supported_patterns[6], 1);
  gtk_file_dialog_set_filters(dialog, G_LIST_MODEL(filters));
  // The model hands out a new reference, so it is released once the filter is set as the default.
  GtkFileFilter *all = GTK_FILE_FILTER(g_list_model_get_item(G_LIST_MODEL(filters), 0));
  gtk_file_dialog_set_default_filter(dialog, all);
  g_object_unref(all);
  g_object_unref(filters);
  gtk_file_dialog_set_modal(dialog, TRUE);
  gtk_file_dialog_open(dialog, GTK_WINDOW(app->window.main_window), NULL, on_open_dialog_done, app);
  g_object_unref(dialog);
}

/* ---- opening path lists ---- */

// Why a path given to open cannot become a tab, or NULL when it can. A file
// that is gone leaves the history too, so Recent stops offering it.
static char *path_problem(const char *path)
{
  GStatBuf st;
  if (g_stat(path, &st) != 0) {
    int error = errno;
    // A missing file, or a path running through something that is not a folder, counts as gone.
    if (error == ENOENT || error == ENOTDIR) {
      history_forget(path);
      return g_strdup_printf(_("File not found: %s"), path);
    }
    // A link loop, a denied folder: the system says best what is wrong.
    char *detail = g_strdup_printf("%s: %s", path, g_strerror(error));
    char *problem = g_strdup_printf(_("Unable to open file: %s"), detail);
    g_free(detail);
    return problem;
  }
  if (S_ISDIR(st.st_mode))
    return g_strdup_printf(_("Not a document: %s is a folder"), path);
  // Checked after stat, so a missing file is reported as not found whatever its extension.
  if (!supported_extension_match(path))
    return g_strdup_printf(_("Unsupported file type: %s"), path);
  return NULL;
}

// Takes `problem`; the problems are shown one a line.
static void note_problem(char **problems, char *problem)
{
  // The first problem is copied as it is; "A" followed by "B" gives "A" and "B" on separate lines.
  char *joined = *problems ? g_strjoin("\n", *problems, problem, NULL) : g_strdup(problem);
  g_free(*problems);
  g_free(problem);
  *problems = joined;
}

// Opens the paths and shows `problems` (taken) with those found on the way.
static void open_paths_noting(App *app, const char *const *paths, int count, char *problems)
{
  GPtrArray *fresh = g_ptr_array_new_with_free_func(g_free);
  DocTab *already = NULL;
  // NULL entries are skipped, and paths with a problem are noted and left out of both lists.
  for (int i = 0; i < count; i++) {
    const char *path = paths[i];
    if (!path)
      continue;
    char *problem = path_problem(path);
    if (problem) {
      // Say so instead of opening a tab that can never load.
      note_problem(&problems, problem);
      continue;
    }
    DocTab *open = app_find_tab_by_path(app, path);
    if (open)
      already = open;
    else
      g_ptr_array_add(fresh, g_strdup(path));
  }
  if (fresh->len == 0) {
    if (already)
      tab_switch_to(app, already);
  } else {
    if (fresh->len > 1) {
      // A batch still under way grows: 3 files with 1 done, then 2 more, makes batch_size 5 with
      // batch_done kept at 1. Otherwise a new batch starts from zero with no doc ids. A single new
      // file leaves the counters untouched.
      if (app->loading.batch_size > 0 && app->loading.batch_done < app->loading.batch_size) {
        app->loading.batch_size += fresh->len;
      } else {
        app->loading.batch_size = fresh->len;
        app->loading.batch_done = 0;
        g_array_set_size(app->loading.batch_doc_ids, 0);
      }
    }
    for (guint i = 0; i < fresh->len; i++) {
      const char *dest = NULL;
      char *owned_dest = NULL;
      // The destination from the command line is taken and cleared, so later opens never reuse it;
      // it is freed as soon as tab_open returns.
      if (i == 0 && app->launch.pending_goto_dest) {
        owned_dest = app->launch.pending_goto_dest;   // only the first file of the first open
        app->launch.pending_goto_dest = NULL;
        dest = owned_dest;
      }
      DocTab *tab = tab_open(app, (const char *)g_ptr_array_index(fresh, i), dest);
      g_free(owned_dest);
      // The batch remembers its documents by their doc ids.
      if (tab && app->loading.batch_size > 1)
        g_array_append_val(app->loading.batch_doc_ids, tab_document_of(tab)->doc_id);
    }
  }
  if (problems)
    info_bar_show(app, problems);
  // A window started for a moved tab that cannot open it says so at once.
  if (problems && fresh->len == 0 && !already)
    new_window_report_failed(app, -1, problems);
  g_free(problems);
  g_ptr_array_unref(fresh);
}

void open_paths(App *app, const char *const *paths, int count)
{
  open_paths_noting(app, paths, count, NULL);
}

void open_gfiles(App *app, GFile **files, int count)
{
  GPtrArray *paths = g_ptr_array_new_with_free_func(g_free);
  char *problems = NULL;
  for (int i = 0; i < count; i++) {
    char *path = g_file_get_path(files[i]);
    if (path) {
      g_ptr_array_add(paths, path);
    } else {
      // A location of the desktop (a network share the system has not
      // mounted as a folder) that the library cannot read from.
      g_autofree char *uri = g_file_get_uri(files[i]);
      note_problem(&problems, g_strdup_printf(_("Not a local file: %s"), uri));
    }
  }
  // Problems for non-local locations come first in the message, followed by those found for the
  // paths.
  open_paths_noting(app, (const char *const *)paths->pdata, (int)paths->len, problems);
  g_ptr_array_unref(paths);
}

void open_file_list(App *app, GSList *files)
{
  // The array borrows the list's GFile pointers; freeing it releases only the pointer block, not
  // the files.
  GPtrArray *array = g_ptr_array_new();
  for (GSList *l = files; l; l = l->next)
    g_ptr_array_add(array, l->data);
  open_gfiles(app, (GFile **)array->pdata, (int)array->len);
  g_ptr_array_free(array, TRUE);
}

void open_gfile(App *app, GFile *file)
{
  open_gfiles(app, &file, 1);
}

gboolean on_window_drop_files(GtkDropTarget *target, const GValue *value, double x, double y,
                              gpointer data)
{
  (void)target;
  (void)x;
  (void)y;
  App *app = (App *)data;
  if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
    open_file_list(app, gdk_file_list_get_files((GdkFileList *)g_value_get_boxed(value)));
    return TRUE;
  }
  if (G_VALUE_HOLDS(value, G_TYPE_FILE)) {
    open_gfile(app, G_FILE(g_value_get_object(value)));
    return TRUE;
  }
  // Any other value type refuses the drop.
  return FALSE;
}
