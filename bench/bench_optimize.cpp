// Optimisation benchmark: how much smaller OPTIMIZE makes a PDF, and how
// long it takes, beside `qpdf --object-streams=generate --compress-streams=y
// --recompress-flate` on the same file.
//
//   bench_optimize make FILE PAGES       write a PDF of PAGES pages as simple writers do:
//                                        uncompressed text, an embedded font used for a
//                                        few glyphs, a logo image stored again on every
//                                        page, and objects nobody uses
//   bench_optimize make-book FILE PAGES  write a long book of PAGES pages (below)
//   bench_optimize make-manual FILE PAGES
//                                        write a long manual as pdflatex with TikZ does (below)
//   bench_optimize compare [--limit=SECONDS] FILE...
//                                        optimise each file through the worker with the
//                                        dialog's defaults, the defaults keeping unused
//                                        objects, every option, and the lossless writing
//                                        options alone, and with qpdf; print sizes and
//                                        times, the best of three runs. A run past the
//                                        limit (120 s unless given) is stopped and
//                                        shown as such.
//   bench_optimize compare-processes [--options=defaults|every|lossless|contents|subset] FILE...
//                                        the copy written by this program with those
//                                        options (the dialog's defaults unless given; a
//                                        whole process: write, below) beside `mutool clean
//                                        -gg -s` and qpdf, in turns, best of five;
//                                        contents (cleaning them alone) beside `mutool
//                                        clean -s`, subset (fonts alone) beside `-S`
//   bench_optimize write IN OUT defaults|every|lossless|contents|subset
//                                        write the optimised copy of IN to OUT through
//                                        the worker, as the Optimize dialog does with
//                                        those options; the worker's message on failure.
//
// Every command that opens a file takes --password=PASSWORD for a protected
// one. A file that cannot be used says why (the worker's error, a password
// needed or wrong, no pages) instead of giving figures.
#include <glib.h>
#include <glib/gstdio.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <initializer_list>

#include "bench_common.h"
#include "worker/optimize/optimize.h"

enum { LOGO_SIZE = 96, REPEATS = 3 };

// --password=, for every file opened; NULL without one.
static const char *password;

static pdf_obj *add_logo(fz_context *ctx, pdf_document *doc)
{
  fz_buffer *pixels = fz_new_buffer(ctx, LOGO_SIZE * LOGO_SIZE * 3);
  for (int y = 0; y < LOGO_SIZE; y++)
    for (int x = 0; x < LOGO_SIZE; x++) {
      fz_append_byte(ctx, pixels, x * 255 / LOGO_SIZE);
      fz_append_byte(ctx, pixels, y * 255 / LOGO_SIZE);
      fz_append_byte(ctx, pixels, 128);
    }
  pdf_obj *dict = pdf_new_dict(ctx, doc, 6);
  pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
  pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
  pdf_dict_put_int(ctx, dict, PDF_NAME(Width), LOGO_SIZE);
  pdf_dict_put_int(ctx, dict, PDF_NAME(Height), LOGO_SIZE);
  pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
  pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
  pdf_obj *ref = pdf_add_stream(ctx, doc, pixels, dict, 0);
  pdf_drop_obj(ctx, dict);
  fz_drop_buffer(ctx, pixels);
  return ref;
}

static int make_pdf(const char *path, int pages)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_font *font = NULL;
  pdf_obj *font_ref = NULL;
  int status = 0;
  fz_var(doc);
  fz_var(font);
  fz_var(font_ref);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Times-Roman");
    font_ref = pdf_add_cid_font(ctx, doc, font);
    for (int i = 0; i < pages; i++) {
      pdf_obj *resources = pdf_new_dict(ctx, doc, 2);
      pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), "F1", font_ref);
      pdf_obj *logo = add_logo(ctx, doc);
      pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1), "Logo", logo);
      // An object nobody refers to, as editors leave behind.
      pdf_drop_obj(ctx, add_logo(ctx, doc));
      fz_buffer *contents = fz_new_buffer(ctx, 4096);
      fz_append_string(ctx, contents, "q 48 0 0 48 500 720 cm /Logo Do Q\n");
      for (int line = 0; line < 40; line++) {
        fz_append_printf(ctx, contents, "BT /F1 11 Tf 56 %d Td <", 700 - 16 * line);
        const char *text = "Benchmark line of text";
        for (const char *c = text; *c; c++)
          fz_append_printf(ctx, contents, "%04X", fz_encode_character(ctx, font, *c));
        fz_append_string(ctx, contents, "> Tj ET\n");
      }
      pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    pdf_save_document(ctx, doc, path, &pdf_default_write_options);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_optimize: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

/* ---- a book ---- */

// A long book as typesetters and the tools that join chapters leave it: parts
// made one by one and joined, each part with its own copy of the same fonts and
// of some of the same pictures; pages sharing fonts, a running-head form and a
// logo; compressed text in several fonts with kerning; a figure every few
// pages, some large photographs; chapters in the outline; cross-reference
// links; tagged, with an element for each heading and paragraph.
enum { PART_PAGES = 450, FIGURE_EVERY = 20, PHOTO_EVERY = 300, CHAPTER_PAGES = 20, LINES = 40,
       PARAGRAPH_LINES = 5, LINKS = 2 };

// Lines of running text on page `number`: fewer under a figure.
static int page_lines(int number)
{
  return number % FIGURE_EVERY == 0 ? LINES / 2 : LINES;
}

// Marked contents of page `number`, each a structure element: the heading,
// then the paragraphs.
static int page_marks(int number)
{
  return 1 + (page_lines(number) + PARAGRAPH_LINES - 1) / PARAGRAPH_LINES;
}

static const char *const book_fonts[] = { "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
                                          "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Courier" };
enum { BOOK_FONTS = G_N_ELEMENTS(book_fonts) };

static const char *const words[] = {
  "the", "of", "and", "a", "to", "in", "is", "that", "it", "was", "for", "on", "are", "as", "with",
  "his", "they", "at", "be", "this", "from", "have", "or", "by", "one", "had", "not", "but", "what",
  "all", "were", "when", "we", "there", "can", "an", "your", "which", "their", "said", "if", "do",
  "will", "each", "about", "how", "up", "out", "them", "then", "she", "many", "some", "so", "these",
  "would", "other", "into", "has", "more", "her", "two", "like", "him", "see", "time", "could", "no",
  "make", "than", "first", "been", "its", "who", "now", "people", "my", "made", "over", "did", "down",
  "only", "way", "find", "use", "may", "water", "long", "little", "very", "after", "words", "called",
  "just", "where", "most", "know", "river", "mountain", "village", "harbour", "winter", "letters",
};

