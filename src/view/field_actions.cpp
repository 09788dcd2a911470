/*
 * Handles form widgets of a tab: check boxes and radio groups, push-button actions including
 * ResetForm, the dispatch of a click by widget kind, and keyboard focus stepping through the
 * widgets of every page. Widgets are addressed by page and index into
 * tab->render.pages[page].widgets. form_widget gives NULL for a bad pair, and each entry point
 * checks for that. Each user action pushes a single undo step before its first change. Focus is a
 * page-and-index pair in tab->forms, where -1, -1 means none.
 */
#include "view/field_actions.h"

#include <glib/gi18n.h>
#include <string.h>

#include "annot/annot_undo.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/field_editor.h"
#include "view/form_fields.h"
#include "view/link_activate.h"
#include "view/page_layout.h"

/* ---- check boxes, radio buttons and push buttons ---- */

void field_toggle(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  if (!w || w->read_only || (w->kind != WIDGET_CHECK_BOX && w->kind != WIDGET_RADIO_BUTTON))
    return;
  // The "on" value falls back to "Yes"; "off" is always "Off".
  const char *on = w->on_state ? w->on_state : "Yes";
  gboolean is_on = strcmp(field_value(tab, page, index), on) == 0;
  // A check box flips between its "on" value and "Off".
  if (w->kind == WIDGET_CHECK_BOX) {
    undo_push(tab);
    field_set_value_and_run_js(tab, page, index, is_on ? "Off" : on);
    return;
  }
  // A radio button that is already on stays on; clicking it does nothing.
  if (is_on)
    return;
  undo_push(tab);
  field_set_value_and_run_js(tab, page, index, on);
  // The other buttons of the group, on every page.
  for (int p = 0; p < tab->doc.page_count; p++) {
    for (int i = 0; i < tab->render.pages[p].widget_count; i++) {
      WidgetInfo *other = &tab->render.pages[p].widgets[i];
      // Grouped by name across all pages; buttons already "Off" are skipped, so their scripts do
      // not run.
      if ((p != page || i != index) && other->kind == WIDGET_RADIO_BUTTON && g_strcmp0(other->name, w->name) == 0 &&
          strcmp(field_value(tab, p, i), "Off") != 0)
        field_set_value_and_run_js(tab, p, i, "Off");
    }
  }
}

// Whether a ResetForm's field list names this widget: its full name, or a
// parent of it.
static gboolean reset_names_widget(const WidgetInfo *button, const WidgetInfo *w)
{
  // An unnamed widget never matches.
  if (!w->name || !*w->name)
    return FALSE;
  size_t len = strlen(w->name);
  for (int i = 0; i < button->reset_field_count; i++) {
    const char *name = button->reset_fields[i];
    size_t n = strlen(name);
    // A list entry "addr" matches "addr" and "addr.city" but not "address", since the character
    // after the prefix must be '.'. The check n < len keeps w->name[n] in bounds.
    if (strcmp(name, w->name) == 0 || (n < len && strncmp(w->name, name, n) == 0 && w->name[n] == '.'))
      return TRUE;
  }
  return FALSE;
}

static void reset_form(DocTab *tab, const WidgetInfo *button)
{
  int last_page = -1, last_index = -1;
  for (int p = 0; p < tab->doc.page_count; p++) {
    for (int i = 0; i < tab->render.pages[p].widget_count; i++) {
      const WidgetInfo *w = &tab->render.pages[p].widgets[i];
      // Read-only fields, push buttons and signatures are never reset.
      if (w->read_only || w->kind == WIDGET_PUSH_BUTTON || w->kind == WIDGET_SIGNATURE)
        continue;
      // With a list, reset_exclude picks its meaning: 0 resets only the named fields, 1 resets all
      // others. An empty list resets every field.
      if (button->reset_field_count > 0 && reset_names_widget(button, w) == (gboolean)button->reset_exclude)
        continue;
      // A field's default value is used when it has one; otherwise toggles get "Off" and other
      // fields get "".
      const char *value = w->default_value && *w->default_value ? w->default_value
                          : (w->kind == WIDGET_CHECK_BOX || w->kind == WIDGET_RADIO_BUTTON) ? "Off" : "";
      // Fields already at their reset value are skipped, so a reset that changes nothing pushes no
      // undo step.
      if (strcmp(field_value(tab, p, i), value) == 0)
        continue;
      // The whole reset is one step to undo.
      if (last_page < 0)
        undo_push(tab);
      field_set_value(tab, p, i, value);
      last_page = p;
      last_index = i;
    }
  }
  // The scripts run once, after all values are set, from the last field changed.
  if (last_page >= 0)
    field_run_js(tab, last_page, last_index);
}

void field_push_button(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  if (!w || w->read_only)
    return;
  // Focus moves to the button before its action runs.
  field_focus_set(tab, page, index);
  App *app = tab->doc.app;
  switch (w->action) {
  case ACTION_RESET_FORM:
    reset_form(tab, w);
    break;
  case ACTION_SUBMIT_FORM: {
    // Submitting never sends anything; it only explains this in the info bar.
    char text[1024];
    if (w->uri && *w->uri)
      g_snprintf(text, sizeof text,
                 _("This button sends the form's data to %s: this viewer never sends data over the network"), w->uri);
    else
      g_snprintf(text, sizeof text, "%s",
                 _("This button sends the form's data over the network: this viewer never does that"));
    info_bar_show(app, text);
    break;
  }
  case ACTION_NONE:
    break;
  default: {
    // Any other action is copied into a zeroed LinkInfo and goes through the same checked
    // activation as a clicked link.
    LinkInfo link = {};
    link.action = w->action;
    link.uri = w->uri;
    link.target_page = w->target_page;
    link.target_y = w->target_y;
    link.action_name = w->action_name;
    link.file = w->file;
    link.named_dest = w->named_dest;
    link.new_window = w->new_window;
    link_activate_checked(app, tab, &link);
    break;
  }
  }
  tab_canvas_redraw(&tab->widgets);
}

