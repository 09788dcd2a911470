// A drop-down list of texts whose rows a screen reader reads by their texts.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

// `items` ends with NULL; `selected` is the row shown.
GtkWidget *drop_down_new(const char *const *items, guint selected);