static guint32 next_random(guint32 *state)
{
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// A smooth picture with some grain, as a photograph compresses.
static pdf_obj *add_picture(fz_context *ctx, pdf_document *doc, int w, int h, guint32 seed)
{
  fz_pixmap *pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, NULL, 0);
  fz_buffer *jpeg = NULL;
  fz_image *image = NULL;
  pdf_obj *ref = NULL;
  fz_var(jpeg);
  fz_var(image);
  fz_try(ctx) {
    guint32 grain = seed;
    unsigned char *p = pix->samples;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        int noise = (int)(next_random(&grain) % 4);
        *p++ = (unsigned char)((x * 200 / w + seed * 37 + noise) & 255);
        *p++ = (unsigned char)((y * 180 / h + (x * y) / (w + h) + noise) & 255);
        *p++ = (unsigned char)((((x - w / 2) * (x - w / 2) + (y - h / 2) * (y - h / 2)) / (w + 1) + seed * 11 + noise) & 255);
      }
    jpeg = fz_new_buffer_from_pixmap_as_jpeg(ctx, pix, fz_default_color_params, 75, 0);
    image = fz_new_image_from_buffer(ctx, jpeg);
    ref = pdf_add_image(ctx, doc, image);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, jpeg);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

static pdf_obj *add_form(fz_context *ctx, pdf_document *doc, pdf_obj *resources, fz_buffer *contents)
{
  pdf_obj *dict = pdf_new_dict(ctx, doc, 4);
  pdf_obj *ref = NULL;
  fz_try(ctx) {
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), fz_make_rect(0, 0, 612, 60));
    pdf_dict_put(ctx, dict, PDF_NAME(Resources), resources);
    ref = pdf_add_stream(ctx, doc, contents, dict, 0);
  }
  fz_always(ctx) pdf_drop_obj(ctx, dict);
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

// `text` in `font`, as the glyph codes of an embedded CID font.
static void append_text(fz_context *ctx, fz_buffer *out, fz_font *font, const char *text)
{
  fz_append_byte(ctx, out, '<');
  for (const char *c = text; *c; c++)
    fz_append_printf(ctx, out, "%04X", fz_encode_character(ctx, font, (unsigned char)*c));
  fz_append_byte(ctx, out, '>');
}

// A line of running text, with kerning between some words as typesetters write it.
static void append_line(fz_context *ctx, fz_buffer *out, fz_font *font, guint32 *state)
{
  fz_append_byte(ctx, out, '[');
  int length = 0;
  while (length < 72) {
    char word[24];
    g_snprintf(word, sizeof word, "%s ", words[next_random(state) % G_N_ELEMENTS(words)]);
    append_text(ctx, out, font, word);
    length += (int)strlen(word);
    if (next_random(state) % 4 == 0)
      fz_append_printf(ctx, out, " %d ", (int)(next_random(state) % 40) - 20);
  }
  fz_append_string(ctx, out, "] TJ\n");
}

typedef struct {
  fz_font **fonts;   // BOOK_FONTS faces, to encode the text
  int part;
  pdf_obj *font_refs;   // F1...: this part's own copies
  pdf_obj *header;      // the running head, a form every page draws
  guint32 state;
} BookPart;

static void add_book_page(fz_context *ctx, pdf_document *doc, BookPart *part, int number)
{
  pdf_obj *resources = pdf_new_dict(ctx, doc, 2);
  fz_buffer *contents = NULL;
  fz_var(contents);
  fz_try(ctx) {
    contents = fz_new_buffer(ctx, 8192);
    pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), pdf_copy_dict(ctx, part->font_refs));
    pdf_obj *xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 2);
    pdf_dict_puts(ctx, xobjects, "Hdr", part->header);
    fz_append_string(ctx, contents, "q 1 0 0 1 0 732 cm /Hdr Do Q\n");
    if (number % FIGURE_EVERY == 0) {
      // Every third picture is one the previous part carries too.
      int figure = number / FIGURE_EVERY;
      guint32 seed = (guint32)(figure % 3 == 0 && part->part > 0 ? figure - PART_PAGES / FIGURE_EVERY : figure);
      gboolean photo = number % PHOTO_EVERY == 0;
      pdf_dict_puts_drop(ctx, xobjects, "Fig", add_picture(ctx, doc, photo ? 1600 : 400, photo ? 1067 : 260, seed));
      fz_append_string(ctx, contents, "q 360 0 0 240 126 140 cm /Fig Do Q\n");
    }
    char title[32];
    g_snprintf(title, sizeof title, "Chapter %d", number / CHAPTER_PAGES + 1);
    // Tagged: each paragraph marked for its structure element.
    fz_append_string(ctx, contents, "/H1 <</MCID 0>> BDC BT /F2 14 Tf 56 700 Td ");
    append_text(ctx, contents, part->fonts[1], title);
    fz_append_string(ctx, contents, " Tj ET EMC\nBT /F1 10.5 Tf 13 TL 56 680 Td\n");
    int lines = page_lines(number);
    for (int line = 0; line < lines; line++) {
      if (line % PARAGRAPH_LINES == 0)
        fz_append_printf(ctx, contents, "/P <</MCID %d>> BDC\n", 1 + line / PARAGRAPH_LINES);
      // Mostly the body face, some lines in italics or in the fixed face.
      int face = line % 9 == 4 ? 2 : line % 17 == 8 ? 7 : 0;
      if (face != 0)
        fz_append_printf(ctx, contents, "/F%d %s Tf\n", face + 1, face == 7 ? "9" : "10.5");
      append_line(ctx, contents, part->fonts[face], &part->state);
      fz_append_string(ctx, contents, "T*\n");
      if (face != 0)
        fz_append_string(ctx, contents, "/F1 10.5 Tf\n");
      if (line % PARAGRAPH_LINES == PARAGRAPH_LINES - 1 || line == lines - 1)
        fz_append_string(ctx, contents, "EMC\n");
    }
    fz_append_string(ctx, contents, "ET\n0.5 w 56 96 m 200 96 l S\nBT /F3 8 Tf 56 84 Td ");
    append_line(ctx, contents, part->fonts[2], &part->state);
    g_snprintf(title, sizeof title, "%d", number + 1);
    fz_append_string(ctx, contents, "ET\nBT /F5 9 Tf 300 40 Td ");
    append_text(ctx, contents, part->fonts[4], title);
    fz_append_string(ctx, contents, " Tj ET\n");
    pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
    pdf_dict_put_int(ctx, page, PDF_NAME(StructParents), number);
    pdf_insert_page(ctx, doc, -1, page);
    pdf_drop_obj(ctx, page);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, resources);
    fz_drop_buffer(ctx, contents);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The part's own copies of the fonts and of the running head.
static void add_part_resources(fz_context *ctx, pdf_document *doc, BookPart *part)
{
  part->font_refs = pdf_new_dict(ctx, doc, BOOK_FONTS);
  for (int f = 0; f < BOOK_FONTS; f++) {
    char name[8];
    g_snprintf(name, sizeof name, "F%d", f + 1);
    pdf_dict_puts_drop(ctx, part->font_refs, name, pdf_add_cid_font(ctx, doc, part->fonts[f]));
  }
  pdf_obj *resources = pdf_new_dict(ctx, doc, 2);
  fz_buffer *text = NULL;
  fz_var(text);
  fz_try(ctx) {
    pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), pdf_copy_dict(ctx, part->font_refs));
    pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), 1), "Logo",
                       add_picture(ctx, doc, 120, 40, 7));
    text = fz_new_buffer(ctx, 256);
    fz_append_string(ctx, text, "q 0.4 w 56 20 m 556 20 l S Q q 60 0 0 20 496 26 cm /Logo Do Q BT /F7 8 Tf 56 30 Td ");
    append_text(ctx, text, part->fonts[6], "A Long Book");
    fz_append_string(ctx, text, " Tj ET\n");
    part->header = add_form(ctx, doc, resources, text);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, text);
    pdf_drop_obj(ctx, resources);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static void add_part_pages(fz_context *ctx, pdf_document *doc, BookPart *part, int first_page, int pages)
{
  add_part_resources(ctx, doc, part);
  for (int i = 0; i < pages; i++)
    add_book_page(ctx, doc, part, first_page + i);
}

