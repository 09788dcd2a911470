/*
 * Switches Undercover mode per tab and keeps its hint and clear spot in step. undercover_set
 * changes the on flag, shows or hides the hint, redraws and refreshes the tool mode;
 * undercover_switch_shape toggles circle and band only while the mode is on. One timer per tab
 * hides the hint after UNDERCOVER_HINT_MS; its source id lives in TabUndercover. A key controller
 * on the main window in the capture phase sees Ctrl+Shift+N and Space before the focused widget
 * does.
 */
#include "protect/undercover.h"

#include "app/tabs/doc_tab.h"
#include "app/window/tool_modes.h"
#include "view/form_fields.h"
#include "view/undercover_bin.h"

static gboolean on_undercover_osd_timeout(gpointer data)
{
  TabUndercover *undercover = (TabUndercover *)data;
  // Zeroed first, so undercover_show_osd never removes a source that has already run.
  undercover->undercover_hint_timer = 0;
  if (undercover->undercover_hint)
    gtk_widget_set_visible(undercover->undercover_hint, FALSE);
  return G_SOURCE_REMOVE;
}

void undercover_show_osd(TabUndercover *undercover)
{
  if (!undercover->undercover_hint)
    return;
  gtk_widget_set_visible(undercover->undercover_hint, TRUE);
  // A new call restarts the countdown, so the hint stays the full time after the last show.
  if (undercover->undercover_hint_timer)
    g_source_remove(undercover->undercover_hint_timer);
  undercover->undercover_hint_timer = g_timeout_add(UNDERCOVER_HINT_MS, on_undercover_osd_timeout, undercover);
}

void undercover_set(App *app, TabUndercover *undercover, gboolean on)
{
  // Both sides reduced to true or false, so asking for the current state changes nothing, shows no
  // hint and draws nothing.
  if ((undercover->undercover_on != 0) == (on != 0))
    return;
  undercover->undercover_on = on ? 1 : 0;
  if (on) {
    undercover_show_osd(undercover);
  } else if (undercover->undercover_hint) {
    gtk_widget_set_visible(undercover->undercover_hint, FALSE);
  }
  undercover_queue_draw(undercover);
  tool_mode_request_refresh(app);
}

void undercover_switch_shape(TabUndercover *undercover)
{
  if (!undercover->undercover_on)
    return;
  undercover->undercover_band = !undercover->undercover_band;
  undercover_queue_draw(undercover);
}

// Keys that type text: an entry or a text view with the focus, or a form
// field of the page.
static gboolean space_types_text(App *app, DocTab *tab)
{
  GtkWidget *focus = app->window.main_window ? gtk_root_get_focus(GTK_ROOT(app->window.main_window)) : NULL;
  if (focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus)))
    return TRUE;
  // A focused form field on the page also takes Space as typed text.
  return form_widget(tab, tab->forms.focus_widget_page, tab->forms.focus_widget_index) != NULL;
}

gboolean undercover_on_key(GtkEventControllerKey *controller, guint keyval, guint keycode,
                           GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  if (!tab)
    return FALSE;
  // Only these four modifiers count; lock keys and others set in state are ignored.
  GdkModifierType mods = (GdkModifierType)(state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK));
  // Both cases accepted because Shift may turn the keyval into its upper-case form.
  if ((keyval == GDK_KEY_N || keyval == GDK_KEY_n) && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    if (!tab->doc.loaded)
      return FALSE;
    undercover_set(app, &tab->undercover, !tab->undercover.undercover_on);
    return TRUE;
  }
  // Shift may be held, so Shift+Space also switches the shape; returning FALSE while text is being
  // typed lets the space reach the text.
  if (keyval == GDK_KEY_space && !(mods & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) &&
      tab->undercover.undercover_on) {
    if (space_types_text(app, tab))
      return FALSE;
    undercover_switch_shape(&tab->undercover);
    return TRUE;
  }
  return FALSE;
}

void undercover_keys_attach(App *app)
{
  GtkEventController *key = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  g_signal_connect(key, "key-pressed", G_CALLBACK(undercover_on_key), app);
  gtk_widget_add_controller(app->window.main_window, key);
}

// The clear spot depends on whether the window is active, so the view is redrawn whenever that
// changes.
void on_window_active_changed(GObject *window, GParamSpec *pspec, gpointer data)
{
  (void)window;
  (void)pspec;
  DocTab *tab = app_current_tab((App *)data);
  if (tab && tab->undercover.undercover_on)
    undercover_queue_draw(&tab->undercover);
}
