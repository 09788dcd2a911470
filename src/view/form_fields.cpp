/*
 * Keeps a tab's form values and the bookkeeping that keeps them in step with the worker's copy of
 * the document. User edits become FieldOverride entries in field_overrides.
 * field_set_value_and_run_js and field_run_js then queue a REQ_FORM_JS_EVENT that carries every
 * override, plus the file's value for any widget sent before, and record a FormPending under a
 * rising id. form_js_result_apply matches the answer to that FormPending by id, ignores it when
 * the id is at or below form_event_floor, and otherwise applies refusals, script values and
 * changed fields. It also records in form_drawn what the worker's pages now show, so that
 * form_value_rendered can tell the canvas to skip drawing. form_state_init must run before
 * anything else touches the pending array or the two tables.
 */
#include "view/form_fields.h"

#include <glib/gi18n.h>
#include <string.h>

#include "annot/annot_model.h"
#include "app/app.h"
#include "app/tabs/doc_tab.h"
#include "view/field_editor.h"
#include "view/page_layout.h"
#include "view/render_schedule.h"
#include "worker/doc_kind.h"

// A FORM_JS_EVENT on its way: which widget it was about, the value it
// carried for it, the value the widget had before and every value it carried.
typedef struct {
  // The form_event_id the request was queued with, found again by matching the answer's
  // form_event_id.
  int32_t id;
  // The widget the event was about; both are -1 when no widget was the subject, as after a
  // wholesale restore.
  int32_t page, index;
  // The widget's value when the request left, NULL when there was no widget; the answer counts as
  // current only while field_value still equals it.
  char *sent;
  // The value before the edit: put back on a commit refusal, or kept as refused_keep for any other
  // refusal.
  char *previous;
  // A private copy of the request's fields, so note_drawn can record them after the request itself
  // has been handed to the queue.
  FieldOverride *fields;
  int32_t field_count;
} FormPending;

// Packs the page into the high 32 bits and the index into the low 32, each cast to guint32 first
// so that a negative part cannot spill into the other half; page 2, index 5 gives 0x200000005.
static gpointer widget_key(int page, int index)
{
  return GSIZE_TO_POINTER(((gsize)(guint32)page << 32) | (guint32)index);
}

// Inverse of widget_key: the high half is the page, the low half the index.
static void key_widget(gpointer key, int *page, int *index)
{
  gsize k = GPOINTER_TO_SIZE(key);
  *page = (int)(guint32)(k >> 32);
  *index = (int)(guint32)(k & 0xffffffffu);
}

// Installed as the pending array's clear function, so truncating the array or removing an entry
// frees these strings and the field copy.
static void pending_clear(FormPending *p)
{
  g_free(p->sent);
  g_free(p->previous);
  field_overrides_free(p->fields, p->field_count);
}

// A page and index of -1 mean "no widget" for each of these slots. An existing field_overrides
// array is kept. form_pending zero-fills new slots; form_sent is a set of widget keys; form_drawn
// maps widget keys to strings it frees itself.
void form_state_init(DocTab *tab)
{
  tab->pointer.pressed_widget_page = tab->pointer.pressed_widget_index = -1;
  tab->pointer.hover_widget_page = tab->pointer.hover_widget_index = -1;
  tab->forms.field_editor_page = tab->forms.field_editor_index = -1;
  tab->forms.focus_widget_page = tab->forms.focus_widget_index = -1;
  tab->forms.refused_widget_page = tab->forms.refused_widget_index = -1;
  if (!tab->forms.field_overrides)
    tab->forms.field_overrides = g_ptr_array_new();
  tab->forms.form_pending = g_array_new(FALSE, TRUE, sizeof(FormPending));
  g_array_set_clear_func(tab->forms.form_pending, (GDestroyNotify)pending_clear);
  tab->forms.form_sent = g_hash_table_new(g_direct_hash, g_direct_equal);
  tab->forms.form_drawn = g_hash_table_new_full(g_direct_hash, g_direct_equal, NULL, g_free);
}

static void refused_clear(TabForms *forms)
{
  forms->refused_widget_page = forms->refused_widget_index = -1;
  g_clear_pointer(&forms->refused_keep, g_free);
  g_clear_pointer(&forms->refused_value, g_free);
}

// Answers still on their way are dropped when they arrive.
static void forget_pending(TabForms *forms)
{
  // Answers carry the id they were asked with, so raising the floor to the last id issued makes
  // form_js_result_apply ignore every answer already on its way. Emptying the array frees each
  // entry through pending_clear.
  forms->form_event_floor = forms->form_event_id;
  if (forms->form_pending)
    g_array_set_size(forms->form_pending, 0);
}

