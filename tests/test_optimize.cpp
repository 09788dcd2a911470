// OPTIMIZE through the worker's queue: each option on a generated PDF that
// has what it removes or rewrites, checked in the written file read back with
// a context of the test's own, with the pages rendering as before.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <mupdf/pdf.h>
#include <unistd.h>

#include <cstdarg>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "heavy_fixtures.h"
#include "hostile_fixtures.h"
#include "save_helpers.h"
#include "worker/optimize/optimize.h"
#include "worker/optimize/optimize_objects.h"
#include "worker/worker_internal.h"
#include "worker/worker_jobs.h"
#include "worker_harness.h"

namespace {

std::vector<std::string> entries(const std::string &dir)
{
  std::vector<std::string> names;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  while (const char *name = d ? g_dir_read_name(d) : NULL)
    names.push_back(name);
  if (d)
    g_dir_close(d);
  std::sort(names.begin(), names.end());
  return names;
}

pdf_obj *add(fz_context *ctx, pdf_document *doc, const char *format, ...) G_GNUC_PRINTF(3, 4);
pdf_obj *add(fz_context *ctx, pdf_document *doc, const char *format, ...)
{
  char text[1024];
  va_list args;
  va_start(args, format);
  g_vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return fixture_add_object(ctx, doc, text);
}

pdf_obj *add_stream(fz_context *ctx, pdf_document *doc, const char *dict_text, const char *data)
{
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)data, strlen(data));
  pdf_obj *dict = fixture_parse_object(ctx, doc, dict_text);
  pdf_obj *ref = pdf_add_stream(ctx, doc, buf, dict, 0);
  pdf_drop_obj(ctx, dict);
  fz_drop_buffer(ctx, buf);
  return ref;
}

// A stream of bytes already encoded as its dictionary (in PDF syntax) says.
pdf_obj *add_raw_stream(fz_context *ctx, pdf_document *doc, const char *dict_text, const std::string &data)
{
  fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)data.data(), data.size());
  pdf_obj *dict = fixture_parse_object(ctx, doc, dict_text);
  pdf_obj *ref = pdf_add_stream(ctx, doc, buf, dict, 1);
  pdf_drop_obj(ctx, dict);
  fz_drop_buffer(ctx, buf);
  return ref;
}

void put(fz_context *ctx, pdf_obj *dict, const char *key, pdf_obj *value)
{
  pdf_dict_puts_drop(ctx, dict, key, value);
}

pdf_obj *put_array(fz_context *ctx, pdf_obj *dict, const char *key)
{
  pdf_obj *array = pdf_new_array(ctx, pdf_get_bound_document(ctx, dict), 2);
  pdf_dict_puts_drop(ctx, dict, key, array);
  return array;
}

// JavaScript wherever a document may carry it, and something of every other
// kind the options remove or rewrite.
void add_everything(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *page0 = pdf_lookup_page_obj(ctx, doc, 0);
  pdf_obj *page1 = pdf_lookup_page_obj(ctx, doc, 1);
  int p0 = pdf_to_num(ctx, page0), p1 = pdf_to_num(ctx, page1);

  pdf_obj *script = add(ctx, doc, "<< /S /JavaScript /JS (app.alert\\(1\\)) >>");
  pdf_obj *scripts = put_array(ctx, pdf_dict_puts_dict(ctx, pdf_dict_puts_dict(ctx, root, "Names", 2),
                                                       "JavaScript", 1), "Names");
  pdf_array_push_text_string(ctx, scripts, "init");
  pdf_array_push(ctx, scripts, script);
  pdf_drop_obj(ctx, script);
  char text[512];
  g_snprintf(text, sizeof text,
             "<< /S /GoTo /D [ %d 0 R /Fit ] /Next [ << /S /GoTo /D [ %d 0 R /Fit ] >> "
             "<< /S /JavaScript /JS (b) >> ] >>", p0, p1);
  put(ctx, root, "OpenAction", fixture_parse_object(ctx, doc, text));
  put(ctx, root, "AA", fixture_parse_object(ctx, doc, "<< /WC << /S /JavaScript /JS (c) >> >>"));
  // A field whose kid refers back to it.
  pdf_obj *field = add(ctx, doc, "<< /FT /Tx /T (f) /AA << /K << /S /JavaScript /JS (d) >> /C << "
                                 "/S /JavaScript /JS (AFSimple_Calculate) >> >> >>");
  pdf_obj *kid = add(ctx, doc, "<< /T (k) /A << /S /JavaScript /JS (e) >> >>");
  pdf_dict_puts(ctx, kid, "Parent", field);
  pdf_array_push(ctx, put_array(ctx, field, "Kids"), kid);
  pdf_obj *acroform = pdf_dict_puts_dict(ctx, root, "AcroForm", 1);
  pdf_array_push(ctx, put_array(ctx, acroform, "Fields"), field);
  pdf_drop_obj(ctx, kid);
  pdf_drop_obj(ctx, field);
  put(ctx, page0, "AA", fixture_parse_object(ctx, doc, "<< /O << /S /JavaScript /JS (f) >> >>"));
  put(ctx, page1, "AA", fixture_parse_object(ctx, doc, "<< /C << /S /Rendition /OP 0 /JS (r) >> >>"));
  pdf_obj *link = pdf_array_get(ctx, pdf_dict_get(ctx, page0, PDF_NAME(Annots)), 0);
  put(ctx, link, "A", fixture_parse_object(ctx, doc, "<< /S /JavaScript /JS (g) >>"));
  put(ctx, link, "AA", fixture_parse_object(ctx, doc, "<< /E << /S /JavaScript /JS (h) >> >>"));
  pdf_obj *item = pdf_dict_getp(ctx, root, "Outlines/First");
  pdf_dict_del(ctx, item, PDF_NAME(Dest));
  put(ctx, item, "A", add(ctx, doc, "<< /S /JavaScript /JS (i) >>"));
  pdf_drop_obj(ctx, add(ctx, doc, "<< /S /JavaScript /JS (unused) >>"));

  put(ctx, root, "Metadata",
      add_stream(ctx, doc, "<< /Type /Metadata /Subtype /XML >>", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"));
  put(ctx, page0, "Thumb",
      add_stream(ctx, doc, "<< /Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", "abcd"));
  put(ctx, root, "StructTreeRoot", add(ctx, doc, "<< /Type /StructTreeRoot /ParentTreeNextKey 2 >>"));
  put(ctx, root, "MarkInfo", fixture_parse_object(ctx, doc, "<< /Marked true >>"));
  pdf_dict_puts_drop(ctx, page0, "StructParents", pdf_new_int(ctx, 0));
  pdf_dict_puts_drop(ctx, link, "StructParent", pdf_new_int(ctx, 1));
  pdf_obj *file = add_stream(ctx, doc, "<< /Type /EmbeddedFile >>", "attached text");
  g_snprintf(text, sizeof text, "<< /Type /Filespec /F (a.txt) /UF (a.txt) /EF << /F %d 0 R >> >>",
             pdf_to_num(ctx, file));
  pdf_drop_obj(ctx, file);
  pdf_obj *spec = add(ctx, doc, "%s", text);
  pdf_obj *embedded = pdf_dict_puts_dict(ctx, pdf_dict_gets(ctx, root, "Names"), "EmbeddedFiles", 1);
  pdf_obj *names = put_array(ctx, embedded, "Names");
  pdf_array_push_text_string(ctx, names, "a.txt");
  pdf_array_push(ctx, names, spec);
  pdf_array_push(ctx, put_array(ctx, root, "AF"), spec);
  pdf_drop_obj(ctx, spec);
  pdf_drop_obj(ctx, add(ctx, doc, "<< /Orphan true >>"));

  // Page 2 draws with an embedded font, its content holding a comment and
  // an empty group that a clean rewrite drops.
  fz_font *font = fz_new_base14_font(ctx, "Times-Roman");
  pdf_obj *font_ref = pdf_add_cid_font(ctx, doc, font);
  pdf_dict_puts(ctx, pdf_dict_getp(ctx, page1, "Resources/Font"), "F2", font_ref);
  pdf_drop_obj(ctx, font_ref);
  g_snprintf(text, sizeof text,
             "%% a comment\nq Q\nBT /F2 30 Tf 36 600 Td <%04X%04X> Tj ET\n",
             fz_encode_character(ctx, font, 'H'), fz_encode_character(ctx, font, 'i'));
  fz_drop_font(ctx, font);
  fz_buffer *content = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
  pdf_obj *contents = pdf_dict_get(ctx, page1, PDF_NAME(Contents));
  pdf_update_stream(ctx, doc, contents, content, 0);
  fz_drop_buffer(ctx, content);
}

// The pictures of add_copies: JPEG files, set before the edit.
std::string copies_picture, copies_other_picture;

// Page 1 and page 2 each carry their own copy of the same picture and of the
// same embedded font (made apart and joined, as parts of a book are); page 3
// is page 2's twin, the same dictionary, and the outline leads to it. Page 1
// also draws the picture's bytes under another dictionary (inverted) and
// another picture under the same dictionary, which are not copies.
void add_copies(fz_context *ctx, pdf_document *doc)
{
  const char *image = "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                      "/BitsPerComponent 8 /Filter /DCTDecode >>";
  const char *inverted = "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ColorSpace /DeviceRGB "
                         "/BitsPerComponent 8 /Filter /DCTDecode /Decode [1 0 1 0 1 0] >>";
  fz_font *font = fz_new_base14_font(ctx, "Times-Roman");
  for (int p = 0; p < 2; p++) {
    pdf_document *part = pdf_create_document(ctx);
    struct {
      const char *kind, *name;
      pdf_obj *made;
    } resources[] = {
      { "Font", "FC", pdf_add_cid_font(ctx, part, font) },
      { "XObject", "Pic", add_raw_stream(ctx, part, image, copies_picture) },
      { "XObject", "Inv", p == 0 ? add_raw_stream(ctx, part, inverted, copies_picture) : NULL },
      { "XObject", "Other", p == 0 ? add_raw_stream(ctx, part, image, copies_other_picture) : NULL },
    };
    pdf_obj *page = pdf_lookup_page_obj(ctx, doc, p);
    for (auto &r : resources) {
      if (!r.made)
        continue;
      pdf_obj *dict = pdf_dict_getp(ctx, page, "Resources");
      pdf_obj *kind = pdf_dict_gets(ctx, dict, r.kind);
      if (!kind)
        kind = pdf_dict_puts_dict(ctx, dict, r.kind, 2);
      pdf_dict_puts_drop(ctx, kind, r.name, pdf_graft_object(ctx, doc, r.made));
      pdf_drop_obj(ctx, r.made);
    }
    pdf_drop_document(ctx, part);
    char text[512];
    g_snprintf(text, sizeof text,
               "q 128 0 0 96 36 500 cm /Pic Do Q %s BT /FC 30 Tf 36 400 Td <%04X%04X> Tj ET\n",
               p == 0 ? "q 128 0 0 96 200 500 cm /Inv Do Q q 128 0 0 96 364 500 cm /Other Do Q" : "",
               fz_encode_character(ctx, font, 'A'), fz_encode_character(ctx, font, 'b'));
    fz_buffer *content = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)text, strlen(text));
    pdf_update_stream(ctx, doc, pdf_dict_get(ctx, page, PDF_NAME(Contents)), content, 0);
    fz_drop_buffer(ctx, content);
  }
  fz_drop_font(ctx, font);
  pdf_obj *twin = pdf_lookup_page_obj(ctx, doc, 2);
  pdf_obj *page2 = pdf_lookup_page_obj(ctx, doc, 1);
  pdf_dict_put(ctx, twin, PDF_NAME(Contents), pdf_dict_get(ctx, page2, PDF_NAME(Contents)));
  pdf_dict_put(ctx, twin, PDF_NAME(Resources), pdf_dict_get(ctx, page2, PDF_NAME(Resources)));
}

/* ---- documents that are easy to damage ---- */

// Replaces a page's contents and resources (`resources` in PDF syntax).
void set_page(fz_context *ctx, pdf_document *doc, int number, const char *resources, const char *contents)
{
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, number);
  pdf_dict_put_drop(ctx, page, PDF_NAME(Resources), fixture_parse_object(ctx, doc, resources));
  pdf_obj *stream = add_stream(ctx, doc, "<< >>", contents);
  pdf_dict_put_drop(ctx, page, PDF_NAME(Contents), stream);
}

