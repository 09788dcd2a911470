// Opening benchmark: how long the worker takes to open a PDF and describe
// every page, and how much memory it needs, beside `mutool pages` on the
// same file.
//
//   bench_open make FILE PAGES [LINKS]
//                                   write a PDF of PAGES pages, each with text and LINKS
//                                   links (1 when not given)
//   bench_open make-book FILE PAGES [LINKS]
//                                   write a PDF made like a long book from a typesetter:
//                                   embedded fonts, compressed text pages in object
//                                   streams, a balanced page tree, LINKS link annotations
//                                   a page (24 when not given) to named and explicit
//                                   destinations and to the web, an outline, and now and
//                                   then a note, a highlight, ink and form fields
//   bench_open open FILE            open FILE once through the worker; prints
//                                   "pages SECONDS" (to the open's answer)
//   bench_open open-all FILE        the same until every page is described
//   bench_open compare FILE...      run both of the above and `mutool pages` as
//                                   child processes and print the comparison
//   bench_open make-heavy FILE PAGES
//                                   write a PDF of PAGES pages whose middle page holds
//                                   100,000 annotations: ink, highlights, notes with their
//                                   popups and links, as a reviewer's tool writes them
//   bench_open make-form FILE PAGES write a form of 50 fields a page (text fields, check
//                                   boxes, radio groups), as a form designer writes it
//   bench_open heavy FILE           open FILE and describe every page through the
//                                   worker while a small render is queued again each time
//                                   one is answered; prints "pages OPEN ALL LONGEST" in
//                                   seconds, LONGEST the longest a render waited
//   bench_open compare-heavy FILE...
//                                   run `heavy` and `mutool pages` as child processes
//                                   and print the comparison
#include <glib.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_common.h"
#include "heavy_fixtures.h"

// REPEATS runs for the open and mutool sides; ALL_REPEATS for the slower every-page and heavy
// runs.
enum { REPEATS = 5, ALL_REPEATS = 3 };

// The pages go straight into the root's /Kids and their links straight into
// their /Annots: inserting a page or a link through a page looks pages up
// from the start of that flat array, which made long documents take time in
// the square of their length.
static void add_flat_links(fz_context *ctx, pdf_document *doc, pdf_obj *page, int index, int pages, int links,
                           pdf_obj *kids)
{
  // The Annots array is sized for `links` entries ahead of time.
  pdf_obj *annots = pdf_dict_put_array(ctx, page, PDF_NAME(Annots), links);
  for (int k = 0; k < links; k++) {
    pdf_obj *link = pdf_new_dict(ctx, doc, 5);
    fz_try(ctx) {
      pdf_dict_put(ctx, link, PDF_NAME(Type), PDF_NAME(Annot));
      pdf_dict_put(ctx, link, PDF_NAME(Subtype), PDF_NAME(Link));
      // Links stack down the left side 16 units apart, starting below the top: link 0 spans y 718
      // to 732 and link 1 spans 702 to 716.
      float y = 792 - (60 + 16 * k);
      pdf_dict_put_rect(ctx, link, PDF_NAME(Rect), fz_make_rect(56, y - 14, 200, y));
      pdf_dict_put_drop(ctx, link, PDF_NAME(BS), bench_parse_object(ctx, doc, "<< /W 0 >>"));
      pdf_obj *action = pdf_dict_put_dict(ctx, link, PDF_NAME(A), 2);
      // Links to pages ahead, and every fourth one to the web, as a paper's references.
      if (k % 4 == 3) {
        char uri[48];
        g_snprintf(uri, sizeof uri, "https://example.org/reference/%d", k);
        pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(URI));
        pdf_dict_put_text_string(ctx, action, PDF_NAME(URI), uri);
      } else {
        pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
        pdf_obj *dest = pdf_dict_put_array(ctx, action, PDF_NAME(D), 2);
        // kids already holds a reference for every page, so a link can point to a page not yet
        // written. The target wraps around: with 10 pages, page index 9 and k 0 give page 0.
        pdf_array_push(ctx, dest, pdf_array_get(ctx, kids, (index + 1 + k) % pages));
        pdf_array_push(ctx, dest, PDF_NAME(Fit));
      }
      // pdf_add_object makes the link indirect; the local dict is dropped below whatever happens.
      pdf_array_push_drop(ctx, annots, pdf_add_object(ctx, doc, link));
    }
    fz_always(ctx) pdf_drop_obj(ctx, link);
    fz_catch(ctx) fz_rethrow(ctx);
  }
}

