#include "worker/forms/form_events.h"

#include <glib.h>
#include <string.h>

#include "worker/forms/form_appearances.h"
#include "worker/worker.h"
#include "worker/worker_internal.h"

// The result of the form event running now; alerts outside one are dropped.
static WorkerResult *alert_target;

static void form_js_alert(fz_context *ctx, pdf_document *doc, pdf_doc_event *event, void *data)
{
  (void)doc;
  (void)data;
  if (event->type != PDF_DOCUMENT_EVENT_ALERT)
    return;
  pdf_alert_event *alert = pdf_access_alert_event(ctx, event);
  // Answered as if its OK button was pressed, its check box untouched.
  alert->button_pressed = PDF_ALERT_BUTTON_OK;
  alert->finally_checked = alert->initially_checked;
  if (!alert_target || !alert->message)
    return;
  char *joined = alert_target->alert ? g_strconcat(alert_target->alert, "\n\n", alert->message, NULL)
                                     : g_strdup(alert->message);
  g_free(alert_target->alert);
  alert_target->alert = joined;
}

void form_scripts_enable(pdf_document *pdf)
{
  fz_context *ctx = worker_context();
  if (!pdf)
    return;
  fz_try(ctx) {
    pdf_enable_js(ctx, pdf);
    pdf_set_doc_event_callback(ctx, pdf, form_js_alert, NULL, NULL);
  }
  fz_catch(ctx) fz_report_error(ctx);
}

/* ---- widgets by page and index ---- */

static pdf_annot *widget_at(fz_context *ctx, pdf_page *page, int index)
{
  if (index < 0)
    return NULL;
  pdf_annot *w = pdf_first_widget(ctx, page);
  for (int i = 0; w && i < index; i++)
    w = pdf_next_widget(ctx, w);
  return w;
}

// The field a check box or radio button belongs to: the nearest dictionary
// up the tree that has a name.
static pdf_obj *button_field(fz_context *ctx, pdf_obj *obj)
{
  pdf_obj *field = obj;
  for (int depth = 0; field && !pdf_dict_get(ctx, field, PDF_NAME(T)) && depth < 32; depth++) {
    pdf_obj *parent = pdf_dict_get(ctx, field, PDF_NAME(Parent));
    if (!parent)
      break;
    field = parent;
  }
  return field ? field : obj;
}

// Every widget of a button field shows the state its value names, or Off.
static void sync_button_states(fz_context *ctx, pdf_obj *field)
{
  const char *value = pdf_field_value(ctx, field);
  pdf_obj *kids = pdf_dict_get(ctx, field, PDF_NAME(Kids));
  int n = kids ? pdf_array_len(ctx, kids) : 1;
  for (int i = 0; i < n; i++) {
    pdf_obj *widget = kids ? pdf_array_get(ctx, kids, i) : field;
    pdf_obj *states = pdf_dict_getp(ctx, widget, "AP/N");
    if (*value && pdf_dict_gets(ctx, states, value))
      pdf_dict_put_name(ctx, widget, PDF_NAME(AS), value);
    else
      pdf_dict_put(ctx, widget, PDF_NAME(AS), PDF_NAME(Off));
  }
}

// As the library toggles a button: the field's value is a name and each
// widget only picks its state, so the appearances the author drew stay.
static void set_button_value(fz_context *ctx, pdf_annot *widget, const char *value)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  pdf_obj *field = button_field(ctx, obj);
  if (!*value)
    value = "Off";
  if (strcmp(value, "Off") == 0) {
    // Turning one button of a group off clears the group only when that
    // button is its choice; another button may have been chosen since.
    const char *on = pdf_to_name(ctx, pdf_button_field_on_state(ctx, obj));
    if (strcmp(pdf_field_value(ctx, field), *on ? on : "Yes") != 0)
      return;
  }
  // A widget without appearance states gets the library's before one of
  // them can be chosen.
  if (!pdf_is_dict(ctx, pdf_dict_getp(ctx, obj, "AP/N"))) {
    pdf_annot_request_resynthesis(ctx, widget);
    pdf_update_annot(ctx, widget);
  }
  pdf_dict_put_name(ctx, field, PDF_NAME(V), value);
  sync_button_states(ctx, field);
}

