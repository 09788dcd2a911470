/*
 * Builds the files the tests open and reads back what they check. PDFs are made through the
 * document library from a FixturePdf description or written from raw object text; EPUB, XPS and
 * CBZ files are zipped, FB2 and SVG written as bytes, and JPEG, TIFF/Exif and JPEG 2000 data
 * returned as strings. Calls here that use the library without being given a context make a
 * private one through Ctx, so they share no library state. They turn library errors into
 * std::runtime_error through fail, except the two render calls, which answer empty pixels.
 */
#include "fixtures.h"

#include "heavy_fixtures.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace {

// A private library context per call keeps fixtures independent of the worker.
struct Ctx {
  // The context uses the default store size and has the document handlers registered, so
  // fz_open_document can open every format the tests write. Each function declares its Ctx first,
  // so it is destroyed after everything made from it has been dropped.
  fz_context *ctx;
  Ctx() : ctx(fz_new_context(NULL, NULL, FZ_STORE_DEFAULT)) { fz_register_document_handlers(ctx); }
  ~Ctx() { fz_drop_context(ctx); }
};

// g_build_filename puts one separator between the parts; its allocated result is copied into the
// std::string and freed.
std::string join(const std::string &dir, const std::string &name)
{
  char *p = g_build_filename(dir.c_str(), name.c_str(), NULL);
  std::string s(p);
  g_free(p);
  return s;
}

// Used only from fz_catch blocks: the message is copied before the error is marked as ignored,
// then raised as a C++ exception the tests can catch.
void fail(fz_context *ctx)
{
  std::string message = fz_caught_message(ctx);
  fz_ignore_error(ctx);
  throw std::runtime_error(message);
}

// Recursive: each level is inserted at the iterator's current place, in order, and the iterator
// ends after the last item inserted, so a caller's next insert goes after this level.
void add_outline(fz_context *ctx, fz_outline_iterator *it, const std::vector<FixtureOutline> &items)
{
  for (const FixtureOutline &item : items) {
    fz_outline_item entry = {};
    entry.title = (char *)item.title.c_str();
    entry.uri = (char *)item.uri.c_str();
    entry.is_open = item.open;
    fz_outline_iterator_insert(ctx, it, &entry);   // leaves the iterator after the new item
    if (item.children.empty())
      continue;
    // Back to the new item, down into its (empty) child list, and out again.
    fz_outline_iterator_prev(ctx, it);
    fz_outline_iterator_down(ctx, it);
    add_outline(ctx, it, item.children);
    fz_outline_iterator_up(ctx, it);
    // The open flag only holds once the item has children.
    if (item.open)
      fz_outline_iterator_update(ctx, it, &entry);
    // Moves past the finished item so that the next sibling is inserted after it, as it already
    // would be after an insert without children.
    fz_outline_iterator_next(ctx, it);
  }
}

// Parses one object from PDF syntax with the library's parser; references such as 4 0 R become
// references into doc. The caller owns the returned object.
pdf_obj *parse_object(fz_context *ctx, pdf_document *doc, const std::string &text)
{
  pdf_lexbuf lexbuf;
  pdf_lexbuf_init(ctx, &lexbuf, PDF_LEXBUF_SMALL);
  fz_stream *stm = NULL;
  pdf_obj *obj = NULL;
  // fz_var keeps the stream pointer valid in fz_always after a throw inside fz_try, so the stream
  // and lexer buffer are released whether parsing succeeds or fails.
  fz_var(stm);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, (const unsigned char *)text.data(), text.size());
    obj = pdf_parse_stm_obj(ctx, doc, stm, &lexbuf);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    pdf_lexbuf_fin(ctx, &lexbuf);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return obj;
}

// An annotation written by hand, for what the library cannot create.
void add_raw_annot(fz_context *ctx, pdf_document *doc, pdf_page *page, fz_rect rect,
                   const std::string &subtype, const std::string &entries)
{
  // The rectangle is given in page coordinates with the origin at the top left, and the inverse of
  // the page transform turns it into PDF user space: on an unrotated page 792 points high, y 60 to
  // 80 becomes 712 to 732.
  fz_matrix ctm;
  pdf_page_transform(ctx, page, NULL, &ctm);
  fz_rect r = fz_transform_rect(rect, fz_invert_matrix(ctm));
  char head[160];
  g_snprintf(head, sizeof head, "<< /Type /Annot /Subtype /%s /Rect [%g %g %g %g] ", subtype.c_str(),
             r.x0, r.y0, r.x1, r.y1);
  // `entries` is raw dictionary text placed before the closing >>, so it must hold whole key and
  // value pairs. The dictionary becomes a new indirect object, whose reference is returned.
  pdf_obj *annot = pdf_add_object_drop(ctx, doc, parse_object(ctx, doc, head + entries + " >>"));
  // A page without Annots gets a new array, and the array takes over the reference. The annotation
  // gets no /P entry back to the page.
  pdf_obj *annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
  if (!annots)
    annots = pdf_dict_put_array(ctx, page->obj, PDF_NAME(Annots), 4);
  pdf_array_push_drop(ctx, annots, annot);
}

// Square annotations go through the library, with stroke and interior both in the spec's colour
// and the appearance made by pdf_update_annot; every other subtype is written raw with the spec's
// entries. The page is dropped whether or not this throws.
void add_annot(fz_context *ctx, pdf_document *doc, const FixtureAnnot &spec)
{
  pdf_page *page = pdf_load_page(ctx, doc, spec.page);
  fz_try(ctx) {
    fz_rect r = fz_make_rect((float)spec.rect[0], (float)spec.rect[1], (float)spec.rect[2],
                             (float)spec.rect[3]);
    if (spec.subtype == "Square") {
      pdf_annot *annot = pdf_create_annot(ctx, page, PDF_ANNOT_SQUARE);
      float color[3] = { (float)spec.color[0], (float)spec.color[1], (float)spec.color[2] };
      pdf_set_annot_rect(ctx, annot, r);
      pdf_set_annot_color(ctx, annot, 3, color);
      pdf_set_annot_interior_color(ctx, annot, 3, color);
      pdf_update_annot(ctx, annot);
      pdf_drop_annot(ctx, annot);
    } else {
      add_raw_annot(ctx, doc, page, r, spec.subtype, spec.entries);
    }
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_rethrow(ctx);
}

// The "on" and "Off" appearances of a check box or radio button w x h points:
// a frame, and in the "on" state a square mark inside it.
pdf_obj *button_states(fz_context *ctx, pdf_document *doc, const std::string &on, double w, double h)
{
  // Both states are form XObjects over a box at the origin with the widget's size, keyed by the
  // on-state name and Off in a new dictionary the caller owns.
  pdf_obj *states = pdf_new_dict(ctx, doc, 2);
  fz_rect box = fz_make_rect(0, 0, (float)w, (float)h);
  char frame[96], mark[192];
  // The frame is a one-point stroke inset by half a point; the mark adds a filled square half the
  // size in the middle. For a 16 by 16 box the frame is 0.5 0.5 15 15 re and the square 4 4 8 8
  // re.
  g_snprintf(frame, sizeof frame, "0.5 0.5 0.5 RG 1 w 0.5 0.5 %g %g re S", w - 1, h - 1);
  g_snprintf(mark, sizeof mark, "%s 0 0 0 rg %g %g %g %g re f", frame, w / 4, h / 4, w / 2, h / 2);
  const char *contents[] = { mark, frame };
  const char *names[] = { on.c_str(), "Off" };
  for (int i = 0; i < 2; i++) {
    fz_buffer *buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)contents[i], strlen(contents[i]));
    pdf_obj *xobject = pdf_new_xobject(ctx, doc, box, fz_identity, NULL, buf);
    // The states dictionary takes the stream's reference, and the content buffer is dropped once
    // the stream has been made from it.
    pdf_dict_puts_drop(ctx, states, names[i], xobject);
    fz_drop_buffer(ctx, buf);
  }
  return states;
}

// The options become text strings in the order given.
void put_options(fz_context *ctx, pdf_obj *field, const std::vector<std::string> &options)
{
  pdf_obj *opt = pdf_dict_put_array(ctx, field, PDF_NAME(Opt), (int)options.size());
  for (const std::string &o : options)
    pdf_array_push_text_string(ctx, opt, o.c_str());
}

