/*
 * Creates the app's icons and icon-based widgets. icons_register adds the bundled icon resource
 * path to the display's theme once and sets the default window icon. The image and button builders
 * add "-symbolic" to a name and look it up in the default display's theme. Popover menu rows are
 * frameless buttons holding a box of icon and label. A check row keeps its indicator under a data
 * key, so that menu_check_item_set can change the mark's opacity, the CSS class and the accessible
 * checked state together.
 */
#include "app/window/icons.h"

#define ICON_RESOURCE_PATH "/org/tessaloom/icons"
#define LOGO_ICON "larkspindle-logo"

void icons_register(GdkDisplay *display)
{
  // A static flag makes every later call do nothing, whatever its display, so only the first
  // display's theme gets the path.
  static gboolean registered;
  if (registered)
    return;
  registered = TRUE;
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), ICON_RESOURCE_PATH);
  gtk_window_set_default_icon_name(LOGO_ICON);
}

static void symbolic_name(char *buffer, size_t size, const char *name)
{
  // For example, "ui-close" becomes "ui-close-symbolic"; a name too long for the buffer is
  // truncated.
  g_snprintf(buffer, size, "%s-symbolic", name);
}

static GtkIconTheme *default_icon_theme(void)
{
  return gtk_icon_theme_get_for_display(gdk_display_get_default());
}

// Names are tested as given, without adding "-symbolic". The list ends with NULL, the first name
// the theme has wins, and the fallback is returned unchecked.
const char *icon_theme_pick(const char *const *names, const char *fallback)
{
  GtkIconTheme *theme = default_icon_theme();
  for (const char *const *name = names; *name; name++)
    if (gtk_icon_theme_has_icon(theme, *name))
      return *name;
  return fallback;
}

GtkWidget *logo_image_new(int size)
{
  GtkWidget *image = gtk_image_new_from_icon_name(LOGO_ICON);
  gtk_image_set_pixel_size(GTK_IMAGE(image), size);
  return image;
}

GtkWidget *symbolic_image_new_sized(const char *name, int size)
{
  // A 256-byte buffer, which is enough for any name under 247 characters plus the suffix.
  char icon[256];
  symbolic_name(icon, sizeof icon, name);
  GtkWidget *image = gtk_image_new_from_icon_name(icon);
  gtk_image_set_pixel_size(GTK_IMAGE(image), size);
  return image;
}

GtkWidget *symbolic_image_new(const char *name)
{
  // Symbolic images default to 16 px.
  return symbolic_image_new_sized(name, 16);
}

static GtkWidget *flat_icon_button(GtkWidget *button, const char *name, const char *tooltip)
{
  gtk_button_set_child(GTK_BUTTON(button), symbolic_image_new(name));
  // The button's icon, CSS class and optional tooltip are set the same way for plain and toggle
  // buttons.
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

GtkWidget *icon_toggle_button_new_centered(const char *name, const char *tooltip)
{
  GtkWidget *button = icon_toggle_button_new(name, tooltip);
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  return button;
}

// The first name of the list whose symbolic icon the theme has, or NULL.
static const char *first_available(const char *const *names)
{
  GtkIconTheme *theme = default_icon_theme();
  // Unlike icon_theme_pick, each name is tested with "-symbolic" added, but the bare name is
  // returned for flat_icon_button to extend again.
  for (const char *const *name = names; *name; name++) {
    char icon[256];
    symbolic_name(icon, sizeof icon, *name);
    if (gtk_icon_theme_has_icon(theme, icon))
      return *name;
  }
  return NULL;
}

static GtkWidget *fallback_button(GtkWidget *button, const char *const *names, const char *label,
                                  const char *tooltip)
{
  // When the theme has none of the icons, the button shows the text label instead, still flat and
  // with the same tooltip.
  const char *name = first_available(names);
  if (name)
    return flat_icon_button(button, name, tooltip);
  gtk_button_set_label(GTK_BUTTON(button), label);
  gtk_widget_add_css_class(button, "flat");
  if (tooltip)
    gtk_widget_set_tooltip_text(button, tooltip);
  return button;
}

GtkWidget *icon_button_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip)
{
  return fallback_button(gtk_button_new(), names, label, tooltip);
}

GtkWidget *icon_toggle_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip)
{
  return fallback_button(gtk_toggle_button_new(), names, label, tooltip);
}

GtkWidget *icon_menu_button_new(const char *name, const char *tooltip)
{
  GtkWidget *button = gtk_menu_button_new();
  menu_button_set_icon(GTK_MENU_BUTTON(button), name);
  menu_button_make_flat(GTK_MENU_BUTTON(button));
  gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
  if (tooltip)
    menu_button_set_name(GTK_MENU_BUTTON(button), tooltip);
  return button;
}

void menu_button_set_name(GtkMenuButton *button, const char *name)
{
  gtk_widget_set_tooltip_text(GTK_WIDGET(button), name);
  // The -1 ends the list of properties being updated.
  gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
}

GtkWidget *close_button_new(const char *tooltip)
{
  GtkWidget *button = gtk_button_new();
  // The close icon is drawn at 12 px, smaller than other symbolic images.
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
  // Besides the menu button itself, its first internal child, when there is one, gets the "flat"
  // class.
  GtkWidget *first = gtk_widget_get_first_child(GTK_WIDGET(button));
  if (first)
    gtk_widget_add_css_class(first, "flat");
}

/* ---- popover menu rows ---- */

