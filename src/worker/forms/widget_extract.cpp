/*
 * Reads a PDF page's form widgets into WidgetInfo records and resolves what their push buttons do.
 * worker_extract_widgets_step walks the page's widget list from a saved position, and read_widget
 * fills one record from the field dictionary, then reads button actions, text style, on-states or
 * choice options according to the widget's kind. Errors thrown while one widget is read are caught
 * at the step, which drops only that half-filled record. action_resolve_dest and js_is_reset_form
 * are also called on their own for actions outside widgets.
 */
#include "worker/forms/widget_extract.h"

#include <glib.h>
#include <mupdf/pdf.h>
#include <string.h>

#include "worker/link_readers.h"
#include "worker/open_guards.h"
#include "worker/worker_internal.h"

// Longest script read to recognise a form reset, and most fields a reset lists.
enum { RESET_SCRIPT_MAX = 4096, RESET_FIELDS_MAX = 4096, DEST_HOPS_MAX = 11 };

// Field flags, counted from bit 1 as the PDF reference does.
#define FLAG_BIT(n) (1 << ((n) - 1))

// Library types without a case here become WIDGET_UNKNOWN and get no kind-specific reading in
// read_widget.
static int widget_kind_of(enum pdf_widget_type type)
{
  switch (type) {
  case PDF_WIDGET_TYPE_BUTTON: return WIDGET_PUSH_BUTTON;
  case PDF_WIDGET_TYPE_CHECKBOX: return WIDGET_CHECK_BOX;
  case PDF_WIDGET_TYPE_COMBOBOX: return WIDGET_COMBO_BOX;
  case PDF_WIDGET_TYPE_LISTBOX: return WIDGET_LIST_BOX;
  case PDF_WIDGET_TYPE_RADIOBUTTON: return WIDGET_RADIO_BUTTON;
  case PDF_WIDGET_TYPE_SIGNATURE: return WIDGET_SIGNATURE;
  case PDF_WIDGET_TYPE_TEXT: return WIDGET_TEXT;
  default: return WIDGET_UNKNOWN;
  }
}

// A name or a text string as UTF-8; "" for anything else.
static const char *name_or_text(fz_context *ctx, pdf_obj *obj)
{
  // A missing entry (NULL) fails both tests and gives the empty literal, so callers can pass
  // pdf_dict_get results straight in and g_strdup what comes back.
  if (pdf_is_name(ctx, obj))
    return pdf_to_name(ctx, obj);
  if (pdf_is_string(ctx, obj))
    return pdf_to_text_string(ctx, obj);
  return "";
}

/* ---- destinations and scripts ---- */