// Clears the editor, popup, focus, hover, press and refusal, then forgets pending answers. Both
// tables are emptied, so no widget counts as sent or drawn any more.
void form_state_reset(DocTab *tab)
{
  field_editor_close(tab, FALSE);
  if (tab->forms.choice_popover)
    gtk_popover_popdown(GTK_POPOVER(tab->forms.choice_popover));
  tab->forms.focus_widget_page = tab->forms.focus_widget_index = -1;
  tab->pointer.hover_widget_page = tab->pointer.hover_widget_index = -1;
  tab->pointer.pressed_widget_page = tab->pointer.pressed_widget_index = -1;
  refused_clear(&tab->forms);
  forget_pending(&tab->forms);
  // The worker's document now is the file again.
  if (tab->forms.form_sent)
    g_hash_table_remove_all(tab->forms.form_sent);
  if (tab->forms.form_drawn)
    g_hash_table_remove_all(tab->forms.form_drawn);
}

// Unlike reset, this unparents the popover and frees the pending array and tables. Each pointer is
// left NULL, so a second call finds nothing to free.
void form_state_free(DocTab *tab)
{
  field_editor_close(tab, FALSE);
  if (tab->forms.choice_popover) {
    gtk_widget_unparent(tab->forms.choice_popover);
    tab->forms.choice_popover = NULL;
  }
  refused_clear(&tab->forms);
  if (tab->forms.form_pending)
    g_array_free(tab->forms.form_pending, TRUE);
  tab->forms.form_pending = NULL;
  g_clear_pointer(&tab->forms.form_sent, g_hash_table_destroy);
  g_clear_pointer(&tab->forms.form_drawn, g_hash_table_destroy);
}

/* ---- values ---- */

WidgetInfo *form_widget(DocTab *tab, int page, int index)
{
  // Returns NULL for a missing tab, missing pages, a page outside page_count or an index outside
  // the page's widget_count; callers use the NULL as their test that a widget exists.
  if (!tab || !tab->render.pages || page < 0 || page >= tab->doc.page_count)
    return NULL;
  PageInfo *p = &tab->render.pages[page];
  if (!p->widgets || index < 0 || index >= p->widget_count)
    return NULL;
  return &p->widgets[index];
}

// A linear scan. There is at most one override per widget, because field_set_value reuses an
// existing entry.
static FieldOverride *find_override(TabForms *forms, int page, int index)
{
  for (guint i = 0; forms->field_overrides && i < forms->field_overrides->len; i++) {
    FieldOverride *o = (FieldOverride *)g_ptr_array_index(forms->field_overrides, i);
    if (o->page == page && o->widget_index == index)
      return o;
  }
  return NULL;
}

// An override wins even when its value is NULL, which reads as "" rather than as the file's value.
// The result is never NULL.
const char *field_value(DocTab *tab, int page, int index)
{
  FieldOverride *o = find_override(&tab->forms, page, index);
  if (o)
    return o->value ? o->value : "";
  WidgetInfo *w = form_widget(tab, page, index);
  return w && w->value ? w->value : "";
}

// Does nothing for a widget that does not exist. A new value for the refused widget ends the
// refusal. A NULL value is stored as "". The tab is marked dirty and redrawn, but the worker is
// not told.
void field_set_value(DocTab *tab, int page, int index, const char *value)
{
  if (!form_widget(tab, page, index))
    return;
  if (page == tab->forms.refused_widget_page && index == tab->forms.refused_widget_index)
    refused_clear(&tab->forms);
  FieldOverride *o = find_override(&tab->forms, page, index);
  if (o) {
    g_free(o->value);
    o->value = g_strdup(value ? value : "");
  } else {
    o = g_new0(FieldOverride, 1);
    o->page = page;
    o->widget_index = index;
    o->value = g_strdup(value ? value : "");
    g_ptr_array_add(tab->forms.field_overrides, o);
  }
  tab->forms.forms_dirty = 1;
  tab->annots.edit_generation++;
  tab_refresh_dirty_state(tab);
  tab_canvas_redraw(&tab->widgets);
}

