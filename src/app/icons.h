// The compiled-in icons and the small helpers that make icon buttons. Icon
// names are given without their "-symbolic" ending.
#pragma once

#include <gtk/gtk.h>

// The compiled-in resources (icons, under /org/tessaloom/), registered once
// at start-up.
extern "C" {
GResource *icons_get_resource(void);
void icons_register_resource(void);
}

// Once per process: the compiled-in icons join the display's icon theme and
// the logo becomes the default window icon.
void icons_register(GdkDisplay *display);

GtkWidget *symbolic_image_new_sized(const char *name, int size);
GtkWidget *symbolic_image_new(const char *name);
// Flat buttons showing the 16 px icon; tooltip may be NULL.
GtkWidget *icon_button_new(const char *name, const char *tooltip);
GtkWidget *icon_toggle_button_new(const char *name, const char *tooltip);
// A flat button with the first icon of `names` that the theme has, else the label.
GtkWidget *icon_button_new_fallback(const char *const *names, const char *label,
                                    const char *tooltip);
// The small round close button of tabs, bars and panels.
GtkWidget *close_button_new(const char *tooltip);
void menu_button_set_icon(GtkMenuButton *button, const char *name);
void menu_button_make_flat(GtkMenuButton *button);