// Page 1: forms without resources of their own, which use their page's,
// one inside another. Page 2: what pdflatex writes for TikZ pictures:
// resource dictionaries shared by every page and form, markers drawn by a
// form that takes the colour of whoever draws it, an uncoloured tiling
// pattern whose cell draws a form, a shading pattern, a form of its own
// resources. Page 3: two layers with equal dictionaries, one hidden, and
// resources inherited from the page tree.
void add_tricky_content(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *red = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>",
                            "1 0 0 rg 0 0 100 100 re f");
  pdf_obj *faded = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>",
                              "0 0 1 rg /Half gs 0 0 50 50 re f");
  char text[1024];
  g_snprintf(text, sizeof text, "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] >>");
  pdf_obj *nested = add_stream(ctx, doc, text, "q .5 0 0 .5 0 0 cm /Red Do Q 0 1 0 rg 60 60 30 30 re f");
  g_snprintf(text, sizeof text,
             "<< /XObject << /Red %d 0 R /Faded %d 0 R /Nested %d 0 R >> /ExtGState << /Half << /ca .5 >> >> >>",
             pdf_to_num(ctx, red), pdf_to_num(ctx, faded), pdf_to_num(ctx, nested));
  set_page(ctx, doc, 0, text,
           "q 1 0 0 1 50 600 cm /Red Do Q q 1 0 0 1 200 600 cm /Faded Do Q q 1 0 0 1 350 600 cm /Nested Do Q "
           "q 1 0 0 1 50 400 cm /Faded Do Q");

  pdf_obj *extgs = add(ctx, doc, "<< /pgf@CA.5 << /CA .5 /ca .5 >> >>");
  pdf_obj *spaces = add(ctx, doc, "<< /pgfprgb [/Pattern /DeviceRGB] >>");
  pdf_obj *mark = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [-6 -6 6 6] >>",
                             "-5 -5 m 5 -5 l 5 5 l -5 5 l h f /pgf@CA.5 gs 0 0 m 4 0 l S");
  g_snprintf(text, sizeof text,
             "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [-6 -6 6 6] /XStep 16 /YStep 16 "
             "/Resources << /XObject << /dot %d 0 R >> /ExtGState %d 0 R >> >>",
             pdf_to_num(ctx, mark), pdf_to_num(ctx, extgs));
  pdf_obj *tiling = add_stream(ctx, doc, text, "q .5 0 0 .5 0 0 cm /dot Do Q");
  pdf_obj *shading = add(ctx, doc, "<< /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /DeviceRGB "
                                   "/Coords [300 0 400 0] /Function << /FunctionType 2 /Domain [0 1] "
                                   "/C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >>");
  pdf_obj *patterns = add(ctx, doc, "<< >>");
  pdf_dict_puts(ctx, patterns, "pgfpat1", tiling);
  pdf_dict_puts(ctx, patterns, "pgfsh1", shading);
  g_snprintf(text, sizeof text, "<< /Type /XObject /Subtype /Form /BBox [0 0 40 40] /Resources << /ExtGState %d 0 R >> >>",
             pdf_to_num(ctx, extgs));
  pdf_obj *own = add_stream(ctx, doc, text, "/pgf@CA.5 gs 0 0 1 rg 0 0 40 40 re f");
  g_snprintf(text, sizeof text,
             "<< /ExtGState %d 0 R /ColorSpace %d 0 R /Pattern %d 0 R /XObject << /pgfmark %d 0 R /Fm1 %d 0 R >> >>",
             pdf_to_num(ctx, extgs), pdf_to_num(ctx, spaces), pdf_to_num(ctx, patterns), pdf_to_num(ctx, mark),
             pdf_to_num(ctx, own));
  set_page(ctx, doc, 1, text,
           "1 0 0 rg q 1 0 0 1 100 600 cm /pgfmark Do Q 0 .6 0 rg q 1 0 0 1 150 620 cm /pgfmark Do Q "
           "0 0 1 rg 0 0 1 RG q 1 0 0 1 200 600 cm /pgfmark Do Q 100 600 m 150 620 l 200 600 l S "
           "/pgfprgb cs 1 .5 0 /pgfpat1 scn 50 100 200 100 re f "
           "/Pattern cs /pgfsh1 scn 300 100 100 100 re f q 1 0 0 1 450 450 cm /Fm1 Do Q");

  pdf_obj *shown = add(ctx, doc, "<< /Type /OCG /Name (Layer) >>");
  pdf_obj *hidden = add(ctx, doc, "<< /Type /OCG /Name (Layer) >>");
  g_snprintf(text, sizeof text, "<< /OCGs [%d 0 R %d 0 R] /D << /OFF [%d 0 R] /Order [%d 0 R %d 0 R] >> >>",
             pdf_to_num(ctx, shown), pdf_to_num(ctx, hidden), pdf_to_num(ctx, hidden), pdf_to_num(ctx, shown),
             pdf_to_num(ctx, hidden));
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_dict_put_drop(ctx, root, PDF_NAME(OCProperties), fixture_parse_object(ctx, doc, text));
  g_snprintf(text, sizeof text, "<< /Properties << /oc1 %d 0 R /oc2 %d 0 R >> >>", pdf_to_num(ctx, shown),
             pdf_to_num(ctx, hidden));
  set_page(ctx, doc, 2, "<< >>",
           "/OC /oc1 BDC 1 0 0 rg 100 500 100 100 re f EMC /OC /oc2 BDC 0 0 1 rg 300 500 100 100 re f EMC");
  pdf_obj *page = pdf_lookup_page_obj(ctx, doc, 2);
  pdf_dict_del(ctx, page, PDF_NAME(Resources));
  pdf_dict_put_drop(ctx, pdf_dict_get(ctx, page, PDF_NAME(Parent)), PDF_NAME(Resources),
                    fixture_parse_object(ctx, doc, text));
  for (pdf_obj *made : { red, faded, nested, extgs, spaces, mark, tiling, shading, patterns, own, shown, hidden })
    pdf_drop_obj(ctx, made);
}

// Two equal chains of `length` objects, from the catalog.
int chain_length;
void add_equal_chains(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *chains = pdf_new_array(ctx, doc, 2);
  for (int c = 0; c < 2; c++) {
    pdf_obj *next = NULL;
    for (int i = 0; i < chain_length; i++) {
      pdf_obj *link = pdf_new_dict(ctx, doc, 2);
      pdf_dict_puts_drop(ctx, link, "ChainLink", pdf_new_int(ctx, i));
      if (next)
        pdf_dict_puts_drop(ctx, link, "Next", next);
      next = pdf_add_object_drop(ctx, doc, link);
    }
    pdf_array_push_drop(ctx, chains, next);
  }
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_dict_puts_drop(ctx, root, "Chains", chains);
}

/* ---- reading the written file ---- */

struct Pdf {
  fz_context *ctx;
  pdf_document *doc = NULL;
  explicit Pdf(const std::string &path) : ctx(fz_new_context(NULL, NULL, FZ_STORE_DEFAULT))
  {
    fz_try(ctx) doc = pdf_open_document(ctx, path.c_str());
    fz_catch(ctx) {
      doc = NULL;
      fz_ignore_error(ctx);
    }
  }
  ~Pdf()
  {
    pdf_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
  pdf_obj *root() { return pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)); }
  pdf_obj *page(int i) { return pdf_lookup_page_obj(ctx, doc, i); }
  bool has(pdf_obj *dict, const char *path) { return pdf_dict_getp(ctx, dict, path) != NULL; }
  // Calls `visit` for every dictionary of the file, direct ones included.
  void each_dict(const std::function<void(pdf_obj *)> &visit)
  {
    for (int num = 1; num < pdf_xref_len(ctx, doc); num++) {
      pdf_obj *obj = NULL;
      fz_try(ctx) obj = pdf_load_object(ctx, doc, num);
      fz_catch(ctx) {
        obj = NULL;
        fz_ignore_error(ctx);
      }
      walk(obj, visit, 0);
      pdf_drop_obj(ctx, obj);
    }
  }
  void walk(pdf_obj *obj, const std::function<void(pdf_obj *)> &visit, int depth)
  {
    if (!obj || pdf_is_indirect(ctx, obj) || depth > 50)
      return;
    if (pdf_is_dict(ctx, obj)) {
      visit(obj);
      for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
        walk(pdf_dict_get_val(ctx, obj, i), visit, depth + 1);
    } else if (pdf_is_array(ctx, obj)) {
      for (int i = 0; i < pdf_array_len(ctx, obj); i++)
        walk(pdf_array_get(ctx, obj, i), visit, depth + 1);
    }
  }
  int scripts()
  {
    int n = 0;
    each_dict([&](pdf_obj *d) {
      pdf_obj *s = pdf_dict_get(ctx, d, PDF_NAME(S));
      if ((pdf_is_name(ctx, s) && !strcmp(pdf_to_name(ctx, s), "JavaScript")) || pdf_dict_get(ctx, d, PDF_NAME(JS)))
        n++;
    });
    return n;
  }
  int dicts_of_type(const char *type)
  {
    int n = 0;
    each_dict([&](pdf_obj *d) {
      pdf_obj *t = pdf_dict_get(ctx, d, PDF_NAME(Type));
      n += pdf_is_name(ctx, t) && !strcmp(pdf_to_name(ctx, t), type);
    });
    return n;
  }
  int dicts_with(const char *key)
  {
    int n = 0;
    each_dict([&](pdf_obj *d) { n += pdf_dict_gets(ctx, d, key) != NULL; });
    return n;
  }
  int64_t stream_length(pdf_obj *ref)
  {
    fz_buffer *buf = NULL;
    fz_try(ctx) buf = pdf_load_raw_stream(ctx, ref);
    fz_catch(ctx) {
      fz_ignore_error(ctx);
      return -1;
    }
    int64_t n = (int64_t)buf->len;
    fz_drop_buffer(ctx, buf);
    return n;
  }
  std::string stream_text(pdf_obj *ref)
  {
    fz_buffer *buf = NULL;
    fz_try(ctx) buf = pdf_load_stream(ctx, ref);
    fz_catch(ctx) {
      fz_ignore_error(ctx);
      return "";
    }
    std::string s((const char *)buf->data, buf->len);
    fz_drop_buffer(ctx, buf);
    return s;
  }
  // Streams whose decoded bytes hold `text`.
  int streams_holding(const char *text)
  {
    int n = 0;
    for (int num = 1; num < pdf_xref_len(ctx, doc); num++) {
      if (!pdf_obj_num_is_stream(ctx, doc, num))
        continue;
      fz_buffer *buf = NULL;
      fz_try(ctx) buf = pdf_load_stream_number(ctx, doc, num);
      fz_catch(ctx) {
        buf = NULL;
        fz_ignore_error(ctx);
      }
      if (buf && std::string((const char *)buf->data, buf->len).find(text) != std::string::npos)
        n++;
      fz_drop_buffer(ctx, buf);
    }
    return n;
  }
  // References to objects the file does not hold, and values written as
  // null (what the writer puts for a reference it could not follow).
  int broken_references()
  {
    int n = 0;
    std::function<void(pdf_obj *, int)> check = [&](pdf_obj *obj, int depth) {
      if (pdf_is_indirect(ctx, obj)) {
        int num = pdf_to_num(ctx, obj);
        n += num <= 0 || num >= pdf_xref_len(ctx, doc) || !pdf_object_exists(ctx, doc, num);
      } else if (pdf_is_null(ctx, obj)) {
        n++;
      } else if (depth < 50) {
        for (int i = 0; i < pdf_dict_len(ctx, obj); i++)
          check(pdf_dict_get_val(ctx, obj, i), depth + 1);
        for (int i = 0; i < pdf_array_len(ctx, obj); i++)
          check(pdf_array_get(ctx, obj, i), depth + 1);
      }
    };
    check(pdf_trailer(ctx, doc), 0);
    for (int num = 1; num < pdf_xref_len(ctx, doc); num++) {
      if (!pdf_object_exists(ctx, doc, num))
        continue;
      pdf_obj *obj = pdf_load_object(ctx, doc, num);
      check(obj, 0);
      pdf_drop_obj(ctx, obj);
    }
    return n;
  }
  pdf_obj *font_file(int page)
  {
    pdf_obj *font = pdf_dict_getp(ctx, this->page(page), "Resources/Font/F2");
    pdf_obj *descendant = pdf_array_get(ctx, pdf_dict_get(ctx, font, PDF_NAME(DescendantFonts)), 0);
    return pdf_dict_getp(ctx, descendant, "FontDescriptor/FontFile3");
  }
};

class Optimize : public testing::Test {
protected:
  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = 2;
    spec.images = { FixtureImage{ fixture_jpeg(600, 600, {}), 600, 600 } };
    spec.image_draws = { { 0, { 300, 300, 372, 372 } } };   // 600 dpi
    spec.links = { { 0, { 36, 100, 200, 130 }, "#page=2", "" } };
    spec.outline = { { "Start", "#page=1", {} } };
    doc = fixture_write_pdf(dir, "doc.pdf", spec);
    fixture_edit_pdf(doc, add_everything);
  }
  void TearDown() override { fixture_remove_dir(dir); }

  // Every option off but those given.
  static std::vector<int32_t> only(std::initializer_list<int> on, int quality = 1)
  {
    std::vector<int32_t> options(OPTIMIZE_OPTION_COUNT, 0);
    for (int o : on)
      options[o] = 1;
    options[OPTIMIZE_IMAGE_QUALITY] = quality;
    return options;
  }

  WorkerResult *optimize(int id, const std::vector<int32_t> &options, const std::string &output,
                         const std::string &path = "")
  {
    h.clear_results();
    WorkerRequest *req = make_request(REQ_OPTIMIZE, id);
    req->path = g_strdup((path.empty() ? doc : path).c_str());
    std::copy(options.begin(), options.end(), req->optimize_options);
    req->optimize_output = output.empty() ? NULL : g_strdup(output.c_str());
    h.push(req);
    WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, id);
    // Every path ends with the document read again, before the result.
    EXPECT_NE(h.find(RESULT_OPEN_DONE, id), nullptr);
    return r;
  }

  WorkerHarness h;
  std::string dir, doc;
};

}  // namespace