// A field dictionary that only groups kids.
pdf_obj *parent_field(fz_context *ctx, pdf_document *doc, pdf_obj *fields,
                      std::map<std::string, pdf_obj *> &parents, const FixtureField &f)
{
  // The reference into the map stores the new dictionary under the parent's name on first use.
  // Later fields with the same parent get that same dictionary, so only the first field's flags
  // reach a radio group's Ff.
  pdf_obj *&parent = parents[f.parent];
  if (parent)
    return parent;
  parent = pdf_add_new_dict(ctx, doc, 4);
  pdf_dict_put_text_string(ctx, parent, PDF_NAME(T), f.parent.c_str());
  pdf_dict_put_array(ctx, parent, PDF_NAME(Kids), 4);
  // A radio group keeps its field type and flags on the parent, since its widgets carry neither;
  // other parents hold only a name and kids.
  if (f.kind == "radio") {
    pdf_dict_put(ctx, parent, PDF_NAME(FT), PDF_NAME(Btn));
    pdf_dict_put_int(ctx, parent, PDF_NAME(Ff), PDF_BTN_FIELD_IS_RADIO | PDF_BTN_FIELD_IS_NO_TOGGLE_TO_OFF | f.flags);
  }
  // After the push the Fields array holds the dictionary, so the map's pointer stays valid once
  // our own reference is dropped.
  pdf_array_push(ctx, fields, parent);
  pdf_drop_obj(ctx, parent);   // the Fields array keeps it
  return parent;
}

// Adds one widget to its page's Annots and makes it a field in one of three ways: on its own, as a
// named kid of a parent, or as a radio button under a group named by the parent. by_name gets the
// field's full name and the dictionary that holds its type and value.
void add_form_field(fz_context *ctx, pdf_document *doc, pdf_obj *fields, std::map<std::string, pdf_obj *> &parents,
                    std::map<std::string, pdf_obj *> &by_name, const FixtureField &f)
{
  pdf_page *page = pdf_load_page(ctx, doc, f.page);
  fz_try(ctx) {
    fz_matrix ctm;
    pdf_page_transform(ctx, page, NULL, &ctm);
    // The widget rectangle is converted from page to PDF coordinates as in add_raw_annot.
    fz_rect r = fz_transform_rect(fz_make_rect((float)f.rect[0], (float)f.rect[1], (float)f.rect[2], (float)f.rect[3]),
                                  fz_invert_matrix(ctm));
    char head[200];
    // /F 4 sets the annotation's print flag.
    g_snprintf(head, sizeof head, "<< /Type /Annot /Subtype /Widget /F 4 /Rect [%g %g %g %g] ", r.x0, r.y0, r.x1, r.y1);
    pdf_obj *w = pdf_add_object_drop(ctx, doc, parse_object(ctx, doc, head + f.entries + " >>"));
    pdf_dict_put(ctx, w, PDF_NAME(P), page->obj);
    pdf_obj *annots = pdf_dict_get(ctx, page->obj, PDF_NAME(Annots));
    if (!annots)
      annots = pdf_dict_put_array(ctx, page->obj, PDF_NAME(Annots), 4);
    // pdf_array_push, not the drop form: Annots takes a reference of its own, and ours is dropped
    // at the end.
    pdf_array_push(ctx, annots, w);

    // The dictionary holding the field's type and value.
    pdf_obj *field = w;
    std::string full = f.name;
    // A radio button has no name of its own, so its type and value live on the group. A named kid
    // is called parent.name, so parent a and name b give a.b. A field without a parent goes
    // straight into Fields.
    if (f.kind == "radio") {
      field = parent_field(ctx, doc, fields, parents, f);
      full = f.parent;
    } else if (!f.parent.empty()) {
      parent_field(ctx, doc, fields, parents, f);
      pdf_dict_put_text_string(ctx, w, PDF_NAME(T), f.name.c_str());
      full = f.parent + "." + f.name;
    } else {
      pdf_dict_put_text_string(ctx, w, PDF_NAME(T), f.name.c_str());
      pdf_array_push(ctx, fields, w);
    }
    // True exactly when the field has a parent, radio buttons included: the widget points up with
    // /Parent and is listed in the parent's Kids.
    if (field != w || !f.parent.empty()) {
      pdf_obj *parent = parents[f.parent];
      pdf_dict_put(ctx, w, PDF_NAME(Parent), parent);
      pdf_array_push(ctx, pdf_dict_get(ctx, parent, PDF_NAME(Kids)), w);
    }
    // Radio buttons of one group all store the same dictionary under the group's name.
    by_name[full] = field;

    // Maps each kind to its field type and fixed flags. Radio is skipped because its parent got
    // both, and a kind missing from the table gets no /FT. Ff is written only when nonzero: a
    // combo with the edit flag gets the combo flag ored with it.
    static const struct { const char *kind, *type; int flags; } types[] = {
      { "text", "Tx", 0 }, { "check", "Btn", 0 }, { "radio", "Btn", 0 },
      { "combo", "Ch", PDF_CH_FIELD_IS_COMBO }, { "list", "Ch", 0 },
      { "button", "Btn", PDF_BTN_FIELD_IS_PUSHBUTTON }, { "signature", "Sig", 0 },
    };
    for (const auto &t : types) {
      if (f.kind != t.kind || f.kind == "radio")
        continue;
      pdf_dict_put_drop(ctx, field, PDF_NAME(FT), pdf_new_name(ctx, t.type));
      if (t.flags | f.flags)
        pdf_dict_put_int(ctx, field, PDF_NAME(Ff), t.flags | f.flags);
    }
    bool button = f.kind == "check" || f.kind == "radio";
    // Button values are names, matching state names; the others are text strings. An empty value
    // writes no /V.
    if (!f.value.empty()) {
      if (button)
        pdf_dict_put_drop(ctx, field, PDF_NAME(V), pdf_new_name(ctx, f.value.c_str()));
      else
        pdf_dict_put_text_string(ctx, field, PDF_NAME(V), f.value.c_str());
    }
    if (f.kind == "combo" || f.kind == "list")
      put_options(ctx, field, f.options);
    // Text and choice widgets draw in Helv at 12 points, which resolves through the AcroForm's /DR
    // font entry.
    if (f.kind == "text" || f.kind == "combo" || f.kind == "list")
      pdf_dict_put_text_string(ctx, w, PDF_NAME(DA), "/Helv 12 Tf 0 g");
    // The widget shows its on state only when the field's /V names it, and Off otherwise. Without
    // a /V, pdf_to_name gives an empty string, so all three radio buttons of the full form start
    // in Off.
    if (button && !f.on_state.empty()) {
      pdf_obj *ap = pdf_dict_put_dict(ctx, w, PDF_NAME(AP), 1);
      pdf_dict_put_drop(ctx, ap, PDF_NAME(N), button_states(ctx, doc, f.on_state, r.x1 - r.x0, r.y1 - r.y0));
      const char *chosen = pdf_to_name(ctx, pdf_dict_get(ctx, field, PDF_NAME(V)));
      pdf_dict_put_drop(ctx, w, PDF_NAME(AS), pdf_new_name(ctx, f.on_state == chosen ? chosen : "Off"));
    }
    pdf_drop_obj(ctx, w);   // the page's Annots keep it
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_rethrow(ctx);
}

// The AcroForm with its fields, default font and calculation order.
void add_form(fz_context *ctx, pdf_document *doc, pdf_obj *font_ref, const FixturePdf &spec)
{
  // Nothing is written when the spec has no fields. The default appearance uses size 0, which PDF
  // takes as auto-size, and the form's Helv is the same font object that the pages use as F1.
  if (spec.fields.empty())
    return;
  pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj *form = pdf_dict_put_dict(ctx, root, PDF_NAME(AcroForm), 4);
  pdf_obj *fields = pdf_dict_put_array(ctx, form, PDF_NAME(Fields), (int)spec.fields.size());
  pdf_dict_put_text_string(ctx, form, PDF_NAME(DA), "/Helv 0 Tf 0 g");
  pdf_obj *dr = pdf_dict_put_dict(ctx, form, PDF_NAME(DR), 1);
  pdf_obj *fonts = pdf_dict_put_dict(ctx, dr, PDF_NAME(Font), 1);
  pdf_dict_puts(ctx, fonts, "Helv", font_ref);
  std::map<std::string, pdf_obj *> parents, by_name;
  for (const FixtureField &f : spec.fields)
    add_form_field(ctx, doc, fields, parents, by_name, f);
  if (spec.calc_order.empty())
    return;
  // Calculation order names must be full field names as by_name holds them; by_name.at throws
  // std::out_of_range for any other.
  pdf_obj *order = pdf_dict_put_array(ctx, form, PDF_NAME(CO), (int)spec.calc_order.size());
  for (const std::string &name : spec.calc_order)
    pdf_array_push(ctx, order, by_name.at(name));
}

// Entries are written in the given order, and buf is set to NULL after each drop so that fz_always
// does not drop it twice. The writer is closed only on success, which finishes the archive; on
// failure it is dropped unclosed.
void write_zip(fz_context *ctx, const std::string &path,
               const std::vector<std::pair<std::string, std::string>> &entries, bool stored_first)
{
  fz_zip_writer *zip = NULL;
  fz_buffer *buf = NULL;
  fz_var(zip);
  fz_var(buf);
  fz_try(ctx) {
    zip = fz_new_zip_writer(ctx, path.c_str());
    for (size_t i = 0; i < entries.size(); i++) {
      buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)entries[i].second.data(),
                                           entries[i].second.size());
      // The last argument asks for compression. With stored_first only the first entry is stored
      // uncompressed, as EPUB wants of its leading mimetype entry.
      fz_write_zip_entry(ctx, zip, entries[i].first.c_str(), buf, !(stored_first && i == 0));
      fz_drop_buffer(ctx, buf);
      buf = NULL;
    }
    fz_close_zip_writer(ctx, zip);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_zip_writer(ctx, zip);
  }
  fz_catch(ctx) fail(ctx);
}

