// The tab's widgets in the notebook page and the tab strip.
#pragma once

#include <gtk/gtk.h>

typedef struct TabWidgets {
  GtkWidget *scrolled_window;      // weak
  GtkWidget *overlay_fixed;
  GtkWidget *canvas;
  GtkWidget *hit_strip;
  GtkWidget *background;
  GtkWidget *message_label;        // over the view: why it shows no pages
  GtkWidget *title_label;
  GtkWidget *chip;
  GtkWidget *chip_close;
  GtkWidget *slot;
  GtkWidget *page_box;             // the notebook page
  GtkWidget *banner_box;           // the banners above the pages
} TabWidgets;

typedef struct DocTab DocTab;
// The tab's widgets; NULL without a tab.
TabWidgets *tab_widgets_of(DocTab *tab);