TEST_F(Optimize, EachOptionRemovesOrRewritesWhatItNamesAndPagesLookTheSame)
{
  FixturePixels page0 = fixture_render_page(doc, 0), page1 = fixture_render_page(doc, 1);
  {
    Pdf before(doc);
    ASSERT_NE(before.doc, nullptr);
    ASSERT_GE(before.scripts(), 9);
    ASSERT_GT(before.stream_length(before.font_file(1)), 0);
  }
  ASSERT_NE(h.open(1, doc), nullptr);
  int64_t font_size;
  {
    Pdf before(doc);
    font_size = before.stream_length(before.font_file(1));
  }

  struct Case {
    const char *what;
    std::vector<int32_t> options;
    std::function<void(Pdf &)> check;
    int tolerance;
  } cases[] = {
    { "unused objects", only({ OPTIMIZE_GARBAGE }), [](Pdf &p) { EXPECT_EQ(p.dicts_with("Orphan"), 0); }, 0 },
    { "compression", only({ OPTIMIZE_COMPRESS }),
      [](Pdf &p) {
        EXPECT_TRUE(pdf_name_eq(p.ctx, pdf_dict_getp(p.ctx, p.page(0), "Contents/Filter"), PDF_NAME(FlateDecode)));
      }, 0 },
    { "object streams", only({ OPTIMIZE_OBJECT_STREAMS }),
      [](Pdf &p) { EXPECT_GT(p.dicts_of_type("ObjStm"), 0); }, 0 },
    { "clean contents", only({ OPTIMIZE_CLEAN_CONTENTS }),
      [](Pdf &p) {
        std::string content = p.stream_text(pdf_dict_get(p.ctx, p.page(1), PDF_NAME(Contents)));
        EXPECT_EQ(content.find("comment"), std::string::npos) << content;
        EXPECT_NE(content.find("Tj"), std::string::npos) << content;
        // The old contents are not left behind in the file.
        EXPECT_EQ(p.streams_holding("a comment"), 0);
      }, 0 },
    { "images", only({ OPTIMIZE_IMAGES }),
      [](Pdf &p) {
        // The rewritten image may come under a new name.
        pdf_obj *image = pdf_dict_get_val(p.ctx, pdf_dict_getp(p.ctx, p.page(0), "Resources/XObject"), 0);
        EXPECT_EQ(pdf_dict_get_int(p.ctx, image, PDF_NAME(Width)), 150);
        EXPECT_TRUE(pdf_name_eq(p.ctx, pdf_dict_get(p.ctx, image, PDF_NAME(Filter)), PDF_NAME(DCTDecode)));
        int full_size = 0;
        p.each_dict([&](pdf_obj *d) { full_size += pdf_dict_get_int(p.ctx, d, PDF_NAME(Width)) == 600; });
        EXPECT_EQ(full_size, 0);
      }, 24 },
    { "fonts", only({ OPTIMIZE_SUBSET_FONTS }),
      [font_size](Pdf &p) {
        int64_t size = p.stream_length(p.font_file(1));
        EXPECT_GT(size, 0);
        EXPECT_LT(size, font_size / 2);
      }, 0 },
    { "XMP metadata", only({ OPTIMIZE_REMOVE_XMP }),
      [](Pdf &p) {
        EXPECT_FALSE(p.has(p.root(), "Metadata"));
        EXPECT_EQ(p.dicts_of_type("Metadata"), 0);
      }, 0 },
    { "thumbnails", only({ OPTIMIZE_REMOVE_THUMBNAILS }),
      [](Pdf &p) {
        EXPECT_FALSE(p.has(p.page(0), "Thumb"));
        EXPECT_EQ(p.streams_holding("abcd"), 0);
      }, 0 },
    { "tag structure", only({ OPTIMIZE_REMOVE_STRUCTURE }),
      [](Pdf &p) {
        EXPECT_FALSE(p.has(p.root(), "StructTreeRoot"));
        EXPECT_FALSE(p.has(p.root(), "MarkInfo"));
        EXPECT_FALSE(p.has(p.page(0), "StructParents"));
        EXPECT_EQ(p.dicts_with("StructParent"), 0);
      }, 0 },
    { "attached files", only({ OPTIMIZE_REMOVE_ATTACHMENTS }),
      [](Pdf &p) {
        EXPECT_FALSE(p.has(p.root(), "Names/EmbeddedFiles"));
        EXPECT_FALSE(p.has(p.root(), "AF"));
        EXPECT_EQ(p.streams_holding("attached text"), 0);
      }, 0 },
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(1, c.options, out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_STREQ(r->saved_as, out.c_str());
    EXPECT_EQ(r->new_size, (int64_t)fixture_read_file(out).size());
    EXPECT_EQ(r->old_size, (int64_t)fixture_read_file(doc).size());
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    c.check(after);
    // What the option replaced or removed is gone even when unused objects
    // are kept; what was unused already stays.
    if (!c.options[OPTIMIZE_GARBAGE]) {
      EXPECT_EQ(after.dicts_with("Orphan"), 1);
    }
    EXPECT_LE(fixture_pixel_difference(fixture_render_page(out, 0), page0), c.tolerance);
    EXPECT_LE(fixture_pixel_difference(fixture_render_page(out, 1), page1), c.tolerance);
  }
}

TEST_F(Optimize, NoJavaScriptActionIsLeftAnywhere)
{
  FixturePixels page0 = fixture_render_page(doc, 0);
  ASSERT_NE(h.open(1, doc), nullptr);
  // Without removing unused objects, the scripts nobody refers to must go too.
  for (bool garbage : { false, true }) {
    SCOPED_TRACE(garbage ? "with unused objects removed" : "keeping unused objects");
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(1, garbage ? only({ OPTIMIZE_REMOVE_JAVASCRIPT, OPTIMIZE_GARBAGE })
                                          : only({ OPTIMIZE_REMOVE_JAVASCRIPT }), out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_EQ(after.scripts(), 0);
    EXPECT_FALSE(after.has(after.root(), "Names/JavaScript"));
    EXPECT_FALSE(after.has(after.root(), "AA"));
    EXPECT_FALSE(after.has(after.page(0), "AA"));
    // What was not a script stays: the open action, the second step of its
    // chain, the outline item and the link.
    pdf_obj *open = pdf_dict_gets(after.ctx, after.root(), "OpenAction");
    EXPECT_TRUE(pdf_name_eq(after.ctx, pdf_dict_get(after.ctx, open, PDF_NAME(S)), PDF_NAME(GoTo)));
    EXPECT_EQ(pdf_array_len(after.ctx, pdf_dict_get(after.ctx, open, PDF_NAME(Next))), 1);
    EXPECT_TRUE(after.has(after.root(), "Outlines/First/Title"));
    EXPECT_EQ(pdf_array_len(after.ctx, pdf_dict_get(after.ctx, after.page(0), PDF_NAME(Annots))), 1);
    EXPECT_EQ(pdf_array_len(after.ctx, pdf_dict_getp(after.ctx, after.root(), "AcroForm/Fields")), 1);
    EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, 0), page0), 0);
  }
}

TEST_F(Optimize, ReplacesTheFileOrWritesACopyOnlyWhenSmaller)
{
  FixturePixels page0 = fixture_render_page(doc, 0);
  std::string link = dir + "/link.pdf";
  ASSERT_EQ(symlink(doc.c_str(), link.c_str()), 0);
  ASSERT_NE(h.open(1, doc), nullptr);
  int64_t old_size = (int64_t)fixture_read_file(doc).size();
  // The document's own file named through a link is in place too.
  std::vector<int32_t> defaults = only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS,
                                         OPTIMIZE_OBJECT_STREAMS, OPTIMIZE_CLEAN_CONTENTS,
                                         OPTIMIZE_SUBSET_FONTS });
  WorkerResult *r = optimize(1, defaults, link);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->saved_as, nullptr);
  EXPECT_EQ(r->not_replaced, 0);
  EXPECT_EQ(r->old_size, old_size);
  EXPECT_GT(r->new_size, 0);
  EXPECT_LT(r->new_size, old_size);
  EXPECT_EQ((int64_t)fixture_read_file(doc).size(), r->new_size);
  EXPECT_TRUE(g_file_test(link.c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "link.pdf" }));
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(doc, 0), page0), 0);

  // Again with everything off: the full rewrite is larger, so nothing changes.
  std::string optimized = fixture_read_file(doc);
  r = optimize(1, only({}), "");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->not_replaced, 1);
  EXPECT_EQ(r->new_size, 0);
  EXPECT_EQ(fixture_read_file(doc), optimized);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "link.pdf" }));

  // Nor is such a copy written to a chosen file, new or already there.
  std::string existing = fixture_write_bytes(dir, "existing.pdf", "keep me");
  for (const std::string &out : { dir + "/out.pdf", existing }) {
    r = optimize(1, only({}), out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->not_replaced, 1);
    EXPECT_EQ(r->saved_as, nullptr);
    EXPECT_EQ(r->new_size, 0);
  }
  EXPECT_EQ(fixture_read_file(existing), "keep me");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "existing.pdf", "link.pdf" }));
}

TEST_F(Optimize, FilesThatCannotBeWrittenAreLeftAlone)
{
  FixturePdf spec;
  std::string other = fixture_write_pdf(dir, "other.pdf", spec);
  std::string other_bytes = fixture_read_file(other);
  std::string existing = fixture_write_bytes(dir, "existing.pdf", "keep me");
  ASSERT_NE(h.open(1, doc), nullptr);
  ASSERT_NE(h.open(2, other), nullptr);

  // The file of another tab.
  h.clear_results();
  WorkerRequest *req = make_request(REQ_OPTIMIZE, 1);
  req->path = g_strdup(doc.c_str());
  req->optimize_options[OPTIMIZE_GARBAGE] = 1;
  req->optimize_output = g_strdup(other.c_str());
  h.push(req);
  WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->error, "\"other.pdf\" is open in another tab: close it first or choose another file");
  EXPECT_EQ(fixture_read_file(other), other_bytes);

  // A folder that does not exist: nothing is written, the document is read again.
  r = optimize(1, only({ OPTIMIZE_GARBAGE }), dir + "/missing/out.pdf");
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  EXPECT_EQ(r->saved_as, nullptr);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "existing.pdf", "other.pdf" }));

  // An existing file is replaced whole.
  r = optimize(1, only({ OPTIMIZE_GARBAGE }), existing);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_NE(Pdf(existing).doc, nullptr);

  h.clear_results();
  ASSERT_NE(h.open(3, fixture_write_epub(dir, "b.epub", 1)), nullptr);
  for (int id : { 3, 9 }) {
    h.clear_results();
    WorkerRequest *bad = make_request(REQ_OPTIMIZE, id);
    bad->path = g_strdup(doc.c_str());
    h.push(bad);
    r = h.wait_for(RESULT_OPTIMIZE_DONE, id);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, id == 3 ? "only PDF files can be optimized" : "document no longer open");
  }
}

// Copies of pictures and fonts are merged into one as the writer's own
// comparison (garbage level 4) would merge them, and nothing else is: pages
// keep their identity, the outline still leads to the third, and every page
// looks as it did.
TEST_F(Optimize, CopiesAreMergedAsTheWritersOwnComparisonWouldAndPagesLookTheSame)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.outline = { { "One", "#page=1", {} }, { "Three", "#page=3", {} } };
  std::string copies = fixture_write_pdf(dir, "copies.pdf", spec);
  copies_picture = fixture_jpeg(64, 48, {});
  copies_other_picture = fixture_jpeg(64, 48, { fixture_jpeg_segment(0xFE, "another picture") });
  fixture_edit_pdf(copies, add_copies);
  std::vector<FixturePixels> pages;
  {
    Pdf before(copies);
    ASSERT_NE(before.doc, nullptr);
    ASSERT_EQ(pdf_objcmp_resolve(before.ctx, before.page(1), before.page(2)), 0) << "page 3 is page 2's twin";
    ASSERT_EQ(before.dicts_with("FontFile3"), 2);
    for (int i = 0; i < 3; i++)
      pages.push_back(fixture_render_page(copies, i));
  }
  ASSERT_NE(h.open(1, copies), nullptr);

  auto images = [](Pdf &p) {
    int n = 0;
    p.each_dict([&](pdf_obj *d) { n += pdf_name_eq(p.ctx, pdf_dict_get(p.ctx, d, PDF_NAME(Subtype)), PDF_NAME(Image)); });
    return n;
  };
  const std::vector<int32_t> option_sets[] = {
    only({ OPTIMIZE_GARBAGE }),
    only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS, OPTIMIZE_CLEAN_CONTENTS }),
  };
  for (const std::vector<int32_t> &options : option_sets) {
    SCOPED_TRACE(options[OPTIMIZE_CLEAN_CONTENTS] ? "with the writing options" : "alone");
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(1, options, out, copies);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    {
      Pdf after(out);
      ASSERT_NE(after.doc, nullptr);
      EXPECT_EQ(after.dicts_with("FontFile3"), 1);
      EXPECT_EQ(images(after), 3);   // the picture, its inverted use, the other picture
      ASSERT_EQ(pdf_count_pages(after.ctx, after.doc), 3);
      EXPECT_NE(pdf_to_num(after.ctx, after.page(1)), pdf_to_num(after.ctx, after.page(2)));
      fz_outline *outline = fz_load_outline(after.ctx, (fz_document *)after.doc);
      ASSERT_NE(outline, nullptr);
      ASSERT_NE(outline->next, nullptr);
      EXPECT_EQ(outline->next->page.page, 2);
      fz_drop_outline(after.ctx, outline);
    }
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i), pages[i]), 0) << "page " << i + 1;

    // The library's own writer, comparing every pair, keeps no fewer objects.
    std::string library = dir + "/library.pdf";
    {
      Pdf same(copies);
      pdf_write_options opts = pdf_default_write_options;
      opts.do_garbage = 4;
      opts.do_preserve_metadata = 1;
      opts.do_compress = opts.do_compress_images = opts.do_compress_fonts = options[OPTIMIZE_COMPRESS];
      opts.do_use_objstms = options[OPTIMIZE_OBJECT_STREAMS];
      opts.do_clean = options[OPTIMIZE_CLEAN_CONTENTS];
      fz_try(same.ctx) pdf_save_document(same.ctx, same.doc, library.c_str(), &opts);
      fz_catch(same.ctx) FAIL() << fz_caught_message(same.ctx);
    }
    Pdf ours(out), theirs(library);
    EXPECT_LE(pdf_xref_len(ours.ctx, ours.doc), pdf_xref_len(theirs.ctx, theirs.doc));
  }
}

