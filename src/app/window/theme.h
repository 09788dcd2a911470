// Light or dark following the theme setting or the desktop, the application
// stylesheet, and the headers of dialog windows.
#pragma once

#include <gtk/gtk.h>

// Stores the theme setting (ThemeChoice) and switches light or dark when
// that changes what is in effect.
void theme_apply(int theme);
// The setting when it forces one, else the desktop's preference as last read
// from the settings portal (light without a portal).
gboolean system_prefers_dark(void);
void color_scheme_apply(gboolean dark);
// Once per process: applies the desktop's preference and follows its changes.
void theme_hooks_install(GdkDisplay *display);

// The annotation palette: yellow, green, light blue, pink, orange, violet,
// red and black.
#define ANNOT_PALETTE_SIZE 8
extern const double annot_palette[ANNOT_PALETTE_SIZE][3];
// Their names, marked for translation: pass them through _() to show them.
extern const char *const annot_palette_names[ANNOT_PALETTE_SIZE];

// The application stylesheet with the annotation palette rules.
char *app_stylesheet_css(void);
void app_stylesheet_install(GdkDisplay *display);

// Escape and Ctrl+W close the window, as its close button does.
void window_close_keys_install(GtkWindow *window);
// The header of a dialog window: its title bar with client-side decorations,
// and the keys that close it.
void dialog_install_header(GtkWindow *window, gboolean with_maximize);
// A fixed-size modal dialog window over `parent` (may be NULL) with its header.
GtkWidget *dialog_window_new(GtkWidget *parent, const char *title);
// The vertical box that holds a dialog's content, inside its usual margins.
GtkWidget *dialog_content_box(int spacing);
// The last row of a dialog, appended to `box`: "Cancel", then the suggested
// `action`. Returns the action's button; `cancel` receives the other.
GtkWidget *dialog_action_row(GtkWidget *box, const char *action, GtkWidget **cancel);
// A row of a dialog's form, appended to `box`: a label of a fixed width, then
// the control. Returns the row, to show or hide it whole.
GtkWidget *dialog_form_row(GtkWidget *box, const char *label, GtkWidget *control);
// A window with its own header bar: the header bar becomes the title bar with
// client-side decorations; otherwise it is stacked above the content, which
// the returned box holds.
GtkWidget *window_with_header(GtkWindow *window, GtkWidget *header_bar, GtkWidget *content);
