#include "annot/rich_text.h"

double box_font_pixels(double zoom)
{
  return RICH_DEFAULT_SIZE * zoom;
}

PangoLayout *file_metrics_layout(cairo_t *cr)
{
  PangoLayout *layout = pango_cairo_create_layout(cr);
  PangoContext *context = pango_layout_get_context(layout);
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  pango_layout_context_changed(layout);
  return layout;
}

typedef struct {
  GString *text;
  PangoAttrList *attrs;
} PangoBuild;

static void insert_attr(PangoBuild *b, PangoAttribute *attr, guint start, guint end)
{
  attr->start_index = start;
  attr->end_index = end;
  pango_attr_list_insert(b->attrs, attr);
}

static void add_pango_run(const char *text, gsize length, RichFormat f, gpointer data)
{
  PangoBuild *b = (PangoBuild *)data;
  guint start = (guint)b->text->len;
  g_string_append_len(b->text, text, (gssize)length);
  guint end = (guint)b->text->len;
  if (f == 0)
    return;
  if (rich_format_size(f))
    insert_attr(b, pango_attr_scale_new(rich_format_size(f) / (double)RICH_DEFAULT_SIZE), start, end);
  if (f & RICH_COLOR_SET) {
    uint32_t c = rich_format_color(f);
    insert_attr(b, pango_attr_foreground_new((guint16)((c >> 16 & 0xff) * 257), (guint16)((c >> 8 & 0xff) * 257),
                                             (guint16)((c & 0xff) * 257)),
                start, end);
  }
  if (f & RICH_BOLD)
    insert_attr(b, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
  if (f & RICH_ITALIC)
    insert_attr(b, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
  if (f & RICH_UNDERLINE)
    insert_attr(b, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
  if (f & RICH_STRIKE)
    insert_attr(b, pango_attr_strikethrough_new(TRUE), start, end);
}

void rich_text_to_pango(PangoLayout *layout, const char *xhtml, const char *plain)
{
  PangoBuild b = { g_string_new(NULL), pango_attr_list_new() };
  if (!xhtml || !rich_text_parse(xhtml, add_pango_run, &b)) {
    // What a failed parse left behind goes.
    pango_attr_list_unref(b.attrs);
    b.attrs = pango_attr_list_new();
    g_string_assign(b.text, plain ? plain : "");
  }
  pango_layout_set_text(layout, b.text->str, (int)b.text->len);
  insert_attr(&b, pango_attr_font_features_new("-kern"), 0, (guint)b.text->len);
  pango_layout_set_attributes(layout, b.attrs);
  pango_attr_list_unref(b.attrs);
  g_string_free(b.text, TRUE);
}
