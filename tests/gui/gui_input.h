// Real pointer and key events for GUI tests: the X server's test extension
// injects them, so they reach the window as a user's would (gestures, event
// controllers, focus and all).
#pragma once

#include <gtk/gtk.h>
#include <stdint.h>

#include <vector>

// False when the display is not X11 or the extension cannot be used.
bool gui_input_available(void);
// Each of these returns once GTK has handled the event the input brought
// (the move, the press, the release), so what follows sees its effect; input
// that reaches no window of ours (a move over the desktop) is not waited for.
// While a drag and drop runs it takes the pointer, and these wait for what
// the drag does with it: its move over a window of ours, its leaving it, its
// drop or cancel. An event that never comes fails the test, saying what was
// awaited, and the test's further input is not waited for.
// Moves the pointer to a point in `widget`'s coordinates.
void gui_pointer_move(GtkWidget *widget, double x, double y);
// Where a point of `widget` is on the screen, in device pixels; false when
// it is not shown.
bool gui_screen_point(GtkWidget *widget, double x, double y, int *rx, int *ry);
void gui_button(unsigned button, bool press);
// A key by its key value (e.g. GDK_KEY_Control_L).
void gui_key(guint keyval, bool press);
// Ends what a test's input left under way, passed or failed: Escape is
// pressed over a drag, as a user giving it up would, and the buttons and
// keys still held are released, so no drag or grab outlives the test.
void gui_input_end(void);
// Gives a window the keyboard focus, as a window manager would when a
// dialog over it goes away, and returns once the window is active.
void gui_window_focus(GtkWidget *window);
// What the screen shows of `widget`, read back from the X server: one 0xRRGGBB
// value per pixel, row by row. Empty when it cannot be read. Other windows
// on top would show, so only serial tests use it.
std::vector<uint32_t> gui_screen_pixels(GtkWidget *widget, int *width, int *height);

// Xvfb runs without a window manager, so a window asking to go fullscreen
// or back is never answered. This stands in for the manager's part: it
// grants such requests by setting the window's state property, as a window
// manager does. Call once the main loop runs; it lasts for the process.
void gui_window_manager_start(void);

// Gives the keyboard focus to the shown top-level window of another process
// with this title, once it is there; false (the test failed) when none came.
bool gui_foreign_window_focus(const char *title);
// Types `text` (ASCII letters, digits, spaces and punctuation on the
// keyboard unshifted) with real key presses, capitals with Shift held.
void gui_type(const char *text);