// One part of the book in a document of its own, as a chapter file is made.
static pdf_document *make_part(fz_context *ctx, fz_font **fonts, int index, int first_page, int pages)
{
  pdf_document *doc = pdf_create_document(ctx);
  BookPart part = { fonts, index, NULL, NULL, 12345u + (guint32)index };
  fz_try(ctx) add_part_pages(ctx, doc, &part, first_page, pages);
  fz_always(ctx) {
    pdf_drop_obj(ctx, part.header);
    pdf_drop_obj(ctx, part.font_refs);
  }
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    fz_rethrow(ctx);
  }
  return doc;
}

// An outline item for each chapter, pointing at its first page.
static void add_chapters(fz_context *ctx, pdf_document *doc, int pages)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *outlines = pdf_add_new_dict(ctx, doc, 4);
  pdf_obj *previous = NULL;
  int count = 0;
  fz_try(ctx) {
    pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
    for (int first = 0; first < pages; first += CHAPTER_PAGES) {
      char title[32];
      g_snprintf(title, sizeof title, "Chapter %d", first / CHAPTER_PAGES + 1);
      pdf_obj *item = pdf_add_new_dict(ctx, doc, 5);
      pdf_dict_put_text_string(ctx, item, PDF_NAME(Title), title);
      pdf_dict_put(ctx, item, PDF_NAME(Parent), outlines);
      pdf_obj *dest = pdf_dict_put_array(ctx, item, PDF_NAME(Dest), 2);
      pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, first));
      pdf_array_push(ctx, dest, PDF_NAME(Fit));
      if (previous) {
        pdf_dict_put(ctx, item, PDF_NAME(Prev), previous);
        pdf_dict_put(ctx, previous, PDF_NAME(Next), item);
      } else {
        pdf_dict_put(ctx, outlines, PDF_NAME(First), item);
      }
      pdf_drop_obj(ctx, previous);
      previous = item;
      count++;
    }
    if (previous)
      pdf_dict_put(ctx, outlines, PDF_NAME(Last), previous);
    pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), count);
    pdf_dict_put(ctx, root, PDF_NAME(Outlines), outlines);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, previous);
    pdf_drop_obj(ctx, outlines);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// A structure element of the tag tree.
static pdf_obj *add_element(fz_context *ctx, pdf_document *doc, const char *type, pdf_obj *parent)
{
  pdf_obj *elem = pdf_add_new_dict(ctx, doc, 5);
  pdf_dict_put(ctx, elem, PDF_NAME(Type), PDF_NAME(StructElem));
  pdf_dict_put_name(ctx, elem, PDF_NAME(S), type);
  pdf_dict_put(ctx, elem, PDF_NAME(P), parent);
  return elem;
}

// A section element for each page with a heading and paragraph elements for
// its marked contents, and the parent tree from the pages back to them.
static void add_page_structure(fz_context *ctx, pdf_document *doc, pdf_obj *document, pdf_obj *nums, int number)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, number);
  pdf_obj *section = add_element(ctx, doc, "Sect", document);
  fz_try(ctx) {
    pdf_array_push(ctx, pdf_dict_get(ctx, document, PDF_NAME(K)), section);
    pdf_obj *kids = pdf_dict_put_array(ctx, section, PDF_NAME(K), 8);
    pdf_array_push_int(ctx, nums, number);
    pdf_obj *marks = pdf_array_push_array(ctx, nums, 8);
    for (int mark = 0; mark < page_marks(number); mark++) {
      pdf_obj *elem = add_element(ctx, doc, mark == 0 ? "H1" : "P", section);
      pdf_dict_puts(ctx, elem, "Pg", page);
      pdf_dict_put_int(ctx, elem, PDF_NAME(K), mark);
      pdf_array_push(ctx, kids, elem);
      pdf_array_push_drop(ctx, marks, elem);
    }
  }
  fz_always(ctx) pdf_drop_obj(ctx, section);
  fz_catch(ctx) fz_rethrow(ctx);
}

// Cross references: links from each page to pages further on.
static void add_page_links(fz_context *ctx, pdf_document *doc, int number, int pages)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, number);
  pdf_obj *annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), LINKS);
  for (int k = 0; k < LINKS; k++) {
    pdf_obj *link = pdf_add_new_dict(ctx, doc, 6);
    pdf_array_push_drop(ctx, annots, link);
    pdf_dict_put(ctx, link, PDF_NAME(Type), PDF_NAME(Annot));
    pdf_dict_put(ctx, link, PDF_NAME(Subtype), PDF_NAME(Link));
    float y = 560 - 13 * 7 * k;
    pdf_dict_put_rect(ctx, link, PDF_NAME(Rect), fz_make_rect(56, y, 200, y + 11));
    pdf_obj *border = pdf_dict_put_array(ctx, link, PDF_NAME(Border), 3);
    for (int i = 0; i < 3; i++)
      pdf_array_push_int(ctx, border, 0);
    pdf_obj *dest = pdf_dict_put_array(ctx, link, PDF_NAME(Dest), 2);
    pdf_array_push(ctx, dest, pdf_lookup_page_obj(ctx, doc, (number + 7 + 31 * k) % pages));
    pdf_array_push(ctx, dest, PDF_NAME(Fit));
  }
}

