/*
 * Runs the application's life from start to end. app_init fills the one App record, loads settings
 * and history, and starts the worker thread. app_run hands control to GtkApplication, whose
 * activate and open signals build the main window on first use. app_shutdown stops the worker and
 * frees the rest in order. The same record also backs the info bar, the Save button's brief
 * "Saved!" feedback, and tab lookups by notebook position, document id or path. app_main sets up
 * resources and locale, pre-scans the command line, runs the application, and may start a new
 * process with the paths left in respawn_argv.
 */
#include "app/app.h"

#include <glib/gi18n.h>
#include <stdlib.h>
#include <string.h>

#include "annot/annot_clipboard.h"
#include "app/dialogs/print.h"
#include "app/result_dispatch.h"
#include "app/start/new_window.h"
#include "app/start/open_files.h"
#include "app/start/platform.h"
#include "app/tabs/doc_tab.h"
#include "app/tabs/history.h"
#include "app/window/icons.h"
#include "app/window/main_window.h"
#include "view/canvas_background.h"
#include "worker/safe_copy.h"
#include "app/window/window_geometry.h"
#include "organizer/page_sources.h"
#include "worker/sig_validation/trust_store.h"
#include "worker/worker.h"

// How long quitting waits for a worker busy in the library beyond recall.
#define QUIT_GRACE_MS 1000

void app_init(App *app)
{
  // Every field starts at zero, and the ids that must mean "no document" are then set to -1.
  memset(app, 0, sizeof *app);
  app->loading.loading_doc_id = -1;
  app->search.search_entry_doc_id = -1;
  app->loading.batch_doc_ids = g_array_new(FALSE, FALSE, sizeof(gint32));

  // Defaults come first, so settings_load starts from a complete record.
  settings_defaults(&app->settings);
  settings_load(&app->settings);
  // Keeps the language as it was at launch, separate from the live setting.
  g_strlcpy(app->launch.startup_language, app->settings.language, sizeof app->launch.startup_language);

  app->tabs = g_ptr_array_new();
  app->source_editors = g_ptr_array_new();

  if (app->settings.remember_documents)
    history_load();

  safe_copy_resume();
  app->request_queue = g_async_queue_new();
  // The dispatcher is set before the worker starts, so no result comes back before there is a
  // handler for it.
  worker_set_result_dispatcher(dispatch_worker_result);
  app->worker_thread = worker_start(app->request_queue);
}

void on_activate(GApplication *application, gpointer data)
{
  App *app = (App *)data;
  // The window is built only once, on whichever comes first: activate or open.
  if (!app->window.main_window)
    main_window_build(app, GTK_APPLICATION(application));
  gtk_window_present(GTK_WINDOW(app->window.main_window));
}

void on_open(GApplication *application, GFile **files, int count, const char *hint,
                    gpointer data)
{
  (void)hint;
  App *app = (App *)data;
  if (!app->window.main_window)
    main_window_build(app, GTK_APPLICATION(application));
  // Files open into the window before it is presented.
  open_gfiles(app, files, count);
  gtk_window_present(GTK_WINDOW(app->window.main_window));
}

void on_shutdown(GApplication *application, gpointer data)
{
  (void)application;
  app_shutdown((App *)data);
}

int app_run(int argc, char **argv, App *app, GCallback activate, GCallback open,
            GCallback shutdown, gboolean non_unique)
{
  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  // With non_unique, each run is its own instance instead of handing its files to a running one.
  if (non_unique)
    flags = (GApplicationFlags)(flags | G_APPLICATION_NON_UNIQUE);
  GtkApplication *application = gtk_application_new(APP_ID, flags);
  // Exit status 1 means the application object could not be created.
  if (!application)
    return 1;
  g_signal_connect(application, "activate", activate, app);
  g_signal_connect(application, "open", open, app);
  g_signal_connect(application, "shutdown", shutdown, app);

  // Accepted so GApplication does not refuse them; the pre-scan reads them.
  static const GOptionEntry hidden_options[] = {
    { "new-instance", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, NULL, NULL, NULL },
    { "detached-tab", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, NULL, NULL, NULL },
    { "goto-dest", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_STRING, NULL, NULL, NULL },
    { NULL, 0, 0, G_OPTION_ARG_NONE, NULL, NULL, NULL },
  };
  g_application_add_main_option_entries(G_APPLICATION(application), hidden_options);
  // What --help says beyond the toolkit's own options.
  g_application_set_option_context_parameter_string(G_APPLICATION(application), _("[FILE…]"));
  g_application_set_option_context_summary(
      G_APPLICATION(application),
      _("Opens each FILE in a tab of the window: PDF, EPUB, XPS, OpenXPS, CBZ, FictionBook or SVG. A FILE is "
        "a path or a file:// URI. Files given while the program runs open in its window."));

  // This blocks until the application quits, and the shutdown handler has run app_shutdown by
  // then.
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_object_unref(application);
  return status;
}