TEST_F(Optimize, TrickyDocumentsLookTheSameAndKeepWhatHasIdentity)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.annots = { { 2, "Square", { 100, 400, 200, 450 }, { 0, .5, 0 } },
                  { 2, "Square", { 100, 400, 200, 450 }, { 0, .5, 0 } } };
  FixtureField name = fixture_text_field(2, "name", 300, 400, 500, 430);
  name.value = "Ada";
  FixtureField agree;
  agree.page = 2;
  agree.kind = "check";
  agree.name = "agree";
  agree.value = "Yes";
  agree.on_state = "Yes";
  agree.rect[0] = 300, agree.rect[1] = 450, agree.rect[2] = 320, agree.rect[3] = 470;
  spec.fields = { name, agree };
  std::string tricky = fixture_write_pdf(dir, "tricky.pdf", spec);
  fixture_edit_pdf(tricky, add_tricky_content);
  std::vector<FixturePixels> pages;
  int annots, broken;
  {
    Pdf before(tricky);
    ASSERT_NE(before.doc, nullptr);
    annots = pdf_array_len(before.ctx, pdf_dict_get(before.ctx, before.page(2), PDF_NAME(Annots)));
    ASSERT_EQ(annots, 4);
    broken = before.broken_references();
    for (int i = 0; i < 3; i++)
      pages.push_back(fixture_render_page(tricky, i));
  }
  ASSERT_NE(h.open(1, tricky), nullptr);

  const struct {
    const char *what;
    std::vector<int32_t> options;
  } cases[] = {
    { "the dialog's defaults", only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS,
                                      OPTIMIZE_CLEAN_CONTENTS, OPTIMIZE_SUBSET_FONTS }) },
    { "every option", only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS, OPTIMIZE_CLEAN_CONTENTS,
                             OPTIMIZE_IMAGES, OPTIMIZE_SUBSET_FONTS, OPTIMIZE_REMOVE_XMP,
                             OPTIMIZE_REMOVE_THUMBNAILS, OPTIMIZE_REMOVE_STRUCTURE, OPTIMIZE_REMOVE_ATTACHMENTS,
                             OPTIMIZE_REMOVE_JAVASCRIPT }) },
    { "lossless writing options", only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS }) },
    { "clean contents, keeping unused objects", only({ OPTIMIZE_CLEAN_CONTENTS }) },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(1, c.options, out, tricky);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i), pages[i]), 0) << "page " << i + 1;
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_EQ(after.broken_references(), broken);
    // Equal layers stay two, the hidden one still hidden.
    pdf_obj *layers = pdf_dict_getp(after.ctx, after.root(), "OCProperties/OCGs");
    ASSERT_EQ(pdf_array_len(after.ctx, layers), 2);
    int shown = pdf_to_num(after.ctx, pdf_array_get(after.ctx, layers, 0));
    EXPECT_NE(shown, pdf_to_num(after.ctx, pdf_array_get(after.ctx, layers, 1)));
    EXPECT_NE(shown, pdf_to_num(after.ctx, pdf_array_get(after.ctx, pdf_dict_getp(after.ctx, after.root(), "OCProperties/D/OFF"), 0)));
    // Equal annotations stay apart, and every field keeps its widget.
    pdf_obj *list = pdf_dict_get(after.ctx, after.page(2), PDF_NAME(Annots));
    std::vector<int> numbers;
    for (int i = 0; i < pdf_array_len(after.ctx, list); i++)
      numbers.push_back(pdf_to_num(after.ctx, pdf_array_get(after.ctx, list, i)));
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::unique(numbers.begin(), numbers.end()) - numbers.begin(), annots);
    EXPECT_EQ(pdf_array_len(after.ctx, pdf_dict_getp(after.ctx, after.root(), "AcroForm/Fields")), 2);
  }
}

namespace {

// A stream object in PDF syntax, its bytes as they stand.
std::string raw_stream(const std::string &entries, const std::string &data)
{
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A journal's one-page article as a typesetting system writes it: a running
// head in Helvetica, then what the case draws. `fonts` go into the page's fonts beside Helvetica; the case's own objects
// are numbered from 6 on.
std::vector<std::string> journal_page(const std::string &catalog, const std::string &fonts,
                                      const std::string &content, const std::vector<std::string> &objects)
{
  std::vector<std::string> all = {
    "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R " + fonts +
        " >> >> /Contents 4 0 R >>",
    raw_stream("", "BT /F1 10 Tf 72 744 Td (Journal of Fixtures 12 \\(2026\\) 1-9) Tj ET\n" + content),
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  all.insert(all.end(), objects.begin(), objects.end());
  return all;
}

}  // namespace

// Legal constructs that the library's content rewriting or its writer would
// mangle come out as they went in, with the dialog's defaults.
TEST_F(Optimize, ConstructsTheLibraryMisWritesComeOutAsTheyWentIn)
{
  const struct {
    const char *what;
    std::vector<std::string> objects;
    const char *written;   // what the page's content must still say (a regular expression)
  } cases[] = {
    { "an inline image with an inline colour space",
      journal_page("", "",
                   "q 468 0 0 3 72 734 cm BI /W 2 /H 1 /BPC 8 /CS [/I /RGB 1 <1F4E79C00000>] /F /AHx ID 0001> EI Q\n"
                   "BT /F1 12 Tf 72 700 Td (Abstract) Tj ET\n", {}),
      "BI.*/CS *\\[ */I */RGB 1 *<1F4E79C00000> *\\]" },
    { "marked content whose property list is missing",
      journal_page("/OCProperties << /OCGs [6 0 R] /D << /Order [6 0 R] >> >>", "",
                   "/OC /oc1 BDC 0.2 0.4 0.8 rg 72 500 200 100 re f EMC\n", { "<< /Type /OCG /Name (Figures) >>" }),
      "/OC */oc1 +BDC" },
    { "a form without resources of its own, drawn by pages with different ones",
      { "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 5 0 R >> >> "
        "/Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Fm0 5 0 R /Im1 7 0 R >> >> "
        "/Contents 6 0 R >>",
        raw_stream("/Type /XObject /Subtype /Form /BBox [0 0 612 792]",
                   "q 100 0 0 100 72 500 cm /Im1 Do Q 0 0 1 rg 72 400 50 50 re f"),
        raw_stream("", "/Fm0 Do"),
        raw_stream("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
                   std::string("\xc0\x00\x00\x00\xc0\x00", 6)) },
      "Fm0 +Do" },
    { "an empty name as a key: a Type 3 glyph",
      journal_page("", "/T3 6 0 R", "BT /T3 24 Tf 72 600 Td <0001> Tj ET\n",
                   { "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
                     "/Resources << >> /FirstChar 0 /LastChar 1 /Widths [12 12] /Encoding 7 0 R "
                     "/CharProcs << / 8 0 R /a 9 0 R >> >>",
                     "<< /Type /Encoding /Differences [0 / /a] >>",
                     raw_stream("", "12 0 0 0 10 10 d1 0 0 10 10 re f"),
                     raw_stream("", "12 0 0 0 10 10 d1 0 0 10 4 re f") }),
      "/T3 +24 +Tf" },
    { "an empty name in an encoding",
      journal_page("", "/F2 6 0 R", "BT /F2 24 Tf 72 600 Td <2028> Tj ET\n",
                   { "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding "
                     "/BaseEncoding /WinAnsiEncoding /Differences [31 / 40 /A] >> >>" }),
      "/F2 +24 +Tf" },
  };
  int id = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = fixture_write_raw_pdf(dir, "case" + std::to_string(id) + ".pdf", c.objects);
    std::vector<FixturePixels> before;
    for (FixturePixels page; (page = fixture_render_page(path, (int)before.size())).width > 0;)
      before.push_back(page);
    ASSERT_FALSE(before.empty());
    ASSERT_NE(h.open(id, path), nullptr);
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(id, only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS,
                                          OPTIMIZE_CLEAN_CONTENTS, OPTIMIZE_SUBSET_FONTS }), out, path);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    for (size_t i = 0; i < before.size(); i++)
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, (int)i), before[i]), 0) << "page " << i + 1;
    EXPECT_TRUE(unresolved_references(out).empty());
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_FALSE(pdf_was_repaired(after.ctx, after.doc));
    EXPECT_EQ(after.broken_references(), 0);
    std::string content = after.stream_text(pdf_dict_get(after.ctx, after.page(0), PDF_NAME(Contents)));
    EXPECT_TRUE(g_regex_match_simple(c.written, content.c_str(), G_REGEX_DOTALL, (GRegexMatchFlags)0)) << content;
    id++;
  }
}

namespace {

// `plain` protected with AES-128 under `password`, as some producers write
// it: the encryption dictionary names its crypt filters through an object
// of their own.
void write_with_indirect_crypt_filters(const std::string &plain, const std::string &out, const std::string &password)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, plain.c_str());
    pdf_write_options opts = pdf_default_write_options;
    opts.do_encrypt = PDF_ENCRYPT_AES_128;
    opts.permissions = -4;
    g_strlcpy(opts.upwd_utf8, password.c_str(), sizeof opts.upwd_utf8);
    g_strlcpy(opts.opwd_utf8, "owner", sizeof opts.opwd_utf8);
    pdf_save_document(ctx, doc, out.c_str(), &opts);
    pdf_drop_document(ctx, doc);
    doc = NULL;
    doc = pdf_open_document(ctx, out.c_str());
    if (!pdf_authenticate_password(ctx, doc, password.c_str()))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "wrong password");
    pdf_obj *encrypt = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Encrypt));
    pdf_dict_put_drop(ctx, encrypt, PDF_NAME(CF), pdf_add_object(ctx, doc, pdf_dict_get(ctx, encrypt, PDF_NAME(CF))));
    pdf_write_options keep = pdf_default_write_options;
    pdf_save_document(ctx, doc, out.c_str(), &keep);
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) ADD_FAILURE() << fz_caught_message(ctx);
  fz_drop_context(ctx);
}

}  // namespace

// The crypt filters are read before anything else of the file can be
// decrypted: whatever the options, they stay where a reader finds them.
TEST_F(Optimize, AnEncryptionDictionaryNamingItsCryptFiltersIndirectlyStaysReadable)
{
  const std::string password = "sesame";
  std::string locked = dir + "/locked.pdf";
  write_with_indirect_crypt_filters(doc, locked, password);
  std::vector<FixturePixels> pages;
  {
    Pdf before(locked);
    ASSERT_NE(before.doc, nullptr);
    ASSERT_TRUE(pdf_needs_password(before.ctx, before.doc));
    ASSERT_TRUE(pdf_authenticate_password(before.ctx, before.doc, password.c_str()));
    pdf_obj *encrypt = pdf_dict_get(before.ctx, pdf_trailer(before.ctx, before.doc), PDF_NAME(Encrypt));
    ASSERT_TRUE(pdf_is_indirect(before.ctx, pdf_dict_get(before.ctx, encrypt, PDF_NAME(CF))));
  }
  for (int i = 0; i < 2; i++) {
    pages.push_back(fixture_render_page(locked, i, password));
    ASSERT_GT(pages.back().width, 0);
  }
  WorkerRequest *open = make_request(REQ_OPEN, 1);
  open->path = g_strdup(locked.c_str());
  open->password = g_strdup(password.c_str());
  h.push(open);
  WorkerResult *opened = h.wait_for(RESULT_OPEN_DONE, 1);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr) << opened->error;

  const struct {
    const char *what;
    std::vector<int32_t> options;
  } cases[] = {
    { "the dialog's defaults", only({ OPTIMIZE_GARBAGE, OPTIMIZE_COMPRESS, OPTIMIZE_OBJECT_STREAMS,
                                      OPTIMIZE_CLEAN_CONTENTS, OPTIMIZE_SUBSET_FONTS }) },
    { "object streams alone", only({ OPTIMIZE_OBJECT_STREAMS }) },
    { "everything off", only({}) },
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(1, c.options, out, locked);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_FALSE(pdf_was_repaired(after.ctx, after.doc));
    EXPECT_TRUE(pdf_needs_password(after.ctx, after.doc));
    ASSERT_TRUE(pdf_authenticate_password(after.ctx, after.doc, password.c_str()));
    EXPECT_EQ(pdf_count_pages(after.ctx, after.doc), 2);
    EXPECT_EQ(after.broken_references(), 0);
    for (int i = 0; i < 2; i++)
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i, password), pages[i]), 0) << "page " << i + 1;
  }
}

TEST_F(Optimize, EqualChainsAreMergedWholeInOnePass)
{
  chain_length = 400;
  std::string chains = dir + "/chains.pdf";
  fixture_edit_pdf(doc, add_equal_chains, chains);
  ASSERT_EQ(Pdf(chains).dicts_with("ChainLink"), 2 * chain_length);
  ASSERT_NE(h.open(1, chains), nullptr);
  std::string out = dir + "/out.pdf";
  WorkerResult *r = optimize(1, only({ OPTIMIZE_GARBAGE }), out, chains);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  Pdf after(out);
  EXPECT_EQ(after.dicts_with("ChainLink"), chain_length);
  EXPECT_EQ(after.broken_references(), 0);
}

