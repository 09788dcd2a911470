#include "app/window/key_handler.h"

#include "app/tabs/doc_tab.h"
#include "app/window/focus_regions.h"
#include "worker/doc_kind.h"

#include "annot/annot_bar.h"
#include "annot/annot_clipboard.h"
#include "annot/annot_geometry.h"
#include "annot/annot_gestures.h"
#include "annot/annot_selection.h"
#include "annot/annot_undo.h"
#include "annot/selection_edits.h"
#include "annot/text_markup.h"
#include "app/dialogs/search_bar.h"
#include "app/start/new_window.h"
#include "app/start/open_files.h"
#include "app/tabs/close_prompts.h"
#include "app/tabs/tab_menu.h"
#include "app/tabs/tab_save.h"
#include "app/window/tool_modes.h"
#include "organizer/organizer_grid.h"
#include "view/copy_actions.h"
#include "view/field_actions.h"
#include "view/form_fields.h"
#include "view/page_layout.h"
#include "view/pointer_layer.h"
#include "view/search_hits.h"

#define COMMAND_MODIFIERS (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)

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

/* ---- what the keys look at ---- */

gboolean key_focus_in_text(App *app)
{
  GtkWidget *window = app ? app->window.main_window : NULL;
  GtkWidget *focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : NULL;
  return focus && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus));
}

static gboolean has_annotation_selection(TabAnnotSelection *sel)
{
  return sel->primary_kind != SEL_NONE && sel->primary_index >= 0;
}

static gboolean may_edit(DocTab *tab)
{
  return !tab->protection.protected_mode && doc_kind_has_feature(tab->doc.doc_kind, FEATURE_PDF_EDITING);
}

gboolean annot_key_allowed(App *app, DocTab *tab, GdkModifierType state, gboolean need_selection)
{
  return tab && !(state & (GDK_SHIFT_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) && may_edit(tab) &&
         (!need_selection || has_annotation_selection(&tab->annot_selection)) && !key_focus_in_text(app);
}

/* ---- actions ---- */

static gboolean swallow(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)tab;
  (void)state;
  return TRUE;
}

// The next or previous tab, from the last to the first and back.
static void step_tab_wrapping(App *app, int step)
{
  GtkNotebook *notebook = GTK_NOTEBOOK(app->window.notebook);
  int n = gtk_notebook_get_n_pages(notebook);
  if (n > 1)
    gtk_notebook_set_current_page(notebook, (gtk_notebook_get_current_page(notebook) + step + n) % n);
}

static gboolean step_tabs(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  step_tab_wrapping(app, state & GDK_SHIFT_MASK ? -1 : 1);
  return TRUE;
}

static gboolean previous_tab(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  step_tab_wrapping(app, -1);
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
  GtkWindow *window = GTK_WINDOW(app->window.main_window);
  if (!gtk_window_is_fullscreen(window))
    return FALSE;
  gtk_window_unfullscreen(window);
  return TRUE;
}

static gboolean annotate_toggle(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  if (!(state & GDK_SHIFT_MASK))
    return FALSE;
  annot_mode_toggle(app);
  return TRUE;
}

// The selected annotations when the keys may edit them, else the text
// selection when there is one; the key is taken either way.
static gboolean copy(App *app, DocTab *tab, GdkModifierType state)
{
  if (annot_key_allowed(app, tab, state, TRUE))
    annot_copy_selection(tab);
  else
    request_copy_text(tab);
  return TRUE;
}

static gboolean duplicate(App *app, DocTab *tab, GdkModifierType state)
{
  return annot_key_allowed(app, tab, state, TRUE) && annot_duplicate_selection(tab);
}

// The annotation menu on the canvas closes before the keys change what it
// was opened on.
static void context_menu_popdown(TabAnnotMenus *menus)
{
  if (menus->context_popover)
    gtk_popover_popdown(GTK_POPOVER(menus->context_popover));
}

static gboolean rotate(App *app, DocTab *tab, GdkModifierType state)
{
  if (!annot_key_allowed(app, tab, state, TRUE) || !selection_rotatable(tab))
    return FALSE;
  context_menu_popdown(&tab->annot_menus);
  annot_rotate_cw(tab);
  return TRUE;
}

static gboolean paste(App *app, DocTab *tab, GdkModifierType state)
{
  return annot_key_allowed(app, tab, state, FALSE) && annot_paste_center(tab);
}

// A markup of `kind` on the selected text, or off it when it is all marked so.
static gboolean markup_selection(DocTab *tab, int kind)
{
  if (tab->text_selection.sel_page < 0 || tab->text_selection.sel_rect_count < 1 || !may_edit(tab))
    return FALSE;
  context_menu_popdown(&tab->annot_menus);
  markup_toggle_on_selection(tab, kind);
  tab_clear_text_selection(tab);
  return TRUE;
}

static gboolean highlight(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  return markup_selection(tab, MARKUP_HIGHLIGHT);
}

