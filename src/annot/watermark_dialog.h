// The watermark dialog: sets up, changes or removes the pending watermark
// of a tab. Main thread only.
#pragma once

#include "app/app.h"

typedef struct DocTab DocTab;

// Opens the modal dialog for `tab`; nothing without a tab.
void watermark_dialog(App *app, DocTab *tab);