// Returns 0 on success and 1 after printing the library's error. Every page shares one Helvetica
// font object.
static int make_pdf(const char *path, int pages, int links)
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
    font = fz_new_base14_font(ctx, "Helvetica");
    font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    pdf_obj *tree = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    pdf_obj *kids = pdf_dict_get(ctx, tree, PDF_NAME(Kids));
    // The page objects are reserved first and their references put into /Kids, so links on early
    // pages can refer to later ones.
    for (int i = 0; i < pages; i++)
      pdf_array_push_drop(ctx, kids, pdf_new_indirect(ctx, doc, pdf_create_object(ctx, doc), 0));
    for (int i = 0; i < pages; i++) {
      pdf_obj *resources = pdf_new_dict(ctx, doc, 1);
      pdf_dict_puts(ctx, pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1), "F1", font_ref);
      fz_buffer *contents = fz_new_buffer(ctx, 256);
      // 40 lines from y 740 down in steps of 16, the last at 116.
      for (int line = 0; line < 40; line++)
        fz_append_printf(ctx, contents, "BT /F1 11 Tf 56 %d Td (Page %d, line %d of the benchmark text.) Tj ET\n",
                         740 - 16 * line, i + 1, line + 1);
      pdf_obj *page = pdf_new_dict(ctx, doc, 6);
      pdf_dict_put(ctx, page, PDF_NAME(Type), PDF_NAME(Page));
      pdf_dict_put(ctx, page, PDF_NAME(Parent), tree);
      pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox), fz_make_rect(0, 0, 612, 792));
      pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), resources);
      pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), pdf_add_stream(ctx, doc, contents, NULL, 0));
      fz_drop_buffer(ctx, contents);
      add_flat_links(ctx, doc, page, i, pages, links, kids);
      // Fills the page's reserved object number with the finished dictionary.
      pdf_update_object(ctx, doc, pdf_to_num(ctx, pdf_array_get(ctx, kids, i)), page);
      pdf_drop_obj(ctx, page);
    }
    // /Count is set once, after every page is in /Kids.
    pdf_dict_put_int(ctx, tree, PDF_NAME(Count), pages);
    pdf_write_options opts = pdf_default_write_options;
    pdf_save_document(ctx, doc, path, &opts);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_open: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  fz_drop_context(ctx);
  return status;
}

/* ---- a long book ---- */

enum { TREE_FANOUT = 8, NAME_LEAF = 64, NAME_FANOUT = 32, BOOK_LINES = 46 };

// An object parsed from its text (references as "N 0 R") and added to the
// document; the caller drops the reference returned.
static pdf_obj *add_text_object(fz_context *ctx, pdf_document *doc, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  char *text = g_strdup_vprintf(fmt, args);
  va_end(args);
  pdf_obj *obj = NULL;
  fz_var(obj);
  // pdf_add_object_drop consumes the parsed dictionary and returns a reference the caller owns.
  fz_try(ctx) obj = pdf_add_object_drop(ctx, doc, bench_parse_object(ctx, doc, text));
  fz_always(ctx) g_free(text);
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}

static pdf_obj *add_text_stream(fz_context *ctx, pdf_document *doc, const char *dict, fz_buffer *contents)
{
  pdf_obj *obj = add_text_object(ctx, doc, "%s", dict);
  // The final 0 tells the library the buffer is not compressed yet; compression is applied when
  // the file is saved with do_compress.
  fz_try(ctx) pdf_update_stream(ctx, doc, obj, contents, 0);
  fz_catch(ctx) {
    pdf_drop_obj(ctx, obj);
    fz_rethrow(ctx);
  }
  return obj;
}

static const char *const book_words[] = {
  "the", "of", "and", "a", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
  "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they",
  "you", "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when",
  "will", "would", "who", "so", "no", "function", "value", "returns", "parameter", "structure", "document",
  "described", "following", "section", "example", "chapter", "argument", "reference", "implementation",
  "behaviour", "therefore", "however", "between", "general", "particular", "otherwise", "mountain",
};

// A fine page of text: lines of justified words with kerning, a running
// head, a rule and the folio, in three fonts.
static fz_buffer *book_page_contents(fz_context *ctx, GRand *rand, int page)
{
  // The buffer is dropped if any append throws, so the caller gets either a whole page or an
  // exception.
  fz_buffer *buf = fz_new_buffer(ctx, 6144);
  fz_try(ctx) {
    // The running head's chapter number is page / 100 + 1, so page index 250 is in chapter 3.
    fz_append_printf(ctx, buf, "BT /F2 9 Tf 72 750 Td [(CHAPTER %d)-2000(THE BENCHMARK BOOK)]TJ ET\n",
                     page / 100 + 1);
    fz_append_string(ctx, buf, "0.4 w 72 744 m 540 744 l S\n");
    fz_append_printf(ctx, buf, "BT /F1 10.5 Tf 13 TL 72 720 Td\n");
    for (int line = 0; line < BOOK_LINES; line++) {
      if (line % 15 == 7)
        fz_append_string(ctx, buf, "/F3 9 Tf\n");
      else if (line % 15 == 9)
        fz_append_string(ctx, buf, "/F1 10.5 Tf\n");
      fz_append_string(ctx, buf, "[(");
      int chars = 0;
      // Words are added until the count, each word plus one space, reaches 80 characters, so lines
      // vary in length.
      while (chars < 80) {
        const char *w = book_words[g_rand_int_range(rand, 0, G_N_ELEMENTS(book_words))];
        fz_append_string(ctx, buf, w);
        chars += (int)strlen(w) + 1;
        // About one word in five is followed by a kerning adjustment from -60 to 39;
        // g_rand_int_range excludes its upper bound.
        if (g_rand_int_range(rand, 0, 5) == 0)
          fz_append_printf(ctx, buf, ")%d(", g_rand_int_range(rand, -60, 40));
        fz_append_byte(ctx, buf, ' ');
      }
      fz_append_string(ctx, buf, ")]TJ T*\n");
    }
    // The folio is the 1-based page number at the foot.
    fz_append_printf(ctx, buf, "ET\nBT /F1 10 Tf 300 40 Td (%d)Tj ET\n", page + 1);
  }
  fz_catch(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_rethrow(ctx);
  }
  return buf;
}

static void dest_name(char *buf, size_t size, int page)
{
  // Zero-padding to six digits keeps the names' byte order equal to page order up to 999999 pages.
  // The name tree's sorted entries and /Limits rely on this.
  g_snprintf(buf, size, "section.%06d", page + 1);
}

