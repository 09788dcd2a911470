// Two read-only information windows: the document's properties (the rows
// of METADATA with the page size and count and the file's facts) and an
// image's facts and EXIF data (EXTRACT_EXIF). Texts from the document are
// shown as plain text.
#pragma once

#include "app/app.h"

typedef struct DocTab DocTab;

void properties_window_show(App *app, DocTab *tab, char **labels, char **values, int count);
void exif_window_show(App *app, const char *error, char **labels, char **values, int count);
// Shows an information window with nothing focused, so no selectable text
// comes up selected.
void info_window_present(GtkWidget *window);
// A label/value grid; the values are selectable.
GtkWidget *info_grid_new(const char *const *labels, const char *const *values, int count);
// "Page size": the first page in centimetres (metres for posters) and its
// area, noting when the pages differ in size.
char *page_size_text(const DocTab *tab);