static void add_structure(fz_context *ctx, pdf_document *doc, int pages)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *tree = pdf_add_new_dict(ctx, doc, 4);
  pdf_obj *document = NULL;
  fz_var(document);
  fz_try(ctx) {
    pdf_dict_put(ctx, tree, PDF_NAME(Type), PDF_NAME(StructTreeRoot));
    document = add_element(ctx, doc, "Document", tree);
    pdf_dict_put_array(ctx, document, PDF_NAME(K), pages);
    pdf_dict_put(ctx, tree, PDF_NAME(K), document);
    pdf_obj *nums = pdf_dict_put_array(ctx, pdf_dict_put_dict(ctx, tree, PDF_NAME(ParentTree), 1), PDF_NAME(Nums),
                                       2 * pages);
    pdf_dict_puts_drop(ctx, tree, "ParentTreeNextKey", pdf_new_int(ctx, pages));
    pdf_dict_put(ctx, root, PDF_NAME(StructTreeRoot), tree);
    pdf_dict_puts_drop(ctx, pdf_dict_puts_dict(ctx, root, "MarkInfo", 1), "Marked", PDF_TRUE);
    for (int number = 0; number < pages; number++) {
      add_page_structure(ctx, doc, document, nums, number);
      add_page_links(ctx, doc, number, pages);
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, document);
    pdf_drop_obj(ctx, tree);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The part made on its own, then its pages joined to the book. One map per
// part: what a part shares stays shared, and each part brings its own copies.
static void join_part(fz_context *ctx, pdf_document *doc, fz_font **fonts, int first, int count)
{
  pdf_document *part = make_part(ctx, fonts, first / PART_PAGES, first, count);
  pdf_graft_map *map = NULL;
  fz_var(map);
  fz_try(ctx) {
    map = pdf_new_graft_map(ctx, doc);
    for (int i = 0; i < count; i++)
      pdf_graft_mapped_page(ctx, map, -1, part, i);
  }
  fz_always(ctx) {
    pdf_drop_graft_map(ctx, map);
    pdf_drop_document(ctx, part);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

static void write_book(fz_context *ctx, pdf_document *doc, fz_font **fonts, const char *path, int pages)
{
  for (int f = 0; f < BOOK_FONTS; f++)
    fonts[f] = fz_new_base14_font(ctx, book_fonts[f]);
  for (int first = 0; first < pages; first += PART_PAGES)
    join_part(ctx, doc, fonts, first, MIN(PART_PAGES, pages - first));
  add_chapters(ctx, doc, pages);
  add_structure(ctx, doc, pages);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  opts.do_compress_fonts = 1;
  opts.do_use_objstms = 1;
  pdf_save_document(ctx, doc, path, &opts);
}

static int make_book(const char *path, int pages)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_font *fonts[BOOK_FONTS] = {};
  int status = 0;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    write_book(ctx, doc, fonts, path, pages);
  }
  fz_always(ctx) {
    for (fz_font *font : fonts)
      fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_optimize: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

/* ---- a manual as TeX writes it ---- */

// A long manual as pdflatex with TikZ writes it: subsets of the fourteen
// standard faces, embedded once; the picture library's graphics states, colour spaces and
// patterns in dictionaries every page and picture shares; a running head
// that draws a logo form; on every third page a picture (a form with
// resources of its own) that draws an inner picture, a pattern-filled area
// and plot marks at the vertices of its curves, the mark being a form
// without resources that takes the colour of whoever draws it; every
// picture drawn twice, once more a few pages on, faded through one of the
// soft masks of the shared graphics states, each a group drawing with those
// same states.
enum { MANUAL_FONTS = 14, PICTURE_EVERY = 3, MARKS = 24, SOFT_MASKS = 12 };

static const char *const manual_fonts[MANUAL_FONTS] = {
  "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic", "Helvetica", "Helvetica-Bold",
  "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier", "Courier-Bold", "Courier-Oblique",
  "Courier-BoldOblique", "Symbol", "ZapfDingbats",
};

typedef struct {
  fz_font *fonts[MANUAL_FONTS];
  pdf_obj *font_refs;   // F1 ... F14
  pdf_obj *extgs, *spaces, *patterns, *mark, *header;
  guint32 state;
} Manual;

static pdf_obj *add_manual_form(fz_context *ctx, pdf_document *doc, fz_rect box, pdf_obj *resources, const char *text)
{
  fz_buffer *contents = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
  pdf_obj *dict = pdf_new_dict(ctx, doc, 4);
  pdf_obj *ref = NULL;
  fz_try(ctx) {
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Form));
    pdf_dict_put_rect(ctx, dict, PDF_NAME(BBox), box);
    if (resources)
      pdf_dict_put(ctx, dict, PDF_NAME(Resources), resources);
    ref = pdf_add_stream(ctx, doc, contents, dict, 0);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, dict);
    fz_drop_buffer(ctx, contents);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

static void add_manual_shared(fz_context *ctx, pdf_document *doc, Manual *m)
{
  m->font_refs = pdf_new_dict(ctx, doc, MANUAL_FONTS);
  for (int f = 0; f < MANUAL_FONTS; f++) {
    m->fonts[f] = fz_new_base14_font(ctx, manual_fonts[f]);
    char name[8];
    g_snprintf(name, sizeof name, "F%d", f + 1);
    pdf_dict_puts_drop(ctx, m->font_refs, name, pdf_add_cid_font(ctx, doc, m->fonts[f]));
  }
  m->extgs = pdf_add_object_drop(ctx, doc, bench_parse_object(ctx, doc, "<< /pgf@CA.5 << /CA .5 /ca .5 >> /pgf@ca.8 << /ca .8 >> >>"));
  for (int i = 0; i < SOFT_MASKS; i++) {
    pdf_obj *res = pdf_new_dict(ctx, doc, 1);
    pdf_dict_put(ctx, res, PDF_NAME(ExtGState), m->extgs);
    char text[96], name[16];
    g_snprintf(text, sizeof text, "/pgf@ca.8 gs %g g 0 0 400 240 re f", 0.4 + 0.05 * i);
    pdf_obj *group = NULL;
    fz_try(ctx) {
      group = add_manual_form(ctx, doc, fz_make_rect(0, 0, 400, 240), res, text);
      pdf_dict_put_drop(ctx, group, PDF_NAME(Group), bench_parse_object(ctx, doc, "<< /S /Transparency /CS /DeviceGray >>"));
      g_snprintf(name, sizeof name, "pgfsm%d", i);
      pdf_obj *mask = pdf_dict_put_dict(ctx, pdf_dict_puts_dict(ctx, m->extgs, name, 1), PDF_NAME(SMask), 2);
      pdf_dict_put(ctx, mask, PDF_NAME(S), PDF_NAME(Luminosity));
      pdf_dict_put(ctx, mask, PDF_NAME(G), group);
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, group);
      pdf_drop_obj(ctx, res);
    }
    fz_catch(ctx) fz_rethrow(ctx);
  }
  m->spaces = pdf_add_object_drop(ctx, doc, bench_parse_object(ctx, doc, "<< /pgfprgb [/Pattern /DeviceRGB] >>"));
  m->mark = add_manual_form(ctx, doc, fz_make_rect(-3, -3, 3, 3), NULL, "-2 -2 4 4 re f 0 0 m 2 2 l S");
  pdf_obj *cell = bench_parse_object(ctx, doc, "<< /XObject << >> >>");
  pdf_obj *tiling = NULL, *logo = NULL;
  fz_var(tiling);
  fz_var(logo);
  fz_try(ctx) {
    pdf_dict_puts(ctx, pdf_dict_get(ctx, cell, PDF_NAME(XObject)), "pgfmark", m->mark);
    tiling = add_manual_form(ctx, doc, fz_make_rect(-3, -3, 3, 3), cell, "/pgfmark Do");
    pdf_dict_put_int(ctx, tiling, PDF_NAME(PatternType), 1);
    pdf_dict_put_int(ctx, tiling, PDF_NAME(PaintType), 2);
    pdf_dict_put_int(ctx, tiling, PDF_NAME(TilingType), 1);
    pdf_dict_put_real(ctx, tiling, PDF_NAME(XStep), 8);
    pdf_dict_put_real(ctx, tiling, PDF_NAME(YStep), 8);
    pdf_dict_del(ctx, tiling, PDF_NAME(Type));
    pdf_dict_del(ctx, tiling, PDF_NAME(Subtype));
    m->patterns = pdf_add_object_drop(ctx, doc, pdf_new_dict(ctx, doc, 2));
    pdf_dict_puts(ctx, m->patterns, "pgfpat1", tiling);
    pdf_dict_puts_drop(ctx, m->patterns, "pgfsh1",
                       bench_parse_object(ctx, doc, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
                                       "/Coords [0 0 200 0] /Function << /FunctionType 2 /Domain [0 1] "
                                       "/C0 [1 .8 .2] /C1 [.2 .4 1] /N 1 >> >> >>"));
    pdf_obj *logo_res = bench_parse_object(ctx, doc, "<< >>");
    pdf_dict_put(ctx, logo_res, PDF_NAME(ExtGState), m->extgs);
    logo = add_manual_form(ctx, doc, fz_make_rect(0, 0, 40, 20), logo_res,
                           "/pgf@CA.5 gs .2 .3 .8 rg 0 0 40 20 re f .9 .2 .2 rg 10 5 20 10 re f");
    pdf_drop_obj(ctx, logo_res);
    pdf_obj *head_res = bench_parse_object(ctx, doc, "<< /XObject << >> >>");
    pdf_dict_put_drop(ctx, head_res, PDF_NAME(Font), pdf_copy_dict(ctx, m->font_refs));
    pdf_dict_puts(ctx, pdf_dict_get(ctx, head_res, PDF_NAME(XObject)), "Logo", logo);
    fz_buffer *text = fz_new_buffer(ctx, 256);
    fz_append_string(ctx, text, "q .4 w 56 20 m 556 20 l S Q q 1 0 0 1 516 26 cm /Logo Do Q BT /F6 8 Tf 56 30 Td ");
    append_text(ctx, text, m->fonts[5], "The Manual");
    fz_append_string(ctx, text, " Tj ET");
    fz_terminate_buffer(ctx, text);
    m->header = add_manual_form(ctx, doc, fz_make_rect(0, 0, 612, 60), head_res, (const char *)text->data);
    fz_drop_buffer(ctx, text);
    pdf_drop_obj(ctx, head_res);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, logo);
    pdf_drop_obj(ctx, tiling);
    pdf_drop_obj(ctx, cell);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// The picture library's resources, shared; `xobjects` gets the mark.
static pdf_obj *picture_resources(fz_context *ctx, pdf_document *doc, const Manual *m)
{
  pdf_obj *res = pdf_new_dict(ctx, doc, 5);
  pdf_dict_put(ctx, res, PDF_NAME(ExtGState), m->extgs);
  pdf_dict_put(ctx, res, PDF_NAME(ColorSpace), m->spaces);
  pdf_dict_put(ctx, res, PDF_NAME(Pattern), m->patterns);
  pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 2), "pgfmark", m->mark);
  return res;
}