// The links of a page: mostly to named destinations, some to explicit ones,
// some to the web, as a typesetter writes cross-references.
static pdf_obj *book_links(fz_context *ctx, pdf_document *doc, GRand *rand, int page, int links, int pages,
                           const int *page_nums)
{
  // Four extra slots leave room for the two widgets book_widgets may add.
  pdf_obj *annots = pdf_new_array(ctx, doc, links + 4);
  fz_try(ctx) {
    for (int k = 0; k < links; k++) {
      int line = k % BOOK_LINES;
      double x = 72 + 90 * (k / BOOK_LINES % 5), y = 792 - 720 + 13 * line - 3;
      char rect[96];
      g_snprintf(rect, sizeof rect, "/Rect [%g %g %g %g]", x, 792 - y - 10, x + 60, 792 - y + 1);
      int target = g_rand_int_range(rand, 0, pages);
      pdf_obj *link;
      // Of every eight links, five (k % 8 from 0 to 4) go through named destinations, one goes to
      // an explicit destination, and two go to the web.
      if (k % 8 < 5) {
        char name[32];
        dest_name(name, sizeof name, target);
        link = add_text_object(ctx, doc,
                               "<< /Type /Annot /Subtype /Link /Border [0 0 0] /H /I /C [1 0 0] %s "
                               "/A << /S /GoTo /D (%s) >> >>",
                               rect, name);
      } else if (k % 8 == 5) {
        link = add_text_object(ctx, doc,
                               "<< /Type /Annot /Subtype /Link /Border [0 0 0] /H /I /C [1 0 0] %s "
                               "/Dest [%d 0 R /XYZ 72 %d null] >>",
                               rect, page_nums[target], 720 - 13 * (k % 40));
      } else {
        link = add_text_object(ctx, doc,
                               "<< /Type /Annot /Subtype /Link /Border [0 0 0] /H /I /C [0 1 1] %s "
                               "/A << /S /URI /URI (https://example.org/reference/%d/%d) >> >>",
                               rect, page, k);
      }
      pdf_array_push_drop(ctx, annots, link);
    }
  }
  fz_catch(ctx) {
    pdf_drop_obj(ctx, annots);
    fz_rethrow(ctx);
  }
  return annots;
}

// A text field and a check box, with their appearances, on a page now and then.
static void book_widgets(fz_context *ctx, pdf_document *doc, pdf_obj *page_ref, pdf_obj *annots, pdf_obj *fields,
                         int page)
{
  // The lengths 11 and 18 are the byte lengths of the two appearance strings.
  fz_buffer *text_ap = fz_new_buffer_from_shared_data(ctx, (const unsigned char *)"/Tx BMC EMC", 11);
  fz_buffer *check_ap = fz_new_buffer_from_shared_data(ctx, (const unsigned char *)"0 g 2 2 10 10 re f", 18);
  pdf_obj *ap = NULL, *on = NULL, *field = NULL;
  fz_var(ap);
  fz_var(on);
  fz_var(field);
  fz_try(ctx) {
    ap = add_text_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 18] >>", text_ap);
    field = add_text_object(ctx, doc,
                            "<< /Type /Annot /Subtype /Widget /FT /Tx /T (answer.%d) /V (Answer %d) "
                            "/DA (/Helv 10 Tf 0 g) /F 4 /Rect [300 100 500 118] /P %d 0 R /AP << /N %d 0 R >> >>",
                            page, page + 1, pdf_to_num(ctx, page_ref), pdf_to_num(ctx, ap));
    // The widget is both an annotation of the page and a field of the form. The reference is
    // dropped and cleared so the always block does not drop it twice.
    pdf_array_push(ctx, annots, field);
    pdf_array_push(ctx, fields, field);
    pdf_drop_obj(ctx, field);
    field = NULL;
    on = add_text_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 14 14] >>", check_ap);
    field = add_text_object(ctx, doc,
                            "<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree.%d) /V /Yes /AS /Yes /F 4 "
                            "/Rect [72 100 86 114] /P %d 0 R /MK << /CA (4) >> /AP << /N << /Yes %d 0 R >> >> >>",
                            page, pdf_to_num(ctx, page_ref), pdf_to_num(ctx, on));
    pdf_array_push(ctx, annots, field);
    pdf_array_push(ctx, fields, field);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, field);
    pdf_drop_obj(ctx, on);
    pdf_drop_obj(ctx, ap);
    fz_drop_buffer(ctx, text_ap);
    fz_drop_buffer(ctx, check_ap);
  }
  fz_catch(ctx) fz_rethrow(ctx);
}

// A balanced tree above `kids` (page or node references, which it drops),
// `fanout` to a node; `make_node` builds one node over a run of kids.
typedef pdf_obj *(*TreeNodeMaker)(fz_context *ctx, pdf_document *doc, pdf_obj **kids, int n);

// Each pass groups `fanout` kids under a new node and writes the node back at kids[i]. That slot
// belongs to an earlier group that has already been read. Example: 20 pages with fanout 8 make
// nodes over 8, 8 and 4, then a root over those 3.
static pdf_obj *build_tree(fz_context *ctx, pdf_document *doc, pdf_obj **kids, int n, int fanout,
                           TreeNodeMaker make_node)
{
  while (n > fanout) {
    int parents = (n + fanout - 1) / fanout;
    for (int i = 0; i < parents; i++) {
      int count = MIN(fanout, n - i * fanout);
      pdf_obj *node = make_node(ctx, doc, kids + i * fanout, count);
      for (int k = 0; k < count; k++)
        pdf_drop_obj(ctx, kids[i * fanout + k]);
      // The kids' references were dropped above; the node's own reference replaces them in the
      // array.
      kids[i] = node;
    }
    n = parents;
  }
  // The last level goes under one root, even when n was already at most `fanout`.
  pdf_obj *root = make_node(ctx, doc, kids, n);
  for (int k = 0; k < n; k++)
    pdf_drop_obj(ctx, kids[k]);
  return root;
}