void app_shutdown(App *app)
{
  app->closing.quitting = 1;
  // Quitting from the menu leaves the window standing; a closed window saved
  // its geometry as it went.
  if (app->window.main_window)
    window_geometry_save(GTK_WINDOW(app->window.main_window));
  // Quitting waits for saves of edits, not for pages being drawn or read,
  // nor for copies being written that leave the originals untouched.
  gboolean worker_gone = TRUE;
  if (app->worker_thread) {
    // Waits up to QUIT_GRACE_MS; FALSE means the worker is still busy.
    worker_gone = worker_stop(app->request_queue, app->worker_thread, QUIT_GRACE_MS);
    // A worker left busy ends with the process; its thread is not joined.
    if (!worker_gone)
      g_thread_unref(app->worker_thread);
    app->worker_thread = NULL;
  }
  // What is still written now is never waited for: work left busy on the
  // worker. Its copy goes before the process ends.
  safe_copy_abandon_all();
  // Runs while the tabs still exist, before they are freed below.
  history_store_all(app);
  // The restore callback reads the App and the current tab, so its timer is removed before the
  // tabs are freed.
  if (app->save_feedback.save_feedback_timer) {
    g_source_remove(app->save_feedback.save_feedback_timer);
    app->save_feedback.save_feedback_timer = 0;
  }
  for (guint i = 0; app->tabs && i < app->tabs->len; i++)
    doc_tab_free((DocTab *)g_ptr_array_index(app->tabs, i));
  g_clear_pointer(&app->tabs, g_ptr_array_unref);
  g_clear_pointer(&app->source_editors, g_ptr_array_unref);
  annot_clipboard_clear(app);
  page_sources_free(app);
  // Requests still queued behind QUIT were never run. A worker left busy in
  // the library still owns the queue until the process ends.
  if (app->request_queue && worker_gone) {
    WorkerRequest *left;
    // Each leftover request is freed through worker_request_free before the queue's own reference
    // is dropped.
    while ((left = (WorkerRequest *)g_async_queue_try_pop(app->request_queue)))
      worker_request_free(left);
    g_clear_pointer(&app->request_queue, g_async_queue_unref);
  }
  if (app->loading.batch_doc_ids) {
    g_array_free(app->loading.batch_doc_ids, TRUE);
    app->loading.batch_doc_ids = NULL;
  }
  g_clear_pointer(&app->launch.pending_goto_dest, g_free);
  print_slot_clear(&app->print.print_slot);
  canvas_bg_drop_image(app);
  g_clear_pointer(&app->empty_bg.wave_image, g_bytes_unref);
  g_clear_pointer(&app->search.search_entry_text, g_free);
  settings_clear(&app->settings);
}

/* ---- info bar ---- */

void info_bar_show_kind(App *app, InfoKind kind, int doc_id, const char *text)
{
  if (!app->info.info_bar)
    return;
  // The page that failed says so itself; the bar keeps what else it says.
  if (kind == INFO_RENDER && gtk_widget_get_visible(app->info.info_bar) && app->info.info_bar_kind != INFO_RENDER)
    return;
  // The doc id lets info_bar_clear hide only a message about the same document.
  app->info.info_bar_kind = kind;
  app->info.info_bar_doc_id = doc_id;
  gtk_label_set_text(GTK_LABEL(app->info.info_bar_label), text);
  gtk_widget_set_visible(app->info.info_bar, TRUE);
}

void info_bar_show(App *app, const char *text)
{
  info_bar_show_kind(app, INFO_OTHER, -1, text);
}