void field_widget_click(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  // Read-only widgets take neither focus nor action; signatures and other kinds only take focus.
  if (!w || w->read_only)
    return;
  field_focus_set(tab, page, index);
  switch (w->kind) {
  case WIDGET_CHECK_BOX:
  case WIDGET_RADIO_BUTTON:
    field_toggle(tab, page, index);
    break;
  case WIDGET_TEXT:
    field_editor_open_text(tab, page, index);
    break;
  case WIDGET_COMBO_BOX:
  case WIDGET_LIST_BOX:
    field_choice_popover(tab, page, index);
    break;
  case WIDGET_PUSH_BUTTON:
    field_push_button(tab, page, index);
    break;
  default:
    break;
  }
  tab_canvas_redraw(&tab->widgets);
}

/* ---- field focus ---- */

void field_focus_set(DocTab *tab, int page, int index)
{
  tab->forms.focus_widget_page = page;
  tab->forms.focus_widget_index = index;
  tab_canvas_redraw(&tab->widgets);
}

void field_focus_drop(DocTab *tab)
{
  field_focus_set(tab, -1, -1);
}

static gboolean focusable(const WidgetInfo *w)
{
  // Read-only fields and signatures are passed over when stepping.
  return !w->read_only && w->kind != WIDGET_SIGNATURE;
}

gboolean field_focus_step(DocTab *tab, int direction)
{
  if (!tab || !tab->render.pages || tab->doc.page_count <= 0)
    return FALSE;
  // -1 steps backward; any other value steps forward.
  int step = direction == -1 ? -1 : 1;
  int total = 0;
  for (int p = 0; p < tab->doc.page_count; p++)
    for (int i = 0; i < tab->render.pages[p].widget_count; i++)
      total += focusable(&tab->render.pages[p].widgets[i]);
  // With no focusable widget, the step fails and leaves any open editor as it is.
  if (total == 0)
    return FALSE;
  // The open text editor is closed before focus moves.
  field_editor_close(tab, TRUE);

  int page = tab->forms.focus_widget_page, index = tab->forms.focus_widget_index;
  if (!form_widget(tab, page, index)) {
    // From the page at the scroll position: before its first widget going
    // forward, after its last going back.
    page = CLAMP(tab_page_at_offset(tab, tab_scroll_y(&tab->widgets)), 0, tab->doc.page_count - 1);
    // Example: stepping forward from page 2 sets index -1, so the first step lands on index 0.
    index = step > 0 ? -1 : tab->render.pages[page].widget_count;
  }
  // Caps the walk so it always ends; with 3 focusable widgets on 2 pages, the cap is 2·(3 + 2) +
  // 11 = 21 steps.
  int limit = 2 * (total + tab->doc.page_count) + 11;
  for (int n = 0; n < limit; n++) {
    index += step;
    // Past either end of a page's widgets: on to the next page, wrapping.
    if (index >= tab->render.pages[page].widget_count) {
      // Going forward from the last page wraps to page 0.
      page = (page + 1) % tab->doc.page_count;
      index = -1;
      continue;
    }
    if (index < 0) {
      // Adding page_count keeps the operand non-negative: from page 0 of 5, (0 + 5 - 1) % 5 = 4.
      page = (page + tab->doc.page_count - 1) % tab->doc.page_count;
      index = tab->render.pages[page].widget_count;
      continue;
    }
    const WidgetInfo *w = &tab->render.pages[page].widgets[index];
    if (!focusable(w))
      continue;
    field_focus_set(tab, page, index);
    double r[4];
    form_widget_view_rect(tab, page, w, r);
    double top = tab_scroll_y(&tab->widgets), bottom = top + tab_viewport_height(&tab->widgets);
    // Scrolls when the widget comes within 20 px of either viewport edge or lies beyond one. r[1]
    // and r[3] may be in either order, hence MIN and MAX.
    if (MIN(r[1], r[3]) < top + 20 || MAX(r[1], r[3]) > bottom - 20)
      tab_goto_page(tab, page, (MIN(r[1], r[3]) - tab->render.pages[page].view_y) / tab->layout.zoom);
    // A text field opens its editor; other kinds give the canvas keyboard focus.
    if (w->kind == WIDGET_TEXT) {
      field_editor_open_text(tab, page, index);
    } else {
      if (tab->widgets.canvas)
        gtk_widget_grab_focus(tab->widgets.canvas);
      tab_canvas_redraw(&tab->widgets);
    }
    return TRUE;
  }
  return TRUE;
}

void field_activate_focused(DocTab *tab)
{
  // Acts as a click on the focused widget; with no focus, form_widget rejects the -1, -1 pair.
  if (tab)
    field_widget_click(tab, tab->forms.focus_widget_page, tab->forms.focus_widget_index);
}