void action_resolve_dest(fz_document *doc, pdf_obj *dest, int page_count, int *page, double *y)
{
  // The outputs are set to "no destination" first, so every early return below leaves page -1 and
  // y 0.
  fz_context *ctx = worker_context();
  *page = -1;
  *y = 0;
  pdf_document *pdf = pdf_specifics(ctx, doc);
  if (!pdf)
    return;
  // Names and action dictionaries are followed until an explicit array is reached. The hop limit
  // stops chains that point back at each other, such as a name whose destination is a dictionary
  // whose D is that same name; after DEST_HOPS_MAX steps the outputs stay -1 and 0.
  int hops = 0;
  while (dest && !pdf_is_array(ctx, dest)) {
    if (++hops > DEST_HOPS_MAX)
      return;
    if (pdf_is_name(ctx, dest) || pdf_is_string(ctx, dest)) {
      // A name is looked up, as a link's is, only in a tree whose lookups end.
      if (worker_dests_unsafe(doc))
        return;
      dest = pdf_lookup_dest(ctx, pdf, dest);
    } else if (pdf_is_dict(ctx, dest))
      dest = pdf_dict_get(ctx, dest, PDF_NAME(D));
    else
      return;
  }
  // Reached when a name is unknown or a dictionary has no D entry.
  if (!dest)
    return;

  pdf_obj *target = pdf_array_get(ctx, dest, 0);
  // The first element is either an integer page index or a page object, whose index comes from the
  // page tree. Either way it must fall within page_count.
  int index = pdf_is_int(ctx, target) ? pdf_to_int(ctx, target) : pdf_lookup_page_number(ctx, pdf, target);
  if (index < 0 || index >= page_count)
    return;
  *page = index;

  // Only XYZ (top at element 3) and FitH/FitBH (top at element 2) carry a vertical position. Any
  // other fit, or a null top, keeps the page with y 0.
  pdf_obj *type = pdf_array_get(ctx, dest, 1);
  pdf_obj *top = NULL;
  if (pdf_name_eq(ctx, type, PDF_NAME(XYZ)))
    top = pdf_array_get(ctx, dest, 3);
  else if (pdf_name_eq(ctx, type, PDF_NAME(FitH)) || pdf_name_eq(ctx, type, PDF_NAME(FitBH)))
    top = pdf_array_get(ctx, dest, 2);
  if (!pdf_is_number(ctx, top))
    return;

  // From the PDF's bottom-up space to page points.
  pdf_page *p = NULL;
  double out = 0;
  fz_var(p);
  fz_var(out);
  // pdf_page_transform maps PDF user space to top-down page points; e.g. on an unrotated 792-point
  // page with its box at the origin, a top of 700 becomes y 92.
  fz_try(ctx) {
    p = pdf_load_page(ctx, pdf, index);
    fz_matrix ctm;
    pdf_page_transform(ctx, p, NULL, &ctm);
    out = fz_transform_point_xy(0, pdf_to_real(ctx, top), ctm).y;
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)p);
  fz_catch(ctx) {
    fz_report_error(ctx);
    out = 0;
  }
  *y = out > 0 ? out : 0;
}

// The script of a JavaScript action: a text string, or a stream of at most
// RESET_SCRIPT_MAX bytes; NULL when there is none or it is empty.
static char *action_script(fz_context *ctx, pdf_obj *action)
{
  pdf_obj *js = pdf_dict_get(ctx, action, PDF_NAME(JS));
  if (pdf_is_string(ctx, js)) {
    const char *text = pdf_to_text_string(ctx, js);
    return *text ? g_strdup(text) : NULL;
  }
  if (!pdf_is_stream(ctx, js))
    return NULL;
  char *script = NULL;
  fz_stream *stm = NULL;
  fz_var(stm);
  fz_var(script);
  fz_try(ctx) {
    // Read one byte more than allowed, so a longer script shows itself
    // without being decoded whole.
    stm = pdf_open_stream(ctx, js);
    // Two bytes over the limit: one for the probe byte and one for the terminator. A 5000-byte
    // stream reads 4097 bytes, n exceeds the limit and the buffer is freed; a 20-byte stream gives
    // a 20-character string.
    char *buf = (char *)g_malloc(RESET_SCRIPT_MAX + 2);
    size_t n = fz_read(ctx, stm, (unsigned char *)buf, RESET_SCRIPT_MAX + 1);
    buf[n] = 0;
    // An empty stream (n 0) counts as no script, just as an empty string does.
    if (n >= 1 && n <= RESET_SCRIPT_MAX)
      script = buf;
    else
      g_free(buf);
  }
  fz_always(ctx) fz_drop_stream(ctx, stm);
  fz_catch(ctx) {
    fz_report_error(ctx);
    // A read error gives NULL, so a broken script is never taken as a reset.
    g_clear_pointer(&script, g_free);
  }
  return script;
}

int js_is_reset_form(pdf_obj *action)
{
  fz_context *ctx = worker_context();
  char *script = action_script(ctx, action);
  if (!script)
    return 0;
  // Whitespace is dropped and at most 64 other characters are kept, so "this.resetForm( );\n"
  // becomes "this.resetForm();", and then "this.resetForm()" once the trailing semicolons go.
  // Longer scripts and calls with arguments, such as resetForm(["a"]), match neither form.
  char compact[65];
  int n = 0;
  for (const char *p = script; *p && n < 64; p++)
    if (!g_ascii_isspace(*p))
      compact[n++] = *p;
  while (n > 0 && compact[n - 1] == ';')
    n--;
  compact[n] = 0;
  g_free(script);
  return strcmp(compact, "resetForm()") == 0 || strcmp(compact, "this.resetForm()") == 0;
}

