// Annotation editing: the note popup and the canvas's context menu.
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

typedef struct TabAnnotMenus {
  GtkWidget *note_popup;           // the open note popup or free-text editor
  int32_t note_popup_index;        // the note it shows, -1 none
  GtkWidget *context_popover;      // the canvas context menu, made on first use
  int32_t context_image_page, context_image_index;
  int32_t context_markup_page;     // where the menu was opened on markups, -1 none
  double context_markup_x, context_markup_y;
  int32_t paste_page;              // where the menu's "Paste" puts the items
  double paste_x, paste_y;
} TabAnnotMenus;