// A multi-select list takes its choices one per line.
static void set_list_choices(fz_context *ctx, pdf_annot *widget, const char *value)
{
  char **parts = *value ? g_strsplit(value, "\n", -1) : g_new0(char *, 1);
  fz_try(ctx) pdf_choice_widget_set_value(ctx, widget, (int)g_strv_length(parts), (const char **)parts);
  fz_always(ctx) g_strfreev(parts);
  fz_catch(ctx) fz_rethrow(ctx);
}

// The dictionary holding a field's value: the widget's own, or the nearest
// up its tree of parents. Not inlined: its walk would live in the frame of a
// caller's try.
G_GNUC_NO_INLINE static pdf_obj *value_holder(fz_context *ctx, pdf_obj *widget)
{
  pdf_obj *field = widget;
  for (int depth = 0; field && depth < 32; depth++) {
    if (pdf_dict_get(ctx, field, PDF_NAME(V)))
      return field;
    field = pdf_dict_get(ctx, field, PDF_NAME(Parent));
  }
  return widget;
}

static gboolean is_chosen(fz_context *ctx, pdf_obj *value, const char *text)
{
  int n = pdf_is_array(ctx, value) ? pdf_array_len(ctx, value) : 1;
  for (int i = 0; i < n; i++) {
    pdf_obj *v = pdf_is_array(ctx, value) ? pdf_array_get(ctx, value, i) : value;
    if (pdf_is_string(ctx, v) && strcmp(pdf_to_text_string(ctx, v), text) == 0)
      return TRUE;
  }
  return FALSE;
}

// Beside the values, the places of the chosen options in /Opt (ascending,
// an option given as [export shown] counted when either matches), so that a
// reader going by them shows the same choice; none chosen, none listed. A
// choice of one keeps this list only when it had one.
static void write_choice_indices(fz_context *ctx, pdf_annot *widget, gboolean multiple)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  pdf_obj *field = value_holder(ctx, obj);
  if (!multiple && !pdf_dict_get(ctx, field, PDF_NAME(I)))
    return;
  pdf_obj *value = pdf_dict_get(ctx, field, PDF_NAME(V));
  pdf_obj *options = pdf_dict_get_inheritable(ctx, obj, PDF_NAME(Opt));
  pdf_obj *indices = pdf_new_array(ctx, pdf_get_bound_document(ctx, obj), 4);
  fz_try(ctx) {
    for (int i = 0; i < pdf_array_len(ctx, options); i++) {
      pdf_obj *option = pdf_array_get(ctx, options, i);
      pdf_obj *exported = pdf_is_array(ctx, option) ? pdf_array_get(ctx, option, 0) : option;
      pdf_obj *shown = pdf_is_array(ctx, option) ? pdf_array_get(ctx, option, 1) : option;
      if (is_chosen(ctx, value, pdf_to_text_string(ctx, exported)) ||
          is_chosen(ctx, value, pdf_to_text_string(ctx, shown)))
        pdf_array_push_int(ctx, indices, i);
    }
    if (pdf_array_len(ctx, indices) > 0)
      pdf_dict_put(ctx, field, PDF_NAME(I), indices);
    else
      pdf_dict_del(ctx, field, PDF_NAME(I));
  }
  fz_always(ctx) pdf_drop_obj(ctx, indices);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Text and choice fields get the appearance the library makes for its own
