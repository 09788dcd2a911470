/*
 * Paints form state over a rendered page with cairo: a white blank under the open text editor, the
 * values the page render does not show yet, red asterisks on empty required fields, a frame on the
 * hovered field, a dashed frame on the keyboard-focused field and a red frame on a refused one.
 * Every box comes from form_widget_view_rect, in the coordinates the canvas draws in. The
 * functions only read DocTab: the open editor's page and index, the value overrides, and the
 * hover, focus and refused widgets. Drawn values use a fixed sans-serif face, with sizes derived
 * from the box or the zoom.
 */
#include "view/form_draw.h"

#include <string.h>

#include "app/tabs/doc_tab.h"
#include "view/form_fields.h"
#include "worker/doc_kind.h"

struct Box {
  double x0, y0, x1, y1;
  double w() const { return x1 - x0; }
  double h() const { return y1 - y0; }
};

static Box widget_box(DocTab *tab, int page, const WidgetInfo *w)
{
  double r[4];
  form_widget_view_rect(tab, page, w, r);
  return { r[0], r[1], r[2], r[3] };
}

// True when the inline editor covers this widget; value and focus frame are then left out, so
// nothing shows behind or around the editor.
static gboolean under_editor(TabForms *forms, int page, int index)
{
  return forms->field_editor && forms->field_editor_page == page && forms->field_editor_index == index;
}

void form_draw_editor_blank(cairo_t *cr, DocTab *tab, int page)
{
  // Only the page the open editor is on gets a blank.
  if (!tab->forms.field_editor || tab->forms.field_editor_page != page)
    return;
  const WidgetInfo *w = form_widget(tab, page, tab->forms.field_editor_index);
  if (!w)
    return;
  Box b = widget_box(tab, page, w);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, b.x0, b.y0, b.w(), b.h());
  cairo_fill(cr);
}

static void set_font(cairo_t *cr, double size)
{
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

static double text_width(cairo_t *cr, const char *text)
{
  cairo_text_extents_t ext;
  cairo_text_extents(cr, text, &ext);
  return ext.x_advance;
}

// One character per character of the value.
static char *masked(const char *value, const char *mask)
{
  GString *out = g_string_new(NULL);
  for (const char *p = value; *p; p = g_utf8_next_char(p))
    g_string_append(out, mask);
  return g_string_free(out, FALSE);
}

static void draw_check(cairo_t *cr, Box b)
{
  // The mark is drawn in a square of side k centred in the box: a 20×10 box gets k = 10, starting
  // 5 to the right of x0.
  double k = MIN(b.w(), b.h());
  double x = b.x0 + (b.w() - k) / 2, y = b.y0 + (b.h() - k) / 2;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, MAX(0.12 * k, 1.5));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, x + 0.2 * k, y + 0.5 * k);
  cairo_line_to(cr, x + 0.4 * k, y + 0.75 * k);
  cairo_line_to(cr, x + 0.8 * k, y + 0.2 * k);
  cairo_stroke(cr);
}

