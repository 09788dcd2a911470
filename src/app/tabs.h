// Opening documents into tabs, and closing tabs again.
#pragma once

#include "app/app.h"
#include "app/doc_tab.h"
#include "worker/worker.h"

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

DocTab *tab_open(App *app, const char *path, const char *destination);
DocTab *tab_open_path(App *app, const char *path);
DocTab *tab_open_path_at_dest(App *app, const char *path, const char *destination);
void tab_set_title(DocTab *tab, const char *title);

void password_prompt_show(App *app, DocTab *tab, gboolean retry);

WorkerRequest *tab_build_save_request(DocTab *tab, int type);
// Queues a save only when there is something to save; returns whether it did.
gboolean tab_save_request(App *app, DocTab *tab);
gboolean tab_save(App *app, DocTab *tab);
void tab_save_with_prompt(App *app, DocTab *tab, gboolean feedback);
// The outcome of a save this window was waiting on before closing.
void tab_after_save(App *app, DocTab *tab, gboolean ok);

void tab_close_with_prompt(App *app, DocTab *tab);
void tab_close_now(App *app, DocTab *tab);
gboolean prompt_unsaved_all(App *app, gboolean quit);

void tab_chips_select(App *app, int index);
void window_update_actions(App *app);
