// Real pointer and key events for GUI tests: the X server's test extension
// injects them, so they reach the window as a user's would (gestures, event
// controllers, focus and all).
#pragma once

#include <gtk/gtk.h>

// False when the display is not X11 or the extension cannot be used.
bool gui_input_available(void);
// Moves the pointer to a point in `widget`'s coordinates.
void gui_pointer_move(GtkWidget *widget, double x, double y);
void gui_button(unsigned button, bool press);
// A key by its key value (e.g. GDK_KEY_Control_L).
void gui_key(guint keyval, bool press);