// Builds the list in two passes. First come the overrides. Then come widgets in form_sent that no
// longer have an override: they are sent with the file's value, so the worker's copy reverts. For
// example, if undo removed the override on (0,3), which was sent earlier, (0,3) goes out with its
// WidgetInfo value.
FieldOverride *form_request_fields(DocTab *tab, int32_t *count)
{
  GArray *out = g_array_new(FALSE, TRUE, sizeof(FieldOverride));
  for (guint i = 0; tab->forms.field_overrides && i < tab->forms.field_overrides->len; i++) {
    FieldOverride *o = (FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i);
    WidgetInfo *w = form_widget(tab, o->page, o->widget_index);
    if (!w)
      continue;
    const char *value = o->value;
    // A refused value stays on screen, never in the document.
    if (o->page == tab->forms.refused_widget_page && o->widget_index == tab->forms.refused_widget_index)
      value = tab->forms.refused_keep ? tab->forms.refused_keep : w->value;
    FieldOverride f = { o->page, o->widget_index, g_strdup(value ? value : "") };
    g_array_append_val(out, f);
  }
  GHashTableIter iter;
  gpointer key;
  if (tab->forms.form_sent)
    g_hash_table_iter_init(&iter, tab->forms.form_sent);
  while (tab->forms.form_sent && g_hash_table_iter_next(&iter, &key, NULL)) {
    int page, index;
    key_widget(key, &page, &index);
    WidgetInfo *w = form_widget(tab, page, index);
    if (w && !find_override(&tab->forms, page, index)) {
      FieldOverride f = { page, index, g_strdup(w->value ? w->value : "") };
      g_array_append_val(out, f);
    }
  }
  // Every widget in this request joins form_sent, so later requests keep sending it even after its
  // override is gone.
  for (guint i = 0; tab->forms.form_sent && i < out->len; i++) {
    FieldOverride *f = &g_array_index(out, FieldOverride, i);
    g_hash_table_add(tab->forms.form_sent, widget_key(f->page, f->widget_index));
  }
  *count = (int32_t)out->len;
  // An empty list frees the array's data and returns NULL with count 0; otherwise the caller owns
  // the block and its strings.
  return (FieldOverride *)g_array_free(out, out->len == 0);
}

static FieldOverride *fields_copy(const FieldOverride *fields, int count)
{
  // Allocates at least one element, so even an empty list yields a non-NULL block.
  FieldOverride *copy = g_new0(FieldOverride, MAX(count, 1));
  for (int i = 0; i < count; i++)
    copy[i] = { fields[i].page, fields[i].widget_index, g_strdup(fields[i].value) };
  return copy;
}

// The worker takes every value, so that the pages show them as saving will
// write them; it runs the form's scripts only when the setting says so.
static void queue_form_event(DocTab *tab, int page, int index, const char *previous)
{
  // Returns silently when the document is not loaded, has no app or queue, has a kind without
  // forms, or its form state has been freed.
  if (!tab->doc.loaded || !tab->doc.app || !doc_kind_has_feature(tab->doc.doc_kind, FEATURE_FORMS) ||
      !tab->doc.app->request_queue || !tab->forms.form_pending)
    return;
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_FORM_JS_EVENT;
  req->doc_id = tab->doc.doc_id;
  // The request is sent whether scripts run or not; only this flag differs.
  req->js_enabled = tab->doc.app->settings.js_forms_enabled ? 1 : 0;
  req->fields = form_request_fields(tab, &req->field_count);
  req->event_page = page;
  req->event_widget = index;
  // The pre-increment makes ids start at 1 and rise strictly, which asked_again and
  // form_event_floor depend on.
  req->form_event_id = ++tab->forms.form_event_id;
  // sent is NULL when the event has no widget (page and index -1).
  FormPending pending = { req->form_event_id, page, index,
                          form_widget(tab, page, index) ? g_strdup(field_value(tab, page, index)) : NULL,
                          g_strdup(previous), fields_copy(req->fields, req->field_count), req->field_count };
  g_array_append_val(tab->forms.form_pending, pending);
  queue_request(tab->doc.app->request_queue, req);
}

void field_set_value_and_run_js(DocTab *tab, int page, int index, const char *value)
{
  if (!form_widget(tab, page, index))
    return;
  // Copied before field_set_value, because field_value may return the override's string, which
  // field_set_value frees.
  char *previous = g_strdup(field_value(tab, page, index));
  field_set_value(tab, page, index, value);
  queue_form_event(tab, page, index, previous);
  g_free(previous);
}

void field_run_js(DocTab *tab, int page, int index)
{
  // Here previous equals the current value, so a commit refusal puts back the same value.
  if (form_widget(tab, page, index))
    queue_form_event(tab, page, index, field_value(tab, page, index));
}