// edits, from the new value. Throws when the library fails.
static void set_widget_value(fz_context *ctx, pdf_document *pdf, pdf_annot *widget, const char *value)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  if (!value)
    value = "";
  enum pdf_widget_type type = pdf_widget_type(ctx, widget);
  switch (type) {
  case PDF_WIDGET_TYPE_CHECKBOX:
  case PDF_WIDGET_TYPE_RADIOBUTTON:
    set_button_value(ctx, widget, value);
    return;
  case PDF_WIDGET_TYPE_LISTBOX:
  case PDF_WIDGET_TYPE_COMBOBOX: {
    gboolean multiple =
        type == PDF_WIDGET_TYPE_LISTBOX && (pdf_field_flags(ctx, obj) & PDF_CH_FIELD_IS_MULTI_SELECT);
    if (multiple)
      set_list_choices(ctx, widget, value);
    else
      pdf_set_field_value(ctx, pdf, obj, value, 1);
    write_choice_indices(ctx, widget, multiple);
    break;
  }
  default:
    pdf_set_field_value(ctx, pdf, obj, value, 1);
    break;
  }
  form_widget_take_field_look(ctx, widget);
  pdf_update_annot(ctx, widget);
}

// Sets one value; FALSE when its page or widget is missing or the library
// fails, which skips that value only.
static gboolean write_value(fz_context *ctx, pdf_document *pdf, const FieldOverride *f)
{
  pdf_page *page = NULL;
  gboolean written = FALSE;
  fz_var(page);
  fz_var(written);
  fz_try(ctx) {
    if (f->page >= 0 && f->page < pdf_count_pages(ctx, pdf)) {
      page = pdf_load_page(ctx, pdf, f->page);
      pdf_annot *widget = widget_at(ctx, page, f->widget_index);
      if (widget) {
        set_widget_value(ctx, pdf, widget, f->value);
        written = TRUE;
      }
    }
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) {
    fz_report_error(ctx);
    written = FALSE;
  }
  return written;
}

static void run_calculation(fz_context *ctx, pdf_document *pdf, pdf_obj *order, int i)
{
  fz_try(ctx) pdf_field_event_calculate(ctx, pdf, pdf_array_get(ctx, order, i));
  fz_catch(ctx) fz_report_error(ctx);
}

// The calculate scripts of the fields in the document's calculation order.
static void run_calculations(fz_context *ctx, pdf_document *pdf)
{
  pdf_obj *order = NULL;
  int n = 0;
  fz_var(order);
  fz_var(n);
  fz_try(ctx) {
    order = pdf_dict_getl(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root), PDF_NAME(AcroForm),
                          PDF_NAME(CO), NULL);
    n = pdf_array_len(ctx, order);
  }
  fz_catch(ctx) {
    fz_report_error(ctx);
    n = 0;
  }
  for (int i = 0; i < n; i++)
    run_calculation(ctx, pdf, order, i);
}

/* ---- calculated values and the form event ---- */

// The value a widget holds now; NULL when it cannot be read.
static char *widget_value(fz_context *ctx, pdf_document *pdf, int page_index, int index)
{
  pdf_page *page = NULL;
  char *value = NULL;
  fz_var(page);
  fz_var(value);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, page_index);
    pdf_annot *widget = widget_at(ctx, page, index);
    if (widget)
      value = g_strdup(pdf_field_value(ctx, pdf_annot_obj(ctx, widget)));
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) {
    fz_report_error(ctx);
    g_clear_pointer(&value, g_free);
  }
  return value;
}

// Values of every widget, page by page; a page that fails records nothing.
typedef struct {
  char ***values;     // per page: one string per widget
  int *counts;
  int page_count;
} FormValues;

static void form_values_free(FormValues *v)
{
  for (int p = 0; v->values && p < v->page_count; p++) {
    for (int i = 0; i < v->counts[p]; i++)
      g_free(v->values[p][i]);
    g_free(v->values[p]);
  }
  g_free(v->values);
  g_free(v->counts);
}

// The values of one page's widgets; those read before a failure.
static GPtrArray *page_values(fz_context *ctx, pdf_document *pdf, int p)
{
  pdf_page *page = NULL;
  GPtrArray *list = g_ptr_array_new();
  fz_var(page);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, p);
    for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w))
      g_ptr_array_add(list, g_strdup(pdf_field_value(ctx, pdf_annot_obj(ctx, w))));
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_report_error(ctx);
  return list;
}

