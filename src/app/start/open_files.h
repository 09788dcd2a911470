// Turning paths, dialog choices and drops into tabs.
#pragma once

#include "app/app.h"

gboolean supported_extension_match(const char *path);
gboolean path_is_supported_document(const char *path);

void open_dialog_show(App *app);
void open_paths(App *app, const char *const *paths, int count);
void open_gfiles(App *app, GFile **files, int count);
void open_file_list(App *app, GSList *files);
void open_gfile(App *app, GFile *file);
// The window's drop target: a file list or one file.
gboolean on_window_drop_files(GtkDropTarget *target, const GValue *value, double x, double y,
                              gpointer app);
