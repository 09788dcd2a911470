// "Open Containing Folder": the desktop's file manager shows the current
// document, or, when none answers, the folder opens on its own.
#pragma once

#include "app/app.h"

void show_in_file_manager(App *app);
