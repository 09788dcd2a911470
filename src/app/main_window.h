#pragma once

#include "app/app.h"

// Builds the main window once; the App is reachable from it as "app".
void main_window_build(App *app, GtkApplication *application);