// Makes one image XObject stream and returns its reference. The image is one of three: an 8 by 8
// one-bit stencil mask, a JPEG 2000 or JPEG file passed through with its filter, or generated RGB
// samples.
pdf_obj *add_image_object(fz_context *ctx, pdf_document *doc, const FixtureImage &image)
{
  pdf_obj *dict = pdf_new_dict(ctx, doc, 8);
  fz_buffer *data = NULL;
  pdf_obj *ref = NULL;
  fz_var(data);
  fz_try(ctx) {
    pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
    pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
    // An image mask has no colour space: it paints with the current fill colour, which
    // add_page_images sets before drawing it.
    if (image.stencil) {
      static const unsigned char rows[8] = { 0xFF, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0xFF };
      pdf_dict_put_int(ctx, dict, PDF_NAME(Width), 8);
      pdf_dict_put_int(ctx, dict, PDF_NAME(Height), 8);
      pdf_dict_put_bool(ctx, dict, PDF_NAME(ImageMask), 1);
      pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 1);
      data = fz_new_buffer_from_copied_data(ctx, rows, sizeof rows);
    } else {
      pdf_dict_put_int(ctx, dict, PDF_NAME(Width), image.width);
      pdf_dict_put_int(ctx, dict, PDF_NAME(Height), image.height);
      pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceRGB));
      pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
      // The JPEG 2000 case overrides the colour space just set, making it DeviceGray.
      if (!image.jpx.empty()) {
        pdf_dict_put(ctx, dict, PDF_NAME(ColorSpace), PDF_NAME(DeviceGray));
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(JPXDecode));
        data = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)image.jpx.data(), image.jpx.size());
      } else if (!image.jpeg.empty()) {
        pdf_dict_put(ctx, dict, PDF_NAME(Filter), PDF_NAME(DCTDecode));
        data = fz_new_buffer_from_copied_data(ctx, (const unsigned char *)image.jpeg.data(),
                                              image.jpeg.size());
      } else {
        // width times height times 3 bytes, byte i being i times 37 mod 256: 0, 37, 74, 111, 148,
        // 185, 222, 3, and so on.
        size_t n = (size_t)image.width * image.height * 3;
        data = fz_new_buffer(ctx, n);
        for (size_t i = 0; i < n; i++)
          fz_append_byte(ctx, data, (int)(i * 37 % 256));
      }
    }
    // The last argument tells the library the data is already compressed, which holds only for the
    // JPEG and JPEG 2000 files; stencil and generated samples go in as plain data. Our dictionary
    // reference is dropped either way.
    ref = pdf_add_stream(ctx, doc, data, dict, (!image.jpeg.empty() || !image.jpx.empty()) && !image.stencil);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, data);
    pdf_drop_obj(ctx, dict);
  }
  fz_catch(ctx) fz_rethrow(ctx);
  return ref;
}

// Image XObjects in the page resources and their drawing operators.
void add_page_images(fz_context *ctx, pdf_document *doc, pdf_obj *resources, fz_buffer *contents,
                     double page_height, const FixturePdf &spec)
{
  // Images are named Im0, Im1 and so on in spec order, and drawn only as spec.image_draws ask,
  // each by its index.
  if (spec.images.empty())
    return;
  pdf_obj *xobjects = pdf_dict_put_dict(ctx, resources, PDF_NAME(XObject), (int)spec.images.size());
  for (size_t i = 0; i < spec.images.size(); i++) {
    char name[16];
    g_snprintf(name, sizeof name, "Im%zu", i);
    pdf_dict_puts_drop(ctx, xobjects, name, add_image_object(ctx, doc, spec.images[i]));
  }
  for (const FixtureImageDraw &draw : spec.image_draws) {
    const double *r = draw.rect;
    // The matrix scales the image's unit square to the rectangle and turns its top-left page
    // coordinates into PDF ones: rect 72 100 172 150 on a 792-high page gives q 100 0 0 50 72 642
    // cm.
    fz_append_printf(ctx, contents, "q %g 0 0 %g %g %g cm ", r[2] - r[0], r[3] - r[1], r[0],
                     page_height - r[3]);
    if (spec.images[draw.image].stencil)
      fz_append_string(ctx, contents, "0 0 1 rg ");
    fz_append_printf(ctx, contents, "/Im%d Do Q\n", draw.image);
  }
}

// Document information, output intents and tagging.
void add_document_facts(fz_context *ctx, pdf_document *doc, const FixturePdf &spec)
{
  pdf_obj *trailer = pdf_trailer(ctx, doc);
  pdf_obj *root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
  if (!spec.info.empty()) {
    // Info becomes a new indirect dictionary of text strings, keyed by names made from the spec's
    // keys, and the trailer takes its reference.
    pdf_obj *info = pdf_add_new_dict(ctx, doc, (int)spec.info.size());
    for (const auto &entry : spec.info) {
      pdf_obj *key = pdf_new_name(ctx, entry.first.c_str());
      pdf_dict_put_text_string(ctx, info, key, entry.second.c_str());
      pdf_drop_obj(ctx, key);
    }
    pdf_dict_put_drop(ctx, trailer, PDF_NAME(Info), info);
  }
  if (!spec.output_intents.empty()) {
    pdf_obj *intents = pdf_dict_put_array(ctx, root, PDF_NAME(OutputIntents),
                                          (int)spec.output_intents.size());
    for (const std::string &subtype : spec.output_intents) {
      // Each output intent is a direct dictionary with the requested subtype and the condition
      // identifier sRGB; no profile stream is attached.
      pdf_obj *intent = pdf_array_push_dict(ctx, intents, 3);
      pdf_dict_put(ctx, intent, PDF_NAME(Type), PDF_NAME(OutputIntent));
      pdf_dict_put_drop(ctx, intent, PDF_NAME(S), pdf_new_name(ctx, subtype.c_str()));
      pdf_dict_put_text_string(ctx, intent, PDF_NAME(OutputConditionIdentifier), "sRGB");
    }
  }
  if (spec.tagged) {
    // A tagged document gets MarkInfo with Marked true in its catalog.
    pdf_obj *mark_info = pdf_new_dict(ctx, doc, 1);
    pdf_dict_puts(ctx, mark_info, "Marked", PDF_TRUE);
    pdf_dict_puts_drop(ctx, root, "MarkInfo", mark_info);
  }
}

// Each character in the font's Latin-1 encoding, written as an octal escape.
void add_text_lines(fz_context *ctx, fz_buffer *contents, double page_height,
                    const std::vector<std::string> &lines)
{
  // Text starts 36 points from the left and 60 below the top in 12-point F1, and the T* after each
  // line moves down by the 16-point leading.
  fz_append_printf(ctx, contents, "BT /F1 12 Tf 16 TL 36 %g Td\n", page_height - 60);
  for (const std::string &line : lines) {
    fz_append_string(ctx, contents, "(");
    for (const char *p = line.c_str(); *p; p = g_utf8_next_char(p)) {
      // Every character is written as a three-digit octal escape, so parentheses and backslashes
      // need no other quoting: é, code 233, becomes \351. Where the conversion answers zero or
      // less, the character is written as ?.
      int code = fz_iso8859_1_from_unicode((int)g_utf8_get_char(p));
      char escaped[8];
      g_snprintf(escaped, sizeof escaped, "\\%03o", code > 0 ? code : '?');
      fz_append_string(ctx, contents, escaped);
    }
    fz_append_string(ctx, contents, ") Tj T*\n");
  }
  fz_append_string(ctx, contents, "ET\n");
}

}  // namespace

