/*
 * Asks the file manager, over the session bus's freedesktop FileManager1 interface, to show the
 * current tab's file selected in its folder. When no bus is reached or the call fails, the
 * folder's URI goes to link_launch_uri instead.
 */
#include "app/containing_folder.h"

#include "app/doc_tab.h"
#include "view/link_activate.h"

#define FILE_MANAGER_NAME "org.freedesktop.FileManager1"
#define FILE_MANAGER_PATH "/org/freedesktop/FileManager1"

static void on_show_items_done(GObject *source, GAsyncResult *res, gpointer data)
{
  char *folder_uri = (char *)data;
  GVariant *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, NULL);
  // No file manager answered: the system opens the folder itself.
  if (reply)
    g_variant_unref(reply);
  else
    link_launch_uri(folder_uri);
  g_free(folder_uri);
}

void show_in_file_manager(App *app)
{
  DocTab *tab = app_current_tab(app);
  if (!tab || !tab->path)
    return;
  g_autoptr(GFile) file = g_file_new_for_path(tab->path);
  g_autoptr(GFile) folder = g_file_get_parent(file);
  if (!folder)
    return;
  g_autofree char *uri = g_file_get_uri(file);
  // Not freed here on the bus path: its ownership passes to on_show_items_done, which frees it
  // after any fallback has used it.
  char *folder_uri = g_file_get_uri(folder);

  GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  if (!bus) {
    link_launch_uri(folder_uri);
    g_free(folder_uri);
    return;
  }
  const char *uris[] = { uri, NULL };
  g_dbus_connection_call(bus, FILE_MANAGER_NAME, FILE_MANAGER_PATH, FILE_MANAGER_NAME, "ShowItems",
                         g_variant_new("(^ass)", uris, ""), NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL,
                         on_show_items_done, folder_uri);
  g_object_unref(bus);
}