// Plot marks along a curve, in colours set before each.
static void append_marks(fz_context *ctx, fz_buffer *out, guint32 *state, float x0, float y0)
{
  fz_append_string(ctx, out, "q .6 w ");
  float x = x0, y = y0;
  for (int i = 0; i < MARKS; i++) {
    float nx = x0 + 10.0f * (float)i, ny = y0 + (float)(next_random(state) % 80);
    fz_append_printf(ctx, out, "%g %g m %g %g l S ", x, y, nx, ny);
    x = nx, y = ny;
  }
  for (int i = 0; i < MARKS; i++) {
    fz_append_printf(ctx, out, "%g %g %g rg q 1 0 0 1 %g %g cm /pgfmark Do Q ", (float)(i % 3) / 2, (float)(i % 5) / 4,
                     (float)(i % 7) / 6, x0 + 10.0f * (float)i, y0 + (float)(next_random(state) % 80));
  }
  fz_append_string(ctx, out, "Q\n");
}

static pdf_obj *add_picture_form(fz_context *ctx, pdf_document *doc, Manual *m)
{
  pdf_obj *inner_res = picture_resources(ctx, doc, m);
  pdf_obj *res = NULL, *inner = NULL, *picture = NULL;
  fz_buffer *text = fz_new_buffer(ctx, 4096);
  fz_var(res);
  fz_var(inner);
  fz_try(ctx) {
    append_marks(ctx, text, &m->state, 10, 10);
    fz_append_string(ctx, text, "/pgf@ca.8 gs /pgfprgb cs .1 .5 .2 /pgfpat1 scn 10 100 200 40 re f");
    fz_terminate_buffer(ctx, text);
    inner = add_manual_form(ctx, doc, fz_make_rect(0, 0, 260, 160), inner_res, (const char *)text->data);
    res = picture_resources(ctx, doc, m);
    pdf_dict_puts(ctx, pdf_dict_get(ctx, res, PDF_NAME(XObject)), "pgfinner", inner);
    fz_clear_buffer(ctx, text);
    fz_append_string(ctx, text, "q .8 w 0 0 m 400 0 l S 0 0 m 0 200 l S Q ");
    append_marks(ctx, text, &m->state, 20, 100);
    fz_append_printf(ctx, text, "q /pgfsm%d gs /Pattern cs /pgfsh1 scn 150 10 200 60 re f Q q .5 0 0 .5 200 120 cm /pgfinner Do Q",
                     (int)(next_random(&m->state) % SOFT_MASKS));
    fz_terminate_buffer(ctx, text);
    picture = add_manual_form(ctx, doc, fz_make_rect(0, 0, 400, 240), res, (const char *)text->data);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, text);
    pdf_drop_obj(ctx, inner);
    pdf_drop_obj(ctx, res);
    pdf_drop_obj(ctx, inner_res);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return picture;
}

static void add_manual_page(fz_context *ctx, pdf_document *doc, Manual *m, int number, pdf_obj **pictures)
{
  pdf_obj *resources = picture_resources(ctx, doc, m);
  fz_buffer *contents = NULL;
  fz_var(contents);
  fz_try(ctx) {
    contents = fz_new_buffer(ctx, 8192);
    pdf_dict_put_drop(ctx, resources, PDF_NAME(Font), pdf_copy_dict(ctx, m->font_refs));
    pdf_obj *xobjects = pdf_dict_get(ctx, resources, PDF_NAME(XObject));
    pdf_dict_puts(ctx, xobjects, "Hdr", m->header);
    fz_append_string(ctx, contents, "q 1 0 0 1 0 732 cm /Hdr Do Q\n");
    int lines = LINES;
    // A new picture, or the one of a few pages back drawn again.
    if (number % PICTURE_EVERY == 0 || number % PICTURE_EVERY == 1) {
      int slot = number / PICTURE_EVERY % 4;
      if (number % PICTURE_EVERY == 0) {
        pdf_drop_obj(ctx, pictures[slot]);
        pictures[slot] = NULL;
        pictures[slot] = add_picture_form(ctx, doc, m);
      }
      if (pictures[slot]) {
        pdf_dict_puts(ctx, xobjects, "pgffig", pictures[slot]);
        fz_append_string(ctx, contents, "q 1 0 0 1 106 120 cm /pgffig Do Q\n");
        lines = LINES / 2;
      }
    }
    fz_append_string(ctx, contents, "BT /F1 10 Tf 12 TL 56 700 Td\n");
    for (int line = 0; line < lines; line++) {
      int face = line % 7 == 3 ? 2 : line % 11 == 5 ? 8 : line % 13 == 6 ? 12 : 0;
      fz_append_printf(ctx, contents, "/F%d 10 Tf\n", face + 1);
      append_line(ctx, contents, m->fonts[face], &m->state);
      fz_append_string(ctx, contents, "T*\n");
    }
    char folio[16];
    g_snprintf(folio, sizeof folio, "%d", number + 1);
    fz_append_string(ctx, contents, "ET BT /F5 9 Tf 300 40 Td ");
    append_text(ctx, contents, m->fonts[4], folio);
    fz_append_string(ctx, contents, " Tj ET\n");
    pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), 0, resources, contents);
    pdf_insert_page(ctx, doc, -1, page);
    pdf_drop_obj(ctx, page);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, resources);
    fz_drop_buffer(ctx, contents);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// `name` with the tag of a subset font, unless it has one.