// Only page, kind text, name and rectangle are set; everything else keeps FixtureField's defaults.
FixtureField fixture_text_field(int page, const std::string &name, double x0, double y0, double x1, double y1)
{
  FixtureField field;
  field.page = page;
  field.kind = "text";
  field.name = name;
  field.rect[0] = x0;
  field.rect[1] = y0;
  field.rect[2] = x1;
  field.rect[3] = y1;
  return field;
}

// Writes the described PDF to dir/name and returns its path. Pages come first, then the links and
// annotations on them, then form fields, destinations, outline and document facts; the write
// options are chosen last.
std::string fixture_write_pdf(const std::string &dir, const std::string &name, const FixturePdf &spec)
{
  Ctx c;
  fz_context *ctx = c.ctx;
  std::string path = join(dir, name);
  pdf_document *doc = NULL;
  fz_font *font = NULL;
  pdf_obj *font_ref = NULL;
  fz_var(doc);
  fz_var(font);
  fz_var(font_ref);
  fz_try(ctx) {
    // One Helvetica base-14 font with Latin encoding serves every page as F1 and the form as Helv.
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    font_ref = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    for (int i = 0; i < spec.page_count; i++) {
      // Pages beyond spec.sizes are 612 by 792 points.
      double w = 612, h = 792;
      if ((size_t)i < spec.sizes.size()) {
        w = spec.sizes[i].first;
        h = spec.sizes[i].second;
      }
      pdf_obj *resources = pdf_new_dict(ctx, doc, 1);
      pdf_obj *fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
      pdf_dict_puts(ctx, fonts, "F1", font_ref);
      fz_buffer *contents = fz_new_buffer(ctx, 128);
      // A page's own entry in page_lines wins. Otherwise spec.lines are drawn in 18 points, each
      // 24 points below the last. Only when there are no lines is spec.text drawn with the page
      // number, so text Form on the first page reads Form 1.
      if ((size_t)i < spec.page_lines.size()) {
        add_text_lines(ctx, contents, h, spec.page_lines[i]);
      } else if (spec.lines.empty()) {
        fz_append_printf(ctx, contents, "BT /F1 18 Tf 36 %g Td (%s %d) Tj ET\n", h - 60,
                         spec.text.c_str(), i + 1);
      }
      for (size_t k = 0; (size_t)i >= spec.page_lines.size() && k < spec.lines.size(); k++)
        fz_append_printf(ctx, contents, "BT /F1 18 Tf 36 %g Td (%s) Tj ET\n", h - 60 - 24.0 * k,
                         spec.lines[k].c_str());
      // Images go on the first page only.
      if (i == 0)
        add_page_images(ctx, doc, resources, contents, h, spec);
      // The page object is built with rotation 0 and appended by inserting at -1; the references
      // to the page, resources and contents held here are then dropped.
      pdf_obj *page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, (float)w, (float)h), 0, resources,
                                   contents);
      pdf_insert_page(ctx, doc, -1, page);
      pdf_drop_obj(ctx, page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, contents);
    }
    // Links need the pages in place. A link with a URI is made by the library; one without is a
    // raw Link annotation with no border, whose destination or action comes from its entries.
    for (const FixtureLink &link : spec.links) {
      pdf_page *page = pdf_load_page(ctx, doc, link.page);
      fz_rect r = fz_make_rect((float)link.rect[0], (float)link.rect[1], (float)link.rect[2],
                               (float)link.rect[3]);
      if (!link.uri.empty())
        fz_drop_link(ctx, pdf_create_link(ctx, page, r, link.uri.c_str()));
      else
        add_raw_annot(ctx, doc, page, r, "Link", "/Border [0 0 0] " + link.entries);
      fz_drop_page(ctx, (fz_page *)page);
    }
    for (const FixtureAnnot &annot : spec.annots)
      add_annot(ctx, doc, annot);
    // The form comes after the annotations, so its widgets follow them in each page's Annots.
    add_form(ctx, doc, font_ref, spec);
    if (!spec.named_dests.empty()) {
      // Named destinations go in the catalog's Dests dictionary. Each points at a page by index,
      // with left 0 and top 700, and a null zoom that keeps the viewer's zoom.
      pdf_obj *root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
      pdf_obj *dests = pdf_dict_put_dict(ctx, root, PDF_NAME(Dests), 4);
      for (const auto &dest : spec.named_dests) {
        pdf_obj *arr = pdf_new_array(ctx, doc, 3);
        pdf_array_push(ctx, arr, pdf_lookup_page_obj(ctx, doc, dest.second));
        pdf_array_push(ctx, arr, PDF_NAME(XYZ));
        pdf_array_push_real(ctx, arr, 0);
        pdf_array_push_real(ctx, arr, 700);
        pdf_array_push(ctx, arr, PDF_NULL);
        pdf_dict_puts_drop(ctx, dests, dest.first.c_str(), arr);
      }
    }
    if (!spec.outline.empty()) {
      // The iterator is dropped whether add_outline throws or not.
      fz_outline_iterator *it = pdf_new_outline_iterator(ctx, doc);
      fz_try(ctx) add_outline(ctx, it, spec.outline);
      fz_always(ctx) fz_drop_outline_iterator(ctx, it);
      fz_catch(ctx) fz_rethrow(ctx);
    }
    add_document_facts(ctx, doc, spec);
    if (!spec.version.empty()) {
      // The version is major times 10 plus minor, with defaults 1 and 7: 1.4 gives 14, and 2 alone
      // leaves minor at 7, giving 27.
      int major = 1, minor = 7;
      sscanf(spec.version.c_str(), "%d.%d", &major, &minor);
      doc->version = major * 10 + minor;
    }
    pdf_write_options opts = pdf_default_write_options;
    // Encryption happens only when a password is given. It uses AES-256 unless the spec names a
    // method, and the owner password falls back to the user password. g_strlcpy truncates a
    // password longer than its buffer.
    if (!spec.user_password.empty() || !spec.owner_password.empty()) {
      opts.do_encrypt = spec.encrypt_method ? spec.encrypt_method : PDF_ENCRYPT_AES_256;
      g_strlcpy(opts.upwd_utf8, spec.user_password.c_str(), sizeof opts.upwd_utf8);
      g_strlcpy(opts.opwd_utf8,
                (spec.owner_password.empty() ? spec.user_password : spec.owner_password).c_str(),
                sizeof opts.opwd_utf8);
      // All permission bits set.
      opts.permissions = -1;
    }
    pdf_save_document(ctx, doc, path.c_str(), &opts);
  }
  // The font reference, font and document are dropped even when a step throws; fz_var keeps their
  // values valid there.
  fz_always(ctx) {
    pdf_drop_obj(ctx, font_ref);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) fail(ctx);
  return path;
}

// Rectangles in page coordinates, origin top left, one per row of fixture_write_full_form in the
// same order.
const double fixture_full_form_rects[FORM_WIDGET_COUNT][4] = {
  { 72, 60, 300, 80 },     // name
  { 72, 90, 200, 110 },    // amount
  { 210, 90, 300, 110 },   // other
  { 72, 120, 200, 140 },   // total
  { 72, 150, 88, 166 },    // yes
  { 100, 150, 116, 166 },  // agree
  { 72, 176, 88, 192 },    // red
  { 100, 176, 116, 192 },  // green
  { 128, 176, 144, 192 },  // blue
  { 72, 202, 200, 256 },   // days
  { 72, 266, 200, 286 },   // fruit
  { 72, 296, 200, 316 },   // id
  { 210, 296, 300, 316 },  // email
  { 72, 326, 172, 346 },   // pin
  { 72, 356, 300, 416 },   // notes
};

namespace {

// Text and choice fields get the document library's appearance, drawn from
// their values and their /MK colours.
void add_library_appearances(fz_context *ctx, pdf_document *doc)
{
  // Only page 0's widgets are touched. Text and choice fields have their appearance redrawn by the
  // library from /V and /MK; check boxes and radio buttons keep the states from button_states.
  pdf_page *page = pdf_load_page(ctx, doc, 0);
  fz_try(ctx) {
    for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
      enum pdf_widget_type type = pdf_widget_type(ctx, w);
      if (type == PDF_WIDGET_TYPE_TEXT || type == PDF_WIDGET_TYPE_COMBOBOX || type == PDF_WIDGET_TYPE_LISTBOX) {
        pdf_annot_request_resynthesis(ctx, w);
        pdf_update_annot(ctx, w);
      }
    }
  }
  fz_always(ctx) fz_drop_page(ctx, (fz_page *)page);
  fz_catch(ctx) fz_rethrow(ctx);
}

}  // namespace

