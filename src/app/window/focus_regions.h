// F6 and Shift+F6 move the keyboard focus from one region of the window to
// the next (the header, the open bars, the outline, the page, the bottom
// bar), so that no region keeps a keyboard user in, even one whose own Tab
// goes round form fields; F10 opens the main menu.
#pragma once

#include "app/app.h"

// Whether `keyval` with `state` was one of these keys, now acted on.
gboolean focus_regions_key(App *app, guint keyval, GdkModifierType state);
