/*
 * Converts between free-text rich text (a plain string cut into runs, each carrying one RichFormat
 * word) and a small XHTML body. The writer turns runs into escaped <p> paragraphs, wrapping
 * formatted runs in styled spans, and yields a document only if some run had a format. The parser
 * walks the XHTML with GMarkup, keeping a stack of the format each open element passes to its
 * children, changed by tag names and style attributes. It appends text to one buffer and merges
 * neighbouring runs of equal format. Runs reach the callback only after the whole document parsed.
 */
#include "worker/rich_text_format.h"

#include <math.h>
#include <string.h>

// Free text from other files is untrusted: a document deeper or longer than
// any free-text box needs is refused, and the box shows its plain text.
#define RICH_MAX_DEPTH 256
// 4 << 20 bytes is 4 MiB, checked with strlen before any parsing starts.
#define RICH_MAX_BYTES (4u << 20)

#define XHTML_NAMESPACE "http://www.w3.org/1999/xhtml"
#define XFA_DATA_NAMESPACE "http://www.xfa.org/schema/xfa-data/1.0/"

RichFormat rich_format_with_size(RichFormat f, int size)
{
  // The old size is cleared first, so sizes outside 1..255 and the default 10 both leave size bits
  // 0; size 12 stores 12 << 8 = 0xc00.
  f &= ~RICH_SIZE_MASK;
  if (size >= 1 && size <= 255 && size != RICH_DEFAULT_SIZE)
    f |= (RichFormat)size << RICH_SIZE_SHIFT;
  return f;
}

RichFormat rich_format_with_color(RichFormat f, uint32_t rgb)
{
  // Only the low 24 bits are kept; RICH_COLOR_SET tells an explicit black (0x000000) apart from no
  // colour at all.
  return (f & ~RICH_COLOR_MASK) | ((RichFormat)(rgb & 0xffffff) << RICH_COLOR_SHIFT) | RICH_COLOR_SET;
}

static uint32_t component_byte(double c)
{
  if (c > 1)
    return 255;
  // Adding 0.5 before the cast rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  return (uint32_t)(MAX(c, 0.0) * 255 + 0.5);
}

uint32_t rgb_to_hex(double r, double g, double b)
{
  return component_byte(r) << 16 | component_byte(g) << 8 | component_byte(b);
}

/* ---- the writer ---- */

struct RichWriter {
  GString *out;
  // A <p> has been written and its </p> not yet.
  gboolean paragraph_open;
  // Set by any run in the open paragraph; an empty paragraph is closed with <br/> so it still
  // shows as a line.
  gboolean paragraph_has_content;
  // Set once any run had a non-zero format; when still unset, finish returns NULL.
  gboolean styled;
};

RichWriter *rich_writer_new(void)
{
  RichWriter *w = g_new0(RichWriter, 1);
  w->out = g_string_new(NULL);
  return w;
}

static void open_paragraph(RichWriter *w)
{
  if (w->paragraph_open)
    return;
  g_string_append(w->out, "<p>");
  w->paragraph_open = TRUE;
  w->paragraph_has_content = FALSE;
}

static void close_paragraph(RichWriter *w)
{
  // Opening first means a "\n" with no text before it still writes "<p><br/></p>", keeping the
  // empty line.
  open_paragraph(w);
  if (!w->paragraph_has_content)
    g_string_append(w->out, "<br/>");
  g_string_append(w->out, "</p>");
  w->paragraph_open = FALSE;
}

static void write_run(RichWriter *w, const char *text, gssize length, RichFormat f)
{
  open_paragraph(w);
  w->paragraph_has_content = TRUE;
  // Escaped before the format check, so plain and styled runs both have markup characters escaped.
  char *escaped = g_markup_escape_text(text, length);
  if (f == 0) {
    g_string_append(w->out, escaped);
    g_free(escaped);
    return;
  }
  w->styled = TRUE;
  g_string_append(w->out, "<span style=\"");
  if (f & RICH_BOLD)
    g_string_append(w->out, "font-weight:bold;");
  if (f & RICH_ITALIC)
    g_string_append(w->out, "font-style:italic;");
  if (f & (RICH_UNDERLINE | RICH_STRIKE)) {
    g_string_append(w->out, "text-decoration:");
    if (f & RICH_UNDERLINE)
      g_string_append(w->out, "underline");
    // Both flags give one declaration, "text-decoration:underline line-through;".
    if ((f & RICH_UNDERLINE) && (f & RICH_STRIKE))
      g_string_append_c(w->out, ' ');
    if (f & RICH_STRIKE)
      g_string_append(w->out, "line-through");
    g_string_append_c(w->out, ';');
  }
  // Size 0 means the box default and writes no font-size.
  if (rich_format_size(f))
    g_string_append_printf(w->out, "font-size:%dpt;", rich_format_size(f));
  if (f & RICH_COLOR_SET)
    g_string_append_printf(w->out, "color:#%06x;", rich_format_color(f));
  g_string_append(w->out, "\">");
  g_string_append(w->out, escaped);
  g_string_append(w->out, "</span>");
  g_free(escaped);
}