static void tag_name(fz_context *ctx, pdf_obj *dict, pdf_obj *key, int font)
{
  const char *name = pdf_to_name(ctx, pdf_dict_get(ctx, dict, key));
  if (!*name || (strlen(name) > 7 && name[6] == '+'))
    return;
  char tagged[128];
  g_snprintf(tagged, sizeof tagged, "%c%c%c%c%c%c+%s", 'A' + font, 'Q', 'X', 'B', 'T' + font % 4, 'K', name);
  pdf_dict_put_name(ctx, dict, key, tagged);
}

// As pdflatex leaves them: only the glyphs used, the names tagged as subsets.
static void subset_manual_fonts(fz_context *ctx, pdf_document *doc, const Manual *m, int pages)
{
  int *numbers = (int *)fz_malloc(ctx, sizeof(int) * (size_t)pages);
  fz_try(ctx) {
    for (int i = 0; i < pages; i++)
      numbers[i] = i;
    pdf_subset_fonts(ctx, doc, pages, numbers);
  }
  fz_always(ctx) fz_free(ctx, numbers);
  fz_catch(ctx) fz_rethrow(ctx);
  for (int f = 0; f < pdf_dict_len(ctx, m->font_refs); f++) {
    pdf_obj *font = pdf_dict_get_val(ctx, m->font_refs, f);
    pdf_obj *descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    tag_name(ctx, font, PDF_NAME(BaseFont), f);
    tag_name(ctx, descendant, PDF_NAME(BaseFont), f);
    tag_name(ctx, pdf_dict_get(ctx, descendant, PDF_NAME(FontDescriptor)), PDF_NAME(FontName), f);
  }
}

static void write_manual(fz_context *ctx, pdf_document *doc, Manual *m, pdf_obj **pictures, const char *path, int pages)
{
  add_manual_shared(ctx, doc, m);
  for (int number = 0; number < pages; number++)
    add_manual_page(ctx, doc, m, number, pictures);
  subset_manual_fonts(ctx, doc, m, pages);
  add_chapters(ctx, doc, pages);
  pdf_write_options opts = pdf_default_write_options;
  opts.do_compress = 1;
  opts.do_compress_fonts = 1;
  pdf_save_document(ctx, doc, path, &opts);
}

static int make_manual(const char *path, int pages)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  Manual m = {};
  m.state = 4242u;
  pdf_obj *pictures[4] = {};
  int status = 0;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    write_manual(ctx, doc, &m, pictures, path, pages);
  }
  fz_always(ctx) {
    for (pdf_obj *picture : pictures)
      pdf_drop_obj(ctx, picture);
    for (pdf_obj *obj : { m.font_refs, m.extgs, m.spaces, m.patterns, m.mark, m.header })
      pdf_drop_obj(ctx, obj);
    for (fz_font *font : m.fonts)
      fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_optimize: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

/* ---- the comparison ---- */

typedef struct {
  const char *what;
  int32_t options[OPTIMIZE_OPTION_COUNT];
} OptionRow;

static const OptionRow rows[] = {
  { "the dialog's defaults", { 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0 } },
  { "defaults, keeping unused objects", { 0, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0 } },
  { "every option", { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 } },
  { "lossless writing options", { 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0 } },
};

// One rewriting alone, beside the library's own tool doing the same.
static const OptionRow single_rows[] = {
  { "clean contents alone", { 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0 } },
  { "font subsetting alone", { 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0 } },
};

typedef struct {
  double seconds;       // -1: failed; 0: stopped at the limit
  double cpu_seconds;
  gint64 size;
} RowRun;

static double cpu_now(void)
{
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// OPTIMIZE of `path` to `out` through a worker in a child process, so that a
// run past `limit` seconds can be stopped; the time from queueing to the
// result, and the processor time the process spent meanwhile.
static RowRun optimize_once(const char *path, const int32_t *options, const char *out, int limit)
{
  RowRun run = { -1, 0, -1 };
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0)
    return run;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    BenchWorker worker;
    bench_worker_start(&worker);
    worker.password = password;
    double times[2] = { -1, 0 };
    if (bench_worker_open(&worker, 1, path) >= 0) {
      WorkerRequest *req = g_new0(WorkerRequest, 1);
      req->type = REQ_OPTIMIZE;
      req->doc_id = 1;
      req->path = g_strdup(path);
      memcpy(req->optimize_options, options, sizeof req->optimize_options);
      req->optimize_output = g_strdup(out);
      gint64 start = g_get_monotonic_time();
      double cpu_start = cpu_now();
      WorkerResult *result = bench_worker_run(&worker, req, RESULT_OPTIMIZE_DONE);
      times[0] = (g_get_monotonic_time() - start) / 1e6;
      times[1] = cpu_now() - cpu_start;
      if (result->error) {
        fprintf(stderr, "bench_optimize: %s\n", result->error);
        times[0] = -1;
      }
      worker_result_free(result);
    }
    bench_worker_stop(&worker);
    ssize_t written = write(pipe_fds[1], times, sizeof times);
    _exit(written == sizeof times ? 0 : 1);
  }
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return run;
  }
  struct pollfd ready = { pipe_fds[0], POLLIN, 0 };
  if (poll(&ready, 1, limit * 1000) == 1) {
    double times[2];
    if (read(pipe_fds[0], times, sizeof times) == sizeof times) {
      run.seconds = times[0];
      run.cpu_seconds = times[1];
    }
  } else {
    kill(pid, SIGKILL);
    run.seconds = 0;
  }
  close(pipe_fds[0]);
  waitpid(pid, NULL, 0);
  if (run.seconds > 0)
    run.size = bench_file_size(out);
  g_unlink(out);
  return run;
}

