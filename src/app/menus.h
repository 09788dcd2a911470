// The header's two menus: "File" (with its page of recent documents) and the
// main menu behind the hamburger button.
#pragma once

#include "app/app.h"

GtkWidget *file_menu_new(App *app);
GtkWidget *main_menu_new(App *app);
