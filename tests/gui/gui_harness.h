// Runs the real application in this process, in a real window (the test
// command starts Xvfb and a private session bus), and calls `check` once the
// main window is shown. `check` runs on the main loop and may iterate it.
#pragma once

#include <functional>
#include <vector>

#include "app/app.h"
#include "app/doc_tab.h"

void gui_run_app(App *app, const std::vector<const char *> &args, const std::function<void(App *)> &check);

// Iterates the main loop for about `ms` milliseconds, or until `done` holds.
bool gui_wait(const std::function<bool()> &done, int ms = 5000);

// The first label under `root` (depth first) showing exactly `text`, or NULL.
GtkWidget *gui_find_label(GtkWidget *root, const char *text);
// The button that holds the label showing `text`, or NULL.
GtkWidget *gui_find_button(GtkWidget *root, const char *text);

DocTab *gui_tab_at(App *app, int index);
// Exactly `count` tabs, all loaded with everything their open walk reads.
bool gui_tabs_loaded(App *app, guint count);