/* ---- push-button actions ---- */

static void read_reset_fields(fz_context *ctx, pdf_obj *action, WidgetInfo *w)
{
  // Fields may list text strings or field dictionaries, which are named by their full name; at
  // most RESET_FIELDS_MAX entries are read.
  pdf_obj *fields = pdf_dict_get(ctx, action, PDF_NAME(Fields));
  int n = MIN(pdf_array_len(ctx, fields), RESET_FIELDS_MAX);
  // When bit 1 of Flags is set, the listed fields are the ones the reset leaves alone.
  w->reset_exclude = pdf_dict_get_int(ctx, action, PDF_NAME(Flags)) & 1;
  if (n <= 0)
    return;
  // The array has room for every entry, but reset_field_count counts only non-empty names. If none
  // qualify, the array is freed and reset_fields stays NULL.
  w->reset_fields = g_new0(char *, n);
  for (int i = 0; i < n; i++) {
    pdf_obj *field = pdf_array_get(ctx, fields, i);
    char *name = NULL;
    if (pdf_is_string(ctx, field))
      name = g_strdup(pdf_to_text_string(ctx, field));
    else if (pdf_is_dict(ctx, field)) {
      char *full = pdf_load_field_name(ctx, field);
      name = g_strdup(full);
      fz_free(ctx, full);
    }
    if (name && *name)
      w->reset_fields[w->reset_field_count++] = name;
    else
      g_free(name);
  }
  if (w->reset_field_count == 0)
    g_clear_pointer(&w->reset_fields, g_free);
}

// "#nameddest=" with the name escaped as the library's own links are, or
// "#page=" for an explicit page of the other document.
static char *remote_destination(fz_context *ctx, pdf_obj *d)
{
  // A name is escaped so that spaces or "#" cannot break the fragment: "Chapter 2" becomes
  // "#nameddest=Chapter%202".
  if (pdf_is_name(ctx, d) || pdf_is_string(ctx, d)) {
    const char *name = name_or_text(ctx, d);
    if (!*name)
      return NULL;
    char *escaped = g_uri_escape_string(name, NULL, FALSE);
    char *out = g_strconcat("#nameddest=", escaped, NULL);
    g_free(escaped);
    return out;
  }
  pdf_obj *first = pdf_array_get(ctx, d, 0);
  // The fragment is 1-based: [4 /Fit] becomes "#page=5". Arrays that start with a page reference,
  // and every other form, give NULL.
  if (pdf_is_array(ctx, d) && pdf_is_int(ctx, first))
    return g_strdup_printf("#page=%d", pdf_to_int(ctx, first) + 1);
  return NULL;
}

static void read_named_action(fz_context *ctx, pdf_obj *action, int page_index, int page_count,
                              WidgetInfo *w)
{
  const char *name = pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(N)));
  // Page moves are relative to page_index. NextPage on the last page and PrevPage on the first
  // both give -1, and so does LastPage when page_count is 0.
  if (strcmp(name, "FirstPage") == 0)
    w->target_page = 0;
  else if (strcmp(name, "LastPage") == 0)
    w->target_page = page_count - 1;
  else if (strcmp(name, "NextPage") == 0)
    w->target_page = page_index + 1 < page_count ? page_index + 1 : -1;
  else if (strcmp(name, "PrevPage") == 0)
    w->target_page = page_index - 1;
  else {
    // A named action this viewer has no page move for.
    w->action = ACTION_OTHER;
    // action_name already holds "Named", so it is replaced by the specific name, e.g. "Print"; an
    // empty name keeps "Named".
    if (*name) {
      g_free(w->action_name);
      w->action_name = g_strdup(name);
    }
  }
}