TEST_F(Optimize, StoppedWorkWritesNothingAndSaysSo)
{
  ASSERT_NE(h.open(1, doc), nullptr);
  ASSERT_NE(h.open(2, doc), nullptr);
  std::string original = fixture_read_file(doc);
  std::string out = dir + "/out.pdf";
  // Stopped by the dialog before the worker took it, or by closing the tab;
  // in place or to a copy.
  for (int id : { 1, 2 }) {
    for (const std::string &output : { out, std::string() }) {
      SCOPED_TRACE(testing::Message() << "document " << id << (output.empty() ? " in place" : " to a copy"));
      h.clear_results();
      WorkerRequest *req = make_request(REQ_OPTIMIZE, id);
      req->path = g_strdup(doc.c_str());
      std::vector<int32_t> options = only({ OPTIMIZE_GARBAGE, OPTIMIZE_CLEAN_CONTENTS });
      std::copy(options.begin(), options.end(), req->optimize_options);
      req->optimize_output = output.empty() ? NULL : g_strdup(output.c_str());
      req->work_id = worker_jobs_new_work_id();
      if (id == 1)
        worker_jobs_cancel_work(req->work_id);
      else
        worker_jobs_abandon_document(id);
      h.push(req);
      WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, id);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(r->cancelled);
      EXPECT_EQ(r->error, nullptr) << r->error;
      EXPECT_EQ(r->saved_as, nullptr);
      EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
      EXPECT_TRUE(fixture_read_file(doc) == original);
      EXPECT_EQ(entries(dir), std::vector<std::string>{ "doc.pdf" });
    }
  }
  // A later optimisation of the same document is not stopped by the old stop.
  WorkerResult *r = optimize(1, only({ OPTIMIZE_GARBAGE }), out);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(r->cancelled);
  EXPECT_STREQ(r->saved_as, out.c_str());
}

namespace {

// A long document optimised in steps, with requests of its own tab and of
// another one queued behind it.
class OptimizeInSteps : public testing::Test {
protected:
  // The cleaning of the pages alone takes several steps.
  enum { DOC = 1, OTHER = 2, PAGES = 6 * OPTIMIZE_STEP_UNITS / OPTIMIZE_PAGE_UNITS };

  void SetUp() override
  {
    dir = fixture_temp_dir();
    FixturePdf spec;
    spec.page_count = PAGES;
    // Drawn at 600 dpi: downsampling it changes how the first page looks.
    spec.images = { FixtureImage{ fixture_jpeg(600, 600, {}), 600, 600 } };
    spec.image_draws = { { 0, { 300, 300, 372, 372 } } };
    doc = fixture_write_pdf(dir, "long.pdf", spec);
    FixturePdf other_spec;
    other = fixture_write_pdf(dir, "other.pdf", other_spec);
    ASSERT_NE(h.open(DOC, doc), nullptr);
    ASSERT_NE(h.open(OTHER, other), nullptr);
    out = dir + "/out.pdf";
    h.clear_results();
  }
  void TearDown() override { fixture_remove_dir(dir); }

  WorkerRequest *optimize(int work_id, const std::string &output)
  {
    WorkerRequest *req = make_request(REQ_OPTIMIZE, DOC);
    req->path = g_strdup(doc.c_str());
    std::fill(req->optimize_options, req->optimize_options + OPTIMIZE_OPTION_COUNT, 1);
    req->optimize_options[OPTIMIZE_IMAGE_QUALITY] = 2;
    req->optimize_output = output.empty() ? NULL : g_strdup(output.c_str());
    req->work_id = work_id;
    return req;
  }
  static WorkerRequest *render(int doc_id, int page)
  {
    WorkerRequest *req = make_request(REQ_RENDER, doc_id);
    req->page = page;
    req->scale = 1.0f;
    return req;
  }
  // Index in h.results of the first result of `kind` for `doc_id` from
  // `from` on, -1 when there is none.
  int index_of(int kind, int doc_id, size_t from = 0)
  {
    for (size_t i = from; i < h.results.size(); i++)
      if (h.results[i]->kind == kind && h.results[i]->doc_id == doc_id)
        return (int)i;
    return -1;
  }
  int count_of(int kind)
  {
    return (int)std::count_if(h.results.begin(), h.results.end(), [&](WorkerResult *r) { return r->kind == kind; });
  }
  static std::vector<guint8> pixels(const WorkerResult *r)
  {
    return r && r->pixels ? std::vector<guint8>(r->pixels, r->pixels + (size_t)r->stride * r->height)
                          : std::vector<guint8>();
  }
  // After a request queued last is answered, no other result can come.
  void drain()
  {
    WorkerRequest *metadata = make_request(REQ_METADATA, OTHER);
    h.push(metadata);
    ASSERT_NE(h.wait_for(RESULT_METADATA_DONE, OTHER), nullptr);
  }

  WorkerHarness h;
  std::string dir, doc, other, out;
};

TEST_F(OptimizeInSteps, RendersQueuedBehindItAreAnsweredBeforeItsEndAndSeeTheDocumentAsItWas)
{
  h.push(render(DOC, 0));
  std::vector<guint8> original = pixels(h.wait_for(RESULT_RENDER_DONE, DOC));
  ASSERT_FALSE(original.empty());
  h.clear_results();

  h.push_together({ optimize(worker_jobs_new_work_id(), out), render(OTHER, 0), render(DOC, 0) });
  // Every render of the document answered before the end asks for another,
  // so that it is drawn between the steps all along.
  int renders = 0;
  ASSERT_TRUE(WAIT_UNTIL([&] {
    int end = index_of(RESULT_OPTIMIZE_DONE, DOC);
    int drawn = 0;
    for (size_t i = 0; i < h.results.size() && (end < 0 || (int)i < end); i++)
      drawn += h.results[i]->kind == RESULT_RENDER_DONE && h.results[i]->doc_id == DOC;
    if (end < 0 && drawn > renders) {
      renders = drawn;
      h.push(render(DOC, 0));
    }
    return end >= 0;
  }));
  int end = index_of(RESULT_OPTIMIZE_DONE, DOC);
  WorkerResult *done = h.results[end];
  EXPECT_EQ(done->error, nullptr) << done->error;
  EXPECT_FALSE(done->cancelled);
  EXPECT_STREQ(done->saved_as, out.c_str());

  int other_at = index_of(RESULT_RENDER_DONE, OTHER), doc_at = index_of(RESULT_RENDER_DONE, DOC);
  ASSERT_GE(other_at, 0);
  ASSERT_GE(doc_at, 0);
  EXPECT_LT(other_at, end);
  EXPECT_LT(doc_at, end);
  EXPECT_EQ(h.results[other_at]->error, nullptr);
  // The tab's document is drawn as before all along.
  for (WorkerResult *r : h.results) {
    if (r->kind == RESULT_RENDER_DONE && r->doc_id == DOC) {
      EXPECT_TRUE(pixels(r) == original) << "a render differs from the original's";
    }
  }
  EXPECT_EQ(pdf_pages_unrepaired(out), (int)PAGES);
  EXPECT_LT(fixture_read_file(out).size(), fixture_read_file(doc).size());
}

TEST_F(OptimizeInSteps, CancelledOrItsTabClosedMidWayItWritesNothingAndAnswersOnce)
{
  // A render of a page that never ends holds the worker after the first
  // step, until its own tab closes.
  worker_set_time_budget(10 * 60 * 1000);
  std::string endless = fixture_write_hostile(dir, Hostile::EndlessPage);
  std::string original = fixture_read_file(doc);
  int blocker_id = 20;
  for (bool close_tab : { false, true }) {
    SCOPED_TRACE(close_tab ? "the tab closed" : "cancelled");
    h.clear_results();
    ASSERT_NE(h.open(blocker_id, endless), nullptr);
    int work_id = worker_jobs_new_work_id();
    h.push_together({ optimize(work_id, close_tab ? "" : out), render(blocker_id, 11) });
    // The render runs: the optimisation, ahead of it, has had its first step.
    ASSERT_TRUE(WAIT_UNTIL([] { return worker_running_request_type() == REQ_RENDER; }));
    EXPECT_EQ(index_of(RESULT_OPTIMIZE_DONE, DOC), -1);
    if (close_tab)
      worker_jobs_abandon_document(DOC);
    else
      worker_jobs_cancel_work(work_id);
    worker_jobs_abandon_document(blocker_id);
    WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, DOC);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->cancelled);
    EXPECT_EQ(r->error, nullptr) << r->error;
    EXPECT_EQ(r->saved_as, nullptr);
    drain();
    EXPECT_EQ(count_of(RESULT_OPTIMIZE_DONE), 1);
    EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(fixture_read_file(doc), original);
    blocker_id++;
  }
  worker_set_time_budget(0);
}

TEST_F(OptimizeInSteps, ASaveOfTheTabBetweenStepsIsInWhatItWrites)
{
  // In place or to a copy: written from the file as the save left it, never
  // from the one it replaced.
  for (bool in_place : { false, true }) {
    SCOPED_TRACE(in_place ? "in place" : "to a copy");
    h.clear_results();
    SaveEdits e;
    e.stroke(PAGES - 1, SHAPE_FREEHAND, { 100, 100, 200, 150, 300, 120 });
    h.push_together({ optimize(worker_jobs_new_work_id(), in_place ? "" : out),
                    e.request(REQ_SAVE_ANNOTATIONS, DOC, doc) });
    WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, DOC);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->error, nullptr) << r->error;
    int saved = index_of(RESULT_SAVE_DONE, DOC);
    ASSERT_GE(saved, 0);
    EXPECT_EQ(h.results[saved]->error, nullptr) << h.results[saved]->error;
    EXPECT_LT(saved, index_of(RESULT_OPTIMIZE_DONE, DOC));
    const std::string &written = in_place ? doc : out;
    if (in_place) {
      EXPECT_FALSE(r->not_replaced);
    }
    std::vector<AnnotFacts> annots = annot_facts(written, PAGES - 1);
    EXPECT_EQ(std::count_if(annots.begin(), annots.end(), [](const AnnotFacts &a) { return a.subtype == "Ink"; }),
              in_place ? 2 : 1);
    EXPECT_TRUE(unresolved_references(written).empty());
    // The tab reads the file as it is now.
    ASSERT_NE(h.find(RESULT_OPEN_DONE, DOC), nullptr);
  }
}

TEST_F(OptimizeInSteps, AProtectedDocumentIsReadWithThePasswordItWasOpenedWith)
{
  FixturePdf spec;
  spec.page_count = 3;
  spec.user_password = "sesame";
  spec.owner_password = "owner";
  std::string locked = fixture_write_pdf(dir, "locked.pdf", spec);
  FixturePixels page = fixture_render_page(locked, 2, spec.user_password);
  ASSERT_GT(page.width, 0);
  WorkerRequest *open = make_request(REQ_OPEN, 3);
  open->path = g_strdup(locked.c_str());
  open->password = g_strdup(spec.user_password.c_str());
  h.push(open);
  WorkerResult *opened = h.wait_for(RESULT_OPEN_DONE, 3);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr) << opened->error;
  ASSERT_FALSE(opened->needs_password);

  WorkerRequest *req = optimize(worker_jobs_new_work_id(), out);
  req->doc_id = 3;
  std::fill(req->optimize_options, req->optimize_options + OPTIMIZE_OPTION_COUNT, 0);
  req->optimize_options[OPTIMIZE_GARBAGE] = req->optimize_options[OPTIMIZE_CLEAN_CONTENTS] = 1;
  h.push(req);
  WorkerResult *r = h.wait_for(RESULT_OPTIMIZE_DONE, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_STREQ(r->saved_as, out.c_str());
  // Still protected by the same password, and drawn as before.
  EXPECT_EQ(fixture_render_page(out, 2).width, 0);
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, 2, spec.user_password), page), 0);
}

}  // namespace

/* ---- what real producers write, and copies that must not be offered ---- */