static int tree_count(fz_context *ctx, pdf_obj *kid)
{
  // A page counts as 1 and an intermediate node by its /Count, so summing up each level gives the
  // number of pages below.
  return pdf_name_eq(ctx, pdf_dict_get(ctx, kid, PDF_NAME(Type)), PDF_NAME(Pages))
           ? pdf_dict_get_int(ctx, kid, PDF_NAME(Count))
           : 1;
}

static pdf_obj *page_tree_node(fz_context *ctx, pdf_document *doc, pdf_obj **kids, int n)
{
  pdf_obj *node = pdf_add_new_dict(ctx, doc, 4);
  pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
  pdf_obj *array = pdf_dict_put_array(ctx, node, PDF_NAME(Kids), n);
  int count = 0;
  for (int i = 0; i < n; i++) {
    pdf_array_push(ctx, array, kids[i]);
    // Setting /Parent through the reference changes the page or node object already in the
    // document.
    pdf_dict_put(ctx, kids[i], PDF_NAME(Parent), node);
    count += tree_count(ctx, kids[i]);
  }
  pdf_dict_put_int(ctx, node, PDF_NAME(Count), count);
  return node;
}

// Name tree nodes: the leaves hold the names, every node its limits.
static pdf_obj *name_tree_node(fz_context *ctx, pdf_document *doc, pdf_obj **kids, int n)
{
  pdf_obj *node = pdf_add_new_dict(ctx, doc, 2);
  pdf_obj *array = pdf_dict_put_array(ctx, node, PDF_NAME(Kids), n);
  for (int i = 0; i < n; i++)
    pdf_array_push(ctx, array, kids[i]);
  pdf_obj *limits = pdf_dict_put_array(ctx, node, PDF_NAME(Limits), 2);
  // A node's limits are its first kid's lower limit and its last kid's upper limit, so each
  // level's limits cover the leaves below it.
  pdf_array_push(ctx, limits, pdf_array_get(ctx, pdf_dict_get(ctx, kids[0], PDF_NAME(Limits)), 0));
  pdf_array_push(ctx, limits, pdf_array_get(ctx, pdf_dict_get(ctx, kids[n - 1], PDF_NAME(Limits)), 1));
  return node;
}

static pdf_obj *dest_tree(fz_context *ctx, pdf_document *doc, int pages, const int *page_nums)
{
  // Leaves hold up to 64 names each; 1000 pages make 16 leaves, which a single root over 32 or
  // fewer covers.
  int leaves = (pages + NAME_LEAF - 1) / NAME_LEAF;
  pdf_obj **nodes = g_new0(pdf_obj *, leaves);
  for (int l = 0; l < leaves; l++) {
    int first = l * NAME_LEAF, last = MIN(pages, first + NAME_LEAF) - 1;
    GString *names = g_string_new("<< /Names [");
    char name[32];
    for (int p = first; p <= last; p++) {
      dest_name(name, sizeof name, p);
      // Each entry is a name followed by an explicit destination at the top of that page.
      g_string_append_printf(names, "(%s) [%d 0 R /XYZ 72 720 null] ", name, page_nums[p]);
    }
    dest_name(name, sizeof name, first);
    g_string_append_printf(names, "] /Limits [(%s) ", name);
    dest_name(name, sizeof name, last);
    g_string_append_printf(names, "(%s)] >>", name);
    nodes[l] = add_text_object(ctx, doc, "%s", names->str);
    g_string_free(names, TRUE);
  }
  pdf_obj *root = build_tree(ctx, doc, nodes, leaves, NAME_FANOUT, name_tree_node);
  g_free(nodes);
  // The name tree's root carries no /Limits under the PDF standard, so build_tree's limits are
  // removed from it.
  pdf_dict_del(ctx, root, PDF_NAME(Limits));
  return root;
}