void rich_writer_add(RichWriter *w, const char *text, gssize length, RichFormat format)
{
  if (!w || !text)
    return;
  size_t n = length < 0 ? strlen(text) : (size_t)length;
  size_t start = 0;
  // Each newline ends a paragraph. "a\n\nb" gives "<p>a</p><p><br/></p><p>b", with the last
  // paragraph left open for later runs or for finish.
  for (size_t i = 0; i < n; i++) {
    if (text[i] != '\n')
      continue;
    if (i > start)
      write_run(w, text + start, (gssize)(i - start), format);
    close_paragraph(w);
    start = i + 1;
  }
  if (n > start)
    write_run(w, text + start, (gssize)(n - start), format);
}

char *rich_writer_finish(RichWriter *w)
{
  if (!w)
    return NULL;
  char *result = NULL;
  // With no formatted run the markup is dropped: NULL tells the caller the plain text is enough.
  // The writer is freed either way.
  if (w->styled) {
    close_paragraph(w);
    result = g_strdup_printf("<?xml version=\"1.0\"?><body xmlns=\"" XHTML_NAMESPACE "\" xmlns:xfa=\""
                             XFA_DATA_NAMESPACE "\" xfa:spec=\"2.0.2\">%s</body>",
                             w->out->str);
  }
  g_string_free(w->out, TRUE);
  g_free(w);
  return result;
}

/* ---- the parser ---- */

typedef struct {
  GString *text;
  GArray *runs;        // RichRun
  // Pushed for every element, including html, body and br, so on_end can pop exactly one per
  // element.
  GArray *stack;       // RichFormat, one per open element
  // At depth 0, text made only of whitespace lies between the root elements and is dropped.
  int depth;           // open elements other than html and body
  // Set by text or a break since the last <p> or <div> began; a new paragraph then writes "\n"
  // first.
  gboolean content;    // text written in the current paragraph
  // A break whose "\n" is written only once more text or another break follows, so a trailing
  // break adds nothing.
  gboolean pending_newline;
} RichParser;

static const char *local_name(const char *name)
{
  // strrchr keeps whatever follows the last colon, so "xhtml:p" matches "p".
  const char *colon = strrchr(name, ':');
  return colon ? colon + 1 : name;
}

static gboolean is_root(const char *name)
{
  return strcmp(name, "html") == 0 || strcmp(name, "body") == 0;
}

static void add_text(RichParser *p, const char *text, gsize length, RichFormat f)
{
  if (length == 0)
    return;
  int64_t end = (int64_t)p->text->len;
  RichRun *last = p->runs->len ? &g_array_index(p->runs, RichRun, p->runs->len - 1) : NULL;
  // A run of the same format that ends exactly at the buffer end grows: (0,3,B) plus 2 bytes in B
  // becomes (0,5,B).
  if (last && last->format == f && last->offset + last->length == end) {
    last->length += (int64_t)length;
  } else {
    RichRun run = { end, (int64_t)length, f };
    g_array_append_val(p->runs, run);
  }
  g_string_append_len(p->text, text, (gssize)length);
}

static void line_break(RichParser *p)
{
  // Two breaks in a row write one "\n" here and leave one pending: "a<br/><br/>b" yields "a\n\nb".
  if (p->pending_newline)
    add_text(p, "\n", 1, 0);
  p->content = TRUE;
  p->pending_newline = TRUE;
}

static RichFormat top_format(RichParser *p)
{
  return p->stack->len ? g_array_index(p->stack, RichFormat, p->stack->len - 1) : 0;
}

// A number and what follows it; false when there is no number.
static gboolean parse_number(const char *s, double *value, const char **rest)
{
  char *end = NULL;
  *value = g_ascii_strtod(s, &end);
  if (!end || end == s)
    return FALSE;
  *rest = end;
  return TRUE;
}

static const char *skip_blanks(const char *s)
{
  while (*s == ' ' || *s == '\t')
    s++;
  return s;
}

static RichFormat apply_font_size(RichFormat f, const char *value)
{
  double v;
  const char *rest;
  if (!parse_number(value, &v, &rest) || !(v > 0))
    return f;
  rest = skip_blanks(rest);
  // px becomes pt at 0.75, so 16px gives 12pt. A bare number counts as pt; any other unit leaves
  // the format unchanged.
  if (strcmp(rest, "px") == 0)
    v *= 0.75;
  else if (*rest && strcmp(rest, "pt") != 0)
    return f;
  // Compared as a double: huge or endless values are left alone.
  double rounded = floor(v + 0.5);
  // Rounding to 10 clears any inherited size instead of storing 10.
  if (rounded == RICH_DEFAULT_SIZE)
    return f & ~RICH_SIZE_MASK;
  if (rounded >= 1 && rounded <= 255)
    return rich_format_with_size(f, (int)rounded);
  return f;
}