static void draw_radio(cairo_t *cr, Box b)
{
  cairo_set_source_rgb(cr, 0.15, 0.15, 0.15);
  // A filled dot with a radius of 0.28 of the shorter side.
  cairo_arc(cr, (b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, 0.28 * MIN(b.w(), b.h()), 0, 2 * G_PI);
  cairo_fill(cr);
}

static void draw_comb(cairo_t *cr, Box b, const WidgetInfo *w, const char *value)
{
  double size = CLAMP(0.6 * b.h(), 8.0, 14.0);
  // A 100 pixel box with max_len 5 gives 20 pixel cells; character i is centred at x0 + (i + 0.5)
  // × 20. draw_value calls this only with max_len > 0.
  double cell = b.w() / w->max_len;
  double baseline = (b.y0 + b.y1) / 2 + 0.35 * size;
  set_font(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const char *p = value;
  // Stops at max_len characters or at the value's end, whichever comes first.
  for (int i = 0; i < w->max_len && *p; i++, p = g_utf8_next_char(p)) {
    // Eight bytes hold any one UTF-8 character and its terminator.
    char ch[8] = { 0 };
    if (w->password)
      strcpy(ch, "\xe2\x80\xa2");
    else
      memcpy(ch, p, g_utf8_next_char(p) - p);
    cairo_move_to(cr, b.x0 + (i + 0.5) * cell - text_width(cr, ch) / 2, baseline);
    cairo_show_text(cr, ch);
  }
  cairo_set_source_rgba(cr, 0, 0, 0, 0.4);
  cairo_set_line_width(cr, 1);
  // max_len - 1 separators, between the cells only.
  for (int i = 1; i < w->max_len; i++) {
    cairo_move_to(cr, b.x0 + i * cell, b.y0);
    cairo_line_to(cr, b.x0 + i * cell, b.y1);
  }
  cairo_stroke(cr);
}

static void draw_lines(cairo_t *cr, Box b, double zoom, const char *value)
{
  double size = CLAMP(zoom * 11, 8.0, 13.0);
  set_font(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  char **lines = g_strsplit(value, "\n", -1);
  double baseline = b.y0 + 1.25 * size;
  // Lines are 1.25 × size apart and stop once a baseline passes the bottom by more than half a
  // line: at size 10 in a 40 pixel box, baselines at 12.5, 25 and 37.5 are drawn and 50 is not.
  for (char **line = lines; *line && baseline <= b.y1 + 0.625 * size; line++, baseline += 1.25 * size) {
    cairo_move_to(cr, b.x0 + 2, baseline);
    cairo_show_text(cr, *line);
  }
  g_strfreev(lines);
}

static void draw_single_line(cairo_t *cr, Box b, const WidgetInfo *w, const char *value)
{
  double size = CLAMP(0.6 * b.h(), 8.0, 14.0);
  set_font(cr, size);
  cairo_set_source_rgb(cr, 0, 0, 0);
  char *shown = w->password ? masked(value, "*") : g_strdup(value);
  double width = text_width(cr, shown);
  // Quadding 1 centres the text, 2 sets it right with 2 pixels to spare, anything else sets it
  // left.
  double x = w->quadding == 1 ? (b.x0 + b.x1 - width) / 2 : w->quadding == 2 ? b.x1 - 2 - width : b.x0 + 2;
  cairo_move_to(cr, x, (b.y0 + b.y1) / 2 + 0.35 * size);
  cairo_show_text(cr, shown);
  g_free(shown);
}

// A value the rendered page does not show yet (or a refused one, which the
// document never takes), drawn over it until it does.
static void draw_value(cairo_t *cr, DocTab *tab, int page, const FieldOverride *o)
{
  const WidgetInfo *w = form_widget(tab, page, o->widget_index);
  // Skipped under the open editor and once the rendered page shows the value itself.
  if (!w || under_editor(&tab->forms, page, o->widget_index) || form_value_rendered(tab, page, o->widget_index))
    return;
  const char *value = o->value ? o->value : "";
  Box b = widget_box(tab, page, w);
  cairo_save(cr);
  // White fill over the rendered field, then a clip to the box, so a long value cannot spill past
  // it.
  cairo_rectangle(cr, b.x0, b.y0, b.w(), b.h());
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill_preserve(cr);
  cairo_clip(cr);
  // Without an on-state name, "Yes" counts as checked.
  const char *on = w->on_state ? w->on_state : "Yes";
  if (w->kind == WIDGET_CHECK_BOX) {
    if (strcmp(value, on) == 0)
      draw_check(cr, b);
  } else if (w->kind == WIDGET_RADIO_BUTTON) {
    if (strcmp(value, on) == 0)
      draw_radio(cr, b);
  } else if (w->kind == WIDGET_TEXT && w->comb && w->max_len > 0) {
    draw_comb(cr, b, w, value);
  } else if (w->multiline || strchr(value, '\n')) {
    draw_lines(cr, b, tab->layout.zoom, value);
  } else {
    draw_single_line(cr, b, w, value);
  }
  cairo_restore(cr);
}

static void stroke_frame(cairo_t *cr, Box b, double inset, double width)
{
  cairo_set_line_width(cr, width);
  cairo_rectangle(cr, b.x0 + inset, b.y0 + inset, b.w() - 2 * inset, b.h() - 2 * inset);
  cairo_stroke(cr);
}

void form_draw_values(cairo_t *cr, DocTab *tab, int page)
{
  // There may be no override list at all.
  for (guint i = 0; tab->forms.field_overrides && i < tab->forms.field_overrides->len; i++) {
    const FieldOverride *o = (const FieldOverride *)g_ptr_array_index(tab->forms.field_overrides, i);
    if (o->page == page)
      draw_value(cr, tab, page, o);
  }

  if (doc_kind_has_feature(tab->doc.doc_kind, FEATURE_FORMS)) {
    const PageInfo *p = &tab->render.pages[page];
    for (int i = 0; i < p->widget_count; i++) {
      const WidgetInfo *w = &p->widgets[i];
      if (!w->required || w->read_only || w->kind == WIDGET_PUSH_BUTTON || w->kind == WIDGET_SIGNATURE)
        continue;
      const char *value = field_value(tab, page, i);
      // An empty value or "Off" counts as unfilled, so an unchecked required check box is marked
      // too.
      if (*value && strcmp(value, "Off") != 0)
        continue;
      Box b = widget_box(tab, page, w);
      cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
      cairo_set_font_size(cr, 12);
      cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
      cairo_move_to(cr, b.x1 + 1, b.y0 + 10);
      cairo_show_text(cr, "*");
    }
  }

  // Only editable fields get the hover frame; the 0.75 inset keeps its 1.5-wide line inside the
  // box.
  const WidgetInfo *hovered = tab->pointer.hover_widget_page == page ? form_widget(tab, page, tab->pointer.hover_widget_index) : NULL;
  if (hovered && !hovered->read_only) {
    cairo_set_source_rgba(cr, 0.2, 0.5, 1, 0.9);
    stroke_frame(cr, widget_box(tab, page, hovered), 0.75, 1.5);
  }
}

void form_draw_frames(cairo_t *cr, DocTab *tab, int page)
{
  const WidgetInfo *focused = tab->forms.focus_widget_page == page ? form_widget(tab, page, tab->forms.focus_widget_index) : NULL;
  // Read-only fields and the field under the editor get no focus frame.
  if (focused && !focused->read_only && !under_editor(&tab->forms, page, tab->forms.focus_widget_index)) {
    cairo_save(cr);
    const double dash[] = { 4, 2 };
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_source_rgba(cr, 0.95, 0.6, 0.1, 1);
    stroke_frame(cr, widget_box(tab, page, focused), 1, 2);
    // Restoring also clears the dash, so the refused frame below is solid.
    cairo_restore(cr);
  }
  const WidgetInfo *refused =
      tab->forms.refused_widget_page == page ? form_widget(tab, page, tab->forms.refused_widget_index) : NULL;
  if (refused) {
    cairo_set_source_rgba(cr, 0.9, 0.15, 0.15, 1);
    stroke_frame(cr, widget_box(tab, page, refused), 1, 2);
  }
}
