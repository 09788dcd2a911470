// The header's two menus: "File" (with its page of recent documents) and the
// main menu behind the hamburger button.
#pragma once

#include "app/app.h"

GtkWidget *file_menu_new(App *app);
GtkWidget *main_menu_new(App *app);
// The check marks of "Continuous Mode" and "Dual" from the current tab.
void main_menu_update_checks(App *app);