static int hex_digit(char c)
{
  return g_ascii_xdigit_value(c);
}

static gboolean parse_rgb_function(const char *s, uint32_t *rgb)
{
  if (strncmp(s, "rgb(", 4) != 0)
    return FALSE;
  s += 4;
  uint32_t out = 0;
  for (int i = 0; i < 3; i++) {
    double v;
    if (!parse_number(s, &v, &s))
      return FALSE;
    if (*s == '%') {
      // Percentages scale to 0..255: 50% gives 127.5, which rounds to 128.
      v = v * 255 / 100;
      s++;
    }
    s = skip_blanks(s);
    // A comma must follow the first two values and ")" the third. strtod skips the space after a
    // comma, so "rgb(255, 0, 0)" parses.
    if (*s != (i < 2 ? ',' : ')'))
      return FALSE;
    s++;
    v = floor(v + 0.5);
    uint32_t byte = v >= 255 ? 255 : v > 0 ? (uint32_t)v : 0;   // NaN gives 0
    out = out << 8 | byte;
  }
  // Any text after the closing parenthesis rejects the whole value.
  if (*s)
    return FALSE;
  *rgb = out;
  return TRUE;
}

static RichFormat apply_color(RichFormat f, const char *value)
{
  size_t n = strlen(value);
  uint32_t rgb = 0;
  // Values arrive lowercased. Only #rrggbb and #rgb are read here; named colours leave the format
  // unchanged.
  if (value[0] == '#' && (n == 7 || n == 4)) {
    for (size_t i = 1; i < n; i++) {
      int d = hex_digit(value[i]);
      if (d < 0)
        return f;
      // In the short form each digit is multiplied by 17, so "#f80" becomes 0xff8800.
      rgb = n == 7 ? rgb << 4 | (uint32_t)d : rgb << 8 | (uint32_t)(d * 17);
    }
    return rich_format_with_color(f, rgb);
  }
  return parse_rgb_function(value, &rgb) ? rich_format_with_color(f, rgb) : f;
}

static RichFormat apply_declaration(RichFormat f, const char *property, const char *value)
{
  if (strcmp(property, "font-weight") == 0) {
    double v;
    const char *rest;
    // Numeric weights of 600 and up are bold. Any other value, such as "normal" or "lighter",
    // clears an inherited bold.
    gboolean bold = strcmp(value, "bold") == 0 || strcmp(value, "bolder") == 0 ||
                    (parse_number(value, &v, &rest) && *rest == '\0' && v >= 600);
    return bold ? f | RICH_BOLD : f & ~RICH_BOLD;
  }
  if (strcmp(property, "font-style") == 0) {
    gboolean italic = strcmp(value, "italic") == 0 || strcmp(value, "oblique") == 0;
    return italic ? f | RICH_ITALIC : f & ~RICH_ITALIC;
  }
  if (strcmp(property, "text-decoration") == 0 || strcmp(property, "text-decoration-line") == 0) {
    // The value replaces both flags, so "none" clears inherited underline and strike.
    f &= ~(RICH_UNDERLINE | RICH_STRIKE);
    if (strstr(value, "underline"))
      f |= RICH_UNDERLINE;
    if (strstr(value, "line-through"))
      f |= RICH_STRIKE;
    return f;
  }
  if (strcmp(property, "font-size") == 0)
    return apply_font_size(f, value);
  if (strcmp(property, "color") == 0)
    return apply_color(f, value);
  return f;
}

static RichFormat apply_style(RichFormat f, const char *style)
{
  char **parts = g_strsplit(style, ";", -1);
  for (char **part = parts; *part; part++) {
    char *colon = strchr(*part, ':');
    if (!colon)
      continue;
    *colon = '\0';
    // Property and value are trimmed and lowercased, so "Font-Weight: BOLD" still matches.
    char *property = g_ascii_strdown(g_strstrip(*part), -1);
    char *value = g_ascii_strdown(g_strstrip(colon + 1), -1);
    f = apply_declaration(f, property, value);
    g_free(property);
    g_free(value);
  }
  g_strfreev(parts);
  return f;
}

