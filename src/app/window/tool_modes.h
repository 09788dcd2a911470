// Tool modes: each tab is in at most one of search, annotate, protect or
// organize. A mode owns one bar under the header and one toggle among the
// header's tool buttons; the current tab alone decides which bar is shown.
#pragma once

#include <stddef.h>

#include "app/app.h"
#include <gtk/gtk.h>

typedef struct DocTab DocTab;

typedef enum {
  TOOL_MODE_NONE = 0,
  TOOL_MODE_SEARCH = 1,
  TOOL_MODE_ANNOTATE = 2,
  TOOL_MODE_PROTECT = 3,
  TOOL_MODE_ORGANIZE = 4,
} ToolMode;

// One row of the mode table. `bar` and `toggle` are offsets of the App
// members that hold the mode's widgets. An operation left NULL belongs to a
// tool not built yet: without can_enter the mode is never entered.
typedef struct ToolModeEntry {
  ToolMode mode;
  const char *debug_name;
  size_t bar;
  size_t toggle;
  gboolean (*can_enter)(App *app, DocTab *tab);
  void (*refresh)(App *app);
  void (*enter)(App *app);
  void (*leave)(App *app);
} ToolModeEntry;

#define TOOL_MODE_ROWS 4
extern const ToolModeEntry tool_mode_table[TOOL_MODE_ROWS];

// The row's debug name, "nessuna" for anything that is not a mode.
const char *tool_mode_debug_name(int mode);

ToolMode tool_mode_current(App *app);
gboolean tool_mode_can_enter(App *app, int mode);
// Brings toggles, bars and the bar area in line with the current tab; a mode
// that can no longer be entered is left first.
void tool_mode_refresh(App *app);
void tool_mode_switch(App *app, int mode);
void tool_mode_enter(App *app, int mode);
void tool_mode_leave(App *app, int mode);
void tool_mode_toggle(App *app, int mode);
// For everything that changes what a mode's can_enter reads (tab switched,
// closed or loaded, ...); does nothing while quitting.
void tool_mode_request_refresh(App *app);

// The header's linked box of the four mode toggles, insensitive at first.
GtkWidget *tool_buttons_new(App *app);