static void record_values(fz_context *ctx, pdf_document *pdf, FormValues *v)
{
  v->page_count = 0;
  fz_try(ctx) v->page_count = MAX(pdf_count_pages(ctx, pdf), 0);
  fz_catch(ctx) fz_report_error(ctx);
  v->values = g_new0(char **, MAX(v->page_count, 1));
  v->counts = g_new0(int, MAX(v->page_count, 1));
  for (int p = 0; p < v->page_count; p++) {
    GPtrArray *list = page_values(ctx, pdf, p);
    v->counts[p] = (int)list->len;
    v->values[p] = (char **)g_ptr_array_free(list, FALSE);
  }
}

// The field's keystroke script, run as when the user commits `value`.
// FALSE when it refuses; otherwise *committed is the value it leaves.
static gboolean keystroke_on_commit(fz_context *ctx, pdf_document *pdf, pdf_obj *field, const char *value,
                                    char **committed)
{
  pdf_keystroke_event evt = {};
  evt.value = value;
  evt.change = "";
  evt.selStart = evt.selEnd = -1;
  evt.willCommit = 1;
  int accepted = 0;
  fz_var(evt);
  fz_var(accepted);
  fz_try(ctx) {
    accepted = pdf_field_event_keystroke(ctx, pdf, field, &evt);
    if (accepted)
      *committed = g_strdup(evt.newValue ? evt.newValue : value);
  }
  fz_always(ctx) {
    fz_free(ctx, evt.newValue);
    fz_free(ctx, evt.newChange);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return accepted;
}

// Runs the keystroke script of the event widget on commit, then its
// validate script, on the value the user gave. A refused value goes back to
// what the widget held before, so that the calculations that follow never
// count it; a value the scripts changed is written as they left it.
static void check_event_value(fz_context *ctx, pdf_document *pdf, int event_page, int event_widget,
                              const char *value, const char *prior, WorkerResult *result)
{
  pdf_page *page = NULL;
  char *committed = NULL;
  char *changed = NULL;
  fz_var(page);
  fz_var(committed);
  fz_var(changed);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, event_page);
    pdf_annot *widget = widget_at(ctx, page, event_widget);
    pdf_obj *field = widget ? pdf_annot_obj(ctx, widget) : NULL;
    if (!field)
      break;
    if (!keystroke_on_commit(ctx, pdf, field, value, &committed))
      result->rejected = FORM_REFUSED_ON_COMMIT;
    else if (!pdf_field_event_validate(ctx, pdf, field, committed, &changed))
      result->rejected = FORM_REFUSED_BY_VALIDATE;
    if (result->rejected) {
      if (prior)
        set_widget_value(ctx, pdf, widget, prior);
      break;
    }
    const char *kept = changed ? changed : committed;
    if (strcmp(kept, value) != 0) {
      result->new_value = g_strdup(kept);
      set_widget_value(ctx, pdf, widget, kept);
    }
  }
  fz_always(ctx) {
    g_free(committed);
    fz_free(ctx, changed);
    fz_drop_page(ctx, (fz_page *)page);
  }
  fz_catch(ctx) fz_report_error(ctx);
}

// A widget whose value changed gets its appearance made afresh from it.
// Returns the value, formatted for display when asked.
static char *redraw_changed(fz_context *ctx, pdf_document *pdf, pdf_annot *widget, gboolean formatted)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  char *plain = g_strdup(pdf_field_value(ctx, obj));
  char *shown = NULL;
  fz_var(shown);
  fz_try(ctx) {
    if (formatted)
      shown = pdf_field_event_format(ctx, pdf, obj);
    form_widget_take_field_look(ctx, widget);
    pdf_update_annot(ctx, widget);
  }
  fz_catch(ctx) fz_report_error(ctx);
  if (shown) {
    g_free(plain);
    plain = g_strdup(shown);
    fz_free(ctx, shown);
  }
  return plain;
}