// Chapters of 100 pages, each with a section every 10 pages.
static pdf_obj *book_outline(fz_context *ctx, pdf_document *doc, int pages)
{
  // Each item is created indirect; the local reference to the previous item is dropped once the
  // next one is linked to it.
  pdf_obj *outlines = pdf_add_new_dict(ctx, doc, 4);
  pdf_dict_put(ctx, outlines, PDF_NAME(Type), PDF_NAME(Outlines));
  pdf_obj *prev_chapter = NULL;
  int chapters = 0;
  char name[32], title[64];
  for (int c = 0; c * 100 < pages; c++, chapters++) {
    pdf_obj *chapter = pdf_add_new_dict(ctx, doc, 8);
    g_snprintf(title, sizeof title, "Chapter %d", c + 1);
    dest_name(name, sizeof name, c * 100);
    pdf_dict_put_text_string(ctx, chapter, PDF_NAME(Title), title);
    pdf_dict_put_string(ctx, chapter, PDF_NAME(Dest), name, strlen(name));
    pdf_dict_put(ctx, chapter, PDF_NAME(Parent), outlines);
    pdf_obj *prev = NULL;
    int sections = 0;
    // A section every 10 pages within the chapter's 100. With 250 pages, chapter 3 covers pages
    // 200 to 249 and gets 5 sections.
    for (int p = c * 100; p < MIN(pages, c * 100 + 100); p += 10, sections++) {
      pdf_obj *section = pdf_add_new_dict(ctx, doc, 6);
      g_snprintf(title, sizeof title, "Section %d.%d", c + 1, sections + 1);
      dest_name(name, sizeof name, p);
      pdf_dict_put_text_string(ctx, section, PDF_NAME(Title), title);
      pdf_dict_put_string(ctx, section, PDF_NAME(Dest), name, strlen(name));
      pdf_dict_put(ctx, section, PDF_NAME(Parent), chapter);
      if (prev) {
        pdf_dict_put(ctx, prev, PDF_NAME(Next), section);
        pdf_dict_put(ctx, section, PDF_NAME(Prev), prev);
        pdf_drop_obj(ctx, prev);
      } else {
        pdf_dict_put(ctx, chapter, PDF_NAME(First), section);
      }
      prev = section;
    }
    pdf_dict_put(ctx, chapter, PDF_NAME(Last), prev);
    // A negative /Count marks the chapter closed with that many sections hidden beneath it.
    pdf_dict_put_int(ctx, chapter, PDF_NAME(Count), -sections);
    pdf_drop_obj(ctx, prev);
    if (prev_chapter) {
      pdf_dict_put(ctx, prev_chapter, PDF_NAME(Next), chapter);
      pdf_dict_put(ctx, chapter, PDF_NAME(Prev), prev_chapter);
      pdf_drop_obj(ctx, prev_chapter);
    } else {
      pdf_dict_put(ctx, outlines, PDF_NAME(First), chapter);
    }
    prev_chapter = chapter;
  }
  pdf_dict_put(ctx, outlines, PDF_NAME(Last), prev_chapter);
  // Top-level items visible when the outline opens: one per chapter.
  pdf_dict_put_int(ctx, outlines, PDF_NAME(Count), chapters);
  pdf_drop_obj(ctx, prev_chapter);
  return outlines;
}