std::string fixture_write_full_form(const std::string &dir, const std::string &name)
{
  // Border and background colours in /MK, which the library's appearance for text and choice
  // fields draws.
  const std::string framed = "/MK << /BC [0 0 1] /BG [1 1 0.85] >> ";
  // Format and keystroke actions calling AFNumber_Format and AFNumber_Keystroke. The parentheses
  // inside the scripts are escaped with backslashes because each script sits in a PDF literal
  // string.
  const std::string number = "/AA << /F << /S /JavaScript /JS (AFNumber_Format\\(2,0,0,0,\"\",true\\);) >> "
                             "/K << /S /JavaScript /JS (AFNumber_Keystroke\\(2,0,0,0,\"\",true\\);) >> >> ";
  // A calculate action summing amount and other, plus the same formatting. Total starts at 10, the
  // sum while amount is empty and other is 10.
  const std::string sum = "/AA << /C << /S /JavaScript /JS (AFSimple_Calculate\\(\"SUM\", new Array\\(\"amount\", "
                          "\"other\"\\)\\);) >> /F << /S /JavaScript /JS (AFNumber_Format\\(2,0,0,0,\"\",true\\);) >> >> ";
  auto rect = [](int i, double out[4]) {
    for (int k = 0; k < 4; k++)
      out[k] = fixture_full_form_rects[i][k];
  };
  FixturePdf spec;
  spec.text = "Form";
  // Row i goes with fixture_full_form_rects[i]. The three radio rows have no name and the parent
  // color, so they become one group with on states Red, Green and Blue.
  struct Row {
    const char *kind, *name, *parent, *value;
    int flags;
    std::vector<std::string> options;
    const char *on_state;
    std::string entries;
  } rows[FORM_WIDGET_COUNT] = {
    { "text", "name", "", "", 0, {}, "", framed },
    { "text", "amount", "", "", 0, {}, "", framed + number },
    { "text", "other", "", "10", 0, {}, "", framed },
    { "text", "total", "", "10", PDF_FIELD_IS_READ_ONLY, {}, "", framed + sum },
    { "check", "yes", "", "", 0, {}, "Yes", "" },
    { "check", "agree", "", "", 0, {}, "Agree", "" },
    { "radio", "", "color", "", 0, {}, "Red", "" },
    { "radio", "", "color", "", 0, {}, "Green", "" },
    { "radio", "", "color", "", 0, {}, "Blue", "" },
    { "list", "days", "", "", PDF_CH_FIELD_IS_MULTI_SELECT, { "Mon", "Tue", "Wed" }, "", framed },
    { "combo", "fruit", "", "", PDF_CH_FIELD_IS_EDIT, { "Apple", "Pear" }, "", framed },
    { "text", "id", "", "A-7", PDF_FIELD_IS_READ_ONLY, {}, "", framed },
    { "text", "email", "", "", PDF_FIELD_IS_REQUIRED, {}, "", framed },
    { "text", "pin", "", "", PDF_TX_FIELD_IS_COMB, {}, "", framed + "/MaxLen 4 " },
    { "text", "notes", "", "", PDF_TX_FIELD_IS_MULTILINE, {}, "", framed },
  };
  for (int i = 0; i < FORM_WIDGET_COUNT; i++) {
    const Row &r = rows[i];
    FixtureField f;
    f.kind = r.kind;
    f.name = r.name;
    f.parent = r.parent;
    rect(i, f.rect);
    f.value = r.value;
    f.flags = r.flags;
    f.options = r.options;
    f.on_state = r.on_state;
    f.entries = r.entries;
    spec.fields.push_back(f);
  }
  // Only total is calculated, so only it needs a place in CO.
  spec.calc_order = { "total" };
  // The file is written, then reopened and saved again at the same path with library-drawn
  // appearances.
  std::string path = fixture_write_pdf(dir, name, spec);
  fixture_edit_pdf(path, add_library_appearances);
  return path;
}

std::vector<std::pair<std::string, std::string>> fixture_field_values(const std::string &path)
{
  // Pairs of full field name and value, in the order widgets are met, page by page. A name already
  // listed is kept once with its first widget's value, as happens when radio buttons share one.
  Ctx c;
  fz_context *ctx = c.ctx;
  std::vector<std::pair<std::string, std::string>> values;
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    for (int p = 0; p < pdf_count_pages(ctx, doc); p++) {
      pdf_page *page = pdf_load_page(ctx, doc, p);
      for (pdf_annot *w = pdf_first_widget(ctx, page); w; w = pdf_next_widget(ctx, w)) {
        // A field without a name gets the empty string as its key.
        char *name = pdf_load_field_name(ctx, pdf_annot_obj(ctx, w));
        std::string key = name ? name : "";
        fz_free(ctx, name);
        bool seen = false;
        for (const auto &v : values)
          seen = seen || v.first == key;
        if (!seen)
          values.push_back({ key, pdf_field_value(ctx, pdf_annot_obj(ctx, w)) });
      }
      fz_drop_page(ctx, (fz_page *)page);
    }
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) fail(ctx);
  return values;
}

std::vector<int> fixture_annot_numbers(const std::string &path, int page_index)
{
  // Object numbers of the page's annotations, in the order pdf_first_annot and pdf_next_annot walk
  // them; page_index counts from 0.
  Ctx c;
  fz_context *ctx = c.ctx;
  std::vector<int> numbers;
  pdf_document *doc = NULL;
  pdf_page *page = NULL;
  fz_var(doc);
  fz_var(page);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    page = pdf_load_page(ctx, doc, page_index);
    for (pdf_annot *a = pdf_first_annot(ctx, page); a; a = pdf_next_annot(ctx, a))
      numbers.push_back(pdf_to_num(ctx, pdf_annot_obj(ctx, a)));
  }
  fz_always(ctx) {
    fz_drop_page(ctx, (fz_page *)page);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) fail(ctx);
  return numbers;
}

namespace {

// Appends `items` as outline objects under object `parent` and returns how
// many objects it appended (children included). Object n is objects[n - 1].
void add_text_outline(std::vector<std::string> &objects, int parent,
                      const std::vector<FixtureOutline> &items, int page_object)
{
  // Sibling numbers are reserved in a row before any child is added, and each item's children are
  // then appended after everything so far. Items A, with children C and D, and B under object 3
  // give A 5, B 6, C 7 and D 8; A gets First 7, Last 8, Count 2.
  int first = (int)objects.size() + 1;
  int n = (int)items.size();
  objects.resize(objects.size() + n);
  for (int i = 0; i < n; i++) {
    const FixtureOutline &item = items[i];
    int self = first + i;
    // The title goes into a literal string as given, so it must not hold unbalanced parentheses or
    // backslashes. Every item points at the one page, with top 792.
    std::string obj = "<< /Title (" + item.title + ") /Parent " + std::to_string(parent) + " 0 R /Dest [" +
                      std::to_string(page_object) + " 0 R /XYZ 0 792 null]";
    if (i > 0)
      obj += " /Prev " + std::to_string(self - 1) + " 0 R";
    if (i + 1 < n)
      obj += " /Next " + std::to_string(self + 1) + " 0 R";
    if (!item.children.empty()) {
      int child = (int)objects.size() + 1;
      add_text_outline(objects, self, item.children, page_object);
      // A closed item's count is negative, so its children start hidden.
      int count = (int)item.children.size();
      obj += " /First " + std::to_string(child) + " 0 R /Last " +
             std::to_string(child + count - 1) + " 0 R /Count " + std::to_string(item.open ? count : -count);
    }
    // Written by index after the recursion, since the recursion grows the vector.
    objects[self - 1] = obj + " >>";
  }
}

}  // namespace

std::string fixture_write_outline_pdf(const std::string &dir, const std::string &name,
                                      const std::vector<FixtureOutline> &outline)
{
  // Objects 1 to 4 are the catalog, the page tree, the outline root and the single page; the
  // outline items follow from 5.
  std::vector<std::string> objects = {
    "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>",
    "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
    "",   // the outline root, written once its first and last items are known
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  };
  // Siblings get numbers in a row before their children: the top level is 5 .. 5 + n - 1.
  add_text_outline(objects, 3, outline, 4);
  // The root's Count is the number of top-level items: two items give Count 2, and the last of
  // them is object 6.
  int n = (int)outline.size();
  objects[2] = "<< /Type /Outlines /First 5 0 R /Last " + std::to_string(5 + n - 1) +
               " 0 R /Count " + std::to_string(n) + " >>";
  return fixture_write_raw_pdf(dir, name, objects);
}

