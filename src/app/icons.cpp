/*
 * Registers the compiled-in icons with the display's icon theme and builds the image and button
 * widgets that show them. Names are given bare and get a "-symbolic" ending before lookup; images
 * default to 16 px, the close button uses 12 px. Flat styling comes from the "flat" CSS class, and
 * the fallback button checks the default display's theme before choosing an icon or a text label.
 */
#include "app/icons.h"

#define ICON_RESOURCE_PATH "/org/tessaloom/icons"
#define LOGO_ICON "larkspindle-logo"

void icons_register(GdkDisplay *display)
{
  // Static flag: every later call, even for another display, returns at once, so only the first
  // display's theme gets the resource path.
  static gboolean registered;
  if (registered)
    return;
  registered = TRUE;
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), ICON_RESOURCE_PATH);
  gtk_window_set_default_icon_name(LOGO_ICON);
}

static void symbolic_name(char *buffer, size_t size, const char *name)
{
  g_snprintf(buffer, size, "%s-symbolic", name);
}

GtkWidget *symbolic_image_new_sized(const char *name, int size)
{
  // g_snprintf truncates at 256 bytes, so a very long name is looked up clipped.
  char icon[256];
  symbolic_name(icon, sizeof icon, name);
  GtkWidget *image = gtk_image_new_from_icon_name(icon);
  gtk_image_set_pixel_size(GTK_IMAGE(image), size);
  return image;
}

GtkWidget *symbolic_image_new(const char *name)
{
  return symbolic_image_new_sized(name, 16);
}

static GtkWidget *flat_icon_button(GtkWidget *button, const char *name, const char *tooltip)
{
  gtk_button_set_child(GTK_BUTTON(button), symbolic_image_new(name));
  gtk_widget_add_css_class(button, "flat");
  if (tooltip)
    gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

GtkWidget *icon_button_new(const char *name, const char *tooltip)
{
  return flat_icon_button(gtk_button_new(), name, tooltip);
}

GtkWidget *icon_toggle_button_new(const char *name, const char *tooltip)
{
  return flat_icon_button(gtk_toggle_button_new(), name, tooltip);
}

GtkWidget *icon_button_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip)
{
  GtkIconTheme *theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  // names must end with a NULL entry; the first name the theme has wins, and a list with no match,
  // or an empty one, gives the text-label button.
  for (const char *const *name = names; *name; name++) {
    char icon[256];
    symbolic_name(icon, sizeof icon, *name);
    if (gtk_icon_theme_has_icon(theme, icon))
      return icon_button_new(*name, tooltip);
  }
  GtkWidget *button = gtk_button_new_with_label(label);
  gtk_widget_add_css_class(button, "flat");
  if (tooltip)
    gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

GtkWidget *close_button_new(const char *tooltip)
{
  GtkWidget *button = gtk_button_new();
  gtk_button_set_child(GTK_BUTTON(button), symbolic_image_new_sized("ui-close", 12));
  gtk_widget_add_css_class(button, "flat");
  gtk_widget_add_css_class(button, "close-button");
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  if (tooltip)
    gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

void menu_button_set_icon(GtkMenuButton *button, const char *name)
{
  gtk_menu_button_set_child(button, symbolic_image_new(name));
}

void menu_button_make_flat(GtkMenuButton *button)
{
  gtk_menu_button_set_has_frame(button, FALSE);
  gtk_widget_add_css_class(GTK_WIDGET(button), "flat");
  // The first child widget, when there is one, gets the flat class as well.
  GtkWidget *first = gtk_widget_get_first_child(GTK_WIDGET(button));
  if (first)
    gtk_widget_add_css_class(first, "flat");
}
