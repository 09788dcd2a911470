#include "app/key_handler.h"

#include "app/close_prompts.h"
#include "app/open_files.h"
#include "app/search_bar.h"
#include "organizer/organizer_grid.h"
#include "view/copy_actions.h"
#include "view/field_actions.h"
#include "view/form_fields.h"
#include "view/page_layout.h"
#include "view/search_hits.h"

// What a key does; returns whether the key was taken. `tab` is NULL in the
// rows for a window without tabs.
typedef gboolean (*KeyAction)(App *app, DocTab *tab, GdkModifierType state);

// One shortcut: a key value as it arrives (Shift+g arrives as G), and the
// same letter in the other case when both are taken.
typedef struct KeyRow {
  guint key;
  guint other_case;
  KeyAction action;
} KeyRow;

/* ---- actions ---- */

static gboolean swallow(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)tab;
  (void)state;
  return TRUE;
}

static gboolean step_tabs(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  if (state & GDK_SHIFT_MASK)
    gtk_notebook_prev_page(GTK_NOTEBOOK(app->notebook));
  else
    gtk_notebook_next_page(GTK_NOTEBOOK(app->notebook));
  return TRUE;
}

static gboolean previous_tab(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  gtk_notebook_prev_page(GTK_NOTEBOOK(app->notebook));
  return TRUE;
}

static gboolean open_dialog(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  open_dialog_show(app);
  return TRUE;
}

static gboolean open_search(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  search_open(app);
  return TRUE;
}

static gboolean leave_fullscreen(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  GtkWindow *window = GTK_WINDOW(app->main_window);
  if (!gtk_window_is_fullscreen(window))
    return FALSE;
  gtk_window_unfullscreen(window);
  return TRUE;
}

// The text selection, when there is one; the key is taken either way.
static gboolean copy(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  request_copy_text(tab);
  return TRUE;
}

static gboolean step_search_hits(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  tab_search_step(tab, state & GDK_SHIFT_MASK ? -1 : +1);
  return TRUE;
}

static gboolean close_tab(App *app, DocTab *tab, GdkModifierType state)
{
  (void)state;
  tab_close_with_prompt(app, tab);
  return TRUE;
}

static gboolean previous_page(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  tab_prev_page(tab);
  return TRUE;
}

static gboolean next_page(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  tab_next_page(tab);
  return TRUE;
}

static gboolean zoom_out(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  tab_zoom_step_out(tab);
  return TRUE;
}

static gboolean zoom_in(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  tab_zoom_step_in(tab);
  return TRUE;
}

// Keys that move through and act on form fields: Tab and Shift+Tab, and
// Return, keypad Enter, Space and Escape while a field has the focus.
static gboolean form_key(DocTab *tab, guint keyval, GdkModifierType state)
{
  if (state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK))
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

/* ---- the tables ---- */

// Ctrl held, no tab open.
static const KeyRow ctrl_without_tab[] = {
  { GDK_KEY_Tab, 0, step_tabs },
  { GDK_KEY_ISO_Left_Tab, 0, previous_tab },
  { GDK_KEY_o, 0, open_dialog },
  { GDK_KEY_f, 0, open_search },
  { GDK_KEY_C, GDK_KEY_c, swallow },
  { GDK_KEY_S, GDK_KEY_s, swallow },
  { GDK_KEY_G, GDK_KEY_g, swallow },
  { GDK_KEY_w, 0, swallow },
  { GDK_KEY_Escape, 0, leave_fullscreen },
};

// Ctrl held, a tab current; a key not taken here goes on to the common rows.
static const KeyRow ctrl_with_tab[] = {
  { GDK_KEY_Tab, 0, step_tabs },
  { GDK_KEY_ISO_Left_Tab, 0, previous_tab },
  { GDK_KEY_C, GDK_KEY_c, copy },
  { GDK_KEY_f, 0, open_search },
  { GDK_KEY_G, GDK_KEY_g, step_search_hits },
  { GDK_KEY_o, 0, open_dialog },
  { GDK_KEY_w, 0, close_tab },
};

// Every key a tab's window has not taken above, whatever the modifiers: so
// Ctrl with "+" or Page Down zooms and pages like the plain key.
static const KeyRow common[] = {
  { GDK_KEY_Escape, 0, leave_fullscreen },
  { GDK_KEY_Page_Up, 0, previous_page },
  { GDK_KEY_Page_Down, 0, next_page },
  { GDK_KEY_minus, 0, zoom_out },
  { GDK_KEY_plus, 0, zoom_in },
  { GDK_KEY_equal, 0, zoom_in },
};

static const KeyRow *find_row(const KeyRow *rows, size_t count, guint keyval)
{
  for (size_t i = 0; i < count; i++)
    if (rows[i].key == keyval || (rows[i].other_case && rows[i].other_case == keyval))
      return &rows[i];
  return NULL;
}

#define RUN_ROW(rows, app, tab, keyval, state) run_row(rows, G_N_ELEMENTS(rows), app, tab, keyval, state)

static gboolean run_row(const KeyRow *rows, size_t count, App *app, DocTab *tab, guint keyval,
                        GdkModifierType state)
{
  const KeyRow *row = find_row(rows, count, keyval);
  return row && row->action(app, tab, state);
}

gboolean window_on_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                               GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  gboolean ctrl = (state & GDK_CONTROL_MASK) != 0;

  if (!tab) {
    if (ctrl)
      return RUN_ROW(ctrl_without_tab, app, NULL, keyval, state);
    return keyval == GDK_KEY_Escape && leave_fullscreen(app, NULL, state);
  }
  // The organizer's grid, when shown, has its own keys.
  if (organizer_on_key(tab, keyval, state))
    return TRUE;
  // Alt or Super without Ctrl, and keys without a command modifier, go
  // straight on to the common rows.
  if (ctrl && RUN_ROW(ctrl_with_tab, app, tab, keyval, state))
    return TRUE;
  return RUN_ROW(common, app, tab, keyval, state) || form_key(tab, keyval, state);
}

void key_handler_attach(App *app)
{
  GtkEventController *key = gtk_event_controller_key_new();
  g_signal_connect(key, "key-pressed", G_CALLBACK(window_on_key_pressed), app);
  gtk_widget_add_controller(app->main_window, key);
}
