// Rich text of free-text boxes: runs of text with one format word each,
// written as and parsed from the small XHTML documents PDF rich text uses.
// The format the worker writes and reads and the editor and canvas show;
// GLib only, any thread.
#pragma once

#include <glib.h>
#include <stdint.h>

// 0 is plain text in the box's own font, size and colour.
typedef uint64_t RichFormat;

#define RICH_BOLD ((RichFormat)1 << 0)
#define RICH_ITALIC ((RichFormat)1 << 1)
#define RICH_UNDERLINE ((RichFormat)1 << 2)
#define RICH_STRIKE ((RichFormat)1 << 3)
#define RICH_STYLE_MASK (RICH_BOLD | RICH_ITALIC | RICH_UNDERLINE | RICH_STRIKE)
// Whole points 1..255; 0 is the box default (10 itself is never stored).
#define RICH_SIZE_SHIFT 8
#define RICH_SIZE_MASK ((RichFormat)0xff << RICH_SIZE_SHIFT)
// 0xRRGGBB, meaningful with RICH_COLOR_SET; otherwise the box's colour.
#define RICH_COLOR_SHIFT 16
#define RICH_COLOR_MASK ((RichFormat)0xffffff << RICH_COLOR_SHIFT)
#define RICH_COLOR_SET ((RichFormat)1 << 40)

#define RICH_DEFAULT_SIZE 10

static inline int rich_format_size(RichFormat f)
{
  return (int)((f & RICH_SIZE_MASK) >> RICH_SIZE_SHIFT);
}

static inline uint32_t rich_format_color(RichFormat f)
{
  return (uint32_t)((f & RICH_COLOR_MASK) >> RICH_COLOR_SHIFT);
}

// The format with its size replaced: 10 and sizes outside 1..255 clear it.
RichFormat rich_format_with_size(RichFormat f, int size);
RichFormat rich_format_with_color(RichFormat f, uint32_t rgb);

// A run of the plain text: byte offset and length, and its format.
typedef struct RichRun {
  int64_t offset;
  int64_t length;
  RichFormat format;
} RichRun;

typedef struct RichWriter RichWriter;

RichWriter *rich_writer_new(void);
// Appends text (length -1: up to the NUL) in one format; "\n" ends a paragraph.
void rich_writer_add(RichWriter *writer, const char *text, gssize length, RichFormat format);
// The XHTML, or NULL when nothing was formatted (the plain text is enough).
// Frees the writer.
char *rich_writer_finish(RichWriter *writer);

typedef void (*RichRunFunc)(const char *text, gsize length, RichFormat format, gpointer data);
// Parses XHTML from any source. True when the whole text parsed; the
// callback then ran once per run, in order. False, without any call, for no
// text, an XML error, or a document nested or sized beyond what free text
// can hold.
gboolean rich_text_parse(const char *xhtml, RichRunFunc callback, gpointer data);

// Each component above 1 gives 255, else max(c, 0) x 255 rounded.
uint32_t rgb_to_hex(double r, double g, double b);
