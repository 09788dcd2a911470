// The compiled-in icons and the small helpers that make icon buttons and the
// rows of popover menus. Icon names are given without their "-symbolic"
// ending, except for icon_theme_pick, which looks names up as they stand.
#pragma once

#include <gtk/gtk.h>

// The compiled-in resources (icons, under /org/tessaloom/), registered once
// at start-up.
extern "C" {
void icons_register_resource(void);
}

// Once per process: the compiled-in icons join the display's icon theme and
// the logo becomes the default window icon.
void icons_register(GdkDisplay *display);

// The first of a NULL-terminated list of icon names the theme has, else `fallback`.
const char *icon_theme_pick(const char *const *names, const char *fallback);
GtkWidget *logo_image_new(int size);
GtkWidget *symbolic_image_new_sized(const char *name, int size);
GtkWidget *symbolic_image_new(const char *name);
// Flat buttons showing the 16 px icon; tooltip may be NULL.
GtkWidget *icon_button_new(const char *name, const char *tooltip);
GtkWidget *icon_toggle_button_new(const char *name, const char *tooltip);
GtkWidget *icon_toggle_button_new_centered(const char *name, const char *tooltip);
// A flat (toggle) button with the first icon of `names` that the theme has, else the label.
GtkWidget *icon_button_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip);
GtkWidget *icon_toggle_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip);
// A flat, vertically centred menu button showing the 16 px icon.
GtkWidget *icon_menu_button_new(const char *name, const char *tooltip);
// The small round close button of tabs, bars and panels.
GtkWidget *close_button_new(const char *tooltip);
void menu_button_set_icon(GtkMenuButton *button, const char *name);
// The button's tooltip and its name for screen readers, which would otherwise
// read the words of its open menu as its name.
void menu_button_set_name(GtkMenuButton *button, const char *name);
void menu_button_make_flat(GtkMenuButton *button);

// Rows of popover menus: frameless buttons as wide as the menu. A shortcut
// or hint, when not empty, follows the label dimmed and in parentheses.
GtkWidget *popover_item_new(const char *icon, const char *label, const char *shortcut);
GtkWidget *popover_item_new_plain(const char *icon, const char *label);
// A row with a check mark at its end, off at first; `icon` may be NULL.
GtkWidget *popover_check_item_new(const char *icon, const char *label);
void menu_check_item_set(GtkWidget *item, gboolean on);
// The mark of a check row, or NULL for another row.
GtkWidget *menu_check_item_mark(GtkWidget *item);
// Connects the button's "clicked" to `callback` with `data`, which the
// button owns: it is freed (g_free) when the button goes.
void button_connect_owned(GtkWidget *button, GCallback callback, gpointer data);
// A row that leads to a further page of the menu (an arrow at its end).
GtkWidget *popover_submenu_item_new(const char *icon, const char *label);
// A row of text only.
GtkWidget *popover_text_item_new(const char *text, const char *hint);
