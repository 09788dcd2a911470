/*
 * Builds the overflow menu of a PriorityBar. bar_overflow_offer stores an icon and a label on a
 * button under the key "overflow-offer". Each time the popover shows, on_menu_show walks the bar's
 * children that are visible but not child-visible (the ones the bar hides), and add_rows_for turns
 * every offered button inside them into a row. Clicking a row closes the popover and then clicks
 * or toggles the bar's own button, so that button's handlers do the work.
 */
#include "app/window/bar_overflow.h"

#include <glib/gi18n.h>

#include "app/window/icons.h"

typedef struct {
  char *icon;
  char *label;
} Offer;

static void offer_free(gpointer data)
{
  Offer *offer = (Offer *)data;
  g_free(offer->icon);
  g_free(offer->label);
  g_free(offer);
}

void bar_overflow_offer(GtkWidget *button, const char *icon, const char *label)
{
  // The strings are copied, and the offer is freed with the button; offering again frees the
  // earlier offer.
  Offer *offer = g_new0(Offer, 1);
  offer->icon = g_strdup(icon);
  offer->label = g_strdup(label);
  g_object_set_data_full(G_OBJECT(button), "overflow-offer", offer, offer_free);
}

static void on_row_clicked(GtkButton *row, gpointer data)
{
  GtkWidget *button = GTK_WIDGET(data);
  GtkWidget *popover = gtk_widget_get_ancestor(GTK_WIDGET(row), GTK_TYPE_POPOVER);
  if (popover)
    gtk_popover_popdown(GTK_POPOVER(popover));
  // A toggle button has its state flipped, which runs its own handlers; a plain button gets an
  // emitted click.
  if (GTK_IS_TOGGLE_BUTTON(button))
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button),
                                 !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)));
  else
    g_signal_emit_by_name(button, "clicked");
}

static void add_rows_for(GtkWidget *page, GtkWidget *widget)
{
  Offer *offer = (Offer *)g_object_get_data(G_OBJECT(widget), "overflow-offer");
  // An offered button that is itself hidden gets no row. A widget with no offer is searched
  // through its children, so offered buttons nested in boxes are found.
  if (offer && gtk_widget_get_visible(widget)) {
    GtkWidget *row;
    if (GTK_IS_TOGGLE_BUTTON(widget)) {
      row = popover_check_item_new(offer->icon, offer->label);
      menu_check_item_set(row, gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)));
    } else {
      row = popover_item_new_plain(offer->icon, offer->label);
    }
    // Sensitivity, tooltip and check state are copied when the menu opens, not followed afterward.
    gtk_widget_set_sensitive(row, gtk_widget_is_sensitive(widget));
    gtk_widget_set_tooltip_text(row, gtk_widget_get_tooltip_text(widget));
    // The row acts on the bar's own button, which the bar keeps.
    g_signal_connect_object(row, "clicked", G_CALLBACK(on_row_clicked), widget, G_CONNECT_DEFAULT);
    gtk_box_append(GTK_BOX(page), row);
    return;
  }
  for (GtkWidget *c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
    add_rows_for(page, c);
}

// Built at every opening from what the bar hides now.
static void on_menu_show(GtkWidget *popover, gpointer bar)
{
  // A fresh page replaces the previous one at each show, so the rows match the bar's current
  // state.
  GtkWidget *page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_add_css_class(page, "menu-page");
  for (GtkWidget *c = gtk_widget_get_first_child(GTK_WIDGET(bar)); c; c = gtk_widget_get_next_sibling(c))
    if (gtk_widget_get_visible(c) && !gtk_widget_get_child_visible(c))
      add_rows_for(page, c);
  gtk_popover_set_child(GTK_POPOVER(popover), page);
}

GtkWidget *bar_overflow_add(PriorityBar *bar, int group)
{
  GtkWidget *button = icon_menu_button_new("view-more", _("More tools"));
  GtkWidget *popover = gtk_popover_new();
  // It opens toward the bar, from the bar's end.
  gtk_widget_set_halign(popover, GTK_ALIGN_END);
  g_signal_connect(popover, "show", G_CALLBACK(on_menu_show), bar);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button), popover);
  // Never hidden itself, the button stays reachable even when every other control overflows.
  priority_bar_add(bar, button, group, PRIORITY_BAR_NEVER_HIDDEN);
  priority_bar_set_overflow(bar, button);
  return button;
}
