/*
 * Gives any widget that asks for it a style sheet of its own and a style class that selects only
 * that widget. own_css makes both on first use, adds the sheet to the whole display and stores
 * them on the widget under one data key. Later calls find them there. The sheet ranks one step
 * above application priority, so its rules beat the shared ones. The widget's destroy signal takes
 * the sheet off the display.
 */
#include "app/window/widget_css.h"

// Above the application's style sheet, so that a widget's own rules win.
#define OWN_CSS_PRIORITY (GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1)

// A widget's own rules and the class that names it in them.
typedef struct OwnCss {
  GtkCssProvider *provider;
  char *name;
} OwnCss;

#define OWN_CSS_KEY "own-css"

static void own_css_free(gpointer data)
{
  OwnCss *own = (OwnCss *)data;
  g_object_unref(own->provider);
  g_free(own->name);
  g_free(own);
}

static void on_widget_destroy(GtkWidget *widget, gpointer provider)
{
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(provider));
}

static OwnCss *own_css(GtkWidget *widget)
{
  // Shared by all widgets and only counted up, so each gets a distinct class: the first is
  // own-css-1, the next own-css-2.
  static guint serial;
  OwnCss *own = (OwnCss *)g_object_get_data(G_OBJECT(widget), OWN_CSS_KEY);
  if (own)
    return own;
  own = g_new(OwnCss, 1);
  own->name = g_strdup_printf("own-css-%u", ++serial);
  gtk_widget_add_css_class(widget, own->name);
  own->provider = gtk_css_provider_new();
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(widget), GTK_STYLE_PROVIDER(own->provider),
                                             OWN_CSS_PRIORITY);
  g_object_set_data_full(G_OBJECT(widget), OWN_CSS_KEY, own, own_css_free);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_widget_destroy), own->provider);
  return own;
}

const char *widget_own_css_class(GtkWidget *widget)
{
  return own_css(widget)->name;
}

void widget_own_css_load(GtkWidget *widget, const char *css)
{
  gtk_css_provider_load_from_string(own_css(widget)->provider, css);
}
