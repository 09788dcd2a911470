/*
 * Shows the current document's folder. show_in_file_manager first asks the session bus's
 * FileManager1 service to show the file itself through ShowItems. When there is no bus, or the
 * call fails, open_folder hands the folder to a GtkFileLauncher. Each asynchronous step carries a
 * FolderOpening holding the app and its own reference to the folder, freed by the callback that
 * ends that step. A launcher failure other than a dismissed dialog is reported in the info bar,
 * unless the app is quitting or has no main window.
 */
#include "app/window/containing_folder.h"

#include <glib/gi18n.h>

#include "app/tabs/tab_document.h"

#define FILE_MANAGER_NAME "org.freedesktop.FileManager1"
#define FILE_MANAGER_PATH "/org/freedesktop/FileManager1"

typedef struct {
  App *app;
  GFile *folder;
} FolderOpening;

static FolderOpening *folder_opening_new(App *app, GFile *folder)
{
  FolderOpening *opening = g_new0(FolderOpening, 1);
  opening->app = app;
  // This reference keeps the folder valid after the caller's g_autoptr releases it.
  opening->folder = G_FILE(g_object_ref(folder));
  return opening;
}

static void folder_opening_free(FolderOpening *opening)
{
  g_object_unref(opening->folder);
  g_free(opening);
}

static void on_folder_launched(GObject *source, GAsyncResult *res, gpointer data)
{
  FolderOpening *opening = (FolderOpening *)data;
  g_autoptr(GError) error = NULL;
  App *app = opening->app;
  // No message is shown while quitting, without a main window, or when the user dismissed the
  // chooser.
  if (!gtk_file_launcher_launch_finish(GTK_FILE_LAUNCHER(source), res, &error) && !app->closing.quitting &&
      app->window.main_window && !g_error_matches(error, GTK_DIALOG_ERROR, GTK_DIALOG_ERROR_DISMISSED)) {
    g_autofree char *path = g_file_get_parse_name(opening->folder);
    g_autofree char *text = g_strdup_printf(_("Nothing could open the folder “%s”: no file manager answered (%s)."),
                                            path, error ? error->message : "");
    info_bar_show(app, text);
  }
  folder_opening_free(opening);
}

// The system's handler of folders opens it, or the info bar says it could not.
static void open_folder(App *app, GFile *folder)
{
  FolderOpening *opening = folder_opening_new(app, folder);
  GtkFileLauncher *launcher = gtk_file_launcher_new(folder);
  GtkWindow *parent = app->window.main_window ? GTK_WINDOW(app->window.main_window) : NULL;
  gtk_file_launcher_launch(launcher, parent, NULL, on_folder_launched, opening);
  g_object_unref(launcher);
}

static void on_show_items_done(GObject *source, GAsyncResult *res, gpointer data)
{
  FolderOpening *opening = (FolderOpening *)data;
  // The error is not read, so any failure, including no service on the bus, falls back to the
  // launcher.
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, NULL);
  // No file manager answered: the system opens the folder itself.
  if (reply)
    g_variant_unref(reply);
  else if (!opening->app->closing.quitting)
    open_folder(opening->app, opening->folder);
  folder_opening_free(opening);
}

void show_in_file_manager(App *app)
{
  DocTab *tab = app_current_tab(app);
  const TabDocument *doc = tab_document_of(tab);
  // With no document or no path, nothing happens.
  if (!doc || !doc->path)
    return;
  g_autoptr(GFile) file = g_file_new_for_path(doc->path);
  g_autoptr(GFile) folder = g_file_get_parent(file);
  // A file with no parent folder does nothing.
  if (!folder)
    return;
  g_autofree char *uri = g_file_get_uri(file);

  // The session bus is looked up synchronously; without it, the folder is opened directly.
  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) {
    open_folder(app, folder);
    return;
  }
  FolderOpening *opening = folder_opening_new(app, folder);
  const char *uris[] = { uri, NULL };
  // ShowItems takes the list of file URIs and a startup id, which is empty here; -1 selects the
  // default timeout.
  g_dbus_connection_call(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL,
                         on_show_items_done, opening);
  g_object_unref(bus);
}