std::string fixture_write_raw_pdf(const std::string &dir, const std::string &name,
                                  const std::vector<std::string> &objects)
{
  // The file goes to dir/name; heavy_write_objects gets the objects as given.
  return heavy_write_objects(join(dir, name), objects);
}

std::string fixture_write_epub(const std::string &dir, const std::string &name, int chapters)
{
  // The context only serves write_zip.
  Ctx c;
  std::vector<std::pair<std::string, std::string>> e;
  // mimetype is the first entry and, with stored_first, stored uncompressed; container.xml then
  // points readers at OEBPS/content.opf.
  e.push_back({ "mimetype", "application/epub+zip" });
  e.push_back({ "META-INF/container.xml",
                "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
                "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                "</rootfiles></container>\n" });
  std::string manifest, spine;
  // Chapters are numbered from 1 as ch1, ch2 and so on, each with its own XHTML entry, listed in
  // the manifest and the spine in that order; zero chapters leave both empty.
  for (int i = 1; i <= chapters; i++) {
    std::string id = "ch" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    e.push_back({ "OEBPS/" + id + ".xhtml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                  "<head><title>Chapter " + std::to_string(i) + "</title></head><body><h1>Chapter " +
                      std::to_string(i) + "</h1><p>Some text of chapter " + std::to_string(i) +
                      ".</p></body></html>\n" });
  }
  e.push_back({ "OEBPS/content.opf",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" "
                "version=\"2.0\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                "<dc:title>Fixture Book</dc:title><dc:identifier id=\"id\">fixture</dc:identifier>"
                "<dc:language>en</dc:language></metadata><manifest>" + manifest +
                    "</manifest><spine>" + spine + "</spine></package>\n" });
  std::string path = join(dir, name);
  write_zip(c.ctx, path, e, true);
  return path;
}

std::string fixture_write_xps(const std::string &dir, const std::string &name, int pages, bool openxps,
                              int broken_page)
{
  // openxps picks the namespace pair; all entries are compressed.
  Ctx c;
  const char *ns = openxps ? "http://schemas.openxps.org/oxps/v1.0"
                           : "http://schemas.microsoft.com/xps/2005/06";
  const char *rel_ns = openxps ? "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation"
                               : "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
  std::vector<std::pair<std::string, std::string>> e;
  e.push_back({ "[Content_Types].xml",
                "<?xml version=\"1.0\" encoding=\"utf-8\"?><Types "
                "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
                "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
                "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
                "</Types>" });
  e.push_back({ "_rels/.rels",
                std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><Relationships "
                            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Type=\"") + rel_ns +
                    "\" Target=\"/FixedDocSeq.fdseq\" Id=\"R0\"/></Relationships>" });
  e.push_back({ "FixedDocSeq.fdseq", std::string("<FixedDocumentSequence xmlns=\"") + ns +
                                         "\"><DocumentReference Source=\"/Documents/1/FixedDoc.fdoc\"/>"
                                         "</FixedDocumentSequence>" });
  std::string refs;
  for (int i = 1; i <= pages; i++) {
    std::string page = "/Documents/1/Pages/" + std::to_string(i) + ".fpage";
    refs += "<PageContent Source=\"" + page + "\"/>";
    // broken_page counts from 0. With 3 pages and broken_page 1, 2.fpage holds bytes that are not
    // a page, yet it is still listed in FixedDoc.fdoc. A value outside 0 to pages - 1 breaks no
    // page.
    if (i - 1 == broken_page) {
      // References use absolute part names with a leading slash; the zip entry names drop it.
      e.push_back({ page.substr(1), "these bytes are not a page" });
      continue;
    }
    e.push_back({ page.substr(1),
                  std::string("<FixedPage xmlns=\"") + ns +
                      "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
                      "<Path Data=\"M 96,96 L 720,96 720,200 96,200 Z\" Fill=\"#FF3366CC\"/></FixedPage>" });
  }
  e.push_back({ "Documents/1/FixedDoc.fdoc",
                std::string("<FixedDocument xmlns=\"") + ns + "\">" + refs + "</FixedDocument>" });
  std::string path = join(dir, name);
  write_zip(c.ctx, path, e, false);
  return path;
}

std::string fixture_write_cbz(const std::string &dir, const std::string &name, int pages)
{
  Ctx c;
  fz_context *ctx = c.ctx;
  std::vector<std::pair<std::string, std::string>> e;
  fz_pixmap *pix = NULL;
  fz_buffer *png = NULL;
  fz_var(pix);
  fz_var(png);
  fz_try(ctx) {
    for (int i = 1; i <= pages; i++) {
      pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), 120, 160, NULL, 0);
      // Every sample is 40 times the page number mod 256 on a 120 by 160 RGB pixmap, so page 1 is
      // 40 and page 7 is 24.
      fz_clear_pixmap_with_value(ctx, pix, 40 * i % 256);
      png = fz_new_buffer_from_pixmap_as_png(ctx, pix, fz_default_color_params);
      unsigned char *data;
      size_t len = fz_buffer_storage(ctx, png, &data);
      char entry[32];
      // Three-digit numbers keep names sorting in page order up to 999 pages.
      g_snprintf(entry, sizeof entry, "page%03d.png", i);
      // The PNG bytes are copied into the entry before the buffer is dropped.
      e.push_back({ entry, std::string((const char *)data, len) });
      fz_drop_buffer(ctx, png);
      // Reset after each drop so that fz_always, which drops them again on failure, finds NULL.
      png = NULL;
      fz_drop_pixmap(ctx, pix);
      pix = NULL;
    }
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, png);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fail(ctx);
  std::string path = join(dir, name);
  write_zip(ctx, path, e, false);
  return path;
}

std::string fixture_write_fb2(const std::string &dir, const std::string &name, int sections)
{
  // One section per count, each with a title and a paragraph, written as plain bytes.
  std::string body;
  for (int i = 1; i <= sections; i++)
    body += "<section><title><p>Section " + std::to_string(i) + "</p></title><p>Text of section " +
            std::to_string(i) + ".</p></section>";
  return fixture_write_bytes(
      dir, name,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FictionBook "
      "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
      "<book-title>Fixture</book-title><lang>en</lang></title-info></description><body>" + body +
          "</body></FictionBook>\n");
}

std::string fixture_write_svg(const std::string &dir, const std::string &name, double width, double height)
{
  // A filled rectangle at 10, 10 of half the given width and height, plus one line of text.
  char svg[512];
  g_snprintf(svg, sizeof svg,
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\">"
             "<rect x=\"10\" y=\"10\" width=\"%g\" height=\"%g\" fill=\"#3366cc\"/>"
             "<text x=\"20\" y=\"40\" font-size=\"20\">Drawing</text></svg>\n",
             width, height, width / 2, height / 2);
  return fixture_write_bytes(dir, name, svg);
}

std::string fixture_write_linearized_pdf(const std::string &dir, const std::string &name)
{
  // Four objects, the first a linearization dictionary whose length and hint entries are zeros.
  // The rest of the file is plain objects with a classic cross-reference table.
  const char *objects[] = {
    "<< /Linearized 1 /L 0 /H [0 0] /O 3 /E 0 /N 1 /T 0 >>",
    "<< /Type /Catalog /Pages 4 0 R >>",
    "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 200 200] >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
  };
  std::string pdf = "%PDF-1.4\n";
  // Each object's offset is its byte position before its header: the first is 9, the length of
  // %PDF-1.4 and its newline.
  std::vector<size_t> offsets;
  for (size_t i = 0; i < G_N_ELEMENTS(objects); i++) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  // The table covers objects 0 to 4: entry 0 is free with generation 65535, then comes one 20-byte
  // in-use entry per object.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char line[32];
    g_snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    pdf += line;
  }
  // Size is the object count plus one, and startxref gives the offset of the xref keyword.
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 2 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return fixture_write_bytes(dir, name, pdf);
}

void fixture_edit_pdf(const std::string &path, FixturePdfEdit edit, const std::string &out)
{
  // Opens the PDF, runs edit in this context, and saves with default options to out, or back over
  // path when out is empty.
  Ctx c;
  fz_context *ctx = c.ctx;
  pdf_document *doc = NULL;
  fz_var(doc);
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path.c_str());
    edit(ctx, doc);
    pdf_save_document(ctx, doc, (out.empty() ? path : out).c_str(), &pdf_default_write_options);
  }
  fz_always(ctx) pdf_drop_document(ctx, doc);
  fz_catch(ctx) fail(ctx);
}

pdf_obj *fixture_add_object(fz_context *ctx, pdf_document *doc, const std::string &text)
{
  // Runs in the caller's context and lets library errors through as library throws. Returns the
  // reference to a new indirect object made from the text.
  return pdf_add_object_drop(ctx, doc, parse_object(ctx, doc, text));
}

