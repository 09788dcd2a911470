#include "app/key_handler.h"

#include "view/copy_actions.h"

gboolean window_on_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  if ((state & GDK_CONTROL_MASK) && (keyval == GDK_KEY_c || keyval == GDK_KEY_C)) {
    // Taken even with nothing to copy, so no other widget acts on it.
    request_copy_text(tab);
    return TRUE;
  }
  return FALSE;
}

void key_handler_attach(App *app)
{
  GtkEventController *key = gtk_event_controller_key_new();
  g_signal_connect(key, "key-pressed", G_CALLBACK(window_on_key_pressed), app);
  gtk_widget_add_controller(app->main_window, key);
}
