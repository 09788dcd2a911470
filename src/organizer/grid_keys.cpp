// The keys of the organizer grid, offered first by the window's key handler.
#include "app/tabs/doc_tab.h"
#include "app/window/key_handler.h"
#include "organizer/grid_view.h"
#include "organizer/organizer_grid.h"
#include "organizer/page_sources.h"

// Ctrl with a letter; returns whether the key was taken.
static int ctrl_letter(DocTab *tab, guint key, gboolean shift)
{
  OrganizerState *s = tab->organizer;
  // Copy, duplicate, rotate and delete do nothing without targets but still take the key, so it
  // goes no further.
  gboolean targets = plan_target_count(s) > 0;
  switch (key) {
  case GDK_KEY_a:
    // Ctrl+Shift+A is not taken here and falls through.
    if (shift)
      return 0;
    organizer_select_all(tab);
    return 1;
  case GDK_KEY_c:
    if (targets)
      organizer_copy(tab);
    return 1;
  case GDK_KEY_d:
    if (targets)
      organizer_duplicate(tab);
    return 1;
  case GDK_KEY_z:
    // Ctrl+Shift+Z redoes, like Ctrl+Y; plain Ctrl+Z undoes.
    if (shift)
      organizer_redo(tab);
    else
      organizer_undo(tab);
    return 1;
  case GDK_KEY_y:
    organizer_redo(tab);
    return 1;
  case GDK_KEY_v:
    // Pastes at organizer_insert_index for the current state.
    organizer_paste(tab, organizer_insert_index(s));
    return 1;
  case GDK_KEY_r:
    // With Shift the rotation goes the other way (-1).
    if (targets)
      organizer_rotate(tab, shift ? -1 : 1);
    return 1;
  // Search, its steps and the page view's own letters mean nothing here.
  case GDK_KEY_f:
  case GDK_KEY_g:
  case GDK_KEY_h:
  case GDK_KEY_k:
  case GDK_KEY_u:
  case GDK_KEY_x:
    // Returning 1 keeps these keys from reaching any handler after this one.
    return 1;
  default:
    return 0;
  }
}

// Space: the focused page joins the selection or leaves it, as a click on
// its check box does.
static int toggle_focused(DocTab *tab)
{
  OrganizerState *s = tab->organizer;
  // A focus outside the entries or past the selection array leaves nothing changed, but the key is
  // still taken.
  if (s->focus < 0 || s->focus >= s->count || s->focus >= s->selected_length)
    return 1;
  s->selected[s->focus] = !s->selected[s->focus];
  s->anchor = s->focus;
  organizer_plan_changed(tab);
  return 1;
}

int organizer_on_key(DocTab *tab, guint keyval, GdkModifierType state)
{
  // Nothing is taken when the organizer is not active, when Alt or Super is held, or while text
  // has key focus, so typing in a field is never caught.
  if (!organizer_is_active(tab) || (state & (GDK_ALT_MASK | GDK_SUPER_MASK)) || key_focus_in_text(tab->doc.app))
    return 0;
  OrganizerState *s = tab->organizer;
  gboolean ctrl = (state & GDK_CONTROL_MASK) != 0, shift = (state & GDK_SHIFT_MASK) != 0;
  switch (keyval) {
  case GDK_KEY_plus:
  case GDK_KEY_equal:
  case GDK_KEY_KP_Add:
    // These zoom keys are checked before Ctrl, so they work with or without it.
    return organizer_zoom(tab, 0);
  case GDK_KEY_minus:
  case GDK_KEY_KP_Subtract:
    return organizer_zoom(tab, 1);
  case GDK_KEY_Page_Up:
    return organizer_scroll_rows(tab, -1);
  case GDK_KEY_Page_Down:
    return organizer_scroll_rows(tab, 1);
  case GDK_KEY_Home:
    organizer_scroll_to_entry(tab, 0);
    return 1;
  case GDK_KEY_End:
    organizer_scroll_to_entry(tab, s->count - 1);
    return 1;
  case GDK_KEY_Delete:
  case GDK_KEY_KP_Delete:
    if (plan_target_count(s) > 0)
      organizer_delete(tab);
    return 1;
  case GDK_KEY_Escape:
    // Escape first clears a selection. With nothing selected it drops the focus. With neither, it
    // is not taken.
    for (int i = 0; i < s->count && i < s->selected_length; i++)
      if (s->selected[i]) {
        organizer_select_none(tab);
        return 1;
      }
    if (s->focus < 0)
      return 0;
    s->focus = -1;
    organizer_plan_changed(tab);
    return 1;
  default:
    break;
  }
  // Arrows and Space act only while the grid area itself has keyboard focus and Ctrl is up.
  if (!ctrl && gtk_widget_has_focus(organizer_grid_area(tab))) {
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      return organizer_move_focus(tab, -1, 0);
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      return organizer_move_focus(tab, 1, 0);
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      return organizer_move_focus(tab, 0, -1);
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      return organizer_move_focus(tab, 0, 1);
    case GDK_KEY_space:
      return toggle_focused(tab);
    default:
      break;
    }
  }
  // Lower-casing lets Ctrl+Shift letters, which arrive as capitals, reach the same cases in
  // ctrl_letter.
  guint key = gdk_keyval_to_lower(keyval);
  if (ctrl && key >= GDK_KEY_a && key <= GDK_KEY_z)
    return ctrl_letter(tab, key, shift);
  return 0;
}