pdf_obj *fixture_parse_object(fz_context *ctx, pdf_document *doc, const std::string &text)
{
  // Returns the parsed object itself, not added to the document's objects.
  return parse_object(ctx, doc, text);
}

static FixturePixels rgb_of(fz_context *ctx, fz_pixmap *pix)
{
  // Copies each row's width times 3 bytes and skips the stride's padding, so rgb holds width times
  // height times 3 bytes; the pixmaps it is given have no alpha.
  FixturePixels pixels;
  pixels.width = fz_pixmap_width(ctx, pix);
  pixels.height = fz_pixmap_height(ctx, pix);
  const unsigned char *samples = fz_pixmap_samples(ctx, pix);
  int stride = fz_pixmap_stride(ctx, pix);
  for (int y = 0; y < pixels.height; y++)
    pixels.rgb.insert(pixels.rgb.end(), samples + (size_t)y * stride,
                      samples + (size_t)y * stride + (size_t)pixels.width * 3);
  return pixels;
}

FixturePixels fixture_render_page(const std::string &path, int page, const std::string &password)
{
  Ctx c;
  fz_context *ctx = c.ctx;
  FixturePixels pixels;
  fz_document *doc = NULL;
  fz_pixmap *pix = NULL;
  fz_var(doc);
  fz_var(pix);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    // A password is tried only when the document needs one, and a wrong one throws. Every failure
    // answers pixels with no samples.
    if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, password.c_str()))
      fz_throw(ctx, FZ_ERROR_ARGUMENT, "wrong password");
    // The identity matrix renders one pixel per point.
    pix = fz_new_pixmap_from_page_number(ctx, doc, page, fz_identity, fz_device_rgb(ctx), 0);
  }
  fz_always(ctx) fz_drop_document(ctx, doc);
  fz_catch(ctx) {
    fz_ignore_error(ctx);
    return pixels;
  }
  // The pixmap outlives the document dropped above.
  pixels = rgb_of(ctx, pix);
  fz_drop_pixmap(ctx, pix);
  return pixels;
}

FixturePixels fixture_render_area(const std::string &path, int page, float zoom, const int box[4])
{
  // Renders only the given pixel box in zoomed space: with zoom 2, box 0 0 100 100 covers page
  // points 0 to 50.
  Ctx c;
  fz_context *ctx = c.ctx;
  FixturePixels pixels;
  fz_document *doc = NULL;
  fz_page *loaded = NULL;
  fz_pixmap *pix = NULL;
  fz_device *dev = NULL;
  fz_var(doc);
  fz_var(loaded);
  fz_var(pix);
  fz_var(dev);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path.c_str());
    loaded = fz_load_page(ctx, doc, page);
    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), fz_make_irect(box[0], box[1], box[2], box[3]), NULL, 0);
    // The box is cleared to white first, so whatever the page does not cover reads 255.
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_scale(zoom, zoom), pix);
    fz_run_page(ctx, loaded, dev, fz_identity, NULL);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, loaded);
    fz_drop_document(ctx, doc);
  }
  fz_catch(ctx) {
    // On failure the pixmap is dropped here and pixels with no samples are returned.
    fz_drop_pixmap(ctx, pix);
    fz_ignore_error(ctx);
    return pixels;
  }
  pixels = rgb_of(ctx, pix);
  fz_drop_pixmap(ctx, pix);
  return pixels;
}

// The largest difference of any one sample, 0 to 255: 10 against 14 gives 4. Different sizes or no
// samples give 256, above any real difference, so a tolerance check fails.
int fixture_pixel_difference(const FixturePixels &a, const FixturePixels &b)
{
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty())
    return 256;
  int most = 0;
  for (size_t i = 0; i < a.rgb.size(); i++)
    most = std::max(most, std::abs((int)a.rgb[i] - (int)b.rgb[i]));
  return most;
}

std::string fixture_write_bytes(const std::string &dir, const std::string &name, const std::string &bytes)
{
  // g_file_set_contents writes the whole file, and its error message is thrown on failure.
  std::string path = join(dir, name);
  GError *error = NULL;
  if (!g_file_set_contents(path.c_str(), bytes.data(), (gssize)bytes.size(), &error)) {
    std::string msg = error->message;
    g_error_free(error);
    throw std::runtime_error(msg);
  }
  return path;
}

std::string fixture_temp_dir(void)
{
  // Made in the system's temporary folder, with the Xs replaced to make the name unique.
  char *dir = g_dir_make_tmp("larkspindle-test-XXXXXX", NULL);
  if (!dir)
    throw std::runtime_error("cannot create a temporary folder");
  std::string s(dir);
  g_free(dir);
  return s;
}

void fixture_remove_dir(const std::string &dir)
{
  // An empty path does nothing, so cleanup may run for a folder that was never made. Failures to
  // remove are ignored.
  if (dir.empty())
    return;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  if (d) {
    const char *entry;
    while ((entry = g_dir_read_name(d))) {
      std::string path = join(dir, entry);
      // A symbolic link to a folder is unlinked, not followed, so nothing outside dir is removed.
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) && !g_file_test(path.c_str(), G_FILE_TEST_IS_SYMLINK))
        fixture_remove_dir(path);
      else
        g_unlink(path.c_str());
    }
    g_dir_close(d);
  }
  g_rmdir(dir.c_str());
}