// A row's figures beside qpdf's runs made in turns with it; `peer` says
// whether those ran and wrote a file.
static void print_row(const char *what, gint64 original, RowRun run, gint64 qpdf_size, const ChildRun *qpdf,
                      gboolean peer, int limit)
{
  char cells[3][32];
  if (run.seconds < 0) {
    printf("  %-34s failed\n", what);
  } else if (run.seconds == 0) {
    printf("  %-34s %12s %8s %9s %9s | %11s %11s %11s %6.2f  (stopped after %d s)\n", what, "-", "-", "-", "-",
           "-", peer_cell(cells[0], 32, ">%.0f", limit / qpdf->seconds, peer), "-", bench_load_average(), limit);
  } else if (run.size < 0) {
    printf("  %-34s not written: no smaller than the file (%.0f ms)\n", what, run.seconds * 1000);
  } else {
    printf("  %-34s %12" G_GINT64_FORMAT " %7.1f%% %9.0f %9.0f | %11s %11s %11s %6.2f\n", what, run.size,
           100.0 * (double)(original - run.size) / (double)original, run.seconds * 1000, run.cpu_seconds * 1000,
           peer_cell(cells[0], 32, "%.2f", (double)run.size / (double)qpdf_size, peer),
           peer_cell(cells[1], 32, "%.2f", run.seconds / qpdf->seconds, peer),
           peer_cell(cells[2], 32, "%.2f", run.cpu_seconds / qpdf->cpu_seconds, peer), bench_load_average());
  }
  fflush(stdout);
}

// The best of a row's runs: the least wall and processor time. A run that
// failed or was stopped at the limit is not repeated.
typedef struct {
  const char *path;
  const int32_t *options;
  const char *out;
  int limit;
  int runs;
  RowRun best;
} RowBest;

static gboolean row_best_run(gpointer data)
{
  RowBest *b = (RowBest *)data;
  RowRun run = optimize_once(b->path, b->options, b->out, b->limit);
  if (b->runs++ == 0) {
    b->best = run;
  } else if (run.seconds > 0) {
    b->best.seconds = MIN(b->best.seconds, run.seconds);
    b->best.cpu_seconds = MIN(b->best.cpu_seconds, run.cpu_seconds);
  }
  return run.seconds > 0;
}

// The peers are given the same password (an empty one unlocks nothing).
static char *qpdf_password_arg(void)
{
  return g_strdup_printf("--password=%s", password ? password : "");
}

static int compare(int limit, int count, char **files)
{
  g_autofree char *qpdf_password = qpdf_password_arg();
  int status = 0;
  char *dir = g_dir_make_tmp("bench-optimize-XXXXXX", NULL);
  for (int i = 0; i < count && dir; i++) {
    const char *path = files[i];
    gint64 original = bench_file_size(path);
    char *qpdf_out = g_build_filename(dir, "qpdf.pdf", NULL);
    char *ours = g_build_filename(dir, "ours.pdf", NULL);
    char *qpdf_argv[] = { (char *)"qpdf", qpdf_password, (char *)"--object-streams=generate", (char *)"--compress-streams=y",
                          (char *)"--recompress-flate", (char *)path, qpdf_out, NULL };
    char *base = g_path_get_basename(path);
    printf("%s: %" G_GINT64_FORMAT " bytes\n", base, original);
    printf("  %-34s %12s %8s %9s %9s | %11s %11s %11s %6s\n", "", "bytes", "smaller", "ms", "cpu ms", "size/qpdf",
           "time/qpdf", "cpu/qpdf", "load");
    fflush(stdout);
    // qpdf's best over the runs beside every row.
    ChildRun qpdf_best = {};
    gboolean peer = TRUE;
    gint64 qpdf_size = -1;
    for (const OptionRow &row : rows) {
      ChildBest qpdf = { qpdf_argv, TRUE, NULL, NULL, 0, {} };
      RowBest run = { path, row.options, ours, limit, 0, {} };
      const BenchSide sides[] = { { child_best_run, &qpdf, REPEATS }, { row_best_run, &run, REPEATS } };
      bench_alternate(sides, 2);
      gboolean row_peer = peer_best_ok(&qpdf);
      if (row_peer && qpdf_size < 0)
        qpdf_size = bench_file_size(qpdf_out);
      if (row_peer && qpdf_size <= 0) {
        fprintf(stderr, "peer failed: qpdf wrote nothing for %s\n", path);
        row_peer = FALSE;
      }
      if (row_peer) {
        qpdf_best.seconds = qpdf_best.seconds > 0 ? MIN(qpdf_best.seconds, qpdf.best.seconds) : qpdf.best.seconds;
        qpdf_best.cpu_seconds = qpdf_best.cpu_seconds > 0 ? MIN(qpdf_best.cpu_seconds, qpdf.best.cpu_seconds)
                                                          : qpdf.best.cpu_seconds;
      }
      peer &= row_peer;
      status |= run.best.seconds < 0;
      print_row(row.what, original, run.best, qpdf_size, &qpdf.best, row_peer, limit);
      g_free(qpdf.best.output);
    }
    if (peer)
      printf("  %-34s %12" G_GINT64_FORMAT " %7.1f%% %9.0f %9.0f |\n", "qpdf", qpdf_size,
             100.0 * (double)(original - qpdf_size) / (double)original, qpdf_best.seconds * 1000,
             qpdf_best.cpu_seconds * 1000);
    else
      printf("  %-34s peer failed\n", "qpdf");
    g_free(base);
    g_unlink(qpdf_out);
    g_free(qpdf_out);
    g_free(ours);
  }
  if (dir)
    g_rmdir(dir);
  g_free(dir);
  printf("\nBest of %d runs (a run stopped at the limit is not repeated); each row's runs and qpdf's\n"
         "alternate, and its ratios are to the qpdf runs made beside it.\n"
         "qpdf: --object-streams=generate --compress-streams=y --recompress-flate, whole process (its best\n"
         "beside every row).\n"
         "worker: the OPTIMIZE request alone, writing a copy, from queueing to its result.\n"
         "cpu: processor time (user and system) of qpdf, and of the worker's process during the request.\n"
         "load: the machine's load average over the last minute.\n"
         "defaults: unused and duplicate objects removed, streams compressed, object streams,\n"
         "  clean page contents, fonts subset to the glyphs used.\n"
         "every option: those, plus images downsampled and every removal.\n"
         "lossless writing options: unused and duplicate objects removed, streams compressed,\n"
         "  object streams.\n",
         REPEATS);
  return status;
}