namespace {

// A JPEG file for the edits below, set before the edit.
std::string producer_picture;

pdf_obj *add_picture(fz_context *ctx, pdf_document *doc, const char *colorspace)
{
  char dict[256];
  g_snprintf(dict, sizeof dict,
             "<< /Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace %s /BitsPerComponent 8 "
             "/Filter /DCTDecode >>", colorspace);
  return add_raw_stream(ctx, doc, dict, producer_picture);
}

// As a word processor exports emoji: a Type 3 font whose glyph procedures
// draw pictures from the font's own resources.
void add_type3_emoji(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *picture = add_picture(ctx, doc, "/DeviceRGB");
  pdf_obj *proc = add_stream(ctx, doc, "<< >>", "1000 0 d0 q 1000 0 0 1000 0 0 cm /Xg618 Do Q");
  char text[512];
  g_snprintf(text, sizeof text,
             "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
             "/Resources << /XObject << /Xg618 %d 0 R >> >> /Encoding << /Type /Encoding /Differences [1 /g1] >> "
             "/CharProcs << /g1 %d 0 R >> /FirstChar 1 /LastChar 1 /Widths [1000] >>",
             pdf_to_num(ctx, picture), pdf_to_num(ctx, proc));
  pdf_obj *font = add(ctx, doc, "%s", text);
  g_snprintf(text, sizeof text, "<< /Font << /T3 %d 0 R >> >>", pdf_to_num(ctx, font));
  set_page(ctx, doc, 0, text, "BT /T3 48 Tf 100 600 Td <0101> Tj ET");
  for (pdf_obj *made : { picture, proc, font })
    pdf_drop_obj(ctx, made);
}

// As pgf/TikZ writes it: one ExtGState dictionary shared by the page and
// by every soft-mask group, each group drawing with another state of it.
int soft_masks;
void add_shared_soft_masks(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *states = add(ctx, doc, "<< /pgf@CA.5 << /CA .5 /ca .5 >> >>");
  std::string content;
  for (int i = 0; i < soft_masks; i++) {
    char text[512];
    g_snprintf(text, sizeof text,
               "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS /DeviceGray >> "
               "/Resources << /ExtGState %d 0 R >> >>", pdf_to_num(ctx, states));
    g_autofree char *mask_content = g_strdup_printf("/pgf@CA.5 gs %s 0 0 612 792 re f /pgfsm%d gs %g g 0 0 612 792 re f",
                                                    i % 2 ? "0.8 g" : "1 g", (i + 1) % soft_masks, 0.3 + 0.02 * i);
    pdf_obj *group = add_stream(ctx, doc, text, mask_content);
    g_snprintf(text, sizeof text, "<< /SMask << /S /Luminosity /G %d 0 R >> >>", pdf_to_num(ctx, group));
    char name[32];
    g_snprintf(name, sizeof name, "pgfsm%d", i);
    pdf_dict_puts_drop(ctx, states, name, fixture_parse_object(ctx, doc, text));
    pdf_drop_obj(ctx, group);
    g_autofree char *draw = g_strdup_printf("q /pgfsm%d gs %g 0 %g rg %d %d 40 40 re f Q\n", i, 0.03 * i, 1 - 0.03 * i,
                                            40 + 50 * (i % 10), 600 - 60 * (i / 10));
    content += draw;
  }
  char resources[64];
  g_snprintf(resources, sizeof resources, "<< /ExtGState %d 0 R >>", pdf_to_num(ctx, states));
  set_page(ctx, doc, 0, resources, content.c_str());
  pdf_drop_obj(ctx, states);
}

// A camera's JPEG with its ICC profile, drawn small.
void add_icc_picture(fz_context *ctx, pdf_document *doc)
{
  fz_buffer *profile = fz_device_rgb(ctx)->u.icc.buffer;
  pdf_obj *dict = fixture_parse_object(ctx, doc, "<< /N 3 /Alternate /DeviceRGB >>");
  pdf_obj *icc = pdf_add_stream(ctx, doc, profile, dict, 0);
  pdf_drop_obj(ctx, dict);
  char colorspace[64];
  g_snprintf(colorspace, sizeof colorspace, "[/ICCBased %d 0 R]", pdf_to_num(ctx, icc));
  pdf_obj *picture = add_picture(ctx, doc, colorspace);
  char text[128];
  g_snprintf(text, sizeof text, "<< /XObject << /Photo %d 0 R >> >>", pdf_to_num(ctx, picture));
  set_page(ctx, doc, 0, text, "q 72 0 0 72 100 500 cm /Photo Do Q");
  pdf_drop_obj(ctx, picture);
  pdf_drop_obj(ctx, icc);
}

// The page tree lists no page, though the page objects are there.
void add_no_pages(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *pages = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
  pdf_dict_put_int(ctx, pages, PDF_NAME(Count), 0);
  pdf_dict_put_drop(ctx, pages, PDF_NAME(Kids), pdf_new_array(ctx, doc, 0));
}

// A picture stored in two filters, hex over JPEG, with empty parameters
// for them, as some producers write it.
void add_filter_chain(fz_context *ctx, pdf_document *doc)
{
  std::string hex;
  for (unsigned char byte : producer_picture) {
    char digits[3];
    g_snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  hex += ">";
  pdf_obj *picture = add_raw_stream(ctx, doc,
                                    "<< /Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB "
                                    "/BitsPerComponent 8 /Filter [/ASCIIHexDecode /DCTDecode] /DecodeParms [] >>",
                                    hex);
  char text[128];
  g_snprintf(text, sizeof text, "<< /XObject << /Photo %d 0 R >> >>", pdf_to_num(ctx, picture));
  set_page(ctx, doc, 0, text, "q 72 0 0 72 100 500 cm /Photo Do Q");
  pdf_drop_obj(ctx, picture);
}

// The page tree lists its two pages, then itself again: the window shows
// the two pages.
void add_tree_listing_itself(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *pages = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
  pdf_array_push(ctx, pdf_dict_get(ctx, pages, PDF_NAME(Kids)), pages);
}

const std::vector<int32_t> defaults_options = { 1, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 0 };
const std::vector<int32_t> every_option = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };

}  // namespace

// Files as real producers write them come out drawing as before, with every
// reference resolved, with the dialog's defaults and with every option.
TEST_F(Optimize, WhatProducersWriteLooksTheSameWithEveryOption)
{
  producer_picture = fixture_jpeg(600, 600, {});
  soft_masks = 30;   // one visit of every mask each: with a visit per path it never ended
  const struct {
    const char *what;
    FixturePdfEdit edit;
    int pages;
    int tolerance;   // of the pages as drawn, where images are downsampled
  } cases[] = {
    { "Type 3 emoji drawing pictures", add_type3_emoji, 2, 0 },
    { "soft masks of a shared graphics state", add_shared_soft_masks, 2, 0 },
    { "a JPEG with an ICC profile", add_icc_picture, 2, 24 },
    { "a picture through two filters with empty parameters", add_filter_chain, 2, 24 },
    { "a page tree listing itself again", add_tree_listing_itself, 2, 0 },
  };
  int id = 10;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    FixturePdf spec;
    spec.page_count = 2;
    std::string path = fixture_write_pdf(dir, "producer" + std::to_string(id) + ".pdf", spec);
    fixture_edit_pdf(path, c.edit);
    std::vector<FixturePixels> pages;
    int broken;
    {
      Pdf before(path);
      ASSERT_NE(before.doc, nullptr);
      broken = before.broken_references();
      for (int i = 0; i < c.pages; i++)
        pages.push_back(fixture_render_page(path, i));
    }
    WorkerResult *opened = h.open(++id, path);
    ASSERT_NE(opened, nullptr);
    ASSERT_EQ(opened->error, nullptr) << opened->error;
    for (const std::vector<int32_t> &options : { defaults_options, every_option }) {
      SCOPED_TRACE(options[OPTIMIZE_IMAGES] ? "every option" : "the defaults");
      std::string out = dir + "/out.pdf";
      WorkerResult *r = optimize(id, options, out, path);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->error, nullptr) << r->error;
      Pdf after(out);
      ASSERT_NE(after.doc, nullptr);
      EXPECT_EQ(pdf_count_pages(after.ctx, after.doc), c.pages);
      EXPECT_LE(after.broken_references(), broken);
      for (int i = 0; i < c.pages; i++)
        EXPECT_LE(fixture_pixel_difference(fixture_render_page(out, i), pages[i]), c.tolerance) << "page " << i + 1;
      if (c.edit == add_icc_picture) {
        // Recompressed, and still in the profile's colours.
        pdf_obj *photo = pdf_dict_getp(after.ctx, after.page(0), "Resources/XObject/Photo");
        EXPECT_EQ(pdf_dict_get_int(after.ctx, photo, PDF_NAME(Width)), options[OPTIMIZE_IMAGES] ? 150 : 600);
        pdf_obj *cs = pdf_dict_get(after.ctx, photo, PDF_NAME(ColorSpace));
        EXPECT_TRUE(pdf_name_eq(after.ctx, pdf_array_get(after.ctx, cs, 0), PDF_NAME(ICCBased)));
        EXPECT_EQ(pdf_dict_get_int(after.ctx, pdf_array_get(after.ctx, cs, 1), PDF_NAME(N)), 3);
      }
    }
  }
}

TEST_F(Optimize, ADocumentWithoutPagesIsNeitherWrittenNorReplaced)
{
  FixturePdf spec;
  spec.page_count = 2;
  std::string path = fixture_write_pdf(dir, "pageless.pdf", spec);
  fixture_edit_pdf(path, add_no_pages);
  std::string original = fixture_read_file(path);
  ASSERT_NE(h.open(1, path), nullptr);
  for (const std::string &output : { std::string(), dir + "/out.pdf" }) {
    SCOPED_TRACE(output.empty() ? "in place" : "to a copy");
    WorkerResult *r = optimize(1, defaults_options, output, path);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->error, "unable to optimize the document: the document has no pages that can be read");
    EXPECT_EQ(r->saved_as, nullptr);
    EXPECT_EQ(r->new_size, 0);
    EXPECT_TRUE(fixture_read_file(path) == original);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "pageless.pdf" }));
  }
}

namespace {

// The copy is read back through the descriptor it was written with: a faulty
// writer's bytes go into that same file, not a new one renamed over it.
void rewrite_in_place(const char *path, const std::string &bytes)
{
  FILE *f = fopen(path, "r+");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), 0), 0);
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

enum Damage { DAMAGE_PAGE_LESS, DAMAGE_MISSING_OBJECT, DAMAGE_UNDECODABLE, DAMAGE_TRUNCATED, DAMAGE_EMPTY };
Damage damage;

// Damages the written copy in place (the same file), as a faulty writer would.
void damage_copy(const char *path)
{
  std::string bytes = fixture_read_file(path);
  if (damage == DAMAGE_TRUNCATED || damage == DAMAGE_EMPTY) {
    bytes.resize(damage == DAMAGE_EMPTY ? 0 : bytes.size() / 2);
  } else {
    fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
    pdf_document *doc = NULL;
    fz_buffer *out = NULL;
    fz_output *o = NULL;
    fz_var(doc);
    fz_var(out);
    fz_var(o);
    fz_try(ctx) {
      doc = pdf_open_document(ctx, path);
      pdf_obj *contents = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, 0), PDF_NAME(Contents));
      if (damage == DAMAGE_PAGE_LESS) {
        pdf_delete_page(ctx, doc, 1);
      } else if (damage == DAMAGE_UNDECODABLE) {
        // Said to be deflated, as an encryption lost on the way leaves it.
        static const char not_zlib[] = "\x93\x11 not zlib data";
        fz_buffer *garbled = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)not_zlib, sizeof not_zlib - 1);
        pdf_dict_put(ctx, contents, PDF_NAME(Filter), PDF_NAME(FlateDecode));
        pdf_update_stream(ctx, doc, contents, garbled, 1);
        fz_drop_buffer(ctx, garbled);
      } else {
        pdf_delete_object(ctx, doc, pdf_to_num(ctx, contents));
      }
      out = fz_new_buffer(ctx, bytes.size());
      o = fz_new_output_with_buffer(ctx, out);
      pdf_write_options opts = pdf_default_write_options;
      pdf_write_document(ctx, doc, o, &opts);
      fz_close_output(ctx, o);
      bytes.assign((const char *)out->data, out->len);
    }
    fz_always(ctx) {
      fz_drop_output(ctx, o);
      fz_drop_buffer(ctx, out);
      pdf_drop_document(ctx, doc);
    }
    fz_catch(ctx) ADD_FAILURE() << fz_caught_message(ctx);
    fz_drop_context(ctx);
  }
  rewrite_in_place(path, bytes);
}

}  // namespace

// Whatever the writer wrote, a copy that does not open, lacks a page or
// refers to an object it does not hold is neither saved nor put in the
// original's place, and the message says so.
TEST_F(Optimize, ACopyFailingItsCheckIsNeitherOfferedNorReplacesTheOriginal)
{
  std::string original = fixture_read_file(doc);
  ASSERT_NE(h.open(1, doc), nullptr);
  optimize_set_written_hook(damage_copy);
  const struct {
    Damage damage;
    const char *reason;
  } cases[] = {
    { DAMAGE_PAGE_LESS, "the written file has 1 page instead of 2" },
    { DAMAGE_MISSING_OBJECT, "the written file refers to objects it does not hold" },
    { DAMAGE_UNDECODABLE, "the written file holds data that does not decode" },
    { DAMAGE_TRUNCATED, "the written file is damaged" },
    { DAMAGE_EMPTY, "the written file does not open" },
  };
  for (const auto &c : cases) {
    damage = c.damage;
    for (const std::string &output : { std::string(), dir + "/out.pdf" }) {
      SCOPED_TRACE(testing::Message() << c.reason << (output.empty() ? ", in place" : ", to a copy"));
      WorkerResult *r = optimize(1, defaults_options, output);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(std::string(r->error ? r->error : ""),
                std::string("unable to optimize the document: ") + c.reason +
                    "; it was discarded and the original file is unchanged");
      EXPECT_EQ(r->saved_as, nullptr);
      EXPECT_EQ(r->new_size, 0);
      EXPECT_EQ(r->not_replaced, 0);
      EXPECT_TRUE(fixture_read_file(doc) == original);
      EXPECT_EQ(entries(dir), std::vector<std::string>{ "doc.pdf" });
    }
  }
  optimize_set_written_hook(NULL);
  // Undamaged, the same copy passes.
  WorkerResult *r = optimize(1, defaults_options, "");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_GT(r->new_size, 0);
}

