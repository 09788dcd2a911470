// The background of a window without documents.
#pragma once

#include "app/app.h"

// Shown exactly while the window has no tab.
void wave_background_update(App *app);
