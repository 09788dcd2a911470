/*
 * Builds a drop-down over a fixed list of strings whose rows are left-aligned labels. The
 * factory's setup handler creates each row's empty label once, and bind fills that label and the
 * list item's accessible label from the row's string object whenever a row is shown.
 */
#include "app/drop_down.h"

static void on_setup(GtkSignalListItemFactory *factory, GObject *object, gpointer data)
{
  (void)factory;
  (void)data;
  GtkWidget *label = gtk_label_new(NULL);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_list_item_set_child(GTK_LIST_ITEM(object), label);
}

// The row's accessible is the list item's, not its label's: without a name
// of its own it is read as an unnamed panel.
static void on_bind(GtkSignalListItemFactory *factory, GObject *object, gpointer data)
{
  (void)factory;
  (void)data;
  GtkListItem *item = GTK_LIST_ITEM(object);
  const char *text = gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item)));
  gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), text);
  gtk_list_item_set_accessible_label(item, text);
}

GtkWidget *drop_down_new(const char *const *items, guint selected)
{
  // g_autoptr drops this function's reference to the factory on return, after the drop-down has
  // taken its own.
  g_autoptr(GtkListItemFactory) factory = gtk_signal_list_item_factory_new();
  g_signal_connect(factory, "setup", G_CALLBACK(on_setup), NULL);
  g_signal_connect(factory, "bind", G_CALLBACK(on_bind), NULL);
  GtkWidget *drop_down = gtk_drop_down_new(G_LIST_MODEL(gtk_string_list_new(items)), NULL);
  gtk_drop_down_set_factory(GTK_DROP_DOWN(drop_down), factory);
  gtk_drop_down_set_selected(GTK_DROP_DOWN(drop_down), selected);
  return drop_down;
}