namespace {

// As the library writes some encrypted files with object streams: a copy
// without pages. Other copies are left as written.
void lose_pages_with_object_streams(const char *path)
{
  if (fixture_read_file(path).find("/ObjStm") == std::string::npos)
    return;
  FixturePdf spec;
  spec.page_count = 1;
  std::string dir = fixture_temp_dir();
  std::string pageless = fixture_write_pdf(dir, "pageless.pdf", spec);
  fixture_edit_pdf(pageless, add_no_pages);
  std::string bytes = fixture_read_file(pageless);
  fixture_remove_dir(dir);
  // The same file, as the writer's own.
  rewrite_in_place(path, bytes);
}

}  // namespace

// The copy with object streams reads back without its pages: the copy
// without them is written instead, checked in its turn, and the result says
// so; it is still protected by the password.
// A producer's file encrypting its streams with AES and leaving its strings
// plain: the library would write every stream of it unencrypted under the
// same encryption dictionary, so that no reader decodes a page. It is
// refused in words the user can act on, before anything is written.
TEST_F(Optimize, AnEncryptionOfStreamsUnlikeThatOfStringsIsNeverWrittenUnreadable)
{
  g_autofree char *tests = g_path_get_dirname(__FILE__);
  std::string bytes = fixture_read_file(std::string(tests) + "/files/bug1782186.pdf");
  ASSERT_FALSE(bytes.empty());
  std::string locked = fixture_write_bytes(dir, "locked.pdf", bytes);
  WorkerRequest *open = make_request(REQ_OPEN, 2);
  open->path = g_strdup(locked.c_str());
  open->password = g_strdup("Hello");
  h.push(open);
  WorkerResult *opened = h.wait_for(RESULT_OPEN_DONE, 2);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr) << opened->error;

  std::string out = dir + "/out.pdf";
  for (const std::string &output : { out, std::string() }) {
    SCOPED_TRACE(output.empty() ? "in place" : "to a copy");
    WorkerResult *r = optimize(2, defaults_options, output, locked);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->error, nullptr);
    EXPECT_NE(strstr(r->error, "change or remove the password"), nullptr) << r->error;
    EXPECT_EQ(r->saved_as, nullptr);
    EXPECT_FALSE(g_file_test(out.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_EQ(fixture_read_file(locked), bytes);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{ "doc.pdf", "locked.pdf" }));
  }
}

TEST_F(Optimize, ACopyWithObjectStreamsFailingItsCheckIsWrittenWithoutThem)
{
  FixturePdf spec;
  spec.page_count = 2;
  spec.user_password = "Hello";
  std::string locked = fixture_write_pdf(dir, "locked.pdf", spec);
  FixturePixels page = fixture_render_page(locked, 1, "Hello");
  WorkerRequest *open = make_request(REQ_OPEN, 2);
  open->path = g_strdup(locked.c_str());
  open->password = g_strdup("Hello");
  h.push(open);
  WorkerResult *opened = h.wait_for(RESULT_OPEN_DONE, 2);
  ASSERT_NE(opened, nullptr);
  ASSERT_EQ(opened->error, nullptr) << opened->error;

  optimize_set_written_hook(lose_pages_with_object_streams);
  std::string out = dir + "/out.pdf";
  WorkerResult *r = optimize(2, defaults_options, out, locked);
  optimize_set_written_hook(NULL);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->without_object_streams, 1);
  EXPECT_STREQ(r->saved_as, out.c_str());
  EXPECT_EQ(fixture_read_file(out).find("/ObjStm"), std::string::npos);
  EXPECT_EQ(fixture_render_page(out, 1).width, 0);
  EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, 1, "Hello"), page), 0);

  // Written well the first time, it keeps its object streams and says nothing.
  r = optimize(2, defaults_options, out, locked);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->without_object_streams, 0);
  EXPECT_NE(fixture_read_file(out).find("/ObjStm"), std::string::npos);
}

namespace {

// A JPEG 2000 codestream of a `w` by `h` picture in `cs`.
std::string jpx_bytes(fz_colorspace *(*cs)(fz_context *), int w, int h)
{
  fz_context *ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  std::string bytes;
  fz_pixmap *pix = NULL;
  fz_buffer *buf = NULL;
  fz_var(pix);
  fz_var(buf);
  fz_try(ctx) {
    pix = fz_new_pixmap(ctx, cs(ctx), w, h, NULL, 0);
    unsigned char *s = fz_pixmap_samples(ctx, pix);
    for (int i = 0; i < w * h * fz_pixmap_components(ctx, pix); i++)
      s[i] = (unsigned char)((i * 7) % 251);
    buf = fz_new_buffer_from_pixmap_as_jpx(ctx, pix, fz_default_color_params, 80);
    bytes.assign((const char *)buf->data, buf->len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) ADD_FAILURE() << fz_caught_message(ctx);
  fz_drop_context(ctx);
  return bytes;
}

// As a linearizer writes a one-page file: the linearization dictionary
// first, the first page's cross-reference section in front, pointing back
// to the main one at the end. The page draws a colour JPEG 2000 image that
// names no colour space, a grey one and a JPEG, all at 600 dpi.
std::string write_linearized_with_jpx(const std::string &dir)
{
  std::string photo = fixture_jpeg(600, 600, {});
  std::string rgb = jpx_bytes(fz_device_rgb, 200, 200), grey = jpx_bytes(fz_device_gray, 200, 200);
  const char *contents = "q 24 0 0 24 10 10 cm /Rgb Do Q q 24 0 0 24 50 10 cm /Grey Do Q "
                         "q 72 0 0 72 100 100 cm /Photo Do Q";
  auto stream = [](const std::string &dict, const std::string &data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  const std::string image = "/Type /XObject /Subtype /Image /Width 200 /Height 200 /BitsPerComponent 8 ";
  const std::vector<std::string> objects = {
    "<< /Linearized 1 /L 0 /H [0 0] /O 3 /E 0 /N 1 /T 0 >>",
    "<< /Type /Catalog /Pages 4 0 R >>",
    "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 300 300] /Resources << /XObject << /Rgb 5 0 R /Grey 6 0 R "
    "/Photo 7 0 R >> >> /Contents 8 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    stream(image + "/Filter /JPXDecode", rgb),
    stream(image + "/ColorSpace /DeviceGray /Filter /JPXDecode", grey),
    stream("/Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
           "/Filter /DCTDecode", photo),
    stream("", contents),
  };
  auto entry = [](size_t offset) {
    char line[32];
    g_snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    return std::string(line);
  };
  const size_t front = 4;   // objects 1 to 4 in the front section
  std::string pdf = "%PDF-1.5\n";
  std::vector<size_t> offsets(objects.size());
  auto put = [&](size_t i) {
    offsets[i] = pdf.size();
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  };
  put(0);
  size_t front_xref = pdf.size();
  // Written once with room for the offsets, then again with them.
  std::string section_placeholder = "xref\n1 " + std::to_string(front) + "\n" + std::string(20 * front, ' ') +
                                    "trailer\n<< /Size 9 /Root 2 0 R /Prev 0000000000 >>\n";
  pdf += section_placeholder;
  for (size_t i = 1; i < objects.size(); i++)
    put(i);
  size_t main_xref = pdf.size();
  pdf += "xref\n0 1\n0000000000 65535 f \n5 4\n";
  for (size_t i = front; i < objects.size(); i++)
    pdf += entry(offsets[i]);
  pdf += "trailer\n<< /Size 9 >>\nstartxref\n" + std::to_string(front_xref) + "\n%%EOF\n";
  std::string section = "xref\n1 " + std::to_string(front) + "\n";
  for (size_t i = 0; i < front; i++)
    section += entry(offsets[i]);
  char prev[16];
  g_snprintf(prev, sizeof prev, "%010zu", main_xref);
  section += "trailer\n<< /Size 9 /Root 2 0 R /Prev " + std::string(prev) + " >>\n";
  EXPECT_EQ(section.size(), section_placeholder.size());
  pdf.replace(front_xref, section.size(), section);
  return fixture_write_bytes(dir, "linearized.pdf", pdf);
}

}  // namespace

// JPEG 2000 images, one naming no colour space, in a linearized file: with
// every option the file is written, the JPEG beside them downsampled, and
// the JPEG 2000 ones left as they are stored (their decoder has crashed the
// process on images it misreads).
TEST_F(Optimize, JpegTwoThousandImagesAreLeftAsStoredAndTheRestDownsampled)
{
  std::string path = write_linearized_with_jpx(dir);
  FixturePixels page = fixture_render_page(path, 0);
  ASSERT_GT(page.width, 0);
  std::vector<std::string> before;
  {
    Pdf original(path);
    ASSERT_NE(original.doc, nullptr);
    for (const char *name : { "Rgb", "Grey" }) {
      fz_buffer *raw = pdf_load_raw_stream(original.ctx, pdf_dict_gets(original.ctx, pdf_dict_getp(original.ctx,
                                                                     original.page(0), "Resources/XObject"), name));
      before.emplace_back((const char *)raw->data, raw->len);
      fz_drop_buffer(original.ctx, raw);
    }
  }
  ASSERT_NE(h.open(4, path), nullptr);
  std::string out = dir + "/out.pdf";
  WorkerResult *r = optimize(4, every_option, out, path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  Pdf after(out);
  ASSERT_NE(after.doc, nullptr);
  EXPECT_EQ(pdf_count_pages(after.ctx, after.doc), 1);
  EXPECT_EQ(after.broken_references(), 0);
  pdf_obj *xobjects = pdf_dict_getp(after.ctx, after.page(0), "Resources/XObject");
  const char *names[] = { "Rgb", "Grey" };
  for (int i = 0; i < 2; i++) {
    fz_buffer *raw = pdf_load_raw_stream(after.ctx, pdf_dict_gets(after.ctx, xobjects, names[i]));
    EXPECT_TRUE(std::string((const char *)raw->data, raw->len) == before[i]) << names[i];
    fz_drop_buffer(after.ctx, raw);
  }
  EXPECT_EQ(pdf_dict_get_int(after.ctx, pdf_dict_gets(after.ctx, xobjects, "Photo"), PDF_NAME(Width)), 150);
  EXPECT_LE(fixture_pixel_difference(fixture_render_page(out, 0), page), 24);
}

// A generated file whose pages are all one page object, listed again and
// again by its page tree: written as it was, the copy held fewer objects
// than pages and read back as damaged. Each page gets an object of its own,
// and every page draws as before.
TEST_F(Optimize, PagesThatAreAllOnePageObjectAreWrittenAPageObjectEach)
{
  const int pages = 300;
  std::string path = dir + "/shared.pdf";
  heavy_write_shared_pages(path, pages);
  FixturePixels page = fixture_render_page(path, 0);
  ASSERT_GT(page.width, 0);
  ASSERT_NE(h.open(5, path), nullptr);
  for (const std::vector<int32_t> &options : { defaults_options, every_option }) {
    SCOPED_TRACE(options[OPTIMIZE_IMAGES] ? "every option" : "the defaults");
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(5, options, out, path);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_FALSE(pdf_was_repaired(after.ctx, after.doc));
    ASSERT_EQ(pdf_count_pages(after.ctx, after.doc), pages);
    EXPECT_EQ(after.broken_references(), 0);
    std::vector<int> objects;
    for (int i : { 0, 1, pages / 2, pages - 1 })
      objects.push_back(pdf_to_num(after.ctx, after.page(i)));
    std::sort(objects.begin(), objects.end());
    EXPECT_EQ(std::unique(objects.begin(), objects.end()), objects.end());
    for (int i : { 0, pages / 2, pages - 1 })
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i), page), 0) << "page " << i + 1;
  }
}

namespace {

// The picture drawn 72 points wide (at 600 dpi) inside a form, a tiling
// pattern's cell, a soft mask's group or an annotation's appearance, and
// nowhere else.
enum PictureWay { IN_FORM, IN_PATTERN, IN_SOFT_MASK, IN_APPEARANCE };
PictureWay picture_way;

void add_picture_inside(fz_context *ctx, pdf_document *doc)
{
  pdf_obj *picture = add_picture(ctx, doc, "/DeviceRGB");
  char text[512];
  g_snprintf(text, sizeof text,
             "<< /Type /XObject /Subtype /Form /BBox [0 0 72 72] /Group << /S /Transparency /CS /DeviceGray >> "
             "/Resources << /XObject << /Photo %d 0 R >> >> >>", pdf_to_num(ctx, picture));
  pdf_obj *form = add_stream(ctx, doc, text, "q 72 0 0 72 0 0 cm /Photo Do Q");
  switch (picture_way) {
  case IN_FORM:
    g_snprintf(text, sizeof text, "<< /XObject << /Fm %d 0 R >> >>", pdf_to_num(ctx, form));
    set_page(ctx, doc, 0, text, "q 1 0 0 1 100 500 cm /Fm Do Q");
    break;
  case IN_PATTERN: {
    g_snprintf(text, sizeof text,
               "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 72 72] /XStep 72 /YStep 72 "
               "/Resources << /XObject << /Photo %d 0 R >> >> >>", pdf_to_num(ctx, picture));
    pdf_obj *pattern = add_stream(ctx, doc, text, "q 72 0 0 72 0 0 cm /Photo Do Q");
    g_snprintf(text, sizeof text, "<< /Pattern << /P1 %d 0 R >> >>", pdf_to_num(ctx, pattern));
    set_page(ctx, doc, 0, text, "/Pattern cs /P1 scn 100 500 72 72 re f");
    pdf_drop_obj(ctx, pattern);
    break;
  }
  case IN_SOFT_MASK:
    g_snprintf(text, sizeof text, "<< /ExtGState << /GS1 << /SMask << /S /Luminosity /G %d 0 R >> >> >> >>",
               pdf_to_num(ctx, form));
    set_page(ctx, doc, 0, text, "q /GS1 gs 0 0 1 rg 100 500 72 72 re f Q");
    break;
  case IN_APPEARANCE: {
    set_page(ctx, doc, 0, "<< >>", "0 0 1 rg 36 36 20 20 re f");
    g_snprintf(text, sizeof text, "<< /Type /Annot /Subtype /Square /Rect [100 500 172 572] /AP << /N %d 0 R >> >>",
               pdf_to_num(ctx, form));
    pdf_obj *annot = add(ctx, doc, "%s", text);
    pdf_array_push(ctx, put_array(ctx, pdf_lookup_page_obj(ctx, doc, 0), "Annots"), annot);
    pdf_drop_obj(ctx, annot);
    break;
  }
  }
  pdf_drop_obj(ctx, form);
  pdf_drop_obj(ctx, picture);
}

}  // namespace

