/*
 * Lays out a free-text box's contents with Pango the way its saved appearance places them. Parsed
 * XHTML runs become Pango attributes over byte ranges: size as a scale, colour, bold, italic,
 * underline and strike-through. When the XHTML is absent or fails to parse, the plain text is used
 * with no attributes. Metrics layouts turn off hinted metrics and glyph rounding, and every text
 * set here has kerning disabled, so glyphs advance by their plain widths. show_layout_as_saved
 * then draws line by line, spacing lines by each line's largest size rather than by Pango's own
 * line positions.
 */
#include "annot/rich_text.h"

#include <string.h>

// Scales the default point size by the zoom, so at zoom 2 the box font is twice RICH_DEFAULT_SIZE
// in pixels.
double box_font_pixels(double zoom)
{
  return RICH_DEFAULT_SIZE * zoom;
}

// Unhinted metrics and unrounded glyph positions give fractional advances that do not depend on
// the device's hinting. The caller owns the returned layout.
PangoLayout *file_metrics_layout(cairo_t *cr)
{
  PangoLayout *layout = pango_cairo_create_layout(cr);
  PangoContext *context = pango_layout_get_context(layout);
  cairo_font_options_t *options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
  // The layout caches context state, so it must be told the context's options changed before it
  // measures anything.
  pango_layout_context_changed(layout);
  return layout;
}

// The appearances place glyphs by their advances alone.
static PangoAttribute *without_kerning(guint length)
{
  PangoAttribute *attr = pango_attr_font_features_new("-kern");
  attr->start_index = 0;
  attr->end_index = length;
  return attr;
}

// Replaces any attributes the layout had with a single no-kerning span over the whole text.
void file_metrics_set_text(PangoLayout *layout, const char *text)
{
  pango_layout_set_text(layout, text, -1);
  PangoAttrList *attrs = pango_attr_list_new();
  // Pango indices are byte offsets, so the span ends at the UTF-8 byte length, not the character
  // count.
  pango_attr_list_insert(attrs, without_kerning((guint)strlen(text)));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);
}

// The size of a font as its context loads it, which may be scaled to the
// drawing's pixels.
static double loaded_size(PangoFont *font)
{
  PangoFontDescription *description = pango_font_describe_with_absolute_size(font);
  double size = pango_font_description_get_size(description);
  pango_font_description_free(description);
  return size;
}

// The largest size of the text on a line, smaller than the box's `size`
// too, from its runs' fonts loaded as `loaded` is for the box's; an empty
// line has the box's.
static double line_size(PangoLayoutLine *line, double size, double loaded)
{
  double largest = 0;
  for (GSList *l = line->runs; l; l = l->next) {
    PangoGlyphItem *run = (PangoGlyphItem *)l->data;
    // A run's loaded size over the box font's loaded size gives its ratio to the box, whatever
    // scale the context applies. For example, a box size of 12 loaded as 24 and a run loaded as 36
    // give 12 * 36 / 24 = 18.
    largest = MAX(largest, size * loaded_size(run->item->analysis.font) / loaded);
  }
  return line->runs ? largest : size;
}

void show_layout_as_saved(cairo_t *cr, PangoLayout *layout, gboolean styled, double x, double y)
{
  const PangoFontDescription *box_font = pango_layout_get_font_description(layout);
  double box_size = pango_font_description_get_size(box_font) / (double)PANGO_SCALE;
  PangoFont *font = pango_context_load_font(pango_layout_get_context(layout), box_font);
  // When the font fails to load, the box size in Pango units stands in, keeping the same units as
  // loaded_size.
  double loaded = font ? loaded_size(font) : box_size * PANGO_SCALE;
  g_clear_object(&font);
  // Plain boxes are drawn raised by SAVED_PLAIN_RAISE times the box size; styled ones start at y.
  double top = y - (styled ? 0 : SAVED_PLAIN_RAISE * box_size);
  PangoLayoutIter *iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutLine *line = pango_layout_iter_get_line_readonly(iter);
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, NULL, &logical);
    double size = line_size(line, box_size, loaded);
    // logical.x keeps Pango's alignment offset. The baseline sits SAVED_LINE_BASELINE times the
    // line's size below the line's top.
    cairo_move_to(cr, x + (double)logical.x / PANGO_SCALE, top + SAVED_LINE_BASELINE * size);
    pango_cairo_show_layout_line(cr, line);
    // Each line advances by its own size, so a line holding larger text takes more height than a
    // plain one.
    top += SAVED_LINE_HEIGHT * size;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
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

// Called once per parsed run. It appends the run's text and covers exactly the bytes just appended
// with that run's attributes. A run with no format bits gets none.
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
    // Multiplying by 257 stretches 0..255 to Pango's 0..65535, so 0xFF becomes 65535 and 0x80
    // becomes 32896.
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

// Returns whether the XHTML parsed. Either way the layout gets text, attributes and disabled
// kerning.
gboolean rich_text_to_pango(PangoLayout *layout, const char *xhtml, const char *plain)
{
  PangoBuild b = { g_string_new(NULL), pango_attr_list_new() };
  gboolean rich = xhtml && rich_text_parse(xhtml, add_pango_run, &b);
  if (!rich) {
    // What a failed parse left behind goes.
    pango_attr_list_unref(b.attrs);
    b.attrs = pango_attr_list_new();
    g_string_assign(b.text, plain ? plain : "");
  }
  pango_layout_set_text(layout, b.text->str, (int)b.text->len);
  // Kerning is turned off over all the text, on top of the run attributes.
  pango_attr_list_insert(b.attrs, without_kerning((guint)b.text->len));
  pango_layout_set_attributes(layout, b.attrs);
  pango_attr_list_unref(b.attrs);
  g_string_free(b.text, TRUE);
  return rich;
}
