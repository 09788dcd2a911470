// What a screen reader is told about the window: the accessibility tree as
// GTK presents it, and each object's name computed the way GTK computes it
// for assistive technology (WAI-ARIA's accessible name computation: labelled
// by, label, content, tooltip). Needs GTK's test accessibility context
// (GTK_A11Y=test, set before the window is made).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

// The name assistive technology reads for `accessible`.
std::string gui_accessible_name(GtkAccessible *accessible);
// Visits `root` and every accessible under it (depth first, through the
// accessibility tree), except hidden widgets and what is under them.
void gui_accessible_walk(GtkAccessible *root, const std::function<void(GtkAccessible *)> &visit);
// The first accessible under `root` (itself included) with this role and
// name, or NULL.
GtkAccessible *gui_accessible_find(GtkAccessible *root, GtkAccessibleRole role, const char *name);
// The value of a boolean or tristate state; false when it is not set.
bool gui_accessible_state_set(GtkAccessible *accessible, GtkAccessibleState state);
// Whether the state is given at all.
bool gui_accessible_has_state(GtkAccessible *accessible, GtkAccessibleState state);
// Controls a user works (buttons, switches, fields, menu items...) and
// focusable widgets: each needs a name.
bool gui_accessible_needs_name(GtkAccessible *accessible);
// A line naming the object for failure messages: role, type and name.
std::string gui_accessible_describe(GtkAccessible *accessible);
