// Exporting the targeted pages of the plan as a new PDF or as numbered
// image files. Main thread only.
#pragma once

#include <gtk/gtk.h>

typedef struct DocTab DocTab;

void organizer_export_pdf_dialog(DocTab *tab);
void organizer_export_images_dialog(DocTab *tab);
// The base name for numbered images from a chosen file name: without its
// last extension and without a trailing "-" and three digits.
char *export_images_base_name(const char *file_name);
// The images dialog's answer to its save dialog: folder and base name from
// the chosen file, then the export (after asking when files would be replaced).
void export_images_file_chosen(GtkWidget *window, const char *path);
