// The "Keyboard Shortcuts" window: every key and pointer gesture of the
// main window with what it does.
#pragma once

#include "app/app.h"

void shortcuts_window_show(App *app);
