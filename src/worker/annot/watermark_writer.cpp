#include "worker/annot/watermark_writer.h"

#include <glib.h>
#include <string.h>

#include "worker/annot/annot_flatten.h"
#include "worker/annot/watermark_tiling.h"

#define FONT_RESOURCE "TLWmF"
#define STATE_RESOURCE "TLWmGS"
// The baseline of a single watermark sits this much of the size below the
// centre, which puts the middle of capitals about on it.
#define BASELINE_DROP 0.35

static const char *base14_name(const char *code)
{
  if (strcmp(code, "HeBo") == 0)
    return "Helvetica-Bold";
  if (strcmp(code, "TiRo") == 0)
    return "Times-Roman";
  if (strcmp(code, "Cour") == 0)
    return "Courier";
  return "Helvetica";
}

// The next character of UTF-8 text; a byte that starts no character counts
// as one replacement character.
static gunichar next_char(const char **p)
{
  gunichar c = g_utf8_get_char_validated(*p, -1);
  if (c == (gunichar)-1 || c == (gunichar)-2) {
    (*p)++;
    return 0xFFFD;
  }
  *p = g_utf8_next_char(*p);
  return c;
}

// The text as a PDF literal string's bytes: Windows-1252, with "?" for
// characters that code page lacks, and the string delimiters escaped.
static void append_escaped(fz_context *ctx, fz_buffer *buf, const char *text)
{
  for (const char *p = text; *p;) {
    int byte = fz_windows_1252_from_unicode((int)next_char(&p));
    if (byte <= 0 || byte > 255)
      byte = '?';
    if (byte == '(' || byte == ')' || byte == '\\')
      fz_append_byte(ctx, buf, '\\');
    fz_append_byte(ctx, buf, byte);
  }
}

// Measured on the characters as typed, even those written as "?".
static double text_width(fz_context *ctx, fz_font *font, const char *text, double size)
{
  double width = 0;
  for (const char *p = text; *p;) {
    int glyph = fz_encode_character(ctx, font, (int)next_char(&p));
    width += fz_advance_glyph(ctx, font, glyph, 0) * size;
  }
  return width;
}

typedef struct {
  fz_context *ctx;
  fz_buffer *block;
  const char *text;
  double width;
} TileWriter;

static void append_line(fz_context *ctx, fz_buffer *block, double x, double y, const char *text)
{
  fz_append_printf(ctx, block, "BT 1 0 0 1 %g %g Tm (", x, y);
  append_escaped(ctx, block, text);
  fz_append_string(ctx, block, ") Tj ET\n");
}

// A library error thrown here passes through the tiling, which holds nothing.
static void write_tile(double t, double r, void *data)
{
  TileWriter *w = (TileWriter *)data;
  append_line(w->ctx, w->block, t - w->width / 2, r, w->text);
}

// The block's frame: the origin at the centre of the page as displayed, x
// along the baseline and y upwards, turned counter-clockwise by the rotation.
static fz_matrix block_matrix(fz_context *ctx, pdf_page *page, const WatermarkSpec *spec, double *w, double *h)
{
  fz_rect bounds = pdf_bound_page(ctx, page, FZ_CROP_BOX);
  fz_rect mediabox;
  fz_matrix to_page;
  pdf_page_transform(ctx, page, &mediabox, &to_page);
  *w = bounds.x1 - bounds.x0;
  *h = bounds.y1 - bounds.y0;
  fz_matrix m = fz_concat(fz_rotate((float)spec->rotation), fz_scale(1, -1));
  m = fz_concat(m, fz_translate((float)(*w / 2), (float)(*h / 2)));
  return fz_concat(m, fz_invert_matrix(to_page));
}