// A note, a highlight and on some pages ink, through the library, with
// their appearances.
static void annotate_page(fz_context *ctx, pdf_document *doc, int i)
{
  // The page must already be in the page tree for pdf_load_page to find it, which is why this runs
  // after the tree is built.
  pdf_page *page = pdf_load_page(ctx, doc, i);
  fz_try(ctx) {
    pdf_annot *note = pdf_create_annot(ctx, page, PDF_ANNOT_TEXT);
    pdf_set_annot_rect(ctx, note, fz_make_rect(540, 60, 560, 80));
    pdf_set_annot_contents(ctx, note, "Check this against the second edition.");
    // pdf_update_annot creates the annotation's appearance stream.
    pdf_update_annot(ctx, note);
    pdf_drop_annot(ctx, note);
    pdf_annot *mark = pdf_create_annot(ctx, page, PDF_ANNOT_HIGHLIGHT);
    pdf_add_annot_quad_point(ctx, mark, fz_make_quad(72, 200, 300, 200, 72, 212, 300, 212));
    pdf_update_annot(ctx, mark);
    pdf_drop_annot(ctx, mark);
    // Ink only on pages whose index % 3 is 1: a zigzag of six points.
    if (i % 3 == 1) {
      fz_point stroke[6] = { { 100, 400 }, { 120, 410 }, { 140, 400 }, { 160, 410 }, { 180, 400 }, { 200, 410 } };
      pdf_annot *ink = pdf_create_annot(ctx, page, PDF_ANNOT_INK);
      pdf_add_annot_ink_list(ctx, ink, 6, stroke);
      pdf_update_annot(ctx, ink);
      pdf_drop_annot(ctx, ink);
    }
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_rethrow(ctx);
}

// A DejaVu font embedded whole, or the standard font standing in for it.
static pdf_obj *add_font(fz_context *ctx, pdf_document *doc, const char *file_name, const char *standard)
{
  char *file = g_build_filename("/usr/share/fonts/truetype/dejavu", file_name, NULL);
  fz_font *font = NULL;
  pdf_obj *ref = NULL;
  fz_var(font);
  // When the font file cannot be loaded, the error is ignored and the standard base 14 font takes
  // its place, so the book can still be written.
  fz_try(ctx) font = fz_new_font_from_file(ctx, NULL, file, 0, 0);
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    font = fz_new_base14_font(ctx, standard);
  }
  g_free(file);
  // The font is dropped in any case; the document keeps what it needs through the returned
  // reference.
  fz_try(ctx) ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
  fz_always(ctx) fz_drop_font(ctx, font);
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

// Returns 0 on success and 1 after printing the library's error. The fixed seed makes every run
// write the same book.
static int make_book(const char *path, int pages, int links)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  GRand *rand = g_rand_new_with_seed(20000);
  // At least one slot each, so zero pages still allocate.
  int *page_nums = g_new0(int, MAX(pages, 1));
  pdf_obj **kids = g_new0(pdf_obj *, MAX(pages, 1));
  int status = 0;
  static const char *const font_files[3][2] = {
    { "DejaVuSerif.ttf", "Times-Roman" },
    { "DejaVuSerif-Bold.ttf", "Times-Bold" },
    { "DejaVuSansMono.ttf", "Courier" },
  };
  pdf_obj *font_refs[3] = { NULL, NULL, NULL };
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    for (int f = 0; f < 3; f++)
      font_refs[f] = add_font(ctx, doc, font_files[f][0], font_files[f][1]);
    pdf_obj *helv = add_text_object(ctx, doc, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    pdf_obj *fields = pdf_new_array(ctx, doc, 16);

    // All page object numbers are reserved first, so links, destinations and widgets can refer to
    // any page while earlier pages are written.
    for (int i = 0; i < pages; i++)
      page_nums[i] = pdf_create_object(ctx, doc);
    for (int i = 0; i < pages; i++) {
      fz_buffer *contents = book_page_contents(ctx, rand, i);
      pdf_obj *stream = add_text_stream(ctx, doc, "<< >>", contents);
      fz_drop_buffer(ctx, contents);
      pdf_obj *resources = add_text_object(ctx, doc,
                                           "<< /Font << /F1 %d 0 R /F2 %d 0 R /F3 %d 0 R >> /ProcSet [/PDF /Text] >>",
                                           pdf_to_num(ctx, font_refs[0]), pdf_to_num(ctx, font_refs[1]),
                                           pdf_to_num(ctx, font_refs[2]));
      pdf_obj *page = pdf_new_dict(ctx, doc, 6);
      pdf_dict_put(ctx, page, PDF_NAME(Type), PDF_NAME(Page));
      pdf_dict_put_rect(ctx, page, PDF_NAME(MediaBox), fz_make_rect(0, 0, 612, 792));
      pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), stream);
      pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), resources);
      pdf_obj *annots = book_links(ctx, doc, rand, i, links, pages, page_nums);
      kids[i] = pdf_new_indirect(ctx, doc, page_nums[i], 0);
      // Pages whose index % 250 is 120 (120, 370, 620 and so on) get a text field and a check box.
      if (i % 250 == 120)
        book_widgets(ctx, doc, kids[i], annots, fields, i);
      pdf_dict_put_drop(ctx, page, PDF_NAME(Annots), annots);
      pdf_update_object(ctx, doc, page_nums[i], page);
      pdf_drop_obj(ctx, page);
    }
    pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    // build_tree drops the page references in kids, leaving only the root, which the Pages entry
    // then owns.
    pdf_obj *tree = build_tree(ctx, doc, kids, pages, TREE_FANOUT, page_tree_node);
    pdf_dict_put_drop(ctx, root, PDF_NAME(Pages), tree);
    pdf_dict_put_drop(ctx, pdf_dict_put_dict(ctx, root, PDF_NAME(Names), 1), PDF_NAME(Dests),
                      dest_tree(ctx, doc, pages, page_nums));
    pdf_dict_put_drop(ctx, root, PDF_NAME(Outlines), book_outline(ctx, doc, pages));
    pdf_dict_put_name(ctx, root, PDF_NAME(PageMode), "UseOutlines");
    pdf_obj *form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
    pdf_dict_put_drop(ctx, form, PDF_NAME(Fields), fields);
    // 14 is the length of the default appearance string.
    pdf_dict_put_string(ctx, form, PDF_NAME(DA), "/Helv 0 Tf 0 g", 14);
    pdf_dict_put_drop(ctx, pdf_dict_put_dict(ctx, pdf_dict_put_dict(ctx, form, PDF_NAME(DR), 1), PDF_NAME(Font), 1),
                      PDF_NAME(Helv), helv);
    // A note and a highlight on pages 13, 110, 207 and every 97th page after, once the page tree
    // exists.
    for (int i = 13; i < pages; i += 97)
      annotate_page(ctx, doc, i);

    pdf_write_options opts = pdf_default_write_options;
    // Content streams are compressed and objects go into object streams, as the usage text
    // describes.
    opts.do_compress = 1;
    opts.do_use_objstms = 1;
    pdf_save_document(ctx, doc, path, &opts);
  }
  fz_always(ctx) {
    for (int f = 0; f < 3; f++)
      pdf_drop_obj(ctx, font_refs[f]);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    fprintf(stderr, "bench_open: %s\n", fz_caught_message(ctx));
    fz_report_error(ctx);
    status = 1;
  }
  g_free(kids);
  g_free(page_nums);
  g_rand_free(rand);
  fz_drop_context(ctx);
  return status;
}

// The same road as the UI's: a request down the queue, results through the
// main loop. Prints the page count, the seconds to the open's answer (a long
// PDF is answered once it is laid out, its pages described when wanted) and,
// with `every_page`, the seconds until every page is described as well, as
// when the tab edits annotations.
static int open_once(const char *path, gboolean every_page)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  gint64 start = g_get_monotonic_time();
  // Only the open is timed, from queueing to the answer, without starting or stopping the worker
  // thread.
  int pages = every_page ? bench_worker_open_described(&worker, 1, path) : bench_worker_open(&worker, 1, path);
  double seconds = (g_get_monotonic_time() - start) / 1e6;
  bench_worker_stop(&worker);
  // open_document has already said on standard error why the file cannot be used.
  if (pages < 0)
    return 1;
  printf("%d %.6f\n", pages, seconds);
  return 0;
}

