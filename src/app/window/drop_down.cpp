/*
 * Builds a GtkDropDown over a string list using two factories: one for the row shown in the closed
 * button, and one for the popup's rows, which carry a check mark. Both bind handlers set the list
 * item's accessible label to its string. Each bound popup row connects to the drop-down's
 * notify::selected-item to update its check, and disconnects on unbind, so that recycled rows do
 * not pile up handlers.
 */
#include "app/window/drop_down.h"

// The row shown in the button: the text alone.
static void on_setup_shown(GtkSignalListItemFactory *factory, GObject *object, gpointer data)
{
  (void)factory;
  (void)data;
  GtkWidget *label = gtk_label_new(NULL);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_list_item_set_child(GTK_LIST_ITEM(object), label);
}

// A row of the list: the text, and a check mark on the row chosen.
static void on_setup_listed(GtkSignalListItemFactory *factory, GObject *object, gpointer data)
{
  (void)factory;
  (void)data;
  // Label and check sit 10 px apart; the label expands, pushing the check to the row's end.
  GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  GtkWidget *label = gtk_label_new(NULL);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_hexpand(label, TRUE);
  gtk_box_append(GTK_BOX(row), label);
  // The check is always present and shown only through opacity, so rows keep the same width
  // whether chosen or not.
  gtk_box_append(GTK_BOX(row), gtk_image_new_from_icon_name("object-select-symbolic"));
  gtk_list_item_set_child(GTK_LIST_ITEM(object), row);
}

static const char *item_text(GtkListItem *item)
{
  return gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item)));
}

// The row's accessible is the list item's, not its label's: without a name
// of its own it is read as an unnamed panel.
static void on_bind_shown(GtkSignalListItemFactory *factory, GObject *object, gpointer data)
{
  (void)factory;
  (void)data;
  GtkListItem *item = GTK_LIST_ITEM(object);
  gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), item_text(item));
  gtk_list_item_set_accessible_label(item, item_text(item));
}

static void show_check(GtkListItem *item, GtkDropDown *drop_down)
{
  // The check is the row's last child, since on_setup_listed appended it after the label.
  GtkWidget *check = gtk_widget_get_last_child(gtk_list_item_get_child(item));
  // The comparison gives opacity 1 for the selected item and 0 for every other.
  gtk_widget_set_opacity(check, gtk_drop_down_get_selected_item(drop_down) == gtk_list_item_get_item(item));
}

static void on_chosen(GObject *drop_down, GParamSpec *pspec, gpointer item)
{
  (void)pspec;
  show_check(GTK_LIST_ITEM(item), GTK_DROP_DOWN(drop_down));
}

static void on_bind_listed(GtkSignalListItemFactory *factory, GObject *object, gpointer drop_down)
{
  (void)factory;
  GtkListItem *item = GTK_LIST_ITEM(object);
  GtkWidget *row = gtk_list_item_get_child(item);
  gtk_label_set_text(GTK_LABEL(gtk_widget_get_first_child(row)), item_text(item));
  gtk_list_item_set_accessible_label(item, item_text(item));
  show_check(item, GTK_DROP_DOWN(drop_down));
  // Connected at each bind with the list item as data; on_unbind_listed removes exactly these
  // handlers.
  g_signal_connect(drop_down, "notify::selected-item", G_CALLBACK(on_chosen), item);
}

static void on_unbind_listed(GtkSignalListItemFactory *factory, GObject *object, gpointer drop_down)
{
  (void)factory;
  // Removes every on_chosen handler whose data is this list item.
  g_signal_handlers_disconnect_by_func(drop_down, (gpointer)on_chosen, object);
}

GtkWidget *drop_down_new(const char *const *items, guint selected)
{
  // The drop-down takes ownership of the new string list.
  GtkWidget *drop_down = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(items)), NULL);
  // g_autoptr drops the local factory references once the drop-down holds its own.
  g_autoptr(GtkListItemFactory) shown = gtk_signal_list_item_factory_new();
  g_signal_connect(shown, "setup", G_CALLBACK(on_setup_shown), NULL);
  g_signal_connect(shown, "bind", G_CALLBACK(on_bind_shown), NULL);
  gtk_drop_down_set_factory(GTK_DROP_DOWN(drop_down), shown);
  // The list's rows live no longer than the drop-down they watch.
  g_autoptr(GtkListItemFactory) listed = gtk_signal_list_item_factory_new();
  g_signal_connect(listed, "setup", G_CALLBACK(on_setup_listed), NULL);
  // The popup factory gets the drop-down as data, so its rows can compare against the selected
  // item.
  g_signal_connect(listed, "bind", G_CALLBACK(on_bind_listed), drop_down);
  g_signal_connect(listed, "unbind", G_CALLBACK(on_unbind_listed), drop_down);
  gtk_drop_down_set_list_factory(GTK_DROP_DOWN(drop_down), listed);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(drop_down), selected);
  return drop_down;
}
