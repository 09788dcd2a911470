// What the window's buttons, status bar and drop target do.
#pragma once

#include "app/app.h"

void window_actions_connect(App *app);