static void put_resources(fz_context *ctx, pdf_document *pdf, pdf_page *page, fz_font *font, double opacity)
{
  pdf_obj *font_ref = NULL, *state = NULL;
  fz_var(font_ref);
  fz_var(state);
  fz_try(ctx) {
    pdf_obj *res = page_own_resources(ctx, page->obj);
    pdf_obj *fonts = pdf_dict_get(ctx, res, PDF_NAME(Font));
    if (!fonts)
      fonts = pdf_dict_put_dict(ctx, res, PDF_NAME(Font), 1);
    font_ref = pdf_add_simple_font(ctx, pdf, font, PDF_SIMPLE_ENCODING_LATIN);
    pdf_dict_puts(ctx, fonts, FONT_RESOURCE, font_ref);
    pdf_obj *states = pdf_dict_get(ctx, res, PDF_NAME(ExtGState));
    if (!states)
      states = pdf_dict_put_dict(ctx, res, PDF_NAME(ExtGState), 1);
    state = pdf_new_dict(ctx, pdf, 2);
    pdf_dict_put_real(ctx, state, PDF_NAME(ca), opacity);
    pdf_dict_put_real(ctx, state, PDF_NAME(CA), opacity);
    pdf_dict_puts(ctx, states, STATE_RESOURCE, state);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    pdf_drop_obj(ctx, state);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static void add_text_stream(fz_context *ctx, pdf_document *pdf, pdf_obj *array, const char *text)
{
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
  fz_try(ctx) content_array_add_stream(ctx, pdf, array, -1, buf);
  fz_always(ctx) fz_drop_buffer(ctx, buf);
  fz_catch(ctx) fz_rethrow(ctx);
}

// The page's content becomes: q, what it had, Q, then the block.
static void wrap_contents(fz_context *ctx, pdf_document *pdf, pdf_page *page, fz_buffer *block)
{
  pdf_obj *array = pdf_new_array(ctx, pdf, 4);
  fz_try(ctx) {
    add_text_stream(ctx, pdf, array, "q\n");
    pdf_obj *old = pdf_dict_get(ctx, page->obj, PDF_NAME(Contents));
    if (pdf_is_array(ctx, old)) {
      for (int i = 0, n = pdf_array_len(ctx, old); i < n; i++)
        pdf_array_push(ctx, array, pdf_array_get(ctx, old, i));
    } else if (old) {
      pdf_array_push(ctx, array, old);
    }
    add_text_stream(ctx, pdf, array, "Q\n");
    content_array_add_stream(ctx, pdf, array, -1, block);
    pdf_dict_put(ctx, page->obj, PDF_NAME(Contents), array);
  }
  fz_always(ctx) pdf_drop_obj(ctx, array);
  fz_catch(ctx) fz_rethrow(ctx);
}

void watermark_write_page(fz_context *ctx, pdf_document *pdf, pdf_page *page, const WatermarkSpec *spec)
{
  fz_font *font = NULL;
  fz_buffer *block = NULL;
  fz_var(font);
  fz_var(block);
  fz_try(ctx) {
    font = fz_new_base14_font(ctx, base14_name(spec->font));
    // A text narrower than its size is placed as if it were one size wide.
    double width = MAX(spec->size, text_width(ctx, font, spec->text, spec->size));
    double w, h;
    fz_matrix m = block_matrix(ctx, page, spec, &w, &h);

    block = fz_new_buffer(ctx, 4096);
    fz_append_printf(ctx, block, "/Artifact <</Type /Pagination /Subtype /Watermark>> BDC\nq\n%g %g %g %g %g %g cm\n",
                     m.a, m.b, m.c, m.d, m.e, m.f);
    fz_append_printf(ctx, block, "/" STATE_RESOURCE " gs\n%g %g %g rg\n/" FONT_RESOURCE " %g Tf\n", spec->r, spec->g,
                     spec->b, spec->size);
    if (spec->tiled) {
      TileWriter writer = { ctx, block, spec->text, width };
      watermark_tiles(spec, width, w, h, write_tile, &writer);
    } else {
      append_line(ctx, block, -width / 2, -BASELINE_DROP * spec->size, spec->text);
    }
    fz_append_string(ctx, block, "Q\nEMC\n");

    put_resources(ctx, pdf, page, font, spec->opacity);
    wrap_contents(ctx, pdf, page, block);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, block);
    fz_drop_font(ctx, font);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// Page `p` gets the watermark; false (the failure reported) when it could
// not be written.
static bool watermark_write_page_at(fz_context *ctx, pdf_document *pdf, const WatermarkSpec *spec, int p)
{
  pdf_page *page = NULL;
  bool written = false;
  fz_var(page);
  fz_var(written);
  fz_try(ctx) {
    page = pdf_load_page(ctx, pdf, p);
    watermark_write_page(ctx, pdf, page, spec);
    written = true;
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_report_error(ctx);
  return written;
}

int watermark_write_pages(fz_context *ctx, pdf_document *pdf, const WatermarkSpec *spec, int current_page)
{
  int pages = 0, written = 0;
  fz_var(pages);
  fz_var(written);
  fz_try(ctx) pages = pdf_count_pages(ctx, pdf);
  fz_catch(ctx) fz_report_error(ctx);
  for (int p = 0; p < pages; p++)
    if (watermark_scope_has_page(spec, p, current_page) && watermark_write_page_at(ctx, pdf, spec, p))
      written++;
  return written;
}
