/*
 * Shows the background area only while no tab is open, hiding it otherwise.
 */
#include "app/wave_background.h"

void wave_background_update(App *app)
{
  gboolean empty = !app->tabs || app->tabs->len == 0;
  if (app->background_area)
    gtk_widget_set_visible(app->background_area, empty);
}