static void read_button_action(fz_context *ctx, fz_document *doc, pdf_obj *obj, int page_index,
                               int page_count, WidgetInfo *w)
{
  // Only a resolved GoTo or a page-moving Named action replaces this -1.
  w->target_page = -1;
  pdf_obj *action = pdf_dict_get(ctx, obj, PDF_NAME(A));
  // Without A, the additional-actions entry U is tried, and D when U is absent.
  if (!action)
    action = pdf_dict_geta(ctx, pdf_dict_get(ctx, obj, PDF_NAME(AA)), PDF_NAME(U), PDF_NAME(D));
  if (!action)
    return;
  const char *type = pdf_to_name(ctx, pdf_dict_get(ctx, action, PDF_NAME(S)));
  // An unlisted type gives ACTION_OTHER and a missing S gives ACTION_NONE; a non-empty raw name is
  // kept either way.
  w->action = link_action_kind(type);
  if (*type)
    w->action_name = g_strdup(type);

  switch (w->action) {
  case ACTION_GOTO:
    action_resolve_dest(doc, pdf_dict_get(ctx, action, PDF_NAME(D)), page_count, &w->target_page,
                        &w->target_y);
    break;
  case ACTION_GOTO_REMOTE:
    // The target page stays -1, since the destination lies in another file.
    w->file = link_dict_string(pdf_dict_get(ctx, action, PDF_NAME(F)));
    w->named_dest = remote_destination(ctx, pdf_dict_get(ctx, action, PDF_NAME(D)));
    w->new_window = pdf_dict_get_bool(ctx, action, PDF_NAME(NewWindow));
    break;
  case ACTION_LAUNCH:
    w->file = link_dict_string(pdf_dict_get(ctx, action, PDF_NAME(F)));
    // A Launch action without F falls back to the F of its Win dictionary.
    if (!w->file)
      w->file = link_dict_string(pdf_dict_get(ctx, pdf_dict_gets(ctx, action, "Win"), PDF_NAME(F)));
    w->new_window = pdf_dict_get_bool(ctx, action, PDF_NAME(NewWindow));
    break;
  case ACTION_URI: {
    const char *uri = pdf_dict_get_text_string(ctx, action, PDF_NAME(URI));
    if (*uri)
      w->uri = g_strdup(uri);
    break;
  }
  case ACTION_NAMED:
    read_named_action(ctx, action, page_index, page_count, w);
    break;
  case ACTION_RESET_FORM:
    read_reset_fields(ctx, action, w);
    break;
  case ACTION_SUBMIT_FORM: {
    pdf_obj *f = pdf_dict_get(ctx, action, PDF_NAME(F));
    // Only a plain string F becomes the submit target; a file specification dictionary leaves uri
    // NULL.
    if (pdf_is_string(ctx, f))
      w->uri = g_strdup(pdf_to_text_string(ctx, f));
    break;
  }
  default:
    // A script that only resets the form is reported as ResetForm with reset_fields left NULL.
    if (strcmp(type, "JavaScript") == 0 && js_is_reset_form(action)) {
      w->action = ACTION_RESET_FORM;
      g_free(w->action_name);
      w->action_name = g_strdup("ResetForm");
    }
    break;
  }
}

/* ---- one widget ---- */

static int compare_options(const void *a, const void *b)
{
  // qsort passes pointers to the char * elements, hence the double dereference. Options are
  // ordered by bytes, not by locale.
  return strcmp(*(char *const *)a, *(char *const *)b);
}

static void read_options(fz_context *ctx, pdf_annot *widget, int field_flags, WidgetInfo *w)
{
  // The first call, with NULL, only counts options. The second fills opts with pointers, which are
  // copied with g_strdup before opts is freed.
  int n = pdf_choice_widget_options(ctx, widget, 0, NULL);
  if (n <= 0)
    return;
  const char **opts = g_new0(const char *, n);
  fz_try(ctx) {
    n = pdf_choice_widget_options(ctx, widget, 0, opts);
    w->options = g_new0(char *, n);
    for (int i = 0; i < n; i++)
      w->options[i] = g_strdup(opts[i] ? opts[i] : "");
    w->option_count = n;
  }
  fz_always(ctx) g_free(opts);
  // The error goes on to worker_extract_widgets_step, which discards the record.
  fz_catch(ctx) fz_rethrow(ctx);
  // Without the Sort flag, options keep the file's order.
  if (field_flags & PDF_CH_FIELD_IS_SORT)
    qsort(w->options, w->option_count, sizeof(char *), compare_options);
}

