// A colour and line-width picker used by the canvas context menu (the whole
// group) and the annotation bar (the thickness menu alone). It keeps no tab
// state: choices go out through two callbacks.
#pragma once

#include <gtk/gtk.h>

typedef void (*StyleColorFunc)(double r, double g, double b, gpointer user_data);
typedef void (*StyleWidthFunc)(int index, gpointer user_data);

typedef struct MarkupStyleBar {
  GtkWidget *root;
  GtkWidget *swatch;
  GtkWidget *width_preview;
  GtkWidget *color_popover;
  GtkWidget *width_popover;
  GtkWidget *palette_box;      // one reference held, put back after the chooser
  GtkWidget *chooser_box;
  GtkWidget *chooser;
  GPtrArray *width_items;
  double color[3];
  int width_index;
  StyleColorFunc on_color;
  StyleWidthFunc on_width;
  gpointer user_data;
} MarkupStyleBar;

// "Color" with its palette and "Thickness" with its widths, in one box.
GtkWidget *style_bar_color_button(const double color[3], int width_index, StyleColorFunc on_color,
                                  StyleWidthFunc on_width, gpointer user_data);
// The thickness menu alone; the button owns its record.
GtkWidget *style_bar_width_only(int width_index, StyleWidthFunc on_width, gpointer user_data);
GtkWidget *style_bar_width_menu(MarkupStyleBar *bar);
// Selects a width from outside; ignored for a widget without a record or an index above 4.
void style_bar_set_width(GtkWidget *widget, int index);
void style_bar_free(MarkupStyleBar *bar);
