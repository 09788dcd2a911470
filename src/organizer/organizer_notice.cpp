/*
 * Shows a text label over a tab's pages, in the overlay that holds its scrolled window, and hides
 * it after five seconds. The label is made once per overlay and kept under a data key. Each call
 * restarts the timer: storing a new timer id under the same key drops the old one through
 * remove_timer, which removes its pending source.
 */
#include "organizer/organizer_notice.h"
#include "app/tabs/tab_widgets.h"

enum { NOTICE_SECONDS = 5 };

static gboolean on_notice_timeout(gpointer data)
{
  GtkWidget *label = GTK_WIDGET(data);
  // The key is stolen first, so remove_timer does not remove the source that is finishing now.
  g_object_steal_data(G_OBJECT(label), "notice-timer");
  gtk_widget_set_visible(label, FALSE);
  return G_SOURCE_REMOVE;
}

static void remove_timer(gpointer data)
{
  g_source_remove(GPOINTER_TO_UINT(data));
}

void organizer_show_notice(DocTab *tab, const char *text)
{
  GtkWidget *view = tab ? tab_widgets_of(tab)->scrolled_window : NULL;
  GtkWidget *overlay = view ? gtk_widget_get_parent(view) : NULL;
  // Without an overlay parent there is nowhere to lay the label.
  if (!overlay || !GTK_IS_OVERLAY(overlay))
    return;
  GtkWidget *label = GTK_WIDGET(g_object_get_data(G_OBJECT(overlay), "organize-notice"));
  if (!label) {
    label = gtk_label_new(NULL);
    gtk_widget_add_css_class(label, "osd");
    gtk_widget_add_css_class(label, "gl3d-zoom-osd");
    gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(label, GTK_ALIGN_END);
    gtk_widget_set_margin_bottom(label, 24);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    // Clicks pass through the label to the pages below.
    gtk_widget_set_can_target(label, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), label);
    g_object_set_data(G_OBJECT(overlay), "organize-notice", label);
  } else {
    // Above whatever was laid over the view since.
    gtk_widget_insert_before(label, overlay, NULL);
  }
  gtk_label_set_text(GTK_LABEL(label), text);
  gtk_widget_set_visible(label, TRUE);
  guint timer = g_timeout_add_seconds(NOTICE_SECONDS, on_notice_timeout, label);
  g_object_set_data_full(G_OBJECT(label), "notice-timer", GUINT_TO_POINTER(timer), remove_timer);
}
