// The About window: the program's name, version and build, what it is made
// with, and its licence.
#pragma once

#include "app/app.h"

void about_dialog_show(App *app);
