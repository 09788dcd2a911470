/*
 * Builds the main application window and stores its widgets in the App for later use. Its content
 * is a vertical box: a hidden, wrapping error bar on top, then a notebook with no visible tab
 * strip that fills the remaining height.
 */
#include "app/main_window.h"

#include <glib/gi18n.h>

void main_window_build(App *app, GtkApplication *application)
{
  GtkWidget *window = gtk_application_window_new(application);
  app->main_window = window;
  // Kept as object data under "app" so code holding only the window can reach the App.
  g_object_set_data(G_OBJECT(window), "app", app);
  gtk_window_set_title(GTK_WINDOW(window), "Larkspindle");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 800);
  app->window_width = 1100;

  GtkWidget *content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  app->content_box = content;

  app->info_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_add_css_class(app->info_bar, "error");
  app->info_bar_label = gtk_label_new(NULL);
  gtk_label_set_wrap(GTK_LABEL(app->info_bar_label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(app->info_bar_label), 0.0f);
  gtk_widget_set_hexpand(app->info_bar_label, TRUE);
  gtk_box_append(GTK_BOX(app->info_bar), app->info_bar_label);
  gtk_widget_set_visible(app->info_bar, FALSE);
  gtk_box_append(GTK_BOX(content), app->info_bar);

  app->notebook = gtk_notebook_new();
  gtk_notebook_set_show_tabs(GTK_NOTEBOOK(app->notebook), FALSE);
  gtk_widget_set_vexpand(app->notebook, TRUE);
  gtk_box_append(GTK_BOX(content), app->notebook);

  gtk_window_set_child(GTK_WINDOW(window), content);
}