static int compare(const char *self, int count, char **files)
{
  printf("%-16s %6s | %9s %9s %8s | %9s %9s %8s | %11s %11s | %11s %11s | %11s %11s | %6s\n", "file", "pages",
         "open", "proc", "mem", "all pages", "proc", "mem", "mutool", "mem", "time", "mem", "time", "mem", "load");
  printf("%-16s %6s | %9s %9s %8s | %9s %9s %8s | %11s %11s | %11s %11s | %11s %11s |\n", "", "", "ms",
         "ms/page", "MiB", "ms", "ms/page", "MiB", "ms/page", "MiB", "open", "open", "all", "all");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *open_argv[] = { (char *)self, (char *)"open", files[i], NULL };
    char *all_argv[] = { (char *)self, (char *)"open-all", files[i], NULL };
    char *mutool_argv[] = { (char *)"mutool", (char *)"pages", files[i], NULL };
    // "PAGES SECONDS": the least time the worker took, over the runs.
    LeastFigures open_inner = { 1, FALSE, {} }, all_inner = { 1, FALSE, {} };
    // Key 1 makes each side keep the figures of the run that reported the least seconds, alongside
    // the whole-process best kept by ChildBest.
    ChildBest open = { open_argv, FALSE, least_figures_take, &open_inner, 0, {} };
    ChildBest all = { all_argv, FALSE, least_figures_take, &all_inner, 0, {} };
    // mutool's standard error is captured, so peer_ok can show what it said when it fails.
    ChildBest mutool = { mutool_argv, TRUE, NULL, NULL, 0, {} };
    const BenchSide sides[] = { { child_best_run, &open, REPEATS }, { child_best_run, &all, ALL_REPEATS },
                                { child_best_run, &mutool, REPEATS } };
    // The three sides run in turns; every-page runs stop after ALL_REPEATS while the other two go
    // on to REPEATS.
    bench_alternate(sides, 3);
    int pages = (int)open_inner.figures[0];
    // The page count comes from the open run's own output, so a run that printed nothing or no
    // pages counts as failed.
    if (!open.best.ok || !all.best.ok || !open_inner.seen || !all_inner.seen || pages <= 0) {
      fprintf(stderr, "bench_open: %s: a run failed (open %d, every page %d)\n", files[i], open.best.ok,
              all.best.ok);
      status = 1;
    } else {
      gboolean peer = peer_best_ok(&mutool);
      const ChildRun *o = &open.best, *a = &all.best, *m = &mutool.best;
      char cells[6][32];
      char *base = g_path_get_basename(files[i]);
      // Per-page columns divide by the page count: a 2 s process over 1000 pages shows 2.0000
      // ms/page. Ratios above 1 mean our process took longer or used more memory than mutool.
      printf("%-16s %6d | %9.1f %9.4f %8.1f | %9.1f %9.4f %8.1f | %11s %11s | %11s %11s | %11s %11s | %6.2f\n",
             base, pages, open_inner.figures[1] * 1000, o->seconds * 1000 / pages, o->peak_kib / 1024.0,
             all_inner.figures[1] * 1000, a->seconds * 1000 / pages, a->peak_kib / 1024.0,
             peer_cell(cells[0], 32, "%.4f", m->seconds * 1000 / pages, peer),
             peer_cell(cells[1], 32, "%.1f", m->peak_kib / 1024.0, peer),
             peer_cell(cells[2], 32, "%.2f", o->seconds / m->seconds, peer),
             peer_cell(cells[3], 32, "%.2f", (double)o->peak_kib / m->peak_kib, peer),
             peer_cell(cells[4], 32, "%.2f", a->seconds / m->seconds, peer),
             peer_cell(cells[5], 32, "%.2f", (double)a->peak_kib / m->peak_kib, peer), bench_load_average());
      g_free(base);
    }
    // Each ChildBest owns its best run's output, which is freed whether or not the row was
    // printed.
    g_free(open.best.output);
    g_free(all.best.output);
    g_free(mutool.best.output);
  }
  printf("\nopen: from queueing the OPEN to its answer (a long PDF is answered once laid out; its\n"
         "pages are described when they are drawn or wanted). all pages: until every page is\n"
         "described as well, as for editing annotations. proc: whole process, start to exit (best of\n"
         "%d, %d for all pages, in turns with mutool). mem: peak resident memory. ratios: process /\n"
         "mutool process. load: the machine's load average over the last minute.\n",
         REPEATS, ALL_REPEATS);
  return status;
}

/* ---- heavy pages and big forms ---- */

enum { HEAVY_ANNOTS = 100000, FORM_TEXT = 40, FORM_CHECKS = 7, FORM_RADIOS = 3 };

static int make_heavy(const char *path, int pages)
{
  HeavyAnnots counts;
  // The middle page is pages / 2: for 11 pages, index 5.
  heavy_write_annotated(path, pages, pages / 2, HEAVY_ANNOTS, &counts);
  return 0;
}

static int make_form(const char *path, int pages)
{
  HeavyForm per_page, whole;
  per_page.text_fields = FORM_TEXT;
  per_page.check_boxes = FORM_CHECKS;
  per_page.radio_groups = FORM_RADIOS;
  // per_page sets how many fields go on each page; heavy_write_form fills whole.
  heavy_write_form(path, pages, per_page, &whole);
  return 0;
}

static WorkerRequest *small_render(void)
{
  // Every other field stays zero from g_new0.
  WorkerRequest *req = g_new0(WorkerRequest, 1);
  req->type = REQ_RENDER;
  req->doc_id = 1;
  req->scale = 0.1f;
  return req;
}