void form_overrides_restored(DocTab *tab)
{
  forget_pending(&tab->forms);
  // A refused value that comes back with the others is still refused.
  FieldOverride *refused = find_override(&tab->forms, tab->forms.refused_widget_page, tab->forms.refused_widget_index);
  // The refusal survives only if the restored override still holds exactly the refused value.
  if (!refused || g_strcmp0(refused->value, tab->forms.refused_value) != 0)
    refused_clear(&tab->forms);
  field_editor_close(tab, FALSE);
  // No widget is the subject: the worker takes the values and recalculates.
  if ((tab->forms.form_sent && g_hash_table_size(tab->forms.form_sent) > 0) ||
      (tab->forms.field_overrides && tab->forms.field_overrides->len))
    queue_form_event(tab, -1, -1, NULL);
  tab_canvas_redraw(&tab->widgets);
}

/* ---- answers of the form scripts ---- */

static void show_script_alert(App *app, const char *text)
{
  // An empty or missing text shows nothing. The single OK button is both the cancel and the
  // default button.
  if (!app || !app->window.main_window || !text || !*text)
    return;
  GtkAlertDialog *alert = gtk_alert_dialog_new("%s", text);
  const char *buttons[] = { _("OK"), NULL };
  gtk_alert_dialog_set_buttons(alert, buttons);
  gtk_alert_dialog_set_cancel_button(alert, 0);
  gtk_alert_dialog_set_default_button(alert, 0);
  gtk_alert_dialog_show(alert, GTK_WINDOW(app->window.main_window));
  g_object_unref(alert);
}

// A later request about the same widget makes this answer about it stale.
static gboolean asked_again(TabForms *forms, int32_t id, int page, int index)
{
  // Ids rise, so a pending entry with a larger id about the same widget was queued later, and its
  // own answer will speak for that widget.
  for (guint i = 0; i < forms->form_pending->len; i++) {
    FormPending *p = &g_array_index(forms->form_pending, FormPending, i);
    if (p->id > id && p->page == page && p->index == index)
      return TRUE;
  }
  return FALSE;
}

static void drawn_set(DocTab *tab, int page, int index, const char *value)
{
  // Skips NULL values and widgets that do not exist; inserting replaces the previous string, which
  // the table frees.
  if (tab->forms.form_drawn && value && form_widget(tab, page, index))
    g_hash_table_insert(tab->forms.form_drawn, widget_key(page, index), g_strdup(value));
}

gboolean form_value_rendered(DocTab *tab, int page, int index)
{
  FieldOverride *o = find_override(&tab->forms, page, index);
  // FALSE when there is no override, when the widget is refused (its refused value is drawn over
  // the page), or when no table exists.
  if (!o || !tab->forms.form_drawn || (page == tab->forms.refused_widget_page && index == tab->forms.refused_widget_index))
    return FALSE;
  const char *drawn = (const char *)g_hash_table_lookup(tab->forms.form_drawn, widget_key(page, index));
  const PageInfo *p = &tab->render.pages[page];
  // The drawn value must equal the override and the surface must come from a render at or after
  // form_generation. With form_generation 7 and surface_generation 6, the result is still FALSE
  // and the canvas paints the value over the old pixels.
  return drawn && strcmp(drawn, o->value ? o->value : "") == 0 && p->surface &&
         p->surface_generation >= tab->forms.form_generation;
}

// What the worker's document holds after answering: the values the request
// carried, a refused value's predecessor, what the scripts made of values.
// The pages are drawn again to show them.
static void note_drawn(DocTab *tab, const FormPending *pending, WorkerResult *result)
{
  // The order matters: first the values the request carried, then the event widget's outcome, then
  // script-changed fields, which override both.
  for (int i = 0; i < pending->field_count; i++)
    drawn_set(tab, pending->fields[i].page, pending->fields[i].widget_index, pending->fields[i].value);
  if (result->rejected)
    drawn_set(tab, pending->page, pending->index, pending->previous);
  else if (result->new_value)
    drawn_set(tab, pending->page, pending->index, result->new_value);
  for (int i = 0; result->changed_fields && i < result->changed_field_count; i++)
    drawn_set(tab, result->changed_fields[i].page, result->changed_fields[i].widget_index,
              result->changed_fields[i].value);
  // A fresh render generation marks every page stale; form_generation records the first generation
  // whose pixels can show these values.
  tab->render.render_generation++;
  tab->forms.form_generation = tab->render.render_generation;
  tab_invalidate_renders(tab);
}