// A multi-select list's value: its choices, one per line, as the list's
// popover and the writer take them.
static void read_list_choices(fz_context *ctx, pdf_annot *widget, WidgetInfo *w)
{
  // The count comes first, and the array gets one more zeroed slot as g_strjoinv's terminator;
  // choices "a" and "c" become "a\nc".
  int n = pdf_choice_widget_value(ctx, widget, NULL);
  if (n <= 0)
    return;
  const char **chosen = g_new0(const char *, n + 1);
  fz_try(ctx) {
    pdf_choice_widget_value(ctx, widget, chosen);
    g_free(w->value);
    w->value = g_strjoinv("\n", (char **)chosen);
  }
  fz_always(ctx) g_free(chosen);
  fz_catch(ctx) fz_rethrow(ctx);
}

// How the library draws a text field's value when it makes its appearance:
// the default appearance's size and colour, and the standard font it takes
// for the font named there.
static void read_text_style(fz_context *ctx, pdf_annot *widget, WidgetInfo *w)
{
  const char *font = "Helv";
  float size = 0, color[4] = { 0, 0, 0, 0 }, rgb[3] = { 0, 0, 0 };
  int n = 0;
  pdf_annot_default_appearance(ctx, widget, &font, &size, &n, color);
  // A size of 0 means auto-sized text in a default appearance; negative sizes are stored as 0 too.
  w->font_size = size > 0 ? size : 0;
  // Only Cour and TiRo select Courier and Times; any other font name is drawn as Helvetica.
  w->font = strcmp(font, "Cour") == 0 ? WIDGET_FONT_COURIER
            : strcmp(font, "TiRo") == 0 ? WIDGET_FONT_TIMES
                                          : WIDGET_FONT_HELVETICA;
  // n is the colour's component count. Gray, RGB and CMYK are converted to RGB, so gray 0.5
  // becomes (0.5, 0.5, 0.5); any other count leaves black.
  fz_colorspace *space = n == 1 ? fz_device_gray(ctx) : n == 3 ? fz_device_rgb(ctx) : n == 4 ? fz_device_cmyk(ctx) : NULL;
  if (space)
    fz_convert_color(ctx, space, color, fz_device_rgb(ctx), rgb, NULL, fz_default_color_params);
  for (int i = 0; i < 3; i++)
    w->text_color[i] = rgb[i];
}