void info_bar_clear(App *app, InfoKind kind, int doc_id)
{
  // Hides only a message of the same kind, and INFO_OTHER is never cleared this way. A negative id
  // on either side matches any document. For example, a render error shown for doc 3 is hidden by
  // (INFO_RENDER, 3) or (INFO_RENDER, -1), but not by (INFO_RENDER, 5).
  if (app->info.info_bar && kind != INFO_OTHER && app->info.info_bar_kind == kind &&
      (app->info.info_bar_doc_id < 0 || doc_id < 0 || app->info.info_bar_doc_id == doc_id))
    info_bar_hide(app);
}

void info_bar_hide(App *app)
{
  if (app->info.info_bar)
    gtk_widget_set_visible(app->info.info_bar, FALSE);
}

/* ---- Save button feedback ---- */

static void save_button_set_normal(App *app)
{
  // Undoes what save_feedback_on_saved changed: the label, the accent style and whether the button
  // can be clicked.
  gtk_button_set_label(GTK_BUTTON(app->window.save_button), _("Save"));
  gtk_widget_add_css_class(app->window.save_button, "suggested-action");
  gtk_widget_set_can_target(app->window.save_button, TRUE);
}

static gboolean save_feedback_restore(gpointer data)
{
  App *app = (App *)data;
  // The source ends when this returns G_SOURCE_REMOVE, so its id is cleared here to stop anyone
  // removing it again.
  app->save_feedback.save_feedback_timer = 0;
  if (app->window.save_button) {
    save_button_set_normal(app);
    // After the feedback, the button shows only if the current tab still has unsaved changes.
    gtk_widget_set_visible(app->window.save_button,
                           doc_tab_has_unsaved_changes(app_current_tab(app)));
  }
  return G_SOURCE_REMOVE;
}

void save_button_update(App *app, gboolean dirty)
{
  if (!app->window.save_button)
    return;
  // While "Saved!" is showing, a clean state leaves it in place until the timer ends; a new change
  // ends the feedback at once.
  if (app->save_feedback.save_feedback_timer) {
    if (!dirty)
      return;
    g_source_remove(app->save_feedback.save_feedback_timer);
    app->save_feedback.save_feedback_timer = 0;
    save_button_set_normal(app);
  }
  gtk_widget_set_visible(app->window.save_button, dirty);
}

void save_feedback_arm(App *app, int doc_id)
{
  // Only one save is awaited at a time, and a later arm replaces the doc id.
  app->save_feedback.save_feedback_armed = 1;
  app->save_feedback.save_feedback_doc_id = doc_id;
}

void save_feedback_on_saved(App *app, int doc_id, gboolean ok)
{
  if (!app->save_feedback.save_feedback_armed || app->save_feedback.save_feedback_doc_id != doc_id)
    return;
  // The feedback is disarmed for any result of that document, whether the save worked or not.
  app->save_feedback.save_feedback_armed = 0;
  DocTab *current = app_current_tab(app);
  // The feedback shows only for a successful save of the tab in view.
  if (!ok || !app->window.save_button || !current || current->doc.doc_id != doc_id)
    return;
  // Feedback that is already running restarts with a fresh two seconds.
  if (app->save_feedback.save_feedback_timer)
    g_source_remove(app->save_feedback.save_feedback_timer);
  gtk_button_set_label(GTK_BUTTON(app->window.save_button), _("Saved!"));
  gtk_widget_remove_css_class(app->window.save_button, "suggested-action");
  gtk_widget_set_can_target(app->window.save_button, FALSE);
  gtk_widget_set_visible(app->window.save_button, TRUE);
  // After 2000 ms, save_feedback_restore puts the button back.
  app->save_feedback.save_feedback_timer = g_timeout_add(2000, save_feedback_restore, app);
}

/* ---- tab lookups ---- */

DocTab *app_current_tab(App *app)
{
  if (!app->window.notebook || !app->tabs)
    return NULL;
  // The notebook page number is used as an index into app->tabs; a number outside that range gives
  // NULL.
  int page = gtk_notebook_get_current_page(GTK_NOTEBOOK(app->window.notebook));
  if (page < 0 || (guint)page >= app->tabs->len)
    return NULL;
  return (DocTab *)g_ptr_array_index(app->tabs, page);
}

