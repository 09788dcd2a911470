// The sliding of the tool-bar box and, in fullscreen, of the floating status
// bar that hides itself after a few seconds.
#pragma once

#include <glib.h>

typedef struct App App;

// A value eased from 0 (hidden) to 1 (shown) and back over 240 ms.
typedef struct EasedValue {
  double value;
  double from;
  double target;
  gint64 start_time;               // frame-clock microseconds
} EasedValue;

#define BAR_EASE_DURATION_US 240000
#define STATUS_BAR_AUTOHIDE_MS 3000

// The easing curve at t in [0, 1]: a cubic Bezier with control points
// (0.2, 0) and (0, 1).
double ease_curve(double t);
// A new target starts from the current value at `now`.
void eased_value_set_target(EasedValue *eased, double target, gint64 now);
// Moves the value to its place at `now`; TRUE while it has not reached the target.
gboolean eased_value_advance(EasedValue *eased, gint64 now);

// Places the tool-bar box and the floating status bar in the document overlay
// and follows the pointer in fullscreen.
void bar_animation_setup(App *app);
// Slides the tool-bar box in when the current tab has a tool mode, out otherwise.
void toolbar_animate_visibility(App *app);
// The current tab's page view keeps clear of the bars over it: its top
// margin is the tool-bar box's height while a tool mode is on, its bottom
// margin the floating status bar's height.
void page_view_margins_update(App *app);
// Hides the header and floats the status bar over the document, or undoes it.
void bar_animation_fullscreen_changed(App *app, gboolean fullscreen);