// Opens the file, then has every page described while a render of the
// first page at 10 % is queued again each time one is answered, as a tab
// drawn meanwhile asks: how long the worker kept such a render waiting.
static int heavy_once(const char *path)
{
  BenchWorker worker;
  bench_worker_start(&worker);
  gint64 start = g_get_monotonic_time();
  int pages = bench_worker_open(&worker, 1, path);
  gint64 opened = g_get_monotonic_time();
  gint64 longest = 0, queued = opened;
  if (pages > 0) {
    WorkerRequest *all = g_new0(WorkerRequest, 1);
    all->type = REQ_OPEN;
    all->doc_id = 1;
    all->describe_all = 1;
    queue_request(worker.queue, all);
    // Only one render is in flight at a time: the next is queued when the previous one is
    // answered.
    queue_request(worker.queue, small_render());
    for (gboolean end = FALSE; !end;) {
      WorkerResult *result = bench_worker_next(&worker);
      end = result->kind == RESULT_OPEN_DONE && result->details_end;
      if (result->kind == RESULT_RENDER_DONE) {
        gint64 now = g_get_monotonic_time();
        // A render's wait runs from its queueing until its answer is dispatched here; the first is
        // measured from when the open was answered.
        longest = MAX(longest, now - queued);
        queued = now;
        queue_request(worker.queue, small_render());
      }
      worker_result_free(result);
    }
  }
  gint64 done = g_get_monotonic_time();
  bench_worker_stop(&worker);
  if (pages < 0)
    return 1;
  // Output: pages, then seconds to the open's answer, seconds until every page is described, and
  // the longest render wait.
  printf("%d %.6f %.6f %.6f\n", pages, (opened - start) / 1e6, (done - start) / 1e6, longest / 1e6);
  return 0;
}

static int compare_heavy(const char *self, int count, char **files)
{
  printf("%-16s %6s | %9s %9s %9s %8s | %11s %11s | %11s %11s | %6s\n", "file", "pages", "open", "all pages",
         "longest", "mem", "mutool", "mem", "time", "mem", "load");
  printf("%-16s %6s | %9s %9s %9s %8s | %11s %11s | %11s %11s |\n", "", "", "ms", "ms", "wait ms", "MiB",
         "ms", "MiB", "all", "all");
  int status = 0;
  for (int i = 0; i < count; i++) {
    char *heavy_argv[] = { (char *)self, (char *)"heavy", files[i], NULL };
    char *mutool_argv[] = { (char *)"mutool", (char *)"pages", files[i], NULL };
    // "PAGES OPEN ALL LONGEST": the run whose description of every page was quickest.
    LeastFigures inner = { 2, FALSE, {} };
    ChildBest ours = { heavy_argv, FALSE, least_figures_take, &inner, 0, {} };
    ChildBest mutool = { mutool_argv, TRUE, NULL, NULL, 0, {} };
    // Both commands run ALL_REPEATS times, in turns.
    bench_alternate_children(&ours, &mutool, ALL_REPEATS);
    int pages = (int)inner.figures[0];
    if (!ours.best.ok || !inner.seen || pages <= 0) {
      fprintf(stderr, "bench_open: %s: a run failed\n", files[i]);
      status = 1;
    } else {
      gboolean peer = peer_best_ok(&mutool);
      const ChildRun *o = &ours.best, *m = &mutool.best;
      char cells[4][32];
      char *base = g_path_get_basename(files[i]);
      printf("%-16s %6d | %9.1f %9.1f %9.1f %8.1f | %11s %11s | %11s %11s | %6.2f\n", base, pages,
             inner.figures[1] * 1000, inner.figures[2] * 1000, inner.figures[3] * 1000, o->peak_kib / 1024.0,
             peer_cell(cells[0], 32, "%.1f", m->seconds * 1000, peer),
             peer_cell(cells[1], 32, "%.1f", m->peak_kib / 1024.0, peer),
             peer_cell(cells[2], 32, "%.2f", o->seconds / m->seconds, peer),
             peer_cell(cells[3], 32, "%.2f", (double)o->peak_kib / m->peak_kib, peer), bench_load_average());
      g_free(base);
    }
    g_free(ours.best.output);
    g_free(mutool.best.output);
  }
  printf("\nopen: from queueing the OPEN to its answer. all pages: until every page is described, a\n"
         "render of the first page at 10 %% queued again each time one is answered. longest wait: the\n"
         "longest such a render waited for the worker. mem: peak resident memory of the process.\n"
         "mutool: `mutool pages` of the file, whole process. ratios: our process / mutool's (best of\n"
         "%d, in turns). load: the machine's load average over the last minute.\n",
         ALL_REPEATS);
  return status;
}

int main(int argc, char **argv)
{
  // Commands are told apart by their name and argument count; a missing LINKS means 1 for make and
  // 24 for make-book. atoi yields 0 for a count that is not a number.
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "make") == 0)
    return make_pdf(argv[2], atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 1);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "make-book") == 0)
    return make_book(argv[2], atoi(argv[3]), argc == 5 ? atoi(argv[4]) : 24);
  if (argc == 3 && strcmp(argv[1], "open") == 0)
    return open_once(argv[2], FALSE);
  if (argc == 3 && strcmp(argv[1], "open-all") == 0)
    return open_once(argv[2], TRUE);
  if (argc >= 3 && strcmp(argv[1], "compare") == 0)
    return compare(argv[0], argc - 2, argv + 2);
  if (argc == 4 && strcmp(argv[1], "make-heavy") == 0)
    return make_heavy(argv[2], atoi(argv[3]));
  if (argc == 4 && strcmp(argv[1], "make-form") == 0)
    return make_form(argv[2], atoi(argv[3]));
  if (argc == 3 && strcmp(argv[1], "heavy") == 0)
    return heavy_once(argv[2]);
  if (argc >= 3 && strcmp(argv[1], "compare-heavy") == 0)
    return compare_heavy(argv[0], argc - 2, argv + 2);
  // Any other command line prints usage and exits with status 2.
  fprintf(stderr, "usage: %s make FILE PAGES [LINKS] | make-book FILE PAGES [LINKS] | open FILE | open-all FILE | "
          "compare FILE... | make-heavy FILE PAGES | make-form FILE PAGES | heavy FILE | compare-heavy FILE...\n",
          argv[0]);
  return 2;
}