DocTab *app_find_tab_by_doc_id(App *app, int id)
{
  for (guint i = 0; app->tabs && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (tab->doc.doc_id == id)
      return tab;
  }
  return NULL;
}

// The same file reached through a link or another spelling is one file.
static char *canonical_path(const char *path)
{
  // final_path_name returns memory to be freed with free, so it is copied into GLib memory for the
  // caller's g_free. When it fails, g_canonicalize_filename only tidies the spelling and does not
  // follow links.
  char *real = final_path_name(path);
  if (real) {
    char *copy = g_strdup(real);
    free(real);
    return copy;
  }
  return g_canonicalize_filename(path, NULL);
}

DocTab *app_find_tab_by_path(App *app, const char *path)
{
  if (!path || !app->tabs)
    return NULL;
  // Every tab's path is canonicalized again on each search.
  char *wanted = canonical_path(path);
  DocTab *found = NULL;
  for (guint i = 0; !found && i < app->tabs->len; i++) {
    DocTab *tab = (DocTab *)g_ptr_array_index(app->tabs, i);
    if (!tab->doc.path)
      continue;
    char *have = canonical_path(tab->doc.path);
    if (strcmp(have, wanted) == 0)
      found = tab;
    g_free(have);
  }
  g_free(wanted);
  return found;
}

int app_tab_index(App *app, DocTab *tab)
{
  guint index;
  // Returns -1 when the tab is not in the list.
  if (app->tabs && g_ptr_array_find(app->tabs, tab, &index))
    return (int)index;
  return -1;
}

GtkWidget *app_main_window(App *app)
{
  return app->window.main_window;
}

/* ---- version ---- */

const char *build_version_string(void)
{
  static char version[48];
  // Formatted on the first call and reused after that.
  if (!version[0])
    g_snprintf(version, sizeof version, "v%s %s", APP_VERSION, APP_EDITION);
  return version;
}

const char *build_fingerprint(void)
{
  return "larkspindle-build:" APP_VERSION ":" APP_EDITION
         ":forms,js,links,annots,session,end";
}

/* ---- entry ---- */

static void respawn(char **paths)
{
  char *exe = executable_path();
  if (!exe)
    return;
  GPtrArray *argv = g_ptr_array_new();
  // The new process gets this executable and then the given paths. The paths are borrowed and
  // freed later by the caller, while exe is freed here.
  g_ptr_array_add(argv, exe);
  for (char **p = paths; *p; p++)
    g_ptr_array_add(argv, *p);
  g_ptr_array_add(argv, NULL);
  GError *error = NULL;
  // The process is started without waiting for it, and a failure to start is dropped.
  g_spawn_async(NULL, (char **)argv->pdata, NULL, G_SPAWN_DEFAULT, NULL, NULL, NULL, &error);
  g_clear_error(&error);
  // Frees only the pointer array, not the strings it points to.
  g_ptr_array_free(argv, TRUE);
  g_free(exe);
}

int app_main(int argc, char **argv)
{
  icons_register_resource();
  trust_resources_register();
  char language[8];
  // The language is read from the settings before locale_setup, and before app_init loads them
  // into the App.
  read_language_setting(language, sizeof language);
  locale_setup(language);
  env_set("GTK_IM_MODULE", "simple", FALSE);
  platform_early_setup();

  CommandLineScan scan;
  // Reads the hidden options before GApplication parses the command line.
  command_line_prescan(argc, argv, &scan);
  new_window_take_report_channel();

  // The record is static, so it outlives app_run and every callback that holds its address.
  static App app;
  app_init(&app);
  // The scan's goto_dest string passes to the App, which frees it in app_shutdown.
  app.launch.pending_goto_dest = scan.goto_dest;
  app.launch.detached_tab = scan.detached_tab;

  int status = app_run(argc, argv, &app, G_CALLBACK(on_activate), G_CALLBACK(on_open),
                       G_CALLBACK(on_shutdown), scan.new_instance);
  // A respawn list left by the run starts a new process after this one's application has ended.
  if (app.launch.respawn_argv)
    respawn(app.launch.respawn_argv);
  g_clear_pointer(&app.launch.respawn_argv, g_strfreev);
  return status;
}