static void read_widget(fz_context *ctx, fz_document *doc, pdf_annot *widget, int page_index,
                        int page_count, WidgetInfo *w)
{
  pdf_obj *obj = pdf_annot_obj(ctx, widget);
  fz_rect r = pdf_bound_widget(ctx, widget);
  w->rect[0] = r.x0;
  w->rect[1] = r.y0;
  w->rect[2] = r.x1;
  w->rect[3] = r.y1;
  w->kind = widget_kind_of(pdf_widget_type(ctx, widget));
  // The library's name is copied into GLib memory and released with fz_free; a NULL name becomes
  // "".
  char *name = pdf_load_field_name(ctx, obj);
  w->name = g_strdup(name ? name : "");
  fz_free(ctx, name);
  w->value = g_strdup(pdf_field_value(ctx, obj));
  // Bits 1 and 2 are ReadOnly and Required, and the kind-specific bits below come from the same
  // word; e.g. Ff 4097 (bits 1 and 13) marks a read-only multi-line text field.
  int flags = pdf_field_flags(ctx, obj);
  w->read_only = (flags & FLAG_BIT(1)) != 0;
  w->required = (flags & FLAG_BIT(2)) != 0;
  // Q is inherited from parent fields; a value outside 0 to 2 falls back to 0.
  int q = pdf_dict_get_inheritable_int(ctx, obj, PDF_NAME(Q));
  w->quadding = q >= 0 && q <= 2 ? q : 0;
  const char *label = pdf_field_label(ctx, obj);
  w->label = g_strdup(label && *label ? label : w->name);
  // DV may be a name (buttons) or a text string.
  w->default_value = g_strdup(name_or_text(ctx, pdf_dict_get_inheritable(ctx, obj, PDF_NAME(DV))));

  switch (w->kind) {
  case WIDGET_PUSH_BUTTON:
    read_button_action(ctx, doc, obj, page_index, page_count, w);
    break;
  case WIDGET_TEXT:
    w->multiline = (flags & FLAG_BIT(13)) != 0;
    w->password = (flags & FLAG_BIT(14)) != 0;
    // A negative max length is stored as 0, and comb is set only with a positive MaxLen, the
    // number of cells.
    w->max_len = MAX(pdf_text_widget_max_len(ctx, widget), 0);
    w->comb = w->max_len > 0 && (flags & FLAG_BIT(25)) != 0;
    read_text_style(ctx, widget, w);
    break;
  case WIDGET_CHECK_BOX:
  case WIDGET_RADIO_BUTTON: {
    const char *on = pdf_to_name(ctx, pdf_button_field_on_state(ctx, obj));
    // When no on-state is found, "Yes" is used.
    w->on_state = g_strdup(*on ? on : "Yes");
    break;
  }
  case WIDGET_LIST_BOX:
    w->multi_select = (flags & FLAG_BIT(22)) != 0;
    read_options(ctx, widget, flags, w);
    // Only a multi-select list has its value replaced by the newline-joined choices.
    if (w->multi_select)
      read_list_choices(ctx, widget, w);
    break;
  case WIDGET_COMBO_BOX:
    w->editable = (flags & FLAG_BIT(19)) != 0;
    read_options(ctx, widget, flags, w);
    break;
  default:
    break;
  }
}

gboolean worker_extract_widgets_step(fz_document *doc, fz_page *page, int page_index, int page_count, GArray *out,
                                     int *done, int count)
{
  fz_context *ctx = worker_context();
  pdf_page *pdf = pdf_page_from_fz_page(ctx, page);
  if (!pdf)
    return TRUE;
  gboolean end = TRUE, partial = FALSE;
  fz_var(partial);
  fz_try(ctx) {
    // Found again by its place in the page's list: the list is never held.
    pdf_annot *w = pdf_first_widget(ctx, pdf);
    for (int i = 0; w && i < *done; i++)
      w = pdf_next_widget(ctx, w);
    for (int n = 0; w && n < count; n++, w = pdf_next_widget(ctx, w)) {
      // The record is appended before it is filled, and partial marks it while read_widget runs,
      // so the catch removes exactly that one slot.
      g_array_set_size(out, out->len + 1);
      partial = TRUE;
      read_widget(ctx, doc, w, page_index, page_count, &g_array_index(out, WidgetInfo, out->len - 1));
      partial = FALSE;
      (*done)++;
    }
    // Stopping at count with widgets still left returns FALSE.
    end = w == NULL;
  }
  fz_catch(ctx) {
    // The records read before the failure stay; the broken one goes, and
    // the rest with it.
    if (partial) {
      widget_info_clear(&g_array_index(out, WidgetInfo, out->len - 1));
      g_array_set_size(out, out->len - 1);
    }
    fz_report_error(ctx);
    // A failure ends the walk, so a caller does not retry the broken widget; *done was not
    // advanced past it.
    end = TRUE;
  }
  return end;
}

WidgetInfo *worker_extract_widgets(fz_document *doc, fz_page *page, int page_index, int page_count,
                                   int *out_count)
{
  GArray *widgets = g_array_new(FALSE, TRUE, sizeof(WidgetInfo));
  int done = 0;
  worker_extract_widgets_step(doc, page, page_index, page_count, widgets, &done, G_MAXINT);
  *out_count = (int)widgets->len;
  // An empty array is freed whole and gives NULL; otherwise the records are handed to the caller.
  return (WidgetInfo *)g_array_free(widgets, widgets->len == 0);
}
