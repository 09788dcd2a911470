// "Open Containing Folder": the desktop's file manager shows the current
// document, or, when none answers, the system's handler of folders opens the
// folder; when nothing can, the info bar says so.
#pragma once

#include "app/app.h"

void show_in_file_manager(App *app);