// Whole processes side by side, in turns: this program writing the copy the
// Optimize dialog writes with its defaults (opening the file included),
// `mutool clean -gg -s` (the same cleaning by the same library, without
// compression or font subsetting), and qpdf.
static int compare_processes(const char *self, const char *which, int count, char **files)
{
  g_autofree char *password_arg = password ? g_strdup_printf("--password=%s", password) : NULL;
  g_autofree char *qpdf_password = qpdf_password_arg();
  enum { RUNS = 5 };
  int status = 0;
  char *dir = g_dir_make_tmp("bench-optimize-XXXXXX", NULL);
  for (int i = 0; i < count && dir; i++) {
    const char *path = files[i];
    char *ours_out = g_build_filename(dir, "ours.pdf", NULL);
    char *mutool_out = g_build_filename(dir, "mutool.pdf", NULL);
    char *qpdf_out = g_build_filename(dir, "qpdf.pdf", NULL);
    char *ours_argv[] = { (char *)self, (char *)"write", (char *)path, ours_out, (char *)which, password_arg, NULL };
    // The library's tool with the same work: cleaning contents alone (-s),
    // subsetting fonts alone (-S), or the whole of it (-gg -s).
    gboolean contents = strcmp(which, "contents") == 0, subset = strcmp(which, "subset") == 0;
    const char *mutool_what = contents ? "mutool clean -s" : subset ? "mutool clean -S" : "mutool clean -gg -s";
    char *mutool_argv[] = { (char *)"mutool", (char *)"clean", (char *)"-p", (char *)(password ? password : ""),
                            (char *)(contents ? "-s" : subset ? "-S" : "-gg"), (char *)(contents || subset ? path : "-s"),
                            contents || subset ? mutool_out : (char *)path, contents || subset ? NULL : mutool_out, NULL };
    char *qpdf_argv[] = { (char *)"qpdf", qpdf_password, (char *)"--object-streams=generate", (char *)"--compress-streams=y",
                          (char *)"--recompress-flate", (char *)path, qpdf_out, NULL };
    ChildBest ours = { ours_argv, TRUE, NULL, NULL, 0, {} };
    ChildBest mutool = { mutool_argv, TRUE, NULL, NULL, 0, {} };
    ChildBest qpdf = { qpdf_argv, TRUE, NULL, NULL, 0, {} };
    const BenchSide sides[] = { { child_best_run, &ours, RUNS }, { child_best_run, &mutool, RUNS },
                                { child_best_run, &qpdf, RUNS } };
    bench_alternate(sides, 3);
    double load = bench_load_average();
    char *base = g_path_get_basename(path);
    printf("%s: %" G_GINT64_FORMAT " bytes, whole processes, best of %d in turns\n", base, bench_file_size(path),
           RUNS);
    if (!ours.best.ok) {
      // Its own word on why comes last, after the library's warnings.
      g_autofree char *said = g_strstrip(g_strdup(ours.best.output ? ours.best.output : ""));
      const char *last = strrchr(said, '\n');
      printf("  %s through the worker: failed: %s\n", which, last ? last + 1 : said);
      status = 1;
    } else {
      g_autofree char *ours_what = g_strdup_printf("%s through the worker", which);
      // A copy no smaller than the file is not written, nor read back.
      if (bench_file_size(ours_out) < 0)
        printf("  %-30s %9.0f ms  not written: no smaller than the file\n", ours_what, ours.best.seconds * 1000);
      else
        printf("  %-30s %9.0f ms %12" G_GINT64_FORMAT " bytes\n", ours_what, ours.best.seconds * 1000,
               bench_file_size(ours_out));
      struct {
        const char *what;
        ChildBest *peer;
        char *const *argv;
        const char *out;
      } peers[] = { { mutool_what, &mutool, mutool_argv, mutool_out }, { "qpdf", &qpdf, qpdf_argv, qpdf_out } };
      for (const auto &p : peers) {
        gboolean ok = peer_ok(p.argv, &p.peer->best);
        char ms[32], ratio[32];
        printf("  %-30s %12s ms %12" G_GINT64_FORMAT " bytes | ours/peer %9s  load %.2f\n", p.what,
               peer_cell(ms, sizeof ms, "%.0f", p.peer->best.seconds * 1000, ok), ok ? bench_file_size(p.out) : -1,
               peer_cell(ratio, sizeof ratio, "%.2f", ours.best.seconds / p.peer->best.seconds, ok), load);
      }
    }
    fflush(stdout);
    for (ChildBest *b : { &ours, &mutool, &qpdf })
      g_free(b->best.output);
    for (char *out : { ours_out, mutool_out, qpdf_out }) {
      g_unlink(out);
      g_free(out);
    }
    g_free(base);
  }
  if (dir)
    g_rmdir(dir);
  g_free(dir);
  return status;
}

// The copy the Optimize dialog writes with a row's options.
static int write_copy(const char *in, const char *out, const char *which)
{
  const char *names[] = { "defaults", NULL, "every", "lossless" };
  const OptionRow *row = NULL;
  for (size_t i = 0; i < G_N_ELEMENTS(names); i++)
    if (names[i] && strcmp(names[i], which) == 0)
      row = &rows[i];
  const char *single_names[] = { "contents", "subset" };
  for (size_t i = 0; i < G_N_ELEMENTS(single_names); i++)
    if (strcmp(single_names[i], which) == 0)
      row = &single_rows[i];
  if (!row) {
    fprintf(stderr, "bench_optimize: options are defaults, every, lossless, contents or subset\n");
    return 2;
  }
  BenchWorker worker;
  bench_worker_start(&worker);
  worker.password = password;
  int status = 1;
  if (bench_worker_open(&worker, 1, in) >= 0) {
    WorkerRequest *req = g_new0(WorkerRequest, 1);
    req->type = REQ_OPTIMIZE;
    req->doc_id = 1;
    req->path = g_strdup(in);
    memcpy(req->optimize_options, row->options, sizeof req->optimize_options);
    req->optimize_output = g_strdup(out);
    WorkerResult *result = bench_worker_run(&worker, req, RESULT_OPTIMIZE_DONE);
    if (result->error)
      fprintf(stderr, "bench_optimize: %s\n", result->error);
    else if (result->not_replaced)
      printf("%s: not written, the copy would be no smaller than the file's %" G_GINT64_FORMAT " bytes\n", out,
             result->old_size);
    else
      printf("%s: %" G_GINT64_FORMAT " -> %" G_GINT64_FORMAT " bytes\n", out, result->old_size, result->new_size);
    status = result->error ? 1 : 0;
    worker_result_free(result);
  }
  bench_worker_stop(&worker);
  return status;
}

int main(int argc, char **argv)
{
  password = bench_password_arg(&argc, argv);
  if (argc == 5 && strcmp(argv[1], "write") == 0)
    return write_copy(argv[2], argv[3], argv[4]);
  if (argc >= 4 && strcmp(argv[1], "compare-processes") == 0 && strncmp(argv[2], "--options=", 10) == 0)
    return compare_processes(argv[0], argv[2] + 10, argc - 3, argv + 3);
  if (argc >= 3 && strcmp(argv[1], "compare-processes") == 0)
    return compare_processes(argv[0], "defaults", argc - 2, argv + 2);
  if (argc == 4 && strcmp(argv[1], "make") == 0)
    return make_pdf(argv[2], atoi(argv[3]));
  if (argc == 4 && strcmp(argv[1], "make-book") == 0)
    return make_book(argv[2], atoi(argv[3]));
  if (argc == 4 && strcmp(argv[1], "make-manual") == 0)
    return make_manual(argv[2], atoi(argv[3]));
  int limit = 120;
  if (argc >= 4 && strcmp(argv[1], "compare") == 0 && strncmp(argv[2], "--limit=", 8) == 0) {
    limit = MAX(atoi(argv[2] + 8), 1);
    return compare(limit, argc - 3, argv + 3);
  }
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(limit, argc - 2, argv + 2);
  fprintf(stderr, "usage: %s make FILE PAGES | make-book FILE PAGES | make-manual FILE PAGES | compare [--limit=SECONDS] FILE... | "
          "write IN OUT defaults|every|lossless|contents|subset | compare-processes "
          "[--options=defaults|every|lossless|contents|subset] FILE...\n"
          "  (--password=PASSWORD anywhere for protected files)\n",
          argv[0]);
  return 2;
}