void form_js_result_apply(DocTab *tab, WorkerResult *result)
{
  // Ids are unique, so at most one entry matches.
  int found = -1;
  for (guint i = 0; tab->forms.form_pending && i < tab->forms.form_pending->len; i++)
    if (g_array_index(tab->forms.form_pending, FormPending, i).id == result->form_event_id)
      found = (int)i;
  // The worker changed these in its document, whatever becomes of the answer.
  for (int i = 0; result->changed_fields && i < result->changed_field_count; i++) {
    const FieldOverride *c = &result->changed_fields[i];
    if (tab->forms.form_sent && form_widget(tab, c->page, c->widget_index))
      g_hash_table_add(tab->forms.form_sent, widget_key(c->page, c->widget_index));
  }
  // An unknown id, an id at or below the floor (forgotten by reset or restore), or a tab without
  // pages ends here, after the changed fields have already been marked as sent.
  if (found < 0 || result->form_event_id <= tab->forms.form_event_floor || !tab->render.pages || tab->doc.page_count <= 0)
    return;
  FormPending pending = g_array_index(tab->forms.form_pending, FormPending, found);
  // The slot is zeroed before removal, so the clear function frees nothing; ownership moves to the
  // local copy, which is freed after note_drawn.
  g_array_index(tab->forms.form_pending, FormPending, found) = FormPending{};
  g_array_remove_index(tab->forms.form_pending, found);

  int page = result->event_page, index = result->event_widget;
  // The event outcome applies only if the widget exists, no later request about it is pending, and
  // its value still equals what was sent, so an edit made since then wins.
  gboolean event_current = form_widget(tab, page, index) && !asked_again(&tab->forms, pending.id, page, index) &&
                           g_strcmp0(field_value(tab, page, index), pending.sent) == 0;
  const char *alert = result->alert;
  if (event_current && result->rejected == FORM_REFUSED_ON_COMMIT) {
    // Never stored: the field keeps the value it had.
    field_set_value(tab, page, index, pending.previous);
    if (!alert)
      alert = _("The form does not accept this value: the field keeps its previous one.");
  } else if (event_current && result->rejected) {
    tab->forms.refused_widget_page = page;
    tab->forms.refused_widget_index = index;
    g_free(tab->forms.refused_keep);
    tab->forms.refused_keep = g_strdup(pending.previous);
    g_free(tab->forms.refused_value);
    tab->forms.refused_value = g_strdup(pending.sent);
    tab_canvas_redraw(&tab->widgets);
  } else if (event_current && result->new_value) {
    field_set_value(tab, page, index, result->new_value);
  }
  // Script changes are applied through field_set_value, which marks the tab dirty, except for
  // widgets with a later request still pending.
  for (int i = 0; result->changed_fields && i < result->changed_field_count; i++) {
    const FieldOverride *c = &result->changed_fields[i];
    if (form_widget(tab, c->page, c->widget_index) && !asked_again(&tab->forms, pending.id, c->page, c->widget_index))
      field_set_value(tab, c->page, c->widget_index, c->value);
  }
  note_drawn(tab, &pending, result);
  pending_clear(&pending);
  // The alert comes last, after the values and renders are updated.
  show_script_alert(tab->doc.app, alert);
}

void form_widget_view_rect(DocTab *tab, int page, const WidgetInfo *w, double out[4])
{
  const PageInfo *p = &tab->render.pages[page];
  double m[4];
  // The widget rectangle is rotated in page points, then scaled by zoom and offset by the page's
  // position on the canvas.
  view_map_page_rect(tab->layout.rotation, p->width_pt, p->height_pt, w->rect, m);
  out[0] = p->view_x + m[0] * tab->layout.zoom;
  out[1] = p->view_y + m[1] * tab->layout.zoom;
  out[2] = p->view_x + m[2] * tab->layout.zoom;
  out[3] = p->view_y + m[3] * tab->layout.zoom;
}

/* ---- hover ---- */

void form_hover_set(DocTab *tab, int page, int index)
{
  WidgetInfo *w = form_widget(tab, page, index);
  // An index that names no widget becomes -1, -1. An unchanged hover returns early, with no redraw
  // or tooltip change.
  if (!w)
    page = index = -1;
  if (tab->pointer.hover_widget_page == page && tab->pointer.hover_widget_index == index)
    return;
  tab->pointer.hover_widget_page = page;
  tab->pointer.hover_widget_index = index;
  if (tab->widgets.canvas)
    gtk_widget_set_tooltip_text(tab->widgets.canvas, w && w->label && *w->label ? w->label : NULL);
  tab_canvas_redraw(&tab->widgets);
}