// Images are found through the resources that lead to them, each walked
// once: one drawn only inside a form, a pattern, a soft mask or an
// appearance is downsampled all the same.
TEST_F(Optimize, ImagesDrawnOnlyThroughWhatThePageUsesAreDownsampled)
{
  producer_picture = fixture_jpeg(600, 600, {});
  const struct {
    PictureWay way;
    const char *what;
  } cases[] = {
    { IN_FORM, "a form" },
    { IN_PATTERN, "a pattern's cell" },
    { IN_SOFT_MASK, "a soft mask's group" },
    { IN_APPEARANCE, "an annotation's appearance" },
  };
  int id = 40;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    picture_way = c.way;
    FixturePdf spec;
    std::string path = fixture_write_pdf(dir, "inside" + std::to_string(id) + ".pdf", spec);
    fixture_edit_pdf(path, add_picture_inside);
    ASSERT_NE(h.open(++id, path), nullptr);
    std::string out = dir + "/out.pdf";
    WorkerResult *r = optimize(id, every_option, out, path);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    int widths = 0, downsampled = 0;
    after.each_dict([&](pdf_obj *d) {
      if (pdf_name_eq(after.ctx, pdf_dict_get(after.ctx, d, PDF_NAME(Subtype)), PDF_NAME(Image))) {
        widths++;
        downsampled += pdf_dict_get_int(after.ctx, d, PDF_NAME(Width)) == 150;
      }
    });
    EXPECT_EQ(widths, 1);
    EXPECT_EQ(downsampled, 1);
  }
}

namespace {

pdf_obj *add_font(fz_context *ctx, pdf_document *doc, const char *name)
{
  fz_font *font = fz_new_base14_font(ctx, name);
  pdf_obj *ref = pdf_add_cid_font(ctx, doc, font);
  fz_drop_font(ctx, font);
  return ref;
}

// Resources that list more than their contents draw, as page-layout
// programs and joined documents leave them. Page 1 lists a font, a form (of
// a font of its own) and a colour space it never names, a graphics state
// and a transparency group it never names either (these stay: they decide
// whether the page blends),
// and a default colour space that applies unnamed; its text is drawn by a
// form without resources that page 2 draws too, with its own resources. Page
// 3's fonts are the form's defaults as well, and one of them is a Type 3
// font drawing with the page's resources a form the page never names; page
// 4's Type 3 font does so without resources of its own.
void add_unused_resources(fz_context *ctx, pdf_document *doc)
{
  fz_font *times = fz_new_base14_font(ctx, "Times-Roman");
  char hi[16];
  g_snprintf(hi, sizeof hi, "<%04X%04X>", fz_encode_character(ctx, times, 'H'), fz_encode_character(ctx, times, 'i'));
  fz_drop_font(ctx, times);
  pdf_obj *made[10];
  made[0] = add_font(ctx, doc, "Times-Roman");
  made[1] = add_font(ctx, doc, "Courier");
  made[2] = add_font(ctx, doc, "Courier-Bold");
  made[3] = add_font(ctx, doc, "Helvetica");
  g_autofree char *text = g_strdup_printf("BT /F 24 Tf 0 0 Td %s Tj ET", hi);
  made[4] = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] >>", text);
  g_autofree char *spare = g_strdup_printf("<< /Type /XObject /Subtype /Form /BBox [0 0 200 50] "
                                           "/Resources << /Font << /C %d 0 R >> >> >>", pdf_to_num(ctx, made[2]));
  made[5] = add_stream(ctx, doc, spare, "BT /C 12 Tf (x) Tj ET");
  pdf_obj *glass = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] "
                                       "/Group << /S /Transparency >> >>", "0 0 10 10 re f");
  g_autofree char *resources1 = g_strdup_printf(
      "<< /Font << /F %d 0 R /Spare %d 0 R >> /XObject << /Mark %d 0 R /Spare %d 0 R /Glass %d 0 R >> "
      "/ExtGState << /GS0 << /ca .5 >> /GS9 << /ca .2 >> >> /ColorSpace << /DefaultRGB /DeviceRGB /CS9 /DeviceGray >> >>",
      pdf_to_num(ctx, made[0]), pdf_to_num(ctx, made[1]), pdf_to_num(ctx, made[4]), pdf_to_num(ctx, made[5]),
      pdf_to_num(ctx, glass));
  pdf_drop_obj(ctx, glass);
  set_page(ctx, doc, 0, resources1, "q /GS0 gs 1 0 0 1 50 600 cm /Mark Do Q");
  g_autofree char *resources2 = g_strdup_printf("<< /Font << /F %d 0 R /Spare %d 0 R >> /XObject << /Mark %d 0 R >> >>",
                                                pdf_to_num(ctx, made[3]), pdf_to_num(ctx, made[1]),
                                                pdf_to_num(ctx, made[4]));
  set_page(ctx, doc, 1, resources2, "q 1 0 0 1 50 600 cm /Mark Do Q");

  made[6] = add_stream(ctx, doc, "<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] >>", "0 0 1000 1000 re f");
  made[7] = add(ctx, doc, "<< >>");   // page 3's resources, the Type 3 font's too
  made[8] = add_stream(ctx, doc, "<< >>", "1000 0 d0 /Dot Do");
  g_autofree char *type3 = g_strdup_printf(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /Resources %d 0 R "
      "/Encoding << /Type /Encoding /Differences [1 /g1] >> /CharProcs << /g1 %d 0 R >> /FirstChar 1 /LastChar 1 "
      "/Widths [1000] >>", pdf_to_num(ctx, made[7]), pdf_to_num(ctx, made[8]));
  made[9] = add(ctx, doc, "%s", type3);
  pdf_obj *fonts = add(ctx, doc, "<< >>");
  pdf_dict_puts(ctx, fonts, "F", made[0]);
  pdf_dict_puts(ctx, fonts, "Helv", made[3]);
  pdf_dict_puts(ctx, fonts, "T3", made[9]);
  pdf_dict_puts(ctx, made[7], "Font", fonts);
  pdf_dict_puts_drop(ctx, made[7], "XObject", pdf_new_dict(ctx, doc, 1));
  pdf_dict_puts(ctx, pdf_dict_gets(ctx, made[7], "XObject"), "Dot", made[6]);
  pdf_obj *page3 = pdf_lookup_page_obj(ctx, doc, 2);
  pdf_dict_put(ctx, page3, PDF_NAME(Resources), made[7]);
  g_autofree char *content3 = g_strdup_printf("BT /F 24 Tf 50 600 Td %s Tj /T3 24 Tf 0 -50 Td <01> Tj ET", hi);
  pdf_dict_put_drop(ctx, page3, PDF_NAME(Contents), add_stream(ctx, doc, "<< >>", content3));
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *form = pdf_dict_puts_dict(ctx, root, "AcroForm", 2);
  pdf_dict_puts_drop(ctx, form, "Fields", pdf_new_array(ctx, doc, 0));
  pdf_dict_puts(ctx, pdf_dict_puts_dict(ctx, form, "DR", 1), "Font", fonts);
  pdf_drop_obj(ctx, fonts);
  // Page 4's Type 3 glyphs have no resources: they draw with the page's.
  g_autofree char *bare = g_strdup_printf(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/Encoding << /Type /Encoding /Differences [1 /g1] >> /CharProcs << /g1 %d 0 R >> /FirstChar 1 /LastChar 1 "
      "/Widths [1000] >>", pdf_to_num(ctx, made[8]));
  pdf_obj *bare_font = add(ctx, doc, "%s", bare);
  g_autofree char *resources4 = g_strdup_printf("<< /Font << /G %d 0 R >> /XObject << /Dot %d 0 R >> >>",
                                                pdf_to_num(ctx, bare_font), pdf_to_num(ctx, made[6]));
  set_page(ctx, doc, 3, resources4, "BT /G 24 Tf 50 600 Td <01> Tj ET");
  pdf_drop_obj(ctx, bare_font);
  for (pdf_obj *obj : made)
    pdf_drop_obj(ctx, obj);
}

// The real files where this showed, when the folder of problem files is there.
std::string problem_file(const char *name)
{
  g_autofree char *tests = g_path_get_dirname(__FILE__);
  g_autofree char *path = g_build_filename(tests, "..", "..", "shared", "files", name, NULL);
  return g_file_test(path, G_FILE_TEST_EXISTS) ? path : "";
}

}  // namespace

// What the resources list and nothing draws is left out, and what only it
// led to (a font file, a form) with it; what is drawn, also through a form,
// a Type 3 glyph or the form's defaults, stays, and the pages look the same.
TEST_F(Optimize, ResourcesNothingDrawsAreLeftOutWithWhatTheyLeadTo)
{
  FixturePdf spec;
  spec.page_count = 4;
  std::string path = fixture_write_pdf(dir, "listed.pdf", spec);
  fixture_edit_pdf(path, add_unused_resources);
  std::vector<FixturePixels> pages;
  for (int i = 0; i < 4; i++)
    pages.push_back(fixture_render_page(path, i));
  ASSERT_NE(h.open(1, path), nullptr);
  std::string out = dir + "/out.pdf";
  WorkerResult *r = optimize(1, every_option, out, path);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->error, nullptr) << r->error;
  Pdf after(out);
  ASSERT_NE(after.doc, nullptr);
  EXPECT_EQ(after.broken_references(), 0);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i), pages[i]), 0) << "page " << i + 1;
  const struct {
    int page;
    const char *path;
    bool kept;
  } listed[] = {
    { 0, "Resources/Font/F", true },         { 0, "Resources/Font/Spare", false },
    { 0, "Resources/XObject/Mark", true },   { 0, "Resources/XObject/Spare", false },
    { 0, "Resources/XObject/Glass", true },
    { 0, "Resources/ExtGState/GS0", true },  { 0, "Resources/ExtGState/GS9", true },
    { 0, "Resources/ColorSpace/CS9", false }, { 0, "Resources/ColorSpace/DefaultRGB", true },
    { 1, "Resources/Font/F", true },         { 1, "Resources/Font/Spare", false },
    { 2, "Resources/Font/Helv", true },      { 2, "Resources/XObject/Dot", true },
    { 3, "Resources/XObject/Dot", true },
  };
  for (const auto &e : listed)
    EXPECT_EQ(after.has(after.page(e.page), e.path), e.kept) << "page " << e.page + 1 << ": " << e.path;
  int courier = 0;
  after.each_dict([&](pdf_obj *d) {
    const char *base = pdf_to_name(after.ctx, pdf_dict_get(after.ctx, d, PDF_NAME(BaseFont)));
    courier += strstr(base, "Courier") != NULL;
  });
  EXPECT_EQ(courier, 0);
}

// Real files whose resources list fonts nothing draws come out several times
// smaller with every option, looking the same; one that the rewriting makes
// larger is written nowhere.
TEST_F(Optimize, RealFilesListingWhatNothingDrawsComeOutSmaller)
{
  const struct {
    const char *name;
    int64_t at_most;   // the copy's size
  } cases[] = {
    { "issue19360.pdf", 200000 },   // 1,223,311 bytes, two unused font files of 535 kB
    { "bug1795263.pdf", 100000 },   // 355,886 bytes
  };
  int id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = problem_file(c.name);
    if (path.empty())
      GTEST_SKIP() << "the problem files are not here";
    std::vector<FixturePixels> pages;
    int count, broken;
    {
      Pdf before(path);
      ASSERT_NE(before.doc, nullptr);
      count = pdf_count_pages(before.ctx, before.doc);
      broken = before.broken_references();
    }
    for (int i = 0; i < count; i++)
      pages.push_back(fixture_render_page(path, i));
    ASSERT_NE(h.open(++id, path), nullptr);
    std::string out = dir + "/out" + std::to_string(id) + ".pdf";
    WorkerResult *r = optimize(id, every_option, out, path);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->error, nullptr) << r->error;
    EXPECT_LE(r->new_size, c.at_most);
    Pdf after(out);
    ASSERT_NE(after.doc, nullptr);
    EXPECT_LE(after.broken_references(), broken);
    ASSERT_EQ(pdf_count_pages(after.ctx, after.doc), count);
    for (int i = 0; i < count; i++)
      EXPECT_EQ(fixture_pixel_difference(fixture_render_page(out, i), pages[i]), 0) << "page " << i + 1;
  }
  std::string grows = problem_file("Brotli-Prototype-FileA.pdf");
  ASSERT_NE(h.open(++id, grows), nullptr);
  WorkerResult *r = optimize(id, defaults_options, dir + "/grown.pdf", grows);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->error, nullptr) << r->error;
  EXPECT_EQ(r->not_replaced, 1);
  EXPECT_FALSE(g_file_test((dir + "/grown.pdf").c_str(), G_FILE_TEST_EXISTS));
}
