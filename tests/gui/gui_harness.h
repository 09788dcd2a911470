// Runs the real application in this process, in a real window (the test
// command starts Xvfb and a private session bus), and calls `check` once the
// main window is shown. `check` runs on the main loop and may iterate it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "event_wait.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

// `primary`: the one instance on the session bus, to which later launches of
// the program hand their files; otherwise a separate instance, as most tests run.
void gui_run_app(App *app, const std::vector<const char *> &args, const std::function<void(App *)> &check,
                 bool primary = false);
// Chooses the interface language `code` in the settings and sets it up as
// the program does at start, with the catalogues built beside the program.
// False when the system has no locale but C, so the language cannot show.
bool gui_choose_language(const char *code);

// The arguments naming `paths`, for gui_run_app; valid while `paths` is.
std::vector<const char *> gui_args(const std::vector<std::string> &paths);

// Returns once the window of `widget` (when shown) has laid out and drawn a
// frame begun after the call: every change made before is on screen. False
// (the test failed) when no frame came.
bool gui_drawn(GtkWidget *widget);

// The first label under `root` (depth first) showing exactly `text`, or NULL.
GtkWidget *gui_find_label(GtkWidget *root, const char *text);
// A shown window other than the main one holding a label with one of
// `texts`, waited for; NULL (the test failed) when none comes.
GtkWidget *gui_wait_for_alert(App *app, const std::vector<const char *> &texts);
// The button that holds the label showing `text`, or NULL.
GtkWidget *gui_find_button(GtkWidget *root, const char *text);

// Presses the button labelled `label` of an open question (a modal window
// other than the main window); false when there is none.
bool gui_answer(App *app, const char *label);
// The shown toplevel window with this title, or NULL.
GtkWidget *gui_find_window(const char *title);

// The menu button under `root` with this tooltip or this label, or NULL.
GtkWidget *gui_find_menu_button(GtkWidget *root, const char *tooltip, const char *label);

DocTab *gui_tab_at(App *app, int index);
// Holds the worker until the tab `endless` (the hostile EndlessPage file)
// closes: it draws the page that never ends, taken from the queue before
// this returns.
bool gui_hold_worker(App *app, DocTab *endless);
// Waits until the worker has taken the view's render of `page` of `tab` from
// the queue (the page waits for its pixels, and no request for them is left).
bool gui_render_taken(App *app, DocTab *tab, int page);

// What the window shows of `view`, drawn by GTK's cairo renderer at once,
// read back at points of `target` (a widget inside `view`). With `scale` 2
// it is drawn in the device pixels of a HiDPI screen, two per view pixel.
struct GuiShot {
  std::vector<guint8> data;        // B, G, R, A premultiplied
  int width = 0, height = 0, stride = 0;   // in device pixels
  GtkWidget *view, *target;
  int scale;
  GuiShot(GtkWidget *view, GtkWidget *target, int scale = 1);
  // Red, green, blue and alpha at a point of `target`; false outside the view.
  bool pixel(double x, double y, int rgba[4]) const;
  // The same at a device pixel of the shot.
  bool device_pixel(int x, int y, int rgba[4]) const;
};
// What the window shows at a point of a page (in points) of the tab, as
// red, green, blue and alpha; false when the point is not in view.
bool gui_page_pixel(DocTab *tab, int page, double x_pt, double y_pt, int rgba[4]);
// Exactly `count` tabs, all loaded with everything their open walk reads.
bool gui_tabs_loaded(App *app, guint count);