// Every widget whose value differs from `before` gets its appearance made
// afresh from the new value; with a result, the changes are reported there,
// formatted for display.
static void collect_changes(fz_context *ctx, pdf_document *pdf, const FormValues *before, int event_page,
                            int event_widget, WorkerResult *result)
{
  GArray *changes = g_array_new(FALSE, TRUE, sizeof(FieldOverride));
  for (int p = 0; p < before->page_count; p++) {
    pdf_page *page = NULL;
    fz_var(page);
    fz_try(ctx) {
      page = pdf_load_page(ctx, pdf, p);
      int i = 0;
      for (pdf_annot *w = pdf_first_widget(ctx, page); w && i < before->counts[p];
           w = pdf_next_widget(ctx, w), i++) {
        if (p == event_page && i == event_widget)
          continue;
        pdf_obj *obj = pdf_annot_obj(ctx, w);
        const char *now = pdf_field_value(ctx, obj);
        if (strcmp(now, before->values[p][i]) == 0)
          continue;
        FieldOverride change = { p, i, redraw_changed(ctx, pdf, w, result != NULL) };
        g_array_append_val(changes, change);
      }
    }
    fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
    fz_catch(ctx) fz_report_error(ctx);
  }
  if (!result) {
    for (guint i = 0; i < changes->len; i++)
      g_free(g_array_index(changes, FieldOverride, i).value);
    g_array_free(changes, TRUE);
    return;
  }
  result->changed_field_count = (int32_t)changes->len;
  result->changed_fields = (FieldOverride *)g_array_free(changes, changes->len == 0);
}

int form_write_values(pdf_document *pdf, const FieldOverride *fields, int count)
{
  fz_context *ctx = worker_context();
  if (!pdf)
    return 0;
  int written = 0;
  for (int i = 0; fields && i < count; i++)
    if (write_value(ctx, pdf, &fields[i]))
      written++;
  if (written > 0 && pdf_js_supported(ctx, pdf)) {
    // The calculated fields are drawn from the values they get.
    FormValues before = {};
    record_values(ctx, pdf, &before);
    run_calculations(ctx, pdf);
    collect_changes(ctx, pdf, &before, -1, -1, NULL);
    form_values_free(&before);
  }
  return written;
}

void worker_form_js_event(int doc_id, int event_id, int event_page, int event_widget,
                          const FieldOverride *fields, int count, int scripts)
{
  fz_context *ctx = worker_context();
  WorkerResult *result = worker_result_new(RESULT_FORM_JS_DONE, doc_id);
  result->form_event_id = event_id;
  result->event_page = event_page;
  result->event_widget = event_widget;
  fz_document *doc = worker_find_document(doc_id);
  pdf_document *pdf = doc ? pdf_specifics(ctx, doc) : NULL;
  int run_scripts = pdf && scripts && pdf_js_supported(ctx, pdf);
  if (pdf && !run_scripts) {
    // The pages show the values as saving will write them.
    for (int i = 0; fields && i < count; i++)
      write_value(ctx, pdf, &fields[i]);
  }
  if (!run_scripts) {
    post_result(result);
    return;
  }

  alert_target = result;
  char *prior = event_page >= 0 ? widget_value(ctx, pdf, event_page, event_widget) : NULL;
  const char *event_value = NULL;
  for (int i = 0; fields && i < count; i++) {
    write_value(ctx, pdf, &fields[i]);
    if (fields[i].page == event_page && fields[i].widget_index == event_widget)
      event_value = fields[i].value ? fields[i].value : "";
  }
  if (event_value && event_page >= 0)
    check_event_value(ctx, pdf, event_page, event_widget, event_value, prior, result);
  g_free(prior);

  FormValues before = {};
  record_values(ctx, pdf, &before);
  run_calculations(ctx, pdf);
  collect_changes(ctx, pdf, &before, event_page, event_widget, result);
  form_values_free(&before);
  alert_target = NULL;
  post_result(result);
}