static void on_start(GMarkupParseContext *context, const char *element, const char **names, const char **values,
                     gpointer data, GError **error)
{
  (void)context;
  RichParser *p = (RichParser *)data;
  const char *name = local_name(element);
  // The stack also counts html and body. The error stops GMarkup, so rich_text_parse returns
  // FALSE.
  if (p->stack->len >= RICH_MAX_DEPTH) {
    g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, "rich text nested too deeply");
    return;
  }
  // A child starts from its parent's format. The tag may add one flag, then style declarations may
  // set or clear flags.
  RichFormat f = top_format(p);
  if (strcmp(name, "b") == 0 || strcmp(name, "strong") == 0)
    f |= RICH_BOLD;
  else if (strcmp(name, "i") == 0 || strcmp(name, "em") == 0)
    f |= RICH_ITALIC;
  else if (strcmp(name, "u") == 0)
    f |= RICH_UNDERLINE;
  else if (strcmp(name, "s") == 0 || strcmp(name, "strike") == 0 || strcmp(name, "del") == 0)
    f |= RICH_STRIKE;
  for (int i = 0; names[i]; i++)
    if (strcmp(local_name(names[i]), "style") == 0)
      f = apply_style(f, values[i]);
  g_array_append_val(p->stack, f);
  if (!is_root(name))
    p->depth++;

  // A new paragraph drops any pending break, so a <br/> just before it adds no second line.
  if (strcmp(name, "p") == 0 || strcmp(name, "div") == 0) {
    p->pending_newline = FALSE;
    if (p->content)
      add_text(p, "\n", 1, 0);
    p->content = FALSE;
  } else if (strcmp(name, "br") == 0) {
    line_break(p);
  }
}

static void on_end(GMarkupParseContext *context, const char *element, gpointer data, GError **error)
{
  (void)context;
  (void)error;
  RichParser *p = (RichParser *)data;
  const char *name = local_name(element);
  // Guarded so a pop on an empty stack cannot underflow the length.
  if (p->stack->len)
    g_array_set_size(p->stack, p->stack->len - 1);
  if (!is_root(name) && p->depth > 0)
    p->depth--;
  // A break left pending at the end of a paragraph is dropped, so "<p>a<br/></p>" adds no empty
  // line.
  if (strcmp(name, "p") == 0 || strcmp(name, "div") == 0)
    p->pending_newline = FALSE;
}

static gboolean only_blanks(const char *text, gsize length)
{
  for (gsize i = 0; i < length; i++)
    if (!g_ascii_isspace(text[i]))
      return FALSE;
  return TRUE;
}

static void on_text(GMarkupParseContext *context, const char *text, gsize length, gpointer data, GError **error)
{
  (void)context;
  (void)error;
  RichParser *p = (RichParser *)data;
  if (p->depth == 0 && only_blanks(text, length))
    return;
  RichFormat f = top_format(p);
  gsize start = 0;
  // The loop runs to i == length to flush the last segment. CR, LF and CRLF each count as one
  // break.
  for (gsize i = 0; i <= length; i++) {
    gboolean end = i == length;
    if (!end && text[i] != '\n' && text[i] != '\r')
      continue;
    if (i > start) {
      if (p->pending_newline) {
        add_text(p, "\n", 1, 0);
        p->pending_newline = FALSE;
      }
      add_text(p, text + start, i - start, f);
      p->content = TRUE;
    }
    if (end)
      break;
    if (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n')
      i++;
    line_break(p);
    start = i + 1;
  }
}

gboolean rich_text_parse(const char *xhtml, RichRunFunc callback, gpointer data)
{
  if (!xhtml)
    return FALSE;
  size_t n = strlen(xhtml);
  if (n > RICH_MAX_BYTES)
    return FALSE;
  static const GMarkupParser parser = { on_start, on_end, on_text, NULL, NULL };
  // Zero-initialised: no content, no pending break, depth 0.
  RichParser p = {};
  p.text = g_string_new(NULL);
  p.runs = g_array_new(FALSE, FALSE, sizeof(RichRun));
  p.stack = g_array_new(FALSE, FALSE, sizeof(RichFormat));
  GMarkupParseContext *context = g_markup_parse_context_new(&parser, (GMarkupParseFlags)0, &p, NULL);
  gboolean ok = g_markup_parse_context_parse(context, xhtml, (gssize)n, NULL) &&
                g_markup_parse_context_end_parse(context, NULL);
  g_markup_parse_context_free(context);
  if (ok && callback)
    for (guint i = 0; i < p.runs->len; i++) {
      const RichRun *run = &g_array_index(p.runs, RichRun, i);
      // Each text pointer lies inside the shared buffer, is not NUL-terminated at the run's end,
      // and is freed after the loop.
      callback(p.text->str + run->offset, (gsize)run->length, run->format, data);
    }
  g_array_free(p.stack, TRUE);
  g_array_free(p.runs, TRUE);
  g_string_free(p.text, TRUE);
  return ok;
}