std::vector<std::string> fixture_dir_names(const std::string &dir)
{
  // Sorted names without . and .., which g_dir_read_name skips; a folder that cannot be opened
  // gives none.
  std::vector<std::string> names;
  GDir *d = g_dir_open(dir.c_str(), 0, NULL);
  if (!d)
    return names;
  while (const char *name = g_dir_read_name(d))
    names.push_back(name);
  g_dir_close(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string fixture_read_file(const std::string &path)
{
  char *data = NULL;
  gsize len = 0;
  // Any read failure answers the empty string, the same as an empty file.
  if (!g_file_get_contents(path.c_str(), &data, &len, NULL))
    return std::string();
  std::string s(data, len);
  g_free(data);
  return s;
}

std::string fixture_exif_u16(bool little, uint32_t v)
{
  // The low 16 bits in the chosen order: 0x1234 is 34 12 little-endian and 12 34 big-endian.
  std::string s(2, '\0');
  s[little ? 0 : 1] = (char)(v & 0xFF);
  s[little ? 1 : 0] = (char)((v >> 8) & 0xFF);
  return s;
}

std::string fixture_exif_u32(bool little, uint32_t v)
{
  // Byte i of the value, counting from the low end, goes at position i little-endian or 3 - i
  // big-endian.
  std::string s(4, '\0');
  for (int i = 0; i < 4; i++)
    s[little ? i : 3 - i] = (char)((v >> (8 * i)) & 0xFF);
  return s;
}

FixtureExifEntry fixture_exif_ascii(uint16_t tag, const std::string &text)
{
  // ASCII, type 2, with the terminating NUL counted: abc has count 4.
  return { tag, 2, (uint32_t)text.size() + 1, text + std::string(1, '\0') };
}

FixtureExifEntry fixture_exif_ints(bool little, uint16_t tag, uint16_t type, const std::vector<uint32_t> &values)
{
  // Values of type 1 and 6 take one byte, 3 and 8 two, and any other four; count is the number of
  // values.
  FixtureExifEntry e{ tag, type, (uint32_t)values.size(), "" };
  for (uint32_t v : values) {
    if (type == 1 || type == 6)
      e.value += (char)(v & 0xFF);
    else if (type == 3 || type == 8)
      e.value += fixture_exif_u16(little, v);
    else
      e.value += fixture_exif_u32(little, v);
  }
  return e;
}

FixtureExifEntry fixture_exif_rationals(bool little, uint16_t tag, uint16_t type,
                                        const std::vector<std::pair<uint32_t, uint32_t>> &values)
{
  // Each pair is numerator then denominator, 8 bytes, and count is the number of pairs.
  FixtureExifEntry e{ tag, type, (uint32_t)values.size(), "" };
  for (const auto &v : values)
    e.value += fixture_exif_u32(little, v.first) + fixture_exif_u32(little, v.second);
  return e;
}

FixtureExifEntry fixture_exif_undefined(uint16_t tag, const std::string &bytes)
{
  // Type 7, with the byte count as count.
  return { tag, 7, (uint32_t)bytes.size(), bytes };
}

namespace {

size_t exif_dir_size(const std::vector<FixtureExifEntry> &dir)
{
  // Entry count, 12 bytes per entry and the next-directory offset, plus every value over 4 bytes
  // padded to even length: two entries, one with a 5-byte value, take 2 + 24 + 4 + 6 = 36.
  size_t size = 2 + 12 * dir.size() + 4;
  for (const FixtureExifEntry &e : dir)
    if (e.value.size() > 4)
      size += (e.value.size() + 1) & ~(size_t)1;
  return size;
}

}  // namespace

std::string fixture_tiff(const FixtureExif &spec)
{
  // Lays out an 8-byte header, IFD0 at offset 8, then the Exif, GPS and thumbnail directories in
  // that order, each followed by its long values. An empty directory is left out and its offset
  // stays 0.
  bool le = spec.little_endian;
  std::vector<FixtureExifEntry> ifd0 = spec.ifd0;
  // Pointer entries to the Exif and GPS directories are added to IFD0 with empty values and filled
  // in once the offsets are known; a pointer the spec already gave with a value keeps it.
  if (!spec.exif.empty())
    ifd0.push_back({ 34665, 4, 1, "" });
  if (!spec.gps.empty())
    ifd0.push_back({ 34853, 4, 1, "" });
  std::vector<const std::vector<FixtureExifEntry> *> dirs = { &ifd0, &spec.exif, &spec.gps, &spec.thumbnail };
  // IFD0 with one entry plus the Exif pointer takes 2 + 24 + 4 = 30 bytes, so the Exif directory
  // starts at 38.
  size_t offsets[4] = { 8, 0, 0, 0 };
  size_t end = 8 + exif_dir_size(ifd0);
  for (int i = 1; i < 4; i++) {
    if (dirs[i]->empty())
      continue;
    offsets[i] = end;
    end += exif_dir_size(*dirs[i]);
  }
  for (FixtureExifEntry &e : ifd0) {
    if (e.tag == 34665 && e.value.empty())
      e.value = fixture_exif_u32(le, (uint32_t)offsets[1]);
    else if (e.tag == 34853 && e.value.empty())
      e.value = fixture_exif_u32(le, (uint32_t)offsets[2]);
  }

  // The byte order mark and 42 in that order, then IFD0's offset, 8.
  std::string out = le ? std::string("II*\0", 4) : std::string("MM\0*", 4);
  out += fixture_exif_u32(le, 8);
  for (int i = 0; i < 4; i++) {
    if (i > 0 && dirs[i]->empty())
      continue;
    const std::vector<FixtureExifEntry> &dir = *dirs[i];
    std::string data;
    // This directory's long values start right after its entries and its next offset.
    size_t data_at = offsets[i] + 2 + 12 * dir.size() + 4;
    out += fixture_exif_u16(le, (uint32_t)dir.size());
    for (const FixtureExifEntry &e : dir) {
      out += fixture_exif_u16(le, e.tag) + fixture_exif_u16(le, e.type) + fixture_exif_u32(le, e.count);
      // Values of up to 4 bytes sit in the entry, zero-padded at the end; longer ones get an
      // offset into the data that follows.
      if (e.value.size() <= 4) {
        out += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        out += fixture_exif_u32(le, (uint32_t)(data_at + data.size()));
        data += e.value;
        if (data.size() % 2)
          data += '\0';
      }
    }
    // IFD0 links to the thumbnail directory as IFD1, or to 0 without one; every other directory
    // ends the chain.
    out += fixture_exif_u32(le, i == 0 ? (uint32_t)offsets[3] : 0);
    out += data;
  }
  return out;
}

std::string fixture_jpeg_segment(uint8_t marker, const std::string &payload)
{
  // The marker, then a big-endian length that counts itself but not the marker: a 10-byte payload
  // gives 00 0C.
  size_t len = payload.size() + 2;
  std::string s;
  s += (char)0xFF;
  s += (char)marker;
  s += (char)((len >> 8) & 0xFF);
  s += (char)(len & 0xFF);
  return s + payload;
}

std::string fixture_exif_segment(const std::string &tiff)
{
  // APP1 with the Exif header and its two zero bytes before the TIFF data.
  return fixture_jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

std::string fixture_jpeg(int width, int height, const std::vector<std::string> &segments)
{
  Ctx c;
  fz_context *ctx = c.ctx;
  fz_pixmap *pix = NULL;
  fz_buffer *jpeg = NULL;
  std::string bytes;
  fz_var(pix);
  fz_var(jpeg);
  fz_try(ctx) {
    // A gradient: red rises across the width and green down the height, with blue fixed at 128, so
    // width 3 gives red 0, 127 and 255. fz_maxi keeps a one-pixel size from dividing by zero.
    pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), width, height, NULL, 0);
    unsigned char *p = fz_pixmap_samples(ctx, pix);
    for (int y = 0; y < height; y++)
      for (int x = 0; x < width; x++, p += 3) {
        p[0] = (unsigned char)(255 * x / fz_maxi(width - 1, 1));
        p[1] = (unsigned char)(255 * y / fz_maxi(height - 1, 1));
        p[2] = 128;
      }
    jpeg = fz_new_buffer_from_pixmap_as_jpeg(ctx, pix, fz_default_color_params, 90, 0);
    unsigned char *data;
    size_t len = fz_buffer_storage(ctx, jpeg, &data);
    bytes.assign((const char *)data, len);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, jpeg);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) fail(ctx);
  // After SOI, and after the JFIF APP0 segment when there is one.
  size_t at = 2;
  // The APP0 length counts itself but not its marker, so a length of 16 puts the insertion at 20.
  // Segments go in in the order given.
  if (bytes.size() > 6 && (unsigned char)bytes[2] == 0xFF && (unsigned char)bytes[3] == 0xE0)
    at = 4 + (((unsigned char)bytes[4] << 8) | (unsigned char)bytes[5]);
  std::string spliced;
  for (const std::string &segment : segments)
    spliced += segment;
  bytes.insert(at, spliced);
  return bytes;
}

std::string fixture_jpx_short_tile_index(bool with_index)
{
  static const char codestream[] =
      "\xff\x4f\xff\x51\x00\x29\x00\x00\x00\x00\x00\x80\x00\x00\x00\x40\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x01\x07\x01\x01\xff\x52\x00\x0c\x00\x00\x00\x01\x00"
      "\x00\x04\x04\x00\x01\xff\x5c\x00\x04\x40\x40\xff\x64\x00\x25\x00\x01\x43"
      "\x72\x65\x61\x74\x65\x64\x20\x62\x79\x20\x4f\x70\x65\x6e\x4a\x50\x45\x47"
      "\x20\x76\x65\x72\x73\x69\x6f\x6e\x20\x32\x2e\x35\x2e\x34\xff\x55\x00\x0c"
      "\x00\x40\x00\x00\x01\x00\x00\x00\x01\x00\xff\x90\x00\x0a\x00\x00\x00\x00"
      "\x00\x1b\x00\x00\xff\x93\xdf\x80\x50\x11\x50\x54\xaf\xff\x7f\xe9\x89\x60"
      "\x7f\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x0e\x01\x00\xff\x93\xff\x90\x00"
      "\x0a\x00\x00\x00\x00\x00\x0e\x02\x00\xff\x93\xff\x90\x00\x0a\x00\x01\x00"
      "\x00\x00\x1b\x00\x01\xff\x93\xdf\x80\x50\x11\x50\x54\xaf\xff\x7f\xe9\x89"
      "\x60\x7f\xff\xd9";
  // sizeof minus 1 drops the literal's closing NUL but keeps the zero bytes inside, which a
  // C-string constructor would stop at.
  std::string bytes(codestream, sizeof codestream - 1);
  // The TLM marker segment: FF55 and its 12 bytes, after the main header's
  // SIZ, COD, QCD and COM.
  size_t tlm = bytes.find("\xff\x55");
  // Only the first FF55 found is removed; without one the bytes are unchanged.
  if (!with_index && tlm != std::string::npos)
    bytes.erase(tlm, 14);
  return bytes;
}

std::string fixture_jpeg_density(std::string jpeg, int units, int x, int y)
{
  // SOI, then APP0: its length, "JFIF\0", the version, the units and densities.
  if (jpeg.size() < 18 || jpeg.compare(6, 5, std::string("JFIF\0", 5)) != 0)
    throw std::runtime_error("the JPEG has no JFIF header");
  // The SOI and APP0 markers take bytes 0 to 3 and the length bytes 4 and 5, so units is byte 13
  // and the densities bytes 14 to 17, big-endian: x 300 becomes 01 2C. The copy taken by value is
  // changed and returned.
  jpeg[13] = (char)units;
  jpeg[14] = (char)(x >> 8);
  jpeg[15] = (char)x;
  jpeg[16] = (char)(y >> 8);
  jpeg[17] = (char)y;
  return jpeg;
}
