#include "app/window/widget_css.h"

// Above the application's style sheet, so that a widget's own rules win.
#define OWN_CSS_PRIORITY (GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1)

static void on_widget_destroy(GtkWidget *widget, gpointer provider)
{
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(provider));
}

static GtkCssProvider *own_provider(GtkWidget *widget)
{
  static guint serial;
  GtkCssProvider *provider = GTK_CSS_PROVIDER(g_object_get_data(G_OBJECT(widget), "own-css"));
  if (provider)
    return provider;
  char *name = g_strdup_printf("own-css-%u", ++serial);
  gtk_widget_add_css_class(widget, name);
  g_object_set_data_full(G_OBJECT(widget), "own-css-class", name, g_free);
  provider = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(provider),
                                             OWN_CSS_PRIORITY);
  g_object_set_data_full(G_OBJECT(widget), "own-css", provider, g_object_unref);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), provider);
  return provider;
}

const char *widget_own_css_class(GtkWidget *widget)
{
  own_provider(widget);
  return (const char *)g_object_get_data(G_OBJECT(widget), "own-css-class");
}

void widget_own_css_load(GtkWidget *widget, const char *css)
{
  gtk_css_provider_load_from_string(own_provider(widget), css);
}
