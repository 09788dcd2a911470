// What the settings window's pages share: the window's state, the rows and
// controls they are made of, and the redraws a change asks for.
#pragma once

#include "app/app.h"

// The widgets that handlers other than their own change; all cleared when
// the window is destroyed.
typedef struct SettingsUi {
  App *app;
  GtkWidget *window;
  GtkWidget *stack;
  GtkWidget *system_handler_row;
  GtkWidget *new_window_row;
  GtkWidget *confirm_row;
  GtkWidget *restart_row;
  GtkWidget *bg_dropdown;
  GtkWidget *bg_color_row;
  GtkWidget *bg_image_row;
  GtkWidget *bg_fit_row;
  GtkWidget *bg_parallax_row;
  GtkWidget *bg_image_label;
  GtkWidget *history_switch;
  GtkWidget *history_delete;
  guint32 guard;                   // set while the program itself changes a control
} SettingsUi;

extern SettingsUi settings_ui;

typedef void (*SettingsApply)(App *app, int index);
typedef void (*SettingsAfter)(App *app);

// A vertically scrolling page of the stack.
GtkWidget *settings_page_add(GtkWidget *stack, const char *name, const char *title);
void settings_heading_add(GtkWidget *page, const char *text);
// Title (and description, when not NULL) beside the control.
GtkWidget *settings_row_add(GtkWidget *page, const char *title, const char *description,
                            GtkWidget *control);
// A drop-down of the NULL-terminated items; a choice goes to `apply`, then to the file.
GtkWidget *settings_dropdown_new(const char *const *items, int selected, SettingsApply apply);
// A switch row bound to a field of the settings; `after` (or NULL) runs before the save.
GtkWidget *settings_switch_row_add(GtkWidget *page, const char *title, const char *description,
                                   guint32 *field, SettingsAfter after);

void settings_redraw_canvases(App *app);

void settings_appearance_page_add(App *app, GtkWidget *stack);
// A file chosen in the "Background image" dialog becomes the background.
void settings_background_image_chosen(App *app, const char *path);