static GtkWidget *menu_row_button_as(GtkWidget *child, GtkAccessibleRole role)
{
  // The accessible role is passed at construction, so check rows can report a checkbox menu item
  // instead of a button.
  GtkWidget *button = GTK_WIDGET(g_object_new(GTK_TYPE_BUTTON, "accessible-role", role, NULL));
  gtk_button_set_has_frame(GTK_BUTTON(button), FALSE);
  gtk_widget_set_hexpand(button, TRUE);
  gtk_widget_add_css_class(button, "menu-popover-item");
  gtk_button_set_child(GTK_BUTTON(button), child);
  return button;
}

static GtkWidget *menu_row_button(GtkWidget *child)
{
  return menu_row_button_as(child, GTK_ACCESSIBLE_ROLE_BUTTON);
}

// The label of a row: plain text, or the text with its dimmed hint. Both
// parts are escaped, so no text ever reaches Pango as markup of its own.
static GtkWidget *menu_row_label(const char *text, const char *hint)
{
  GtkWidget *label = gtk_label_new(NULL);
  // An empty hint counts as none. For example, ("Save", "Ctrl+S") gives "Save" followed by
  // "(Ctrl+S)" at 55% alpha in a smaller size.
  if (hint && *hint) {
    char *markup = g_markup_printf_escaped("%s <span alpha=\"55%%\" size=\"smaller\">(%s)</span>",
                                           text, hint);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(label), text);
  }
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  return label;
}

// The row's box: icon (when there is one), then the expanding label.
static GtkWidget *menu_row_box(const char *icon, const char *label, const char *shortcut)
{
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  if (icon) {
    GtkWidget *image = symbolic_image_new(icon);
    gtk_widget_set_valign(image, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), image);
  }
  GtkWidget *text = menu_row_label(label, shortcut);
  gtk_widget_set_hexpand(text, TRUE);
  gtk_box_append(GTK_BOX(box), text);
  return box;
}

GtkWidget *popover_item_new(const char *icon, const char *label, const char *shortcut)
{
  return menu_row_button(menu_row_box(icon, label, shortcut));
}

GtkWidget *popover_item_new_plain(const char *icon, const char *label)
{
  return popover_item_new(icon, label, NULL);
}

// A check row's indicator, which holds its mark.
#define CHECK_INDICATOR_KEY "check-indicator"

GtkWidget *popover_check_item_new(const char *icon, const char *label)
{
  GtkWidget *box = menu_row_box(icon, label, NULL);
  // The mark uses the first of these the theme has, with object-select-symbolic as the default;
  // the names already end in "-symbolic".
  static const char *const check_icons[] = { "object-select-symbolic", "emblem-ok-symbolic", NULL };
  GtkWidget *check = gtk_image_new_from_icon_name(icon_theme_pick(check_icons, "object-select-symbolic"));
  gtk_image_set_pixel_size(GTK_IMAGE(check), 16);
  // A new row starts unchecked: its mark is transparent and its accessible state is false.
  gtk_widget_set_opacity(check, 0.0);
  GtkWidget *indicator = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_add_css_class(indicator, "menu-check-indicator");
  gtk_box_append(GTK_BOX(indicator), check);
  gtk_box_append(GTK_BOX(box), indicator);
  // The mark is drawn: screen readers learn it from the row's state.
  GtkWidget *button = menu_row_button_as(box, GTK_ACCESSIBLE_ROLE_MENU_ITEM_CHECKBOX);
  gtk_accessible_update_state(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_STATE_CHECKED, GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  // Rows from the other builders have no indicator under this key, so for them the check functions
  // change only the accessible state.
  g_object_set_data(G_OBJECT(button), CHECK_INDICATOR_KEY, indicator);
  return button;
}

static GtkWidget *check_indicator(GtkWidget *item)
{
  return (GtkWidget *)g_object_get_data(G_OBJECT(item), CHECK_INDICATOR_KEY);
}

GtkWidget *menu_check_item_mark(GtkWidget *item)
{
  GtkWidget *indicator = check_indicator(item);
  // Returns the mark image, the indicator's single child, or NULL for a row without an indicator.
  return indicator ? gtk_widget_get_first_child(indicator) : NULL;
}

void menu_check_item_set(GtkWidget *item, gboolean on)
{
  GtkWidget *check = menu_check_item_mark(item);
  GtkWidget *indicator = check_indicator(item);
  if (check)
    gtk_widget_set_opacity(check, on ? 1.0 : 0.0);
  // The checked state is set even on a row without an indicator, so screen readers follow it in
  // either case.
  gtk_accessible_update_state(GTK_ACCESSIBLE(item), GTK_ACCESSIBLE_STATE_CHECKED,
                              on ? GTK_ACCESSIBLE_TRISTATE_TRUE : GTK_ACCESSIBLE_TRISTATE_FALSE, -1);
  if (indicator) {
    if (on)
      gtk_widget_add_css_class(indicator, "checked");
    else
      gtk_widget_remove_css_class(indicator, "checked");
  }
}

void button_connect_owned(GtkWidget *button, GCallback callback, gpointer data)
{
  // data is passed to g_free when the handler is disconnected, so it must come from the GLib
  // allocator and be owned by the button alone.
  g_signal_connect_data(button, "clicked", callback, data, (GClosureNotify)G_CALLBACK(g_free), (GConnectFlags)0);
}

GtkWidget *popover_submenu_item_new(const char *icon, const char *label)
{
  GtkWidget *box = menu_row_box(icon, label, NULL);
  // The trailing dimmed arrow marks a row that opens a submenu.
  GtkWidget *arrow = symbolic_image_new("nav-next-page");
  gtk_widget_add_css_class(arrow, "dim-label");
  gtk_box_append(GTK_BOX(box), arrow);
  return menu_row_button(box);
}

GtkWidget *popover_text_item_new(const char *text, const char *hint)
{
  // A row of text alone, without an icon box, with the optional hint dimmed as in the other rows.
  return menu_row_button(menu_row_label(text, hint));
}
