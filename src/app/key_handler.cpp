#include "app/key_handler.h"

#include "view/copy_actions.h"
#include "view/form_fields.h"

// Keys that move through and act on form fields: Tab and Shift+Tab, and
// Return, keypad Enter, Space and Escape while a field has the focus.
static gboolean form_key(DocTab *tab, guint keyval, GdkModifierType state)
{
  if (!tab || (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)))
    return FALSE;
  if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
    field_focus_step(tab, (keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK)) ? -1 : 1);
    return TRUE;
  }
  if (!form_widget(tab, tab->focus_widget_page, tab->focus_widget_index))
    return FALSE;
  switch (keyval) {
  case GDK_KEY_Return:
  case GDK_KEY_KP_Enter:
  case GDK_KEY_space:
    field_activate_focused(tab);
    return TRUE;
  case GDK_KEY_Escape:
    field_focus_drop(tab);
    return TRUE;
  default:
    return FALSE;
  }
}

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
  return form_key(tab, keyval, state);
}

void key_handler_attach(App *app)
{
  GtkEventController *key = gtk_event_controller_key_new();
  g_signal_connect(key, "key-pressed", G_CALLBACK(window_on_key_pressed), app);
  gtk_widget_add_controller(app->main_window, key);
}