static gboolean underline(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  return markup_selection(tab, state & GDK_SHIFT_MASK ? MARKUP_SQUIGGLY : MARKUP_UNDERLINE);
}

static gboolean strike_out(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  return markup_selection(tab, MARKUP_STRIKEOUT);
}

static gboolean strike_out_with_shift(App *app, DocTab *tab, GdkModifierType state)
{
  return (state & GDK_SHIFT_MASK) && strike_out(app, tab, state);
}

static gboolean undo(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  return state & GDK_SHIFT_MASK ? annot_redo(tab) : annot_undo(tab);
}

static gboolean redo(App *app, DocTab *tab, GdkModifierType state)
{
  (void)app;
  (void)state;
  return annot_redo(tab);
}

// Only a tab with something to save is saved; the key is taken either way.
static gboolean save(App *app, DocTab *tab, GdkModifierType state)
{
  (void)state;
  if (doc_tab_has_unsaved_changes(tab))
    tab_save_with_prompt(app, tab, TRUE);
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

static gboolean close_all(App *app, DocTab *tab, GdkModifierType state)
{
  (void)tab;
  (void)state;
  close_other_tabs(app, NULL);
  return TRUE;
}

static gboolean close_others(App *app, DocTab *tab, GdkModifierType state)
{
  (void)state;
  close_other_tabs(app, tab);
  return TRUE;
}

static gboolean move_to_new_window(App *app, DocTab *tab, GdkModifierType state)
{
  (void)state;
  tab_move_to_new_window(app, tab);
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

/* ---- the tables ---- */

// Ctrl held, no tab open.
static const KeyRow ctrl_without_tab[] = {
  { GDK_KEY_Tab, 0, step_tabs },
  { GDK_KEY_ISO_Left_Tab, 0, previous_tab },
  { GDK_KEY_A, GDK_KEY_a, annotate_toggle },
  { GDK_KEY_o, 0, open_dialog },
  { GDK_KEY_f, 0, open_search },
  { GDK_KEY_C, GDK_KEY_c, swallow },
  { GDK_KEY_S, GDK_KEY_s, swallow },
  { GDK_KEY_G, GDK_KEY_g, swallow },
  { GDK_KEY_w, 0, swallow },
  { GDK_KEY_Escape, 0, leave_fullscreen },
};

// Letters without a command modifier (Shift allowed): commands on tabs.
static const KeyRow tab_letters[] = {
  { GDK_KEY_Q, GDK_KEY_q, close_tab },
  { GDK_KEY_T, GDK_KEY_t, close_all },
  { GDK_KEY_A, GDK_KEY_a, close_others },
  { GDK_KEY_N, GDK_KEY_n, move_to_new_window },
};

// Ctrl held, a tab current; a key not taken here goes on to the common chain.
static const KeyRow ctrl_with_tab[] = {
  { GDK_KEY_Tab, 0, step_tabs },
  { GDK_KEY_ISO_Left_Tab, 0, previous_tab },
  { GDK_KEY_A, GDK_KEY_a, annotate_toggle },
  { GDK_KEY_C, GDK_KEY_c, copy },
  { GDK_KEY_D, GDK_KEY_d, duplicate },
  { GDK_KEY_R, GDK_KEY_r, rotate },
  { GDK_KEY_V, GDK_KEY_v, paste },
  { GDK_KEY_H, GDK_KEY_h, highlight },
  { GDK_KEY_U, GDK_KEY_u, underline },
  { GDK_KEY_K, GDK_KEY_k, strike_out },
  { GDK_KEY_X, GDK_KEY_x, strike_out_with_shift },
  { GDK_KEY_Z, GDK_KEY_z, undo },
  { GDK_KEY_Y, GDK_KEY_y, redo },
  { GDK_KEY_S, GDK_KEY_s, save },
  { GDK_KEY_f, 0, open_search },
  { GDK_KEY_G, GDK_KEY_g, step_search_hits },
  { GDK_KEY_o, 0, open_dialog },
  { GDK_KEY_w, 0, close_tab },
};

// Paging and zooming, whatever the modifiers: so Ctrl with "+" or Page Down
// zooms and pages like the plain key.
static const KeyRow view_keys[] = {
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

/* ---- the common chain ---- */

static gboolean is_return(guint keyval)
{
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter;
}

static gboolean field_has_focus(DocTab *tab)
{
  return form_widget(tab, tab->forms.focus_widget_page, tab->forms.focus_widget_index) != NULL;
}

static gboolean plain_escape(App *app, DocTab *tab)
{
  if (tab->annots.tool == ANNOT_TOOL_SELECT && has_annotation_selection(&tab->annot_selection) && !key_focus_in_text(app)) {
    annot_selection_clear(tab);
    return TRUE;
  }
  if (leave_fullscreen(app, tab, (GdkModifierType)0))
    return TRUE;
  // From any control of a mode's bar, as from the search entry, Escape
  // closes the bar: the page takes the focus back.
  GtkWidget *focus = gtk_root_get_focus(GTK_ROOT(app->window.main_window));
  if (focus && tool_mode_current(app) != TOOL_MODE_NONE && gtk_widget_is_ancestor(focus, app->status.tool_bar_box)) {
    tool_mode_leave(app, tool_mode_current(app));
    return TRUE;
  }
  if (!field_has_focus(tab))
    return FALSE;
  field_focus_drop(tab);
  return TRUE;
}

static gboolean delete_selection(App *app, DocTab *tab, GdkModifierType state)
{
  if ((state & COMMAND_MODIFIERS) || !has_annotation_selection(&tab->annot_selection) || !may_edit(tab) || key_focus_in_text(app))
    return FALSE;
  context_menu_popdown(&tab->annot_menus);
  annot_delete_selection(tab);
  return TRUE;
}

// Keys that move through and act on form fields. Tab steps through the
// fields only from the page view of a document that has some: anywhere else
// it moves the focus through the window's controls, which would otherwise be
// out of a keyboard user's reach.
static gboolean form_key(App *app, DocTab *tab, guint keyval, GdkModifierType state)
{
  if (keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab) {
    if ((state & COMMAND_MODIFIERS) || !tab->widgets.canvas || gtk_root_get_focus(GTK_ROOT(app->window.main_window)) != tab->widgets.canvas)
      return FALSE;
    return field_focus_step(tab, (keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK)) ? -1 : 1);
  }
  if (!field_has_focus(tab))
    return FALSE;
  if (is_return(keyval) || keyval == GDK_KEY_space) {
    field_activate_focused(tab);
    return TRUE;
  }
  if (keyval == GDK_KEY_Escape) {
    field_focus_drop(tab);
    return TRUE;
  }
  return FALSE;
}

// Every key a tab's window has not taken above.
static gboolean common_chain(App *app, DocTab *tab, guint keyval, GdkModifierType state)
{
  gboolean command = (state & COMMAND_MODIFIERS) != 0;
  if (tab->annot_drawing.polygon_active && (is_return(keyval) || keyval == GDK_KEY_Escape)) {
    polygon_finish_if_active(tab, keyval != GDK_KEY_Escape);
    return TRUE;
  }
  if (keyval == GDK_KEY_Escape && !command)
    return plain_escape(app, tab);
  if (keyval == GDK_KEY_Escape && leave_fullscreen(app, tab, state))
    return TRUE;
  if (keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete)
    return delete_selection(app, tab, state);
  return form_key(app, tab, keyval, state) || RUN_ROW(view_keys, app, tab, keyval, state);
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
  if (!(state & COMMAND_MODIFIERS) && find_row(tab_letters, G_N_ELEMENTS(tab_letters), keyval)) {
    tab_menu_popdown(&tab->widgets);
    return RUN_ROW(tab_letters, app, tab, keyval, state);
  }
  // Alt or Super without Ctrl go straight on to the common chain.
  if (ctrl && RUN_ROW(ctrl_with_tab, app, tab, keyval, state))
    return TRUE;
  return common_chain(app, tab, keyval, state);
}

// Before any widget: the split between the outline and the pages would take
// F6 for its own two sides.
static gboolean on_region_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                      GdkModifierType state, gpointer data)
{
  (void)controller;
  (void)keycode;
  return focus_regions_key((App *)data, keyval, state);
}

void key_handler_attach(App *app)
{
  GtkEventController *key = gtk_event_controller_key_new();
  g_signal_connect(key, "key-pressed", G_CALLBACK(window_on_key_pressed), app);
  gtk_widget_add_controller(app->window.main_window, key);
  GtkEventController *regions = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(regions, GTK_PHASE_CAPTURE);
  g_signal_connect(regions, "key-pressed", G_CALLBACK(on_region_key_pressed), app);
  gtk_widget_add_controller(app->window.main_window, regions);
}

// The page view's scroller binds Page Up and Page Down to a screenful of its
// own, and would take them before the window whenever the page has the
// focus: they turn pages there too, as everywhere else in the window. An
// editor over the page keeps them.
static gboolean on_view_key_pressed(GtkEventControllerKey *controller, guint keyval, guint keycode,
                                    GdkModifierType state, gpointer data)
{
  App *app = (App *)data;
  DocTab *tab = app_current_tab(app);
  if ((keyval != GDK_KEY_Page_Up && keyval != GDK_KEY_Page_Down) || !tab || !tab->widgets.canvas ||
      gtk_root_get_focus(GTK_ROOT(app->window.main_window)) != tab->widgets.canvas)
    return FALSE;
  return window_on_key_pressed(controller, keyval, keycode, state, app);
}

void key_handler_attach_view(App *app, GtkWidget *scroller)
{
  GtkEventController *key = gtk_event_controller_key_new();
  gtk_event_controller_set_propagation_phase(key, GTK_PHASE_CAPTURE);
  g_signal_connect(key, "key-pressed", G_CALLBACK(on_view_key_pressed), app);
  gtk_widget_add_controller(scroller, key);
}
